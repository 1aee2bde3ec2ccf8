#include "platform/wayland/mutter_desktop.h"

#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/utf.h"
#include "platform/linux/ansi_text.h"
#include "platform/linux/app_entries.h"
#include "platform/linux/paste_chord.h"
#include "platform/linux/session_desktop.h"
#include "platform/linux/x11_keys.h"
#include "platform/wayland/mutter_session.h"
#include "platform/wayland/mutter_windows.h"
#include "platform/wayland/pointer_steps.h"
#include "platform/wayland/session_keymap.h"

namespace zt::platform {

using namespace linux_desktop;
using namespace std::chrono_literals;
using wayland::ClipboardContent;
using wayland::MutterSession;

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
// The user's clipboard is saved before a paste and put back after it when it holds at most
// this much (all its types together).
constexpr size_t kMaxSavedClipboard = 32u << 20;
// How long the window that should paste is given to read the clipboard.
constexpr auto kPasteWait = 3s;
// mutter keeps a copy of every new clipboard text (its clipboard manager reads it at once).
constexpr auto kManagerCopyWait = 1s;
// How long a new session's keyboard takes to appear to the session's clients.
constexpr auto kKeyboardWait = 3s;
// Keys sent between two waits for mutter: keeps what is queued on the bus small.
constexpr size_t kKeysPerSync = 64;
constexpr WindowHandle kUnknownFocus = ~WindowHandle{0};

ClipboardContent TextContent(const std::string& utf8) {
  // text/plain is read as UTF-8 by the toolkits; UTF8_STRING is what X11 programs ask for.
  return {{"text/plain;charset=utf-8", utf8}, {"text/plain", utf8}, {"UTF8_STRING", utf8}};
}

// A part of the text to type: by keys, or (characters the keymap lacks) pasted.
struct TextRun {
  bool paste = false;
  std::vector<uint32_t> keysyms;  // typed
  std::string utf8;               // pasted
  size_t chars = 0;               // pasted
};

// Cuts the text into runs in order: characters the keymap types become keysyms (CR LF and CR
// as one Return), the others are pasted. Other control characters are left out.
std::vector<TextRun> PlanRuns(const std::u32string& text, const wayland::SessionKeymap* keymap) {
  std::vector<TextRun> runs;
  auto run = [&](bool paste) -> TextRun& {
    if (runs.empty() || runs.back().paste != paste) runs.push_back(TextRun{paste, {}, {}});
    return runs.back();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
    if (c == U'\r' || c == U'\n') {
      run(false).keysyms.push_back(XKB_KEY_Return);
      continue;
    }
    if (c == U'\t') {
      run(false).keysyms.push_back(XKB_KEY_Tab);
      continue;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) continue;
    uint32_t keysym = xkb_utf32_to_keysym(c);
    if (keymap && keysym != 0 && keymap->StrokeFor(c)) {
      run(false).keysyms.push_back(keysym);
    } else {
      TextRun& pasted = run(true);
      base::AppendUtf8(pasted.utf8, c);
      ++pasted.chars;
    }
  }
  return runs;
}

// A Wayland connection that only keeps the seat's keymap: mutter types keysyms with it and drops
// those it lacks. Nothing reads the connection between uses; mutter sends it only the keymap.
class KeymapLink {
 public:
  ~KeymapLink() {
    watch_.reset();
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  bool Open(const std::string& name, std::string* error) {
    display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (!display_) {
      *error = "no Wayland compositor answers" + (name.empty() ? std::string() : " at " + name);
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener kRegistry = {
        [](void* data, wl_registry* registry, uint32_t id, const char* interface,
           uint32_t version) {
          auto* self = static_cast<KeymapLink*>(data);
          if (std::string(interface) == wl_seat_interface.name && !self->seat_) {
            self->seat_ = static_cast<wl_seat*>(
                wl_registry_bind(registry, id, &wl_seat_interface, version < 5 ? version : 5));
          }
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(registry_, &kRegistry, this);
    if (wl_display_roundtrip(display_) < 0 || !seat_) {
      *error = "the compositor has no seat";
      return false;
    }
    watch_ = std::make_unique<wayland::SeatKeymapWatch>(seat_);
    wl_display_roundtrip(display_);
    return true;
  }

  // Takes in what the compositor sent: the latest keymap; nullptr while the seat has no
  // keyboard.
  const wayland::SessionKeymap* Current() {
    wl_display_roundtrip(display_);
    return watch_->Current();
  }

  // Waits until the seat has a keyboard with its keymap, at most `timeout`.
  bool WaitForKeyboard(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Current()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The capabilities come by themselves once mutter has added the device.
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      pollfd p = {wl_display_get_fd(display_), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
        wl_display_read_events(display_);
      } else {
        wl_display_cancel_read(display_);
      }
      wl_display_dispatch_pending(display_);
    }
    return true;
  }

 private:
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::unique_ptr<wayland::SeatKeymapWatch> watch_;
};

}  // namespace

class MutterDesktop : public SessionDesktop {
 public:
  MutterDesktop(std::unique_ptr<KeymapLink> keymap, const WaylandOptions& options)
      : SessionDesktop(options.codePage, "", options.dataDir), keymap_(std::move(keymap)) {}

  // Starts the session and waits until its keyboard has reached the clients (see StartSession).
  bool Begin(std::string* error) {
    std::lock_guard<std::mutex> held(lock_);
    return StartSession(error);
  }

  uint16_t MapVirtualKeyToScanCode(uint16_t vk) override {
    KeySym sym = KeysymForVirtualKey(vk);
    if (sym == 0) return 0;
    std::lock_guard<std::mutex> held(lock_);
    const wayland::SessionKeymap* keymap = keymap_->Current();
    return keymap ? static_cast<uint16_t>(keymap->KeyFor(static_cast<uint32_t>(sym))) : 0;
  }

  // By keysym: mutter presses the key of the session's layout that gives it (measured: with
  // Shift of its own for a shifted character), so a chord means what its letter means.
  void SendKeyboardInput(uint16_t vk, uint16_t scan, uint32_t flags) override {
    uint32_t keysym = static_cast<uint32_t>(KeysymForVirtualKey(vk));
    bool down = (flags & KEYEVENTF_KEYUP) == 0;
    std::lock_guard<std::mutex> held(lock_);
    MutterSession* session = Session();
    if (!session) return;
    if (keysym != 0) {
      session->Keysym(keysym, down);
    } else if (scan != 0) {
      session->Keycode(scan, down);
    }
  }

  void SendMouseInput(int32_t dx, int32_t dy, uint32_t mouseData, uint32_t flags) override {
    std::lock_guard<std::mutex> held(lock_);
    MutterSession* session = Session();
    if (!session) return;
    if ((flags & MOUSEEVENTF_MOVE) && (dx != 0 || dy != 0)) session->Motion(dx, dy);
    for (const wayland::ButtonStep& b : wayland::ButtonSteps(flags)) {
      session->Button(b.button, b.press);
    }
    if (flags & MOUSEEVENTF_WHEEL) Wheel(*session, static_cast<int32_t>(mouseData));
  }

  FocusTarget GetFocusTarget() override {
    FocusTarget target;
    std::lock_guard<std::mutex> held(lock_);
    auto list = windows_.List();
    if (!list) {
      // Without the window list the focus cannot be seen: the keyboard focus, whatever it is.
      target.window = kUnknownFocus;
      return target;
    }
    // No window has the keyboard while the shell's own interface holds it (the overview, whose
    // search takes what is typed): keys go there.
    target.window = kUnknownFocus;
    for (const auto& w : *list) {
      if (w.focused) target.window = w.id;
    }
    return target;
  }

  void SendImeChars(const FocusTarget& target, const std::vector<uint32_t>& params) override {
    lastPasted_ = 0;
    if (target.window == 0 || params.empty()) return;
    std::u32string text = ImeCharsToText(codePage_, target.unicode, params);
    std::lock_guard<std::mutex> held(lock_);
    MutterSession* session = Session();
    if (!session) return;
    std::string appId;
    if (target.window != kUnknownFocus) {
      auto focused = FocusedWindow();
      if (!focused || focused->id != target.window) return;
      appId = focused->appId;
    }
    std::vector<TextRun> runs = PlanRuns(text, keymap_->Current());
    std::optional<ClipboardContent> saved;
    bool pasted = false;
    for (const TextRun& run : runs) {
      if (!run.paste) {
        if (!TypeKeysyms(*session, run.keysyms)) return;
        continue;
      }
      if (!pasted) saved = session->ReadClipboard(kMaxSavedClipboard);
      pasted = true;
      if (!Paste(*session, run.utf8, IsTerminalApp(appId))) break;
      lastPasted_ += run.chars;
    }
    if (!pasted) return;
    // What the user had, or nothing rather than the pasted text: a clipboard too large to keep
    // is lost, not replaced by ours.
    session->OfferClipboard(saved ? *saved : ClipboardContent{{"text/plain;charset=utf-8", ""}});
    session->Sync();
  }

  // For the action trace (desktop thread).
  size_t LastTextPasted() override { return lastPasted_; }

  void ToggleDesktop() override {
    std::lock_guard<std::mutex> held(lock_);
    auto list = windows_.List();
    if (!list) return;
    if (!desktopShown_) {
      minimisedByUs_.clear();
      for (const auto& w : *list) {
        if (!w.minimised && windows_.Minimize(w.id)) minimisedByUs_.push_back(w.id);
      }
      desktopShown_ = true;
    } else {
      // mutter raises the window it focuses as each one is minimised, which reverses their order,
      // and does not raise one it unminimises: each is activated, bottom first, so that they are
      // stacked as before and the top one has the keyboard again.
      for (auto it = minimisedByUs_.rbegin(); it != minimisedByUs_.rend(); ++it) {
        windows_.Activate(*it);
      }
      minimisedByUs_.clear();
      desktopShown_ = false;
    }
  }

  std::vector<TopLevelWindow> EnumTopLevelWindows() override {
    std::vector<TopLevelWindow> list;
    std::optional<std::vector<wayland::ShellWindow>> windows;
    {
      std::lock_guard<std::mutex> held(lock_);
      windows = windows_.List();
    }
    if (!windows) return list;
    for (const auto& w : *windows) {
      TopLevelWindow t;
      t.window = w.id;
      t.visible = !w.minimised;
      t.hasParentOrOwner = w.hasParent;
      t.title = CutAnsi(codePage_, base::Utf8ToUtf16(w.title), 127);
      t.processId = w.pid;
      list.push_back(t);
      appIds_.Remember(ProgramOfProcess(w.pid), w.appId);
    }
    return list;
  }

  std::string GetProcessImagePath(uint32_t processId) override {
    return Utf8ToAnsi(codePage_, ProgramOfProcess(processId));
  }

  bool IsIconic(WindowHandle window) override {
    std::lock_guard<std::mutex> held(lock_);
    auto list = windows_.List();
    if (!list) return false;
    for (const auto& w : *list) {
      if (w.id == window) return w.minimised;
    }
    return false;
  }

  void RestoreWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> held(lock_);
    windows_.Unminimize(window);
  }

  void SetForegroundWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> held(lock_);
    windows_.Activate(window);
  }

