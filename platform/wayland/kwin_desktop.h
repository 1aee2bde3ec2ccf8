// The desktop of a KDE Plasma Wayland session.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"

namespace zt::platform {

// nullptr with *error set when the compositor does not let this program use its fake input.
std::unique_ptr<Desktop> CreateKwinDesktop(const WaylandOptions& options, std::string* error);

}  // namespace zt::platform
