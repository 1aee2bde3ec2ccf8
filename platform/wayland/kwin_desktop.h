// The desktop of a KDE Plasma Wayland session: pointer, buttons, wheel and keys through KWin's
// fake input; text typed with the session's own layout where it has the characters, the rest
// pasted through the clipboard (data control) with the user's clipboard put back afterwards;
// windows, activation and show-desktop through Plasma's window management; programs, lock,
// folders and secrets as on every Linux desktop.
//
// KWin offers fake input and window management only to a program whose executable is the Exec=
// of an installed desktop entry that lists them in X-KDE-Wayland-Interfaces (the installed
// entry of this program does).
//
// Threads: every call may come from any thread (see platform/desktop.h); the connection is
// serialised internally.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"

namespace zt::platform {

// nullptr with *error set when no compositor answers or KWin does not offer fake input.
std::unique_ptr<Desktop> CreateKwinDesktop(const WaylandOptions& options, std::string* error);

}  // namespace zt::platform