  // The icon its desktop entry names, found by the app id of a window of the program.
  std::optional<IconImage> GetFileIcon(const std::string& path) override {
    return appIds_.IconOf(AnsiToUtf8(codePage_, path));
  }

 private:
  // The rest requires lock_.
  // mutter makes a session's keyboard and pointer when they are first used, and the event that
  // made one is lost (measured on mutter 43: the first key of a session never reaches a window).
  // So a keysym no keymap has (mutter drops it) and a motion by nothing make them, and the wait
  // for the keyboard to appear on our own seat proves clients can have it before a real key goes.
  bool StartSession(std::string* error) {
    session_ = MutterSession::Open(error);
    if (!session_) return false;
    session_->Keysym(XKB_KEY_VoidSymbol, true);
    session_->Keysym(XKB_KEY_VoidSymbol, false);
    session_->Motion(0, 0);
    if (!keymap_->WaitForKeyboard(kKeyboardWait)) {
      *error = "mutter's remote desktop session has no keyboard";
      session_.reset();
      return false;
    }
    return session_->Sync();
  }

  // The session, started anew when mutter has ended the one before; nullptr when that fails.
  MutterSession* Session() {
    if (session_ && session_->alive()) return session_.get();
    if (session_ && !toldLost_) {
      toldLost_ = true;
      std::fprintf(stderr,
                   "ztserver: mutter ended the remote desktop session; starting a new one\n");
    }
    std::string error;
    if (!StartSession(&error)) {
      if (!toldFailed_) {
        toldFailed_ = true;
        std::fprintf(stderr, "ztserver: cannot start a remote desktop session: %s\n",
                     error.c_str());
      }
      return nullptr;
    }
    return session_.get();
  }

