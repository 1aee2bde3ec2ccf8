// The programs listed by the last LIST request.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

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

}  // namespace zt::control
