#include "platform/linux/x11_typing.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "platform/linux/x11_keys.h"

namespace zt::platform::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Without a ping to wait for: the time a client is given to process a batch (measured: enough
// for a terminal emulator to keep up with a batch of tens of characters).
constexpr auto kBatchPause = std::chrono::milliseconds(50);
// A target that does not answer its ping within this time is taken as caught up anyway.
constexpr auto kPingTimeout = std::chrono::milliseconds(1000);

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

struct Batch {
  std::vector<std::pair<KeyCode, KeySym>> bindings;  // spare keycode -> keysym for this batch
  std::vector<Stroke> strokes;
};

struct Keymap {
  std::unordered_map<KeySym, Stroke> reachable;  // keysyms the keymap types as it is
  std::vector<KeyCode> spare;                    // keycodes without any keysym, ascending
  KeyCode shift = 0;
};

Keymap ReadKeymap(Display* display) {
  Keymap map;
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  KeySym* syms =
      XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (!syms) return map;
  // A keycode that is a modifier must not become a character key, even without keysyms.
  std::vector<bool> isModifier(256, false);
  if (XModifierKeymap* mods = XGetModifierMapping(display)) {
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) isModifier[mods->modifiermap[i]] = true;
    XFreeModifiermap(mods);
  }
  map.shift = XKeysymToKeycode(display, XK_Shift_L);
  for (int code = minCode; code <= maxCode; ++code) {
    const KeySym* entry = syms + (code - minCode) * perCode;
    bool empty = std::all_of(entry, entry + perCode, [](KeySym s) { return s == NoSymbol; });
    if (empty) {
      if (!isModifier[code]) map.spare.push_back(static_cast<KeyCode>(code));
      continue;
    }
    // Entries 0 and 1 are the first group's plain and shifted levels; plain wins over shifted.
    for (int level = 0; level < std::min(perCode, 2); ++level) {
      if (entry[level] == NoSymbol) continue;
      if (level == 1 && map.shift == 0) continue;
      KeySym sym = CanonicalKeysym(entry[level]);
      auto it = map.reachable.find(sym);
      if (it == map.reachable.end() || (it->second.shift && level == 0)) {
        map.reachable[sym] = Stroke{static_cast<KeyCode>(code), level == 1};
      }
    }
  }
  XFree(syms);
  return map;
}

std::vector<Batch> Plan(const Keymap& map, const std::vector<char32_t>& text) {
  std::vector<Batch> batches(1);
  std::unordered_map<KeySym, KeyCode> bound;  // within the current batch
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
    KeySym sym = KeysymForCodePoint(text[i]);
    if (sym == NoSymbol) continue;
    if (auto it = map.reachable.find(sym); it != map.reachable.end()) {
      batches.back().strokes.push_back(it->second);
      continue;
    }
    if (map.spare.empty()) continue;  // a keymap without free keycodes types only what it has
    if (auto it = bound.find(sym); it != bound.end()) {
      batches.back().strokes.push_back(Stroke{it->second, false});
      continue;
    }
    if (bound.size() == map.spare.size()) {
      batches.emplace_back();
      bound.clear();
    }
    KeyCode code = map.spare[bound.size()];
    bound[sym] = code;
    batches.back().bindings.emplace_back(code, sym);
    batches.back().strokes.push_back(Stroke{code, false});
  }
  return batches;
}

// Binds (or, with NoSymbol, frees) keycodes; one request per run of consecutive keycodes so that
// clients see as few mapping changes as possible.
void Bind(Display* display, std::vector<std::pair<KeyCode, KeySym>> bindings) {
  std::sort(bindings.begin(), bindings.end());
  for (size_t start = 0; start < bindings.size();) {
    size_t end = start + 1;
    while (end < bindings.size() && bindings[end].first == bindings[end - 1].first + 1) ++end;
    std::vector<KeySym> syms;
    for (size_t i = start; i < end; ++i) {
      // The same keysym on both levels: Shift held by the user changes nothing.
      syms.push_back(bindings[i].second);
      syms.push_back(bindings[i].second);
    }
    XChangeKeyboardMapping(display, bindings[start].first, 2, syms.data(),
                           static_cast<int>(end - start));
    start = end;
  }
}

// The window of the target's client that answers _NET_WM_PING: the target or the nearest
// ancestor announcing it in WM_PROTOCOLS (focus often sits on a child of the top-level window).
Window FindPingWindow(X11Connection& conn, Window target) {
  Display* display = conn.display();
  Window window = target;
  while (window != None && window != conn.root()) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
      bool found =
          std::find(protocols, protocols + count, conn.atom(A::_NET_WM_PING)) != protocols + count;
      XFree(protocols);
      if (found) return window;
    }
    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &childCount)) break;
    if (children) XFree(children);
    window = parent;
  }
  return None;
}

