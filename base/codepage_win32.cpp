// Code page conversion through the system's own functions: the results are what every other
// program on the same Windows would produce.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>

#include "base/codepage.h"

namespace zt::base {

namespace {

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// One run of UTF-16 through the system; empty when the system refuses it.
std::string Encode(UINT cp, const char16_t* src, size_t len) {
  if (len == 0 || len > INT_MAX / 4) return {};
  const wchar_t* w = reinterpret_cast<const wchar_t*>(src);
  // No default character given: the code page's own ('?') stands for what it lacks. UTF-8
  // refuses a default-character argument altogether.
  int n = WideCharToMultiByte(cp, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(cp, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  if (n <= 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::optional<std::string> EncodeCodePage(int codePage, const std::u16string& text) {
  UINT cp = static_cast<UINT>(codePage);
  if (!IsValidCodePage(cp)) return std::nullopt;
  // A character outside the BMP that the code page lacks is one default character, as on the
  // other platforms; some versions of the system give one per surrogate.
  std::string out;
  size_t runStart = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!IsHighSurrogate(text[i]) || !IsLowSurrogate(text[i + 1])) continue;
    out += Encode(cp, text.data() + runStart, i - runStart);
    std::string pair = Encode(cp, text.data() + i, 2);
    out += pair.find_first_not_of('?') == std::string::npos ? std::string("?") : pair;
    runStart = i + 2;
    ++i;
  }
  out += Encode(cp, text.data() + runStart, text.size() - runStart);
  return out;
}

std::optional<std::u16string> DecodeCodePage(int codePage, const std::string& text) {
  UINT cp = static_cast<UINT>(codePage);
  if (!IsValidCodePage(cp)) return std::nullopt;
  if (text.empty()) return std::u16string();
  if (text.size() > INT_MAX / 2) return std::u16string();
  int srcLen = static_cast<int>(text.size());
  int n = MultiByteToWideChar(cp, 0, text.data(), srcLen, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out(static_cast<size_t>(n), u'\0');
  n = MultiByteToWideChar(cp, 0, text.data(), srcLen, reinterpret_cast<wchar_t*>(out.data()), n);
  if (n <= 0) return std::u16string();
  out.resize(static_cast<size_t>(n));
  return out;
}

int LocaleCodePage() {
  return static_cast<int>(GetACP());
}

}  // namespace zt::base
