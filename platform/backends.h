// Choosing the desktop backend by name: "sim", "x11", "win32", or "auto" (win32 on Windows;
// elsewhere x11 when a display can be opened, else sim).
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace zt::platform {

struct BackendOptions {
  std::string name = "auto";
  std::string simDesktopFile;
  std::string dataDir;
};

// nullptr with *error set when the backend cannot be created; *chosen names the one made.
std::unique_ptr<Desktop> CreateBackend(const BackendOptions& options, std::string* chosen,
                                       std::string* error);

// Whether a desktop display can be reached (for choosing the desktop program over headless).
bool DisplayReachable();

}  // namespace zt::platform
