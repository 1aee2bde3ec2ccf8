// Key vocabulary translations: the seam's virtual keys and characters to X keysyms.
// Pure functions, no X connection needed.
#pragma once

#include <X11/X.h>

#include <cstdint>

namespace zt::platform::linux_desktop {

// The keysym a virtual-key code stands for on a US layout (letters as their lower-case keysym,
// the key a layout puts them on); NoSymbol for codes without one.
KeySym KeysymForVirtualKey(uint16_t vk);

// The keysym that types `cp`: Latin-1 keysyms for U+0020..U+00FF, the Unicode keysym
// (0x01000000 + cp) above, Return for CR and LF, Tab, BackSpace; NoSymbol for other control
// characters, surrogates and values beyond U+10FFFF.
KeySym KeysymForCodePoint(char32_t cp);

// The keysym a keymap entry means, in the form KeysymForCodePoint gives it, so that keymap
// entries and characters can be compared (a Unicode keysym of a Latin-1 character, the legacy
// Euro sign).
KeySym CanonicalKeysym(KeySym keysym);

}  // namespace zt::platform::linux_desktop
