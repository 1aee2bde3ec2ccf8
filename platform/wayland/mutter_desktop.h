// The desktop of a GNOME Wayland session.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"

namespace zt::platform {

// Whether the session bus has the compositor's remote desktop service; *why says what was found.
bool MutterRemoteDesktopAvailable(std::string* why);
std::unique_ptr<Desktop> CreateMutterDesktop(const WaylandOptions& options, std::string* error);

}  // namespace zt::platform
