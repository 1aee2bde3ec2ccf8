// Code page conversion through iconv.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/codepage.h"

namespace zt::base {
namespace {

std::string IconvName(int codePage) {
  switch (codePage) {
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 54936:
      return "GB18030";
    default:
      return "CP" + std::to_string(codePage);
  }
}

// RAII holder for one conversion descriptor.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// All of `in` through `conv`. At a sequence the conversion cannot take, `skip(err, at, left,
// out)` appends its stand-in to `out` and returns how many bytes to pass over (0: stop there);
// `err` is EILSEQ, or EINVAL for a sequence the end cuts off.
template <typename Skip>
std::string Convert(const Converter& conv, std::string in, Skip skip) {
  std::string out;
  char* src = in.data();
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
    int err = errno;
    out.append(buf, dst - buf);
    if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    size_t n = std::min(skip(err, src, srcLeft, out), srcLeft);
    if (n == 0) break;
    src += n;
    srcLeft -= n;
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(conv.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, dst - buf);
  return out;
}

size_t Utf16Unit(const char* at) {
  return static_cast<unsigned char>(at[0]) | (static_cast<unsigned char>(at[1]) << 8);
}

}  // namespace

std::optional<std::string> EncodeCodePage(int codePage, const std::u16string& text) {
  Converter conv(IconvName(codePage), "UTF-16LE");
  if (!conv.ok()) return std::nullopt;
  std::string in;
  in.reserve(text.size() * 2);
  for (char16_t u : text) {
    in.push_back(static_cast<char>(u & 0xFF));
    in.push_back(static_cast<char>(u >> 8));
  }
  // A character the code page cannot represent (or a lone surrogate): the default character.
  return Convert(conv, std::move(in), [](int, const char* at, size_t left, std::string& out) {
    out.push_back('?');
    size_t unit = Utf16Unit(at);
    bool pair = unit >= 0xD800 && unit <= 0xDBFF && left >= 4 && Utf16Unit(at + 2) >= 0xDC00 &&
                Utf16Unit(at + 2) <= 0xDFFF;
    return size_t{pair ? 4u : 2u};
  });
}

std::optional<std::u16string> DecodeCodePage(int codePage, const std::string& text) {
  Converter conv("UTF-16LE", IconvName(codePage));
  if (!conv.ok()) return std::nullopt;
  std::string out = Convert(conv, text, [](int err, const char*, size_t, std::string& units) {
    if (err == EINVAL) return size_t{0};  // incomplete character at the end: dropped
    units.append("\xFD\xFF", 2);          // U+FFFD for a byte that starts no character
    return size_t{1};
  });
  std::u16string result;
  result.reserve(out.size() / 2);
  for (size_t i = 0; i + 1 < out.size(); i += 2)
    result.push_back(static_cast<char16_t>(Utf16Unit(&out[i])));
  return result;
}

int LocaleCodePage() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return 65001;
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  for (auto& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (codeset == "GBK" || codeset == "GB2312" || codeset == "CP936") return 936;
  if (codeset == "GB18030") return 54936;
  if (codeset == "BIG5") return 950;
  if (codeset == "EUC-JP" || codeset == "SHIFT_JIS") return 932;
  if (codeset == "ISO-8859-1") return 28591;
  if (codeset.rfind("CP", 0) == 0) {
    try {
      return std::stoi(codeset.substr(2));
    } catch (...) {
    }
  }
  // UTF-8 and the plain C locale: treat as UTF-8 so that no text is lost.
  return 65001;
}

}  // namespace zt::base
