// Conversion between UTF-16 and a Windows code page number (936, 1252, 65001, ...).
// POSIX builds use iconv, Windows builds the system's own conversion functions.
// Thread-safe; no state is kept between calls.
#pragma once

#include <optional>
#include <string>

namespace zt::base {

// UTF-16 to the code page. A character the code page lacks becomes '?', the system's default
// character. nullopt when the code page itself is unknown to the converter.
std::optional<std::string> EncodeCodePage(int codePage, const std::u16string& text);

// The code page to UTF-16. Bytes that do not form a character of the code page become U+FFFD
// (an incomplete double-byte character at the end is dropped, as the system does).
// nullopt when the code page is unknown.
std::optional<std::u16string> DecodeCodePage(int codePage, const std::string& text);

// The code page of the process's locale (the codeset of LC_CTYPE on POSIX, GetACP() on Windows).
int LocaleCodePage();

}  // namespace zt::base
