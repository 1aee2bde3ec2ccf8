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

std::u32string ImeCharsToText(int codePage, bool unicode, const std::vector<uint32_t>& params) {
  std::vector<uint32_t> units = params;
  if (!unicode) {
    std::string bytes;
    for (uint32_t pair : params) {
      if (pair & 0xFF00) bytes.push_back(static_cast<char>((pair >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(pair & 0xFF));
    }
    auto decoded = base::DecodeCodePage(codePage, bytes);
    if (!decoded) return {};
    units.assign(decoded->begin(), decoded->end());
  }
  std::u32string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i] & 0xFFFF;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size()) {
        char32_t low = units[i + 1] & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          text.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
        }
      }
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) continue;
    text.push_back(u);
  }
  return text;
}

}  // namespace zt::platform::linux_desktop
