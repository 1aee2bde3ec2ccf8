#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <map>

namespace zt::platform::linux_desktop {
namespace {

const char* const kAtomNames[] = {
    "UTF8_STRING",
    "WM_STATE",
    "WM_PROTOCOLS",
    "WM_CHANGE_STATE",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_SHOWING_DESKTOP",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_WM_PING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
};
static_assert(std::size(kAtomNames) == static_cast<size_t>(A::kCount));

// The connections whose errors we swallow. The error handler is process-wide, so it has to find
// out whose error it is looking at.
std::mutex gRegistryLock;
std::map<Display*, X11Connection*> gConnections;
XErrorHandler gPreviousHandler = nullptr;
XIOErrorHandler gPreviousIoHandler = nullptr;

}  // namespace

int X11Connection::OnError(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    auto it = gConnections.find(display);
    if (it != gConnections.end()) {
      it->second->errors_.fetch_add(1);
      return 0;
    }
    previous = gPreviousHandler;
  }
  return previous ? previous(display, event) : 0;
}

int X11Connection::OnIoError(Display* display) {
  XIOErrorHandler previous;
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    auto it = gConnections.find(display);
    if (it != gConnections.end()) {
      it->second->alive_.store(false);
      return 0;
    }
    previous = gPreviousIoHandler;
  }
  return previous ? previous(display) : 0;
}

void X11Connection::OnIoErrorExit(Display*, void* self) {
  // Returning (instead of exiting, which Xlib does by default) leaves the display unusable but
  // keeps the process: the server is gone, the phones are still served.
  static_cast<X11Connection*>(self)->alive_.store(false);
}

std::unique_ptr<X11Connection> X11Connection::Open(const std::string& name, std::string* error) {
  XInitThreads();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    if (error) *error = "cannot open X display \"" + std::string(XDisplayName(name.c_str())) + "\"";
    return nullptr;
  }
  std::unique_ptr<X11Connection> conn(new X11Connection);
  conn->display_ = display;
  conn->root_ = DefaultRootWindow(display);
  conn->name_ = DisplayString(display);
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    static bool installed = false;
    if (!installed) {
      gPreviousHandler = XSetErrorHandler(&X11Connection::OnError);
      // Xlib's default I/O error handler ends the process itself, before the exit handler.
      gPreviousIoHandler = XSetIOErrorHandler(&X11Connection::OnIoError);
      installed = true;
    }
    gConnections[display] = conn.get();
  }
  XSetIOErrorExitHandler(display, &X11Connection::OnIoErrorExit, conn.get());
  XInternAtoms(display, const_cast<char**>(kAtomNames), static_cast<int>(A::kCount), False,
               conn->atoms_);
  return conn;
}

X11Connection::~X11Connection() {
  if (!display_) return;
  // A broken connection is still closed: XCloseDisplay frees the client side without talking to
  // a server that is gone. It stays registered while closing, so that errors arriving now are
  // swallowed; a connection opened meanwhile at the same address replaces the entry, which then
  // must stay.
  XCloseDisplay(display_);
  std::lock_guard<std::mutex> guard(gRegistryLock);
  auto it = gConnections.find(display_);
  if (it != gConnections.end() && it->second == this) gConnections.erase(it);
}

std::optional<Property> X11Connection::GetProperty(Window window, Atom property, Atom type,
                                                   long maxItems) {
  if (!alive() || window == None) return std::nullopt;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display_, window, property, 0, maxItems, False, type, &actualType,
                                  &format, &count, &after, &data);
  if (status != Success || actualType == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  if (type != AnyPropertyType && actualType != type) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property result;
  result.type = actualType;
  result.format = format;
  if (data) {
    if (format == 8) {
      result.bytes.assign(reinterpret_cast<const char*>(data), count);
    } else if (format == 16) {
      auto* items = reinterpret_cast<const unsigned short*>(data);
      result.items.assign(items, items + count);
    } else if (format == 32) {
      auto* items = reinterpret_cast<const unsigned long*>(data);
      result.items.reserve(count);
      for (unsigned long i = 0; i < count; ++i) {
        result.items.push_back(static_cast<uint32_t>(items[i] & 0xFFFFFFFFul));
      }
    }
    XFree(data);
  }
  return result;
}

std::vector<uint32_t> X11Connection::GetCardinals(Window window, Atom property, Atom type) {
  auto prop = GetProperty(window, property, type);
  if (!prop || prop->format != 32) return {};
  return std::move(prop->items);
}

bool X11Connection::WindowExists(Window window) {
  if (!alive() || window == None) return false;
  XWindowAttributes attrs;
  return XGetWindowAttributes(display_, window, &attrs) != 0;
}

bool X11Connection::WmSupports(A feature) {
  // A window manager that left its properties behind when it ended must not count: its check
  // window has to exist and point at itself.
  auto check = GetCardinals(root_, atom(A::_NET_SUPPORTING_WM_CHECK), XA_WINDOW);
  if (check.empty() || check[0] == 0) return false;
  auto self = GetCardinals(check[0], atom(A::_NET_SUPPORTING_WM_CHECK), XA_WINDOW);
  if (self.empty() || self[0] != check[0]) return false;
  auto supported = GetCardinals(root_, atom(A::_NET_SUPPORTED), XA_ATOM);
  return std::find(supported.begin(), supported.end(), atom(feature)) != supported.end();
}

void X11Connection::SendRootMessage(Window window, Atom type, long l0, long l1, long l2, long l3) {
  if (!alive()) return;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
}

}  // namespace zt::platform::linux_desktop
