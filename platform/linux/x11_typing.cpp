#include "platform/linux/x11_typing.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/linux/x11_keys.h"

namespace zt::platform::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Without any way to see the target catch up: the time a client is given to process a batch
// (and the least a target without ping support is given).
constexpr auto kBatchPause = std::chrono::milliseconds(50);
// A target that does not answer its ping within this time is taken as caught up anyway.
constexpr auto kPingTimeout = std::chrono::milliseconds(1000);
// Without a ping: the target is taken to have caught up once it has made no request for this
// long (longer than the gaps a busy machine's scheduler leaves in a client's work), and at the
// latest after kCatchUpLimit.
constexpr auto kQuietTime = std::chrono::milliseconds(250);
constexpr auto kCatchUpLimit = std::chrono::milliseconds(3000);

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

struct Batch {
  std::vector<std::pair<KeyCode, KeySym>> bindings;  // keycode -> keysym for this batch
  std::vector<Stroke> strokes;
};

struct Keymap {
  int minCode = 0, maxCode = 0, perCode = 0;
  std::vector<KeySym> syms;                      // the core keymap, perCode entries a keycode
  std::unordered_map<KeySym, Stroke> reachable;  // keysyms the keymap types as it is
  std::vector<bool> keep;                        // keycodes that must keep their keysyms
  std::vector<KeyCode> empty;                    // keycodes without any keysym, ascending
  std::vector<KeyCode> taken;                    // other keycodes that may be borrowed
  KeyCode shift = 0;

  const KeySym* Entry(int code) const { return syms.data() + (code - minCode) * perCode; }
};

Keymap ReadKeymap(Display* display) {
  Keymap map;
  XDisplayKeycodes(display, &map.minCode, &map.maxCode);
  int count = map.maxCode - map.minCode + 1;
  KeySym* syms =
      XGetKeyboardMapping(display, static_cast<KeyCode>(map.minCode), count, &map.perCode);
  if (!syms) return map;
  map.syms.assign(syms, syms + count * map.perCode);
  XFree(syms);
  // Modifier keys, and keys the user holds down now, stay as they are.
  map.keep.assign(256, false);
  if (XModifierKeymap* mods = XGetModifierMapping(display)) {
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) map.keep[mods->modifiermap[i]] = true;
    XFreeModifiermap(mods);
  }
  char down[32] = {};
  XQueryKeymap(display, down);
  for (int code = 0; code < 256; ++code) {
    if (down[code / 8] & (1 << (code % 8))) map.keep[code] = true;
  }
  map.shift = XKeysymToKeycode(display, XK_Shift_L);
  for (int code = map.minCode; code <= map.maxCode; ++code) {
    const KeySym* entry = map.Entry(code);
    bool empty = true;
    for (int i = 0; i < map.perCode; ++i) {
      if (entry[i] == NoSymbol) continue;
      empty = false;
      if (IsModifierKey(entry[i])) map.keep[code] = true;
    }
    if (empty) {
      if (!map.keep[code]) map.empty.push_back(static_cast<KeyCode>(code));
      continue;
    }
    // Entries 0 and 1 are the first group's plain and shifted levels; plain wins over shifted.
    for (int level = 0; level < std::min(map.perCode, 2); ++level) {
      if (entry[level] == NoSymbol) continue;
      if (level == 1 && map.shift == 0) continue;
      KeySym sym = CanonicalKeysym(entry[level]);
      auto it = map.reachable.find(sym);
      if (it == map.reachable.end() || (it->second.shift && level == 0)) {
        map.reachable[sym] = Stroke{static_cast<KeyCode>(code), level == 1};
      }
    }
  }
  for (int code = map.minCode; code <= map.maxCode; ++code) {
    if (!map.keep[code] && map.Entry(code)[0] != NoSymbol)
      map.taken.push_back(static_cast<KeyCode>(code));
  }
  return map;
}

// Keycodes whose keysyms the text does not need are borrowed for the characters the keymap
// lacks, empty ones first, so that a batch holds as many distinct characters as possible: the
// fewer batches, the fewer keymap changes every client must follow and wait for.
std::vector<Batch> Plan(Keymap& map, const std::vector<char32_t>& text) {
  std::vector<KeySym> syms;
  for (size_t i = 0; i < text.size(); ++i) {
    bool crlf = text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n';
    syms.push_back(crlf ? NoSymbol : KeysymForCodePoint(text[i]));
  }
  bool binds = false;
  for (KeySym sym : syms) {
    if (sym == NoSymbol) continue;
    auto it = map.reachable.find(sym);
    if (it != map.reachable.end()) map.keep[it->second.code] = true;
    binds = binds || it == map.reachable.end();
  }
  std::vector<KeyCode> spare = map.empty;
  for (KeyCode code : map.taken) {
    if (binds && !map.keep[code]) spare.push_back(code);
  }
  std::vector<Batch> batches(1);
  std::unordered_map<KeySym, KeyCode> bound;  // within the current batch
  for (KeySym sym : syms) {
    if (sym == NoSymbol) continue;
    if (auto it = map.reachable.find(sym); it != map.reachable.end()) {
      batches.back().strokes.push_back(it->second);
      continue;
    }
    if (spare.empty()) continue;  // a keymap without free keycodes types only what it has
    if (auto it = bound.find(sym); it != bound.end()) {
      batches.back().strokes.push_back(Stroke{it->second, false});
      continue;
    }
    if (bound.size() == spare.size()) {
      batches.emplace_back();
      bound.clear();
    }
    KeyCode code = spare[bound.size()];
    bound[sym] = code;
    batches.back().bindings.emplace_back(code, sym);
    batches.back().strokes.push_back(Stroke{code, false});
  }
  return batches;
}

