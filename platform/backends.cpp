#include "platform/backends.h"

#include "platform/sim/sim_desktop.h"
#include "platform/system.h"
#if ZT_HAVE_X11
#include "platform/linux/x11_desktop.h"
#endif
#if ZT_HAVE_WAYLAND
#include "platform/wayland/wayland_desktop.h"
#endif
#if ZT_HAVE_WIN32
#include "platform/win32/win32_desktop.h"
#endif

namespace zt::platform {

namespace {

bool EnvironmentSet(const char* name) {
  auto value = GetEnvironment(name);
  return value && !value->empty();
}

}  // namespace

bool DisplayReachable() {
  bool reachable = false;
#if ZT_HAVE_X11
  reachable = reachable || EnvironmentSet("DISPLAY");
#endif
#if ZT_HAVE_WAYLAND
  reachable = reachable || EnvironmentSet("WAYLAND_DISPLAY");
#endif
  return reachable;
}

std::unique_ptr<Desktop> CreateBackend(const BackendOptions& options, std::string* chosen,
                                       std::string* error, std::string* reason,
                                       std::string* notice) {
  if (notice) notice->clear();
  std::string name = options.name;
  std::string why;
  auto choose = [&](const char* backend, std::string because) {
    *chosen = backend;
    if (reason) *reason = std::move(because);
  };
#if ZT_HAVE_WIN32
  // On Windows the session's own desktop is always there: "auto" is the Win32 backend.
  if (name == "win32" || name == "auto") {
    choose("win32", name == "auto" ? "the Windows desktop" : "asked for");
    return CreateWin32Desktop(Win32Options{});
  }
#else
  if (name == "win32") {
    *error = "this build has no Win32 desktop backend";
    return nullptr;
  }
#endif
  // Wayland first: a Wayland session's X display is its compatibility server, which reaches only
  // the X programs of the session.
  if (name == "wayland" || (name == "auto" && EnvironmentSet("WAYLAND_DISPLAY"))) {
#if ZT_HAVE_WAYLAND
    std::string werr, means;
    auto d = CreateWaylandDesktop(WaylandOptions{.display = {}, .dataDir = options.dataDir}, &werr,
                                  &means);
    if (d) {
      choose("wayland", name == "auto" ? means : "asked for; " + means);
      return d;
    }
    if (name == "wayland") {
      *error = "cannot use the Wayland desktop: " + werr;
      return nullptr;
    }
    why = "Wayland not usable (" + werr + "); ";
    // What follows reaches only the session's X programs, or nothing: the user must know.
    if (notice) *notice = "the Wayland desktop cannot be driven: " + werr;
#else
    if (name == "wayland") {
      *error = "this build has no Wayland desktop backend";
      return nullptr;
    }
    why = "this build has no Wayland backend; ";
#endif
  }
  if (name == "x11" || (name == "auto" && EnvironmentSet("DISPLAY"))) {
#if ZT_HAVE_X11
    X11Options xo;
    xo.dataDir = options.dataDir;
    std::string xerr;
    auto d = CreateX11Desktop(xo, &xerr);
    if (d) {
      choose("x11", name == "auto" ? why + "X display " + *GetEnvironment("DISPLAY")
                                   : std::string("asked for"));
      return d;
    }
    if (name == "x11") {
      *error = "cannot use the X11 desktop: " + xerr;
      return nullptr;
    }
    why += "X11 not usable (" + xerr + "); ";
#else
    if (name == "x11") {
      *error = "this build has no X11 desktop backend";
      return nullptr;
    }
#endif
    name = "sim";
  }
  if (name == "auto") {
    name = "sim";
    if (why.empty()) why = "no WAYLAND_DISPLAY or DISPLAY; ";
  }
  if (name != "sim") {
    *error = "unknown backend '" + options.name + "' (auto, wayland, x11 or sim)";
    return nullptr;
  }
  SimOptions so;
  so.desktopFile = options.simDesktopFile;
  so.dataDir = options.dataDir;
  choose("sim", options.name == "sim" ? std::string("asked for") : why + "the simulated desktop");
  return CreateSimDesktop(so, error);
}

}  // namespace zt::platform
