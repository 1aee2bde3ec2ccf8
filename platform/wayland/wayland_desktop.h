// The desktop of a Wayland session under a wlroots compositor (sway and its kin): pointer and
// keys through the virtual pointer and virtual keyboard protocols, text through keymaps made for
// the characters to type, windows through the foreign-toplevel protocol; programs, lock,
// power-off, folders and secrets as on every Linux desktop.
//
// Threads: every call may come from any thread (see platform/desktop.h); the connection is
// serialised internally.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace zt::platform {

struct WaylandOptions {
  std::string display;  // empty: $WAYLAND_DISPLAY
  std::string dataDir;  // folder for the per-user secret key file
  int codePage = 0;     // 0: the locale's code page
};

// nullptr with *error set when no compositor answers or it lacks the virtual pointer or keyboard.
// *offer (when given) says what the compositor offers: the reason for the choice either way;
// empty when no compositor answered.
std::unique_ptr<Desktop> CreateWaylandDesktop(const WaylandOptions& options, std::string* error,
                                              std::string* offer = nullptr);

}  // namespace zt::platform