  std::optional<wayland::ShellWindow> FocusedWindow() {
    auto list = windows_.List();
    if (!list) return std::nullopt;
    for (const auto& w : *list) {
      if (w.focused) return w;
    }
    return std::nullopt;
  }

  bool TypeKeysyms(MutterSession& session, const std::vector<uint32_t>& keysyms) {
    size_t sinceSync = 0;
    for (uint32_t keysym : keysyms) {
      if (!session.Keysym(keysym, true) || !session.Keysym(keysym, false)) return false;
      if (++sinceSync == kKeysPerSync) {
        sinceSync = 0;
        if (!session.Sync()) return false;
      }
    }
    return session.Sync();
  }

  // Offers the text, presses the paste chord and waits until the window has read it (a bounded
  // wait: a window that does not paste is not waited for long).
  bool Paste(MutterSession& session, const std::string& utf8, bool terminal) {
    if (!session.OfferClipboard(TextContent(utf8))) return false;
    // mutter's own copy of the new clipboard is the first read; the window's is the next.
    session.WaitForTransfers(1, kManagerCopyWait);
    int before = session.TransfersServed();
    std::vector<uint32_t> held = {XKB_KEY_Control_L};
    if (terminal) held.push_back(XKB_KEY_Shift_L);
    for (uint32_t k : held) session.Keysym(k, true);
    session.Keysym(XKB_KEY_v, true);
    session.Keysym(XKB_KEY_v, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) session.Keysym(*it, false);
    if (!session.Sync()) return false;
    session.WaitForTransfers(before + 1, kPasteWait);
    return session.Sync();
  }

