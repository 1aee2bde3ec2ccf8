// Text conversions between the phone's UTF-8, UTF-16 and the system's ANSI code page.
// Every input counts only up to its first zero character; none fails loudly (empty on failure).
#pragma once

#include <string>

namespace zt::base {

// Invalid UTF-8 is not rejected: every byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToWide(const std::string& utf8);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::u16string& wide);
// Characters the code page lacks become '?'.
std::string WideToAnsi(const std::u16string& wide, int codePage);
std::u16string AnsiToWide(const std::string& ansi, int codePage);
std::string Utf8ToAnsi(const std::string& utf8, int codePage);
std::string AnsiToUtf8(const std::string& ansi, int codePage);

// Cuts a text to at most maxBytes bytes, as the system's fixed buffers do (127 bytes for its
// 128-byte texts). Byte-wise: a double-byte character at the end may be cut in half.
std::string CutTo(const std::string& text, size_t maxBytes);

}  // namespace zt::base
