// The window list of a GNOME session, from our GNOME Shell extension
// (packaging/gnome-shell-extension), which exports it on the session bus while it is enabled.
//
// Threads: one thread at a time (the desktop serialises).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace zt::platform::wayland {

struct ShellWindow {
  uint64_t id = 0;
  std::string title;  // UTF-8
  std::string appId;  // the GTK application id, Wayland app id or X11 class
  uint32_t pid = 0;   // 0: unknown
  bool focused = false, minimised = false, hasParent = false;
};

class ShellWindows {
 public:
  ShellWindows();  // a bus that cannot be reached makes every call fail
  ~ShellWindows();
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  // The windows, topmost first; nullopt when the extension does not answer (not installed or
  // not enabled).
  std::optional<std::vector<ShellWindow>> List();
  // Each false when the extension does not answer or has no such window.
  bool Activate(uint64_t id);
  bool Unminimize(uint64_t id);
  bool Minimize(uint64_t id);

 private:
  bool Call(const char* method, uint64_t id);
  GDBusConnection* bus_ = nullptr;
};

}  // namespace zt::platform::wayland
