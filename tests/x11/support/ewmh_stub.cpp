#include "support/ewmh_stub.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace zt::test {
namespace {

Atom Intern(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

void SetWindows(Display* display, Window target, const char* name,
                const std::vector<Window>& list) {
  std::vector<long> items(list.begin(), list.end());
  XChangeProperty(display, target, Intern(display, name), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()),
                  static_cast<int>(items.size()));
}

}  // namespace

EwmhStub::EwmhStub() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  root_ = DefaultRootWindow(display_);
  check_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
  SetWindows(display_, check_, "_NET_SUPPORTING_WM_CHECK", {check_});
  SetWindows(display_, root_, "_NET_SUPPORTING_WM_CHECK", {check_});
  std::vector<long> supported;
  for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
                           "_NET_SHOWING_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"}) {
    supported.push_back(static_cast<long>(Intern(display_, name)));
  }
  XChangeProperty(display_, root_, Intern(display_, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported.data()),
                  static_cast<int>(supported.size()));
  long showing = 0;
  XChangeProperty(display_, root_, Intern(display_, "_NET_SHOWING_DESKTOP"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&showing), 1);
  Publish();
  XSelectInput(display_, root_, SubstructureNotifyMask);
  XSync(display_, False);
  if (pipe(stopPipe_) != 0) return;
  thread_ = std::thread([this] { Run(); });
}

EwmhStub::~EwmhStub() {
  if (thread_.joinable()) {
    char stop = 's';
    (void)write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) close(fd);
  }
  if (!display_) return;
  for (const char* name :
       {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_CLIENT_LIST",
        "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW", "_NET_SHOWING_DESKTOP"}) {
    XDeleteProperty(display_, root_, Intern(display_, name));
  }
  XDestroyWindow(display_, check_);
  XCloseDisplay(display_);
}

void EwmhStub::Manage(Window window) {
  std::lock_guard<std::mutex> guard(lock_);
  stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), window), stacking_.end());
  stacking_.push_back(window);
  XRaiseWindow(display_, window);
  SetState(window, NormalState, false);
  Publish();
  XSync(display_, False);
  Wake();
}

void EwmhStub::Iconify(Window window) {
  std::lock_guard<std::mutex> guard(lock_);
  XUnmapWindow(display_, window);
  SetState(window, IconicState, true);
  XSync(display_, False);
  Wake();
}

void EwmhStub::Wake() {
  // Our requests above may have read events into Xlib's queue that the thread's poll() will
  // never see on the socket.
  char wake = 'w';
  (void)write(stopPipe_[1], &wake, 1);
}

long EwmhStub::lastActivationSource() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastSource_;
}

void EwmhStub::SetState(Window window, long state, bool hidden) {
  long wmState[2] = {state, None};
  Atom wmStateAtom = Intern(display_, "WM_STATE");
  XChangeProperty(display_, window, wmStateAtom, wmStateAtom, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wmState), 2);
  long hiddenAtom = static_cast<long>(Intern(display_, "_NET_WM_STATE_HIDDEN"));
  XChangeProperty(display_, window, Intern(display_, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&hiddenAtom), hidden ? 1 : 0);
}

void EwmhStub::Publish() {
  std::vector<Window> live;
  for (Window w : stacking_) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(display_, w, &attrs)) live.push_back(w);
  }
  stacking_ = live;
  SetWindows(display_, root_, "_NET_CLIENT_LIST_STACKING", stacking_);
  SetWindows(display_, root_, "_NET_CLIENT_LIST", stacking_);
}

void EwmhStub::Activate(Window window) {
  if (std::find(stacking_.begin(), stacking_.end(), window) == stacking_.end()) return;
  XMapRaised(display_, window);
  SetState(window, NormalState, false);
  stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), window), stacking_.end());
  stacking_.push_back(window);
  Publish();
  SetWindows(display_, root_, "_NET_ACTIVE_WINDOW", {window});
}

void EwmhStub::Handle(const XEvent& event) {
  if (event.type != ClientMessage) return;
  const XClientMessageEvent& m = event.xclient;
  if (m.message_type == Intern(display_, "_NET_ACTIVE_WINDOW")) {
    lastSource_ = m.data.l[0];
    Activate(m.window);
  } else if (m.message_type == Intern(display_, "_NET_SHOWING_DESKTOP")) {
    long showing = m.data.l[0] ? 1 : 0;
    XChangeProperty(display_, root_, Intern(display_, "_NET_SHOWING_DESKTOP"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&showing), 1);
  } else if (m.message_type == Intern(display_, "WM_CHANGE_STATE") && m.data.l[0] == IconicState) {
    XUnmapWindow(display_, m.window);
    SetState(m.window, IconicState, true);
  }
}

void EwmhStub::Run() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event);
      }
      XFlush(display_);
    }
    poll(fds, 2, -1);
    if (fds[1].revents) {
      char command = 0;
      if (read(stopPipe_[0], &command, 1) == 1 && command == 's') return;
    }
  }
}

}  // namespace zt::test
