#include "base/file_names.h"

#include <array>

#include "base/textconv.h"

namespace zt::base {

namespace {

char16_t Upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool IsDeviceName(std::u16string base) {
  // Windows ignores blanks between the device name and an extension ("NUL .txt").
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (auto& c : base) c = Upper(c);
  static const std::array<std::u16string, 6> kFixed = {u"CON", u"PRN",    u"AUX",
                                                       u"NUL", u"CONIN$", u"CONOUT$"};
  for (const auto& d : kFixed) {
    if (base == d) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0)) {
    return base[3] >= u'1' && base[3] <= u'9';
  }
  return false;
}

}  // namespace

std::string FinalComponent(const std::string& utf8Name) {
  // '/' and '\' never occur inside a multi-byte UTF-8 sequence, so a byte search is exact.
  size_t cut = utf8Name.find_last_of("\\/");
  return cut == std::string::npos ? utf8Name : utf8Name.substr(cut + 1);
}

bool IsCreatableName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find(u':') != std::u16string::npos) return false;
  if (name.find_first_of(u"\\/") != std::u16string::npos) return false;
  if (name.back() == u'.' || name.back() == u' ') return false;
  return !IsDeviceName(name.substr(0, name.find(u'.')));
}

std::optional<std::string> ReceivedFileName(const std::string& utf8Name, int codePage) {
  std::string ansi = base::WideToAnsi(base::Utf8ToWide(FinalComponent(utf8Name)), codePage);
  // Checked as the file system will see it: after the code page has replaced what it lacks.
  if (!IsCreatableName(base::AnsiToWide(ansi, codePage))) return std::nullopt;
  return ansi;
}

std::filesystem::path AnsiPath(const std::string& ansi, int codePage) {
  return std::filesystem::path(base::AnsiToWide(ansi, codePage));
}

std::string SendFileName(const std::string& ansiPath, int codePage) {
  std::u16string wide = base::AnsiToWide(ansiPath, codePage);
  std::u16string separators = u"/";
  if (std::filesystem::path::preferred_separator == '\\') separators += u'\\';
  size_t cut = wide.find_last_of(separators);
  if (cut != std::u16string::npos) wide = wide.substr(cut + 1);
  return base::WideToUtf8(wide);
}

}  // namespace zt::base
