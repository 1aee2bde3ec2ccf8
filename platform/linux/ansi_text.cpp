#include "platform/linux/ansi_text.h"

#include <vector>

#include "base/codepage.h"
#include "base/utf.h"

namespace zt::platform::linux_desktop {
namespace {

constexpr int kUtf8 = 65001;

}  // namespace

std::string Utf8ToAnsi(int codePage, const std::string& utf8) {
  if (codePage == kUtf8) return utf8;
  auto encoded = base::EncodeCodePage(codePage, base::Utf8ToUtf16(utf8));
  return encoded ? *encoded : utf8;
}

std::string AnsiToUtf8(int codePage, const std::string& ansi) {
  if (codePage == kUtf8) return ansi;
  auto decoded = base::DecodeCodePage(codePage, ansi);
  return decoded ? base::Utf16ToUtf8(*decoded) : ansi;
}

std::string CutAnsi(int codePage, const std::u16string& text, size_t maxBytes) {
  auto encode = [&](size_t units) {
    std::u16string part = text.substr(0, units);
    if (codePage == kUtf8) return base::Utf16ToUtf8(part);
    auto encoded = base::EncodeCodePage(codePage, part);
    return encoded ? *encoded : base::Utf16ToUtf8(part);
  };
  std::string whole = encode(text.size());
  if (whole.size() <= maxBytes) return whole;
  // Ends of whole characters (a surrogate pair is one); the encoded length grows with them, so
  // the longest prefix that fits is found by bisection.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) ++i;
    ends.push_back(i + 1);
  }
  size_t lo = 0, hi = ends.size();  // lo characters fit; more than hi do not
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (encode(ends[mid - 1]).size() <= maxBytes) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo == 0 ? std::string() : encode(ends[lo - 1]);
}

}  // namespace zt::platform::linux_desktop
