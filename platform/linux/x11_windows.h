// Top-level windows through the conventions window managers follow (EWMH, ICCCM).
// Requires: the caller holds conn.lock() for every call.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_connection.h"

namespace zt::platform::linux_desktop {

// The managed client windows, top of the stacking order first. From the window manager's
// stacking list; without one, the root window's children that are not override-redirect.
std::vector<Window> ClientWindows(X11Connection& conn);

// Windows as the seam reports them; titles in `codePage`, at most 127 bytes. A window is
// visible when it is viewable, minimised or otherwise managed in normal state (a window on
// another workspace), and not the desktop or a panel (the counterparts of the shell's own
// windows). Windows that went away while being read are left out.
std::vector<TopLevelWindow> ListWindows(X11Connection& conn, int codePage);

bool IsMinimised(X11Connection& conn, Window window);
// De-iconifies: maps the window (a window manager takes that as the request to restore it) and,
// under an EWMH window manager, asks for it to be activated.
void Restore(X11Connection& conn, Window window);
// Asks the window manager to activate the window (as a pager would); raises and focuses it
// directly when no EWMH window manager runs.
void Activate(X11Connection& conn, Window window);
// Asks the window manager to enter or leave "showing the desktop", the opposite of its state now.
void ToggleShowingDesktop(X11Connection& conn);

}  // namespace zt::platform::linux_desktop
