// The programs listed by the last LIST request, and switching between them.
#pragma once

#include <optional>
#include <string>

#include "core/core.h"

namespace zt::control {

using core::AppEntry;

// Rebuilds core.windowList from the desktop's top-level windows (Z order, top first): one entry
// per program file with a visible, titled, unowned window other than "Program Manager", the
// first such window recorded. Returns the names joined by ",". Desktop thread.
std::string BuildWindowList(core::Core& core);

// A device-form path ("\Device\HarddiskVolume3\x.exe") in drive-letter form ("C:\x.exe"); empty
// when no drive's device begins it. The device name must be followed by a path separator or end
// the path, so that one volume never matches the start of another's name.
std::string DevicePathToDosPath(core::Core& core, const std::string& devicePath);

// A copy of the first entry named exactly `name`. Any thread.
std::optional<AppEntry> FindAppEntry(core::Core& core, const std::string& name);

// Restores the program's recorded window if it is minimised and brings it to the front.
void SwitchToApp(core::Core& core, const std::string& name);

// Handler of SVR_CMD_LIST: rebuilds the list and answers RspHead + AppBody{app}.
void ListApps(core::Core& core, net::FrameBuffer& fb);
// Handler of SVR_CMD_SWITCH: a program by name, "command://show_desktop", or an address opened
// in the .html program. Replies nothing.
void SwitchApp(core::Core& core, net::FrameBuffer& fb);

}  // namespace zt::control
