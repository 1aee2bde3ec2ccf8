// The virtual-key table: each run and each kind of key at its edges, and codes without a key.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "platform/linux/x11_keys.h"

namespace zt::platform::linux_desktop {
namespace {

TEST(VirtualKeys, RepresentativeKeysMapToTheirKeysyms) {
  struct Case {
    uint16_t vk;
    KeySym keysym;
  } cases[] = {
      // Letters as the lower-case keysym, digits, the numpad digits, F1 to F24.
      {'A', XK_a},
      {'Q', XK_q},
      {'Z', XK_z},
      {'0', XK_0},
      {'9', XK_9},
      {0x60, XK_KP_0},
      {0x69, XK_KP_9},
      {0x70, XK_F1},
      {0x7B, XK_F12},
      {0x87, XK_F24},
      // Editing and moving.
      {0x08, XK_BackSpace},
      {0x09, XK_Tab},
      {0x0D, XK_Return},
      {0x1B, XK_Escape},
      {0x20, XK_space},
      {0x21, XK_Prior},
      {0x28, XK_Down},
      {0x2C, XK_Print},
      {0x2E, XK_Delete},
      {0x2F, XK_Help},
      // Modifiers: the generic codes stand for the left keys.
      {0x10, XK_Shift_L},
      {0x11, XK_Control_L},
      {0x12, XK_Alt_L},
      {0xA1, XK_Shift_R},
      {0xA3, XK_Control_R},
      {0xA5, XK_Alt_R},
      {0x5B, XK_Super_L},
      {0x5D, XK_Menu},
      // The rest of the numpad, the locks, the browser and media keys.
      {0x6A, XK_KP_Multiply},
      {0x6F, XK_KP_Divide},
      {0x90, XK_Num_Lock},
      {0x91, XK_Scroll_Lock},
      {0x5F, XF86XK_Sleep},
      {0xA6, XF86XK_Back},
      {0xAD, XF86XK_AudioMute},
      {0xB7, XF86XK_Calculator},
      // Punctuation of a US layout, the first and last of the table.
      {0xBA, XK_semicolon},
      {0xBF, XK_slash},
      {0xC0, XK_grave},
      {0xDB, XK_bracketleft},
      {0xDE, XK_apostrophe},
      {0xE2, XK_less},
      // No key: unassigned codes, the mouse buttons, just past each run, beyond the byte.
      {0x00, NoSymbol},
      {0x01, NoSymbol},
      {0x07, NoSymbol},
      {0x0A, NoSymbol},
      {0x3A, NoSymbol},
      {0x40, NoSymbol},
      {0x5E, NoSymbol},
      {0x88, NoSymbol},
      {0xB8, NoSymbol},
      {0xE3, NoSymbol},
      {0xFF, NoSymbol},
      {0x141, NoSymbol},
      {0xFFFF, NoSymbol},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysymForVirtualKey(c.vk), c.keysym) << "vk 0x" << std::hex << c.vk;
  }
}

}  // namespace
}  // namespace zt::platform::linux_desktop
