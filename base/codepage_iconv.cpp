// Code page conversion through iconv.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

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
  std::string out;
  char* src = in.data();
  size_t srcLeft = in.size();
  char buf[512];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, dst - buf);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A character the code page cannot represent (or a lone surrogate): the default character.
    out.push_back('?');
    size_t unit = static_cast<unsigned char>(src[0]) | (static_cast<unsigned char>(src[1]) << 8);
    size_t skip = 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && srcLeft >= 4) {
      size_t next = static_cast<unsigned char>(src[2]) | (static_cast<unsigned char>(src[3]) << 8);
      if (next >= 0xDC00 && next <= 0xDFFF) skip = 4;
    }
    if (skip > srcLeft) skip = srcLeft;
    src += skip;
    srcLeft -= skip;
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(conv.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, dst - buf);
  return out;
}

std::optional<std::u16string> DecodeCodePage(int codePage, const std::string& text) {
  Converter conv("UTF-16LE", IconvName(codePage));
  if (!conv.ok()) return std::nullopt;
  std::string in = text;
  std::string out;
  char* src = in.data();
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, dst - buf);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EINVAL) break;  // incomplete character at the end: dropped
    out.append("\xFD\xFF", 2);   // U+FFFD for a byte that starts no character
    ++src;
    --srcLeft;
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  std::u16string result;
  result.reserve(out.size() / 2);
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    result.push_back(static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                           (static_cast<unsigned char>(out[i + 1]) << 8)));
  }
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
