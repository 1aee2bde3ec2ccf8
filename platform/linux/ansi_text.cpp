#include "platform/linux/ansi_text.h"

#include <vector>

#include "platform/codepage.h"

namespace zt::platform::linux_desktop {
namespace {

constexpr int kUtf8 = 65001;

// Decodes one UTF-8 sequence at text[i]; advances i. Returns U+FFFD for a malformed sequence
// (consuming one byte) so that the caller never loops forever.
char32_t NextCodePoint(const std::string& text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  i += len;
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(out, NextCodePoint(utf8, i));
  return out;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToAnsi(int codePage, const std::string& utf8) {
  if (codePage == kUtf8) return utf8;
  auto encoded = EncodeCodePage(codePage, Utf8ToUtf16(utf8));
  return encoded ? *encoded : utf8;
}

std::string AnsiToUtf8(int codePage, const std::string& ansi) {
  if (codePage == kUtf8) return ansi;
  auto decoded = DecodeCodePage(codePage, ansi);
  return decoded ? Utf16ToUtf8(*decoded) : ansi;
}

std::string CutAnsi(int codePage, const std::u16string& text, size_t maxBytes) {
  auto encode = [&](size_t units) {
    std::u16string part = text.substr(0, units);
    if (codePage == kUtf8) return Utf16ToUtf8(part);
    auto encoded = EncodeCodePage(codePage, part);
    return encoded ? *encoded : Utf16ToUtf8(part);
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
