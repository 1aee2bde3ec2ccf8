#include "support/recorder_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

namespace zt::test {

RecorderWindow::RecorderWindow(Options options) : options_(std::move(options)) {
  if (pipe(stopPipe_) != 0) return;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return ready_; });
}

RecorderWindow::~RecorderWindow() {
  if (thread_.joinable()) {
    char stop = 1;
    (void)write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) close(fd);
  }
}

Received RecorderWindow::received() {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

bool RecorderWindow::WaitFor(const std::function<bool(const Received&)>& condition,
                             std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return condition(received_); });
}

void RecorderWindow::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  received_ = Received();
}

void RecorderWindow::Run() {
  auto finishStart = [this](bool ok) {
    std::lock_guard<std::mutex> guard(lock_);
    ok_ = ok;
    ready_ = true;
    changed_.notify_all();
  };
  Display* display = XOpenDisplay(nullptr);
  if (!display) return finishStart(false);
  XSetLocaleModifiers("@im=none");
  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  if (!im) {
    XCloseDisplay(display);
    return finishStart(false);
  }
  XSetWindowAttributes attrs = {};
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask | FocusChangeMask;
  Window window = XCreateWindow(display, DefaultRootWindow(display), options_.x, options_.y,
                                options_.width, options_.height, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWEventMask, &attrs);
  XStoreName(display, window, options_.title.c_str());
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(options_.title.data()),
                  static_cast<int>(options_.title.size()));
  Atom wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  if (options_.answerPing) XSetWMProtocols(display, window, &ping, 1);
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                     XNFocusWindow, window, nullptr);
  XMapWindow(display, window);
  bool mapped = false, focused = !options_.takeFocus;
  while (!mapped || !focused) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !mapped) {
      mapped = true;
      if (options_.takeFocus) XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    if (event.type == FocusIn) focused = true;
  }
  window_ = window;
  finishStart(ic != nullptr);

  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (bool running = true; running;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (XFilterEvent(&event, None)) continue;
      std::lock_guard<std::mutex> guard(lock_);
      switch (event.type) {
        case MappingNotify:
          // What an ordinary client does: forget the keymap, fetch it anew at the next lookup.
          XRefreshKeyboardMapping(&event.xmapping);
          break;
        case KeyPress:
        case KeyRelease: {
          if (event.type == KeyPress && options_.perKeyPress.count() > 0) {
            std::this_thread::sleep_for(options_.perKeyPress);
          }
          char buffer[64];
          KeySym keysym = NoSymbol;
          Status status = 0;
          if (event.type == KeyPress && ic) {
            int n = Xutf8LookupString(ic, &event.xkey, buffer, sizeof buffer, &keysym, &status);
            if ((status == XLookupChars || status == XLookupBoth) && n > 0) {
              received_.text.append(buffer, static_cast<size_t>(n));
            }
          } else {
            keysym = XLookupKeysym(&event.xkey, 0);
          }
          received_.keys.push_back({keysym, event.type == KeyPress, event.xkey.state});
          break;
        }
        case ButtonPress:
        case ButtonRelease:
          received_.buttons.push_back({event.xbutton.button, event.type == ButtonPress});
          break;
        case ClientMessage:
          if (!options_.pingUnanswered && event.xclient.message_type == wmProtocols &&
              static_cast<Atom>(event.xclient.data.l[0]) == ping) {
            XEvent reply = event;
            reply.xclient.window = DefaultRootWindow(display);
            XSendEvent(display, DefaultRootWindow(display), False,
                       SubstructureNotifyMask | SubstructureRedirectMask, &reply);
            XFlush(display);
          }
          break;
        default:
          break;
      }
      changed_.notify_all();
    }
    poll(fds, 2, -1);
    if (fds[1].revents) running = false;
  }
  if (ic) XDestroyIC(ic);
  XCloseIM(im);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace zt::test
