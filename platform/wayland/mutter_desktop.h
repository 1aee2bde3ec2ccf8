// The desktop of a GNOME Wayland session, through mutter's remote desktop service on the session
// bus: pointer, buttons, wheel and keys through one session kept for the life of the program;
// text with the session's own keymap where it has the characters, the rest through the session's
// clipboard and the paste chord, the user's clipboard put back afterwards. The window list comes
// from our GNOME Shell extension (packaging/gnome-shell-extension) when it is enabled; without
// it the list is empty and text goes to whatever has the keyboard focus.
//
// Threads: every call may come from any thread (see platform/desktop.h); serialised internally.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"

namespace zt::platform {

// Whether the session bus has mutter's remote desktop service; *why says what was found.
bool MutterRemoteDesktopAvailable(std::string* why);
// nullptr with *error set when no session can be started or no compositor answers on Wayland.
std::unique_ptr<Desktop> CreateMutterDesktop(const WaylandOptions& options, std::string* error);

}  // namespace zt::platform
