#include "platform/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/linux/ansi_text.h"

namespace zt::platform::linux_desktop {
namespace {

constexpr size_t kMaxTitleBytes = 127;
// Upper bound for the windows read from a client list (a damaged list must not cost a minute).
constexpr long kMaxClients = 4096;

bool Contains(const std::vector<uint32_t>& list, Atom atom) {
  return std::find(list.begin(), list.end(), atom) != list.end();
}

// WM_STATE's first item: 0 withdrawn, 1 normal, 3 iconic; -1 when there is none.
long WmState(X11Connection& conn, Window window) {
  auto state = conn.GetCardinals(window, conn.atom(A::WM_STATE), conn.atom(A::WM_STATE));
  return state.empty() ? -1 : static_cast<long>(state[0]);
}

std::string Title(X11Connection& conn, Window window) {
  if (auto name = conn.GetProperty(window, conn.atom(A::_NET_WM_NAME), conn.atom(A::UTF8_STRING));
      name && name->format == 8 && !name->bytes.empty()) {
    return name->bytes;
  }
  auto name = conn.GetProperty(window, XA_WM_NAME);
  if (!name || name->format != 8 || name->bytes.empty()) return {};
  if (name->type == conn.atom(A::UTF8_STRING)) return name->bytes;
  if (name->type == XA_STRING) {  // ISO 8859-1
    std::string utf8;
    for (unsigned char c : name->bytes) base::AppendUtf8(utf8, c);
    return utf8;
  }
  // COMPOUND_TEXT and other encodings: Xlib converts.
  XTextProperty text;
  text.value = reinterpret_cast<unsigned char*>(name->bytes.data());
  text.encoding = name->type;
  text.format = 8;
  text.nitems = name->bytes.size();
  char** list = nullptr;
  int count = 0;
  std::string utf8;
  if (Xutf8TextPropertyToTextList(conn.display(), &text, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) utf8 = list[0];
    XFreeStringList(list);
  }
  return utf8;
}

}  // namespace

std::vector<Window> ClientWindows(X11Connection& conn) {
  std::vector<Window> windows;
  for (A list : {A::_NET_CLIENT_LIST_STACKING, A::_NET_CLIENT_LIST}) {
    auto prop = conn.GetProperty(conn.root(), conn.atom(list), XA_WINDOW, kMaxClients);
    if (!prop || prop->format != 32) continue;
    // Both lists run bottom to top (the client list in mapping order, the best there is then).
    windows.assign(prop->items.rbegin(), prop->items.rend());
    return windows;
  }
  Window rootReturn = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(conn.display(), conn.root(), &rootReturn, &parent, &children, &count)) {
    return windows;
  }
  for (unsigned int i = count; i-- > 0;) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(conn.display(), children[i], &attrs) && !attrs.override_redirect &&
        attrs.c_class == InputOutput) {
      windows.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return windows;
}

std::vector<TopLevelWindow> ListWindows(X11Connection& conn, int codePage) {
  std::vector<TopLevelWindow> result;
  for (Window window : ClientWindows(conn)) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(conn.display(), window, &attrs)) continue;
    TopLevelWindow entry;
    entry.window = window;
    long state = WmState(conn, window);
    bool shown = attrs.map_state == IsViewable || state == NormalState || IsMinimised(conn, window);
    auto types = conn.GetCardinals(window, conn.atom(A::_NET_WM_WINDOW_TYPE), XA_ATOM);
    bool shell = Contains(types, conn.atom(A::_NET_WM_WINDOW_TYPE_DESKTOP)) ||
                 Contains(types, conn.atom(A::_NET_WM_WINDOW_TYPE_DOCK));
    entry.visible = shown && !shell;
    Window owner = None;
    entry.hasParentOrOwner = XGetTransientForHint(conn.display(), window, &owner) != 0;
    entry.title = CutAnsi(codePage, base::Utf8ToUtf16(Title(conn, window)), kMaxTitleBytes);
    auto pid = conn.GetCardinals(window, conn.atom(A::_NET_WM_PID), XA_CARDINAL);
    entry.processId = pid.empty() ? 0 : pid[0];
    result.push_back(std::move(entry));
  }
  return result;
}

bool IsMinimised(X11Connection& conn, Window window) {
  if (WmState(conn, window) == IconicState) return true;
  auto states = conn.GetCardinals(window, conn.atom(A::_NET_WM_STATE), XA_ATOM);
  return Contains(states, conn.atom(A::_NET_WM_STATE_HIDDEN));
}

void Restore(X11Connection& conn, Window window) {
  if (!conn.WindowExists(window)) return;
  XMapWindow(conn.display(), window);
  if (conn.WmSupports(A::_NET_ACTIVE_WINDOW)) {
    conn.SendRootMessage(window, conn.atom(A::_NET_ACTIVE_WINDOW), 2, CurrentTime);
  }
  XSync(conn.display(), False);
}

void Activate(X11Connection& conn, Window window) {
  if (!conn.WindowExists(window)) return;
  if (conn.WmSupports(A::_NET_ACTIVE_WINDOW)) {
    // Source indication 2: a pager acting on the user's explicit request.
    conn.SendRootMessage(window, conn.atom(A::_NET_ACTIVE_WINDOW), 2, CurrentTime);
  } else {
    XRaiseWindow(conn.display(), window);
    XWindowAttributes attrs;
    if (XGetWindowAttributes(conn.display(), window, &attrs) && attrs.map_state == IsViewable) {
      XSetInputFocus(conn.display(), window, RevertToParent, CurrentTime);
    }
  }
  XSync(conn.display(), False);
}

void ToggleShowingDesktop(X11Connection& conn) {
  if (!conn.WmSupports(A::_NET_SHOWING_DESKTOP)) return;
  auto now = conn.GetCardinals(conn.root(), conn.atom(A::_NET_SHOWING_DESKTOP), XA_CARDINAL);
  bool showing = !now.empty() && now[0] != 0;
  conn.SendRootMessage(conn.root(), conn.atom(A::_NET_SHOWING_DESKTOP), showing ? 0 : 1);
  XSync(conn.display(), False);
}

}  // namespace zt::platform::linux_desktop