// The keymap as typing changes it: one request per change, over the contiguous range of the
// keycodes changed (keycodes between them are sent with the keysyms they have), so that each
// change costs every client one keymap refresh.
class KeymapChanges {
 public:
  KeymapChanges(Display* display, const Keymap& map) : display_(display), map_(map) {
    current_ = map.syms;
  }

  // Binds each keycode to its keysym on both levels (so a Shift the user holds changes nothing).
  void Bind(const std::vector<std::pair<KeyCode, KeySym>>& bindings) {
    if (bindings.empty()) return;
    int lo = 255, hi = 0;
    for (const auto& [code, sym] : bindings) {
      KeySym* entry = current_.data() + (code - map_.minCode) * map_.perCode;
      std::fill(entry, entry + map_.perCode, NoSymbol);
      entry[0] = sym;
      if (map_.perCode > 1) entry[1] = sym;
      lo = std::min<int>(lo, code);
      hi = std::max<int>(hi, code);
    }
    XChangeKeyboardMapping(display_, lo, map_.perCode,
                           current_.data() + (lo - map_.minCode) * map_.perCode, hi - lo + 1);
    if (lo < lo_) lo_ = lo;
    if (hi > hi_) hi_ = hi;
  }

  bool changed() const { return hi_ >= lo_; }

  // Puts the keymap back as it was before the first change.
  void Restore(X11Connection& conn, XkbDescPtr saved) {
    if (!changed()) return;
    // The core request would leave the keys' XKB types and groups as derived from the core
    // keysyms; the saved description puts back exactly what the user had. Only the keys
    // changed: the key types were not touched, and the server derives the keys' actions from
    // their keysyms as it did before (it refuses them given with the keysyms).
    unsigned long errors = conn.errorCount();
    XkbMapChangesRec keys = {};
    keys.changed = XkbKeySymsMask | XkbKeyBehaviorsMask | XkbExplicitComponentsMask |
                   XkbModifierMapMask | XkbVirtualModMapMask;
    keys.first_key_sym = keys.first_key_act = keys.first_key_behavior = keys.first_key_explicit =
        keys.first_modmap_key = keys.first_vmodmap_key = static_cast<KeyCode>(lo_);
    keys.num_key_syms = keys.num_key_acts = keys.num_key_behaviors = keys.num_key_explicit =
        keys.num_modmap_keys = keys.num_vmodmap_keys = static_cast<unsigned char>(hi_ - lo_ + 1);
    if (saved && XkbChangeMap(display_, saved, &keys)) {
      XSync(display_, False);
      if (conn.errorCount() == errors) return;
    }
    std::vector<KeySym> original(map_.Entry(lo_), map_.Entry(hi_ + 1));
    XChangeKeyboardMapping(display_, lo_, map_.perCode, original.data(), hi_ - lo_ + 1);
  }

 private:
  Display* display_;
  const Keymap& map_;
  std::vector<KeySym> current_;
  int lo_ = 256, hi_ = -1;
};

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

void Press(Display* display, KeyCode code) {
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
}

bool WaitReadable(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, static_cast<int>(left.count()) + 1);
  return true;
}