  // One discrete step a notch, as a wheel mouse sends them.
  void Wheel(MutterSession& session, int32_t delta) {
    int64_t notches = wheel_.Turn(delta);
    // Forward (positive) scrolls up: negative steps.
    int32_t step = notches > 0 ? -1 : 1;
    for (int64_t i = 0; i < (notches < 0 ? -notches : notches); ++i) session.WheelSteps(step);
  }

  std::mutex lock_;
  std::unique_ptr<KeymapLink> keymap_;
  std::unique_ptr<MutterSession> session_;
  wayland::ShellWindows windows_;
  bool toldLost_ = false, toldFailed_ = false;
  wayland::WheelNotches wheel_;
  bool desktopShown_ = false;
  std::vector<uint64_t> minimisedByUs_;  // topmost first
  size_t lastPasted_ = 0;                // characters of the last text pasted; desktop thread
  AppIdsOfPrograms appIds_;              // icon threads read the programs of the last listing
};

bool MutterRemoteDesktopAvailable(std::string* why) {
  std::string error;
  GDBusConnection* bus = wayland::OpenSessionBus(&error);
  if (!bus) {
    if (why) *why = error;
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (why) {
    *why = owned ? std::string(kService) + " on the session bus"
                 : std::string("no ") + kService + " on the session bus";
  }
  return owned != FALSE;
}

std::unique_ptr<Desktop> CreateMutterDesktop(const WaylandOptions& options, std::string* error) {
  std::string err;
  auto keymap = std::make_unique<KeymapLink>();
  if (!keymap->Open(options.display, &err)) {
    if (error) *error = err;
    return nullptr;
  }
  auto desktop = std::make_unique<MutterDesktop>(std::move(keymap), options);
  if (!desktop->Begin(&err)) {
    if (error) *error = err;
    return nullptr;
  }
  return desktop;
}

}  // namespace zt::platform
