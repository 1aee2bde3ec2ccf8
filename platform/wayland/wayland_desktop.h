// The desktop of a Wayland session. Under a wlroots compositor (sway and its kin): pointer and
// keys through the virtual pointer and virtual keyboard protocols, text through keymaps made for
// the characters to type, windows through the foreign-toplevel protocol; programs, lock,
// power-off, folders and secrets as on every Linux desktop. KDE Plasma and GNOME have backends of
// their own (kwin_desktop.h, mutter_desktop.h), chosen here by what the compositor offers.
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

// The desktop of the Wayland session, by the means its compositor offers: the wlroots virtual
// pointer and keyboard; else KDE Plasma's fake input (offered only to a program named by an
// installed desktop entry); else GNOME's remote desktop service on the session bus. nullptr with
// *error set when no compositor answers or none of them is there; then *error says which desktop
// this is, what is missing and what the user can do. *reason (when given) names the means chosen
// and what the compositor offers, in one line.
std::unique_ptr<Desktop> CreateWaylandDesktop(const WaylandOptions& options, std::string* error,
                                              std::string* reason = nullptr);

}  // namespace zt::platform