class CatchUp {
 public:
  CatchUp(X11Connection& conn, Window target) : conn_(conn) {
    pingWindow_ = FindPingWindow(conn, target);
    // The answer goes to the root window with SubstructureNotify: listen there while typing.
    if (pingWindow_ != None) XSelectInput(conn.display(), conn.root(), SubstructureNotifyMask);
  }
  ~CatchUp() {
    if (pingWindow_ == None) return;
    Display* display = conn_.display();
    XSelectInput(display, conn_.root(), NoEventMask);
    XSync(display, False);
    XEvent event;
    while (conn_.alive() && XPending(display)) XNextEvent(display, &event);
  }
  CatchUp(const CatchUp&) = delete;
  CatchUp& operator=(const CatchUp&) = delete;

  // Returns once the target has processed every event sent before this call (or the bounded
  // wait has passed).
  void Wait() {
    Display* display = conn_.display();
    XSync(display, False);
    if (pingWindow_ == None) {
      std::this_thread::sleep_for(kBatchPause);
      return;
    }
    long stamp = static_cast<long>(++stamp_);
    XEvent ping = {};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = pingWindow_;
    ping.xclient.message_type = conn_.atom(A::WM_PROTOCOLS);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(conn_.atom(A::_NET_WM_PING));
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = static_cast<long>(pingWindow_);
    XSendEvent(display, pingWindow_, False, NoEventMask, &ping);
    XFlush(display);
    auto deadline = Clock::now() + kPingTimeout;
    while (conn_.alive()) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        const XClientMessageEvent& m = event.xclient;
        if (event.type == ClientMessage && m.message_type == conn_.atom(A::WM_PROTOCOLS) &&
            static_cast<Atom>(m.data.l[0]) == conn_.atom(A::_NET_WM_PING) && m.data.l[1] == stamp) {
          return;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

 private:
  X11Connection& conn_;
  Window pingWindow_ = None;
  unsigned long stamp_ = 0;
};

// Clears Caps Lock and selects the first group for the time of the typing (the keymap lookups
// above assume both), and puts them back afterwards.
class NeutralLocks {
 public:
  explicit NeutralLocks(Display* display) : display_(display) {
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
    lockedMods_ = state.locked_mods & LockMask;
    lockedGroup_ = state.locked_group;
    groupChanged_ = state.group != 0;
    if (lockedMods_) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    if (groupChanged_) XkbLockGroup(display, XkbUseCoreKbd, 0);
  }
  ~NeutralLocks() {
    if (lockedMods_) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, lockedMods_);
    if (groupChanged_) XkbLockGroup(display_, XkbUseCoreKbd, lockedGroup_);
    // Done before the typing returns: whoever reads the lock state next must find it restored.
    XSync(display_, False);
  }
  NeutralLocks(const NeutralLocks&) = delete;
  NeutralLocks& operator=(const NeutralLocks&) = delete;

 private:
  Display* display_;
  unsigned int lockedMods_ = 0;
  int lockedGroup_ = 0;
  bool groupChanged_ = false;
};

bool StillFocused(Display* display, Window target) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == target;
}

void Press(Display* display, KeyCode code) {
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
}

}  // namespace

void TypeText(X11Connection& conn, Window target, const std::vector<char32_t>& text) {
  Display* display = conn.display();
  if (!conn.alive() || target == None || text.empty()) return;
  if (!conn.WindowExists(target) || !StillFocused(display, target)) return;

  Keymap map = ReadKeymap(display);
  std::vector<Batch> batches = Plan(map, text);
  bool binds = std::any_of(batches.begin(), batches.end(),
                           [](const Batch& b) { return !b.bindings.empty(); });

  NeutralLocks locks(display);
  CatchUp catchUp(conn, target);
  std::vector<std::pair<KeyCode, KeySym>> used;
  for (size_t i = 0; i < batches.size() && conn.alive(); ++i) {
    if (i > 0) catchUp.Wait();
    if (!StillFocused(display, target)) break;
    Bind(display, batches[i].bindings);
    for (const auto& binding : batches[i].bindings) used.emplace_back(binding.first, NoSymbol);
    for (const Stroke& stroke : batches[i].strokes) {
      if (stroke.shift) XTestFakeKeyEvent(display, map.shift, True, CurrentTime);
      Press(display, stroke.code);
      if (stroke.shift) XTestFakeKeyEvent(display, map.shift, False, CurrentTime);
    }
  }
  if (binds) {
    catchUp.Wait();
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    Bind(display, used);
  }
  XSync(display, False);
}

}  // namespace zt::platform::linux_desktop
