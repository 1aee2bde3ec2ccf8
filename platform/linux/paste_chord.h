// Which chord pastes the clipboard into a window: terminals keep Ctrl+V for the program running in
// them (it sends a literal control character there) and paste with Ctrl+Shift+V; every other
// window pastes with Ctrl+V.
//
// Threads: any; no state.
#pragma once

#include <string_view>

namespace zt::platform::linux_desktop {

// Whether a window of this Wayland app id or X11 class is a terminal. Compared without regard to
// case, whole or by its last dot-separated part ("org.kde.konsole" as "konsole").
bool IsTerminalApp(std::string_view appIdOrClass);

}  // namespace zt::platform::linux_desktop
