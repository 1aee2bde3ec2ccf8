// Choosing the desktop backend by name: "sim", "x11", "wayland", "win32", or "auto" (win32 on
// Windows; elsewhere Wayland when $WAYLAND_DISPLAY names a compositor offering a means to drive
// it, then X11 when a display can be opened, else sim).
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

// nullptr with *error set when the backend cannot be created; *chosen names the one made and
// *reason (when given) says why it was chosen, in one line for the start-up message. *notice
// (when given) is set when "auto" had to pass over the session's own desktop (a Wayland session
// that cannot be driven): what is missing and what the user can do, for a balloon; empty
// otherwise.
std::unique_ptr<Desktop> CreateBackend(const BackendOptions& options, std::string* chosen,
                                       std::string* error, std::string* reason = nullptr,
                                       std::string* notice = nullptr);

// Whether a desktop display can be reached (for choosing the desktop program over headless).
bool DisplayReachable();

}  // namespace zt::platform
