// A minimal stand-in for an EWMH window manager, on a connection and a thread of its own.
// It manages only the windows it is handed: keeps _NET_CLIENT_LIST(_STACKING), WM_STATE and
// _NET_WM_STATE for them, and serves the requests pagers send (_NET_ACTIVE_WINDOW,
// _NET_SHOWING_DESKTOP, WM_CHANGE_STATE). It does not redirect or reparent anything.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <thread>
#include <vector>

namespace zt::test {

class EwmhStub {
 public:
  // Announces itself on the root window; ok() is false when the display cannot be opened.
  EwmhStub();
  // Removes every root property it set and its check window.
  ~EwmhStub();
  EwmhStub(const EwmhStub&) = delete;
  EwmhStub& operator=(const EwmhStub&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Puts the window on top of the managed ones (normal state).
  void Manage(Window window);
  // Iconifies as a window manager does: unmapped, WM_STATE iconic, _NET_WM_STATE_HIDDEN.
  void Iconify(Window window);
  // The source indication of the last _NET_ACTIVE_WINDOW request (-1 before the first).
  long lastActivationSource();

 private:
  void Run();
  void Handle(const XEvent& event);
  void Activate(Window window);
  void Publish();  // caller holds lock_
  void SetState(Window window, long state, bool hidden);
  void Wake();

  std::mutex lock_;
  Display* display_ = nullptr;
  Window root_ = None;
  Window check_ = None;
  std::vector<Window> stacking_;  // bottom to top
  long lastSource_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace zt::test
