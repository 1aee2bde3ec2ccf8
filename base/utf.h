// UTF-8 <-> UTF-16 without any library or code page: the one implementation every part uses.
// Thread-safe; no state.
#pragma once

#include <string>

namespace zt::base {

// Every byte that starts no valid sequence (overlong forms, surrogates and values above
// U+10FFFF included) becomes one U+FFFD, so a caller never loses its place in the text.
std::u16string Utf8ToUtf16(const std::string& utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& utf16);
// Appends the UTF-8 form of one code point (U+FFFD for values that are no scalar value).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace zt::base
