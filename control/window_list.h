// The programs listed by the last LIST request, and switching between them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace zt::net {
struct Core;
struct FrameBuffer;
}  // namespace zt::net

namespace zt::control {

struct AppEntry {
  uint32_t processId = 0;
  platform::WindowHandle window = 0;
  std::string path;  // drive-letter form, ANSI, at most 259 bytes
  std::string name;  // file name cut at its first dot, at most 63 bytes
};

// WindowList with its lock: every rebuild and every look-up (with the reading of the entry's
// fields) holds `lock`; look-ups hand out copies.
struct WindowListState {
  std::mutex lock;
  std::vector<AppEntry> entries;
};

// Rebuilds core.windowList from the desktop's top-level windows (Z order, top first): one entry
// per program file with a visible, titled, unowned window other than "Program Manager", the
// first such window recorded. Returns the names joined by ",". Network thread.
std::string BuildWindowList(net::Core& core);

// A device-form path ("\Device\HarddiskVolume3\x.exe") in drive-letter form ("C:\x.exe"); empty
// when no drive's device begins it. The device name must be followed by a path separator or end
// the path, so that one volume never matches the start of another's name.
std::string DevicePathToDosPath(net::Core& core, const std::string& devicePath);

// A copy of the first entry named exactly `name`. Any thread.
std::optional<AppEntry> FindAppEntry(net::Core& core, const std::string& name);

// Restores the program's recorded window if it is minimised and brings it to the front.
void SwitchToApp(net::Core& core, const std::string& name);

// Handler of SVR_CMD_LIST: rebuilds the list and answers RspHead + AppBody{app}.
void ListApps(net::Core& core, net::FrameBuffer& fb);
// Handler of SVR_CMD_SWITCH: a program by name, "command://show_desktop", or an address opened
// in the .html program. Replies nothing.
void SwitchApp(net::Core& core, net::FrameBuffer& fb);

}  // namespace zt::control
