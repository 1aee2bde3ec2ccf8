// One connection to an X display, shared by the parts of the X11 desktop.
//
// Threads: the connection is not locked internally; every user takes lock() for the whole of
// an action (Xlib's own locking would only keep single requests apart, not the request/reply
// sequences an action is made of).
//
// X protocol errors caused by this connection never end the process: they are counted and
// otherwise ignored. If the connection to the server breaks, alive() turns false and the desktop
// stops making requests. Both error handlers are process-wide: the first connection installs
// them, and errors of other connections go on to the handlers that were installed before.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zt::platform::linux_desktop {

// Atoms the desktop uses, interned once when the connection opens.
enum class A : int {
  UTF8_STRING,
  WM_STATE,
  WM_PROTOCOLS,
  WM_CHANGE_STATE,
  _NET_SUPPORTED,
  _NET_SUPPORTING_WM_CHECK,
  _NET_CLIENT_LIST,
  _NET_CLIENT_LIST_STACKING,
  _NET_ACTIVE_WINDOW,
  _NET_SHOWING_DESKTOP,
  _NET_WM_NAME,
  _NET_WM_PID,
  _NET_WM_ICON,
  _NET_WM_PING,
  _NET_WM_STATE,
  _NET_WM_STATE_HIDDEN,
  _NET_WM_WINDOW_TYPE,
  _NET_WM_WINDOW_TYPE_DESKTOP,
  _NET_WM_WINDOW_TYPE_DOCK,
  kCount
};

// A window property as read: 8-bit data in `bytes`, 16- and 32-bit data in `items` (each item
// zero-extended; Xlib hands 32-bit items out as longs).
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
  std::vector<uint32_t> items;
};

class X11Connection {
 public:
  // nullptr and *error set when the display cannot be opened. `name` empty: $DISPLAY.
  static std::unique_ptr<X11Connection> Open(const std::string& name, std::string* error);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  std::mutex& lock() { return lock_; }
  Display* display() const { return display_; }
  Window root() const { return root_; }
  Atom atom(A which) const { return atoms_[static_cast<int>(which)]; }
  // The display string as opened (for the DISPLAY of programs the desktop starts).
  const std::string& name() const { return name_; }
  bool alive() const { return alive_.load(); }
  // Protocol errors caused by this connection so far; compare before and after an XSync.
  unsigned long errorCount() const { return errors_.load(); }

  // The property or nullopt when it is missing, of another type than `type` (AnyPropertyType
  // accepts any), or the window is gone. At most maxItems items are read.
  std::optional<Property> GetProperty(Window window, Atom property, Atom type = AnyPropertyType,
                                      long maxItems = 1 << 16);
  // A 32-bit property as a list (empty when missing).
  std::vector<uint32_t> GetCardinals(Window window, Atom property, Atom type);
  bool WindowExists(Window window);
  // The window manager's check window, when one that follows the EWMH conventions is running
  // and announces `feature` in _NET_SUPPORTED.
  bool WmSupports(A feature);
  // Sends a client message to the root window as EWMH asks of pagers and taskbars.
  void SendRootMessage(Window window, Atom type, long l0, long l1 = 0, long l2 = 0, long l3 = 0);

 private:
  X11Connection() = default;
  static int OnError(Display* display, XErrorEvent* event);
  static int OnIoError(Display* display);
  static void OnIoErrorExit(Display* display, void* self);

  std::mutex lock_;
  Display* display_ = nullptr;
  Window root_ = None;
  std::string name_;
  Atom atoms_[static_cast<int>(A::kCount)] = {};
  std::atomic<bool> alive_{true};
  std::atomic<unsigned long> errors_{0};
};

}  // namespace zt::platform::linux_desktop
