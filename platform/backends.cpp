#include "platform/backends.h"

#include "platform/sim/sim_desktop.h"
#include "platform/system.h"
#if ZT_HAVE_X11
#include "platform/linux/x11_desktop.h"
#endif
#if ZT_HAVE_WIN32
#include "platform/win32/win32_desktop.h"
#endif

namespace zt::platform {

bool DisplayReachable() {
#if ZT_HAVE_X11
  auto d = GetEnvironment("DISPLAY");
  return d && !d->empty();
#else
  return false;
#endif
}

std::unique_ptr<Desktop> CreateBackend(const BackendOptions& options, std::string* chosen,
                                       std::string* error) {
  std::string name = options.name;
#if ZT_HAVE_WIN32
  // On Windows the session's own desktop is always there: "auto" is the Win32 backend.
  if (name == "win32" || name == "auto") {
    *chosen = "win32";
    return CreateWin32Desktop(Win32Options{});
  }
#else
  if (name == "win32") {
    *error = "this build has no Win32 desktop backend";
    return nullptr;
  }
#endif
  if (name == "x11" || (name == "auto" && DisplayReachable())) {
#if ZT_HAVE_X11
    X11Options xo;
    xo.dataDir = options.dataDir;
    std::string xerr;
    auto d = CreateX11Desktop(xo, &xerr);
    if (d) {
      *chosen = "x11";
      return d;
    }
    if (name == "x11") {
      *error = "cannot use the X11 desktop: " + xerr;
      return nullptr;
    }
#else
    if (name == "x11") {
      *error = "this build has no X11 desktop backend";
      return nullptr;
    }
#endif
    name = "sim";
  }
  if (name == "auto") name = "sim";
  if (name != "sim") {
    *error = "unknown backend '" + options.name + "' (auto, x11 or sim)";
    return nullptr;
  }
  SimOptions so;
  so.desktopFile = options.simDesktopFile;
  so.dataDir = options.dataDir;
  *chosen = "sim";
  return CreateSimDesktop(so, error);
}

}  // namespace zt::platform