// Sees, through the RECORD extension, the requests of the target's client. A client makes
// requests while it handles key events (it looks keys up, draws what they typed); one that has
// made none for a while, after the keys were sent, has caught up with them. The quiet time has
// to outlast the gaps a loaded machine puts into a client's work, and the wait grows with a
// target that keeps working: the pause adapts to how long the target takes. (A client that
// handles keys without any request, drawing nothing, gets the quiet time only.)
class ActivityWatch {
 public:
  ActivityWatch(X11Connection& conn, Window target) : control_(conn.display()) {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) return;
    XRecordClientSpec client = static_cast<XRecordClientSpec>(target);
    XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
    if (ranges[0] && ranges[1]) {
      ranges[0]->core_requests = {1, 127};
      ranges[1]->ext_requests.ext_major = {128, 255};
      ranges[1]->ext_requests.ext_minor = {0, 65535};
      unsigned long errors = conn.errorCount();
      context_ = XRecordCreateContext(control_, 0, &client, 1, ranges, 2);
      XSync(control_, False);
      if (conn.errorCount() != errors) context_ = 0;
    }
    for (XRecordRange* r : ranges) XFree(r);
    if (!context_) return;
    data_ = XOpenDisplay(DisplayString(control_));
    if (!data_ || !XRecordEnableContextAsync(data_, context_, &ActivityWatch::Intercepted,
                                             reinterpret_cast<XPointer>(this))) {
      Close();
      return;
    }
    // Recording runs once the server has answered the enabling with its start of data.
    auto deadline = Clock::now() + kPingTimeout;
    do {
      XRecordProcessReplies(data_);
      if (started_) return;
    } while (WaitReadable(ConnectionNumber(data_), deadline));
    Close();
  }
  ~ActivityWatch() { Close(); }
  ActivityWatch(const ActivityWatch&) = delete;
  ActivityWatch& operator=(const ActivityWatch&) = delete;

  bool ok() const { return started_; }

  // Returns once the target has made no request for kQuietTime, at least kBatchPause after
  // the call, or when kCatchUpLimit has passed.
  void Wait() {
    auto start = Clock::now();
    last_ = start;
    for (;;) {
      XRecordProcessReplies(data_);
      auto now = Clock::now();
      auto until =
          std::min(std::max(last_ + kQuietTime, start + kBatchPause), start + kCatchUpLimit);
      if (now >= until) return;
      WaitReadable(ConnectionNumber(data_), until);
    }
  }

 private:
  static void Intercepted(XPointer closure, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<ActivityWatch*>(closure);
    if (data->category == XRecordStartOfData) self->started_ = true;
    if (data->category == XRecordFromClient) self->last_ = Clock::now();
    XRecordFreeData(data);
  }

  void Close() {
    if (data_) {
      if (started_) {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
      }
      XCloseDisplay(data_);
      data_ = nullptr;
    }
    if (context_) XRecordFreeContext(control_, context_);
    context_ = 0;
    started_ = false;
  }

  Display* control_;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  bool started_ = false;
  Clock::time_point last_;
};

// Tells when the target has processed every key sent so far: its answer to _NET_WM_PING where it
// takes that message, else the quiet of its client (see ActivityWatch), else a pause. Made only
// for typing that changes the keymap: other typing never waits.
class CatchUp {
 public:
  CatchUp(X11Connection& conn, Window target) : conn_(conn) {
    pingWindow_ = FindPingWindow(conn, target);
    // The answer goes to the root window with SubstructureNotify: listen there while typing.
    if (pingWindow_ != None) {
      XSelectInput(conn.display(), conn.root(), SubstructureNotifyMask);
    } else {
      watch_.emplace(conn, target);
      if (!watch_->ok()) watch_.reset();
    }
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
    if (pingWindow_ != None) return Ping();
    XSync(display, False);
    if (watch_) {
      watch_->Wait();
      return;
    }
    std::this_thread::sleep_for(kBatchPause);
  }

 private:
  void Ping() {
    Display* display = conn_.display();
    XSync(display, False);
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
      if (!WaitReadable(ConnectionNumber(display), deadline)) return;
    }
  }

  X11Connection& conn_;
  Window pingWindow_ = None;
  std::optional<ActivityWatch> watch_;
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

}  // namespace

void TypeText(X11Connection& conn, Window target, const std::vector<char32_t>& text) {
  Display* display = conn.display();
  if (!conn.alive() || target == None || text.empty()) return;
  if (!conn.WindowExists(target) || !StillFocused(display, target)) return;

  Keymap map = ReadKeymap(display);
  std::vector<Batch> batches = Plan(map, text);
  bool binds = std::any_of(batches.begin(), batches.end(),
                           [](const Batch& b) { return !b.bindings.empty(); });
  // Everything that can be restored, XKB details included, before anything changes.
  XkbDescPtr saved = binds ? XkbGetMap(display, XkbAllMapComponentsMask, XkbUseCoreKbd) : nullptr;

  NeutralLocks locks(display);
  KeymapChanges changes(display, map);
  std::optional<CatchUp> catchUp;
  if (binds) catchUp.emplace(conn, target);
  for (size_t i = 0; i < batches.size() && conn.alive(); ++i) {
    if (i > 0) catchUp->Wait();
    if (!StillFocused(display, target)) break;
    changes.Bind(batches[i].bindings);
    for (const Stroke& stroke : batches[i].strokes) {
      if (stroke.shift) XTestFakeKeyEvent(display, map.shift, True, CurrentTime);
      Press(display, stroke.code);
      if (stroke.shift) XTestFakeKeyEvent(display, map.shift, False, CurrentTime);
    }
  }
  if (changes.changed()) {
    catchUp->Wait();
    changes.Restore(conn, saved);
  }
  if (saved) XkbFreeKeyboard(saved, XkbAllComponentsMask, True);
  XSync(display, False);
}

}  // namespace zt::platform::linux_desktop
