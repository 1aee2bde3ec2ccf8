/*
 * Converts text between UTF-8, UTF-16 and a code page: each input is first cut at its first zero
 * character, UTF-8 and UTF-16 go through base/utf, code page 65001 is handled as UTF-8, other code
 * pages go through EncodeCodePage and DecodeCodePage, and the ANSI and UTF-8 pair always passes
 * through UTF-16.
 */
#include "base/textconv.h"

#include "base/codepage.h"
#include "base/utf.h"

namespace zt::base {
namespace {

std::string UpToZero(const std::string& s) {
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

std::u16string UpToZero(const std::u16string& s) {
  size_t z = s.find(u'\0');
  return z == std::u16string::npos ? s : s.substr(0, z);
}

}  // namespace

std::u16string Utf8ToWide(const std::string& input) {
  return base::Utf8ToUtf16(UpToZero(input));
}

std::string WideToUtf8(const std::u16string& input) {
  return base::Utf16ToUtf8(UpToZero(input));
}

std::string WideToAnsi(const std::u16string& wide, int codePage) {
  std::u16string s = UpToZero(wide);
  if (codePage == 65001) return WideToUtf8(s);
  auto r = base::EncodeCodePage(codePage, s);
  // A failed conversion gives an empty string, and a converted result is cut at its first zero as
  // well.
  return r ? UpToZero(*r) : std::string();
}

std::u16string AnsiToWide(const std::string& ansi, int codePage) {
  std::string s = UpToZero(ansi);
  if (codePage == 65001) return Utf8ToWide(s);
  auto r = base::DecodeCodePage(codePage, s);
  // Same rule on the way back: a failed decode gives an empty string.
  return r ? UpToZero(*r) : std::u16string();
}

std::string Utf8ToAnsi(const std::string& utf8, int codePage) {
  return WideToAnsi(Utf8ToWide(utf8), codePage);
}

std::string AnsiToUtf8(const std::string& ansi, int codePage) {
  return WideToUtf8(AnsiToWide(ansi, codePage));
}

std::string CutTo(const std::string& text, size_t maxBytes) {
  return text.size() <= maxBytes ? text : text.substr(0, maxBytes);
}

}  // namespace zt::base
