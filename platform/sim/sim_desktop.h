// The simulated desktop: a scripted set of windows, focus, associations, registry values and
// icons, read from a JSON file; every action is carried out on that model only (the trace
// decorator records them). Used by tests and by `ztserver --backend sim`.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop.h"

namespace zt::platform {

struct SimOptions {
  std::string desktopFile;  // JSON; empty: an empty desktop
  std::string dataDir;      // folder for the autorun marker and the default desktop folder
};

// nullptr and *error set when the file cannot be read or is not valid.
std::unique_ptr<Desktop> CreateSimDesktop(const SimOptions& options, std::string* error);

}  // namespace zt::platform
