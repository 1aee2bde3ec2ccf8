// Text conversions between what the desktop speaks (UTF-8 on X11, file names as bytes) and what
// the seam speaks (the ANSI code page, UTF-16 units). Thread-safe; no state.
#pragma once

#include <string>

#include "base/utf.h"

namespace zt::platform::linux_desktop {

// UTF-8 to the code page; characters the code page lacks become '?'. Invalid UTF-8 sequences
// count as one '?' each. An unknown code page gives the UTF-8 unchanged.
std::string Utf8ToAnsi(int codePage, const std::string& utf8);

// The code page to UTF-8; bytes that form no character become U+FFFD.
std::string AnsiToUtf8(int codePage, const std::string& ansi);

// UTF-8 <-> UTF-16 and single code points: the shared implementation.
using base::AppendUtf8;
using base::Utf16ToUtf8;
using base::Utf8ToUtf16;

// `text` in the code page, cut to at most maxBytes bytes without splitting a character.
std::string CutAnsi(int codePage, const std::u16string& text, size_t maxBytes);

}  // namespace zt::platform::linux_desktop
