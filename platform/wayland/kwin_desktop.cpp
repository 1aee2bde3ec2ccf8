#include "platform/wayland/kwin_desktop.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <map>

#include "base/utf.h"
#include "fake-input-client.h"
#include "plasma-window-management-client.h"
#include "platform/linux/ansi_text.h"
#include "platform/linux/app_entries.h"
#include "platform/linux/paste_chord.h"
#include "platform/linux/session_desktop.h"
#include "platform/linux/x11_keys.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/kwin_connection.h"
#include "platform/wayland/pointer_steps.h"
#include "platform/wayland/session_keymap.h"
#include "platform/wayland/wayland_keymaps.h"

namespace zt::platform {

using namespace linux_desktop;
using wayland::ClipboardContent;
using wayland::DataControlClipboard;
using wayland::KeyStroke;
using wayland::KwinConnection;
using wayland::PlasmaWindow;
using wayland::SessionKeymap;

namespace {

// Keys sent between two waits for KWin: keeps what is queued for it far below the socket
// buffers, whose overflow would end the connection.
constexpr size_t kKeysPerSync = 64;
// How long a pasting window has to take the text off the clipboard before it is put back.
constexpr auto kPasteTimeout = std::chrono::seconds(3);
// Once a window has left a paste untaken, the next pastes of the same text wait only this long:
// a text of many short pastes must not hold up the desktop for seconds each.
constexpr auto kPasteAgainTimeout = std::chrono::milliseconds(300);

constexpr uint32_t kPressed = 1, kReleased = 0;
constexpr uint32_t kActive = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
constexpr uint32_t kMinimised = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;

}  // namespace

class KwinDesktop : public SessionDesktop {
 public:
  KwinDesktop(std::unique_ptr<KwinConnection> conn, std::unique_ptr<SessionKeymap> fallback,
              const WaylandOptions& options)
      : SessionDesktop(options.codePage, "", options.dataDir),
        conn_(std::move(conn)),
        fallback_(std::move(fallback)) {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (conn_->dataControl()) clipboard_ = std::make_unique<DataControlClipboard>(*conn_);
  }

  ~KwinDesktop() override {
    {
      std::lock_guard<std::mutex> guard(conn_->lock());
      clipboard_.reset();
    }
    conn_.reset();
  }

  uint16_t MapVirtualKeyToScanCode(uint16_t vk) override {
    auto sym = static_cast<uint32_t>(KeysymForVirtualKey(vk));
    if (sym == 0) return 0;
    std::lock_guard<std::mutex> guard(conn_->lock());
    return static_cast<uint16_t>(Keymap().KeyFor(sym));
  }

  void SendKeyboardInput(uint16_t vk, uint16_t scan, uint32_t flags) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return;
    uint32_t key =
        scan != 0 ? scan : Keymap().KeyFor(static_cast<uint32_t>(KeysymForVirtualKey(vk)));
    if (key == 0) return;
    Key(key, (flags & KEYEVENTF_KEYUP) == 0);
    conn_->Flush();
  }

  void SendMouseInput(int32_t dx, int32_t dy, uint32_t mouseData, uint32_t flags) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return;
    org_kde_kwin_fake_input* input = conn_->fakeInput();
    if (flags & MOUSEEVENTF_MOVE) {
      org_kde_kwin_fake_input_pointer_motion(input, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    }
    for (const wayland::ButtonStep& b : wayland::ButtonSteps(flags)) {
      org_kde_kwin_fake_input_button(input, b.button, b.press ? kPressed : kReleased);
    }
    if (flags & MOUSEEVENTF_WHEEL) Wheel(static_cast<int32_t>(mouseData));
    conn_->Flush();
  }

  FocusTarget GetFocusTarget() override {
    FocusTarget target;
    std::unique_lock<std::mutex> held(conn_->lock());
    if (!conn_->alive()) return target;
    if (!conn_->windowManagement()) {
      // Without the window list the focus cannot be seen: the keyboard focus, whatever it is.
      target.window = kUnknownFocus;
      return target;
    }
    // A window activated a moment ago may not have reached the event thread yet: one round trip
    // brings the states up to date.
    if (!conn_->Sync(held)) return target;
    if (const PlasmaWindow* w = ActiveWindow()) target.window = w->id;
    return target;
  }

  void SendImeChars(const FocusTarget& target, const std::vector<uint32_t>& params) override {
    pasted_ = 0;
    if (target.window == 0 || params.empty()) return;
    std::u32string text = ImeCharsToText(codePage_, target.unicode, params);
    std::unique_lock<std::mutex> held(conn_->lock());
    if (!conn_->alive() || !StillFocused(target.window)) return;
    const PlasmaWindow* active = ActiveWindow();
    const bool terminal = active && IsTerminalApp(active->appId);
    std::optional<ClipboardContent> saved;
    size_t sinceSync = 0;
    bool missed = false;  // a paste was not taken in time
    for (size_t i = 0; i < text.size() && conn_->alive();) {
      char32_t c = text[i];
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
        ++i;  // CR LF is one Return
        continue;
      }
      if (auto stroke = Typeable(c)) {
        Type(*stroke);
        ++i;
        if (++sinceSync == kKeysPerSync) {
          sinceSync = 0;
          if (!conn_->Sync(held)) break;
        }
        continue;
      }
      // The characters up to the next typeable one go through the clipboard, in one paste.
      std::string run;
      size_t chars = 0;
      for (; i < text.size() && !Typeable(text[i]); ++i) {
        if (text[i] >= 0x20 && text[i] != 0x7F) {
          base::AppendUtf8(run, text[i]);
          ++chars;
        }
      }
      if (run.empty()) continue;
      if (!clipboard_) continue;  // nothing else can bring them in
      if (!saved) saved = clipboard_->Read(held);
      if (!Paste(held, run, terminal, missed ? kPasteAgainTimeout : kPasteTimeout, &missed)) break;
      pasted_ += chars;
      sinceSync = 0;
    }
    if (saved && conn_->alive()) {
      clipboard_->Offer(*saved);
      conn_->Sync(held);
    }
    if (!saved) conn_->Sync(held);  // the keys have reached KWin
  }

  size_t LastTextPasted() override { return pasted_; }

  void ToggleDesktop() override {
    std::unique_lock<std::mutex> held(conn_->lock());
    if (!conn_->alive() || !conn_->windowManagement()) return;
    // The state KWin last told may lag behind a toggle a moment ago: a round trip brings it.
    if (!conn_->Sync(held)) return;
    org_kde_plasma_window_management_show_desktop(
        conn_->windowManagement(), conn_->showingDesktop()
                                       ? ORG_KDE_PLASMA_WINDOW_MANAGEMENT_SHOW_DESKTOP_DISABLED
                                       : ORG_KDE_PLASMA_WINDOW_MANAGEMENT_SHOW_DESKTOP_ENABLED);
    conn_->Flush();
  }

  std::vector<TopLevelWindow> EnumTopLevelWindows() override {
    std::vector<TopLevelWindow> list;
    std::map<uint32_t, Program> programs;
    {
      std::lock_guard<std::mutex> guard(conn_->lock());
      if (!conn_->alive()) return list;
      for (const PlasmaWindow* w : conn_->Windows()) {
        TopLevelWindow t;
        t.window = w->id;
        t.visible = !(w->state & kMinimised);
        t.hasParentOrOwner = w->parent != nullptr;
        t.title = CutAnsi(codePage_, base::Utf8ToUtf16(w->title), 127);
        t.processId = w->pid;
        list.push_back(t);
        programs.emplace(w->pid, Program{w->appId, w->iconName, {}});
      }
    }
    // The programs are looked up without the connection held.
    for (auto& [pid, program] : programs) {
      program.path = ProgramOfProcess(pid);
      if (program.path.empty()) program.path = ProgramForAppId(program.appId);
    }
    std::lock_guard<std::mutex> guard(programsLock_);
    programs_ = std::move(programs);
    return list;
  }

  std::string GetProcessImagePath(uint32_t processId) override {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(programsLock_);
      auto it = programs_.find(processId);
      if (it != programs_.end()) path = it->second.path;
    }
    if (path.empty()) path = ProgramOfProcess(processId);
    return Utf8ToAnsi(codePage_, path);
  }

  bool IsIconic(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    const PlasmaWindow* w = conn_->FindWindow(window);
    return w && (w->state & kMinimised);
  }

  void RestoreWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (const PlasmaWindow* w = conn_->FindWindow(window)) {
      org_kde_plasma_window_set_state(w->handle, kMinimised, 0);
      conn_->Flush();
    }
  }

  void SetForegroundWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (const PlasmaWindow* w = conn_->FindWindow(window)) {
      // Activating a minimised window brings it back as well.
      org_kde_plasma_window_set_state(w->handle, kActive | kMinimised, kActive);
      conn_->Flush();
    }
  }

  std::optional<IconImage> GetFileIcon(const std::string& path) override {
    std::string program = AnsiToUtf8(codePage_, path);
    std::vector<Program> windows;
    {
      std::lock_guard<std::mutex> guard(programsLock_);
      for (const auto& [pid, p] : programs_) {
        if (p.path == program) windows.push_back(p);
      }
    }
    // The themed icon KWin names for the program's windows, else their app id's desktop entry.
    for (const Program& p : windows) {
      for (const std::string& name : {p.iconName, IconNameForAppId(p.appId)}) {
        if (name.empty()) continue;
        if (auto icon = IconForName(name)) return icon;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr WindowHandle kUnknownFocus = ~WindowHandle{0};

  struct Program {
    std::string appId, iconName, path;
  };

  // Requires the connection's lock: the session's keymap, or a US one until it arrived.
  const SessionKeymap& Keymap() const {
    const SessionKeymap* current = conn_->keymap().Current();
    return current ? *current : *fallback_;
  }

  // Requires the connection's lock.
  const PlasmaWindow* ActiveWindow() const {
    for (const PlasmaWindow* w : conn_->Windows()) {
      if (w->state & kActive) return w;
    }
    return nullptr;
  }

  // Requires the connection's lock.
  bool StillFocused(WindowHandle window) const {
    if (window == kUnknownFocus) return true;
    const PlasmaWindow* w = conn_->FindWindow(window);
    return w && (w->state & kActive);
  }

  // Requires the connection's lock. A stroke whose modifier keys the layout lacks cannot be
  // typed.
  std::optional<KeyStroke> Typeable(char32_t c) const {
    auto stroke = Keymap().StrokeFor(c);
    if (!stroke) return std::nullopt;
    if (stroke->shift && Keymap().KeyFor(XKB_KEY_Shift_L) == 0) return std::nullopt;
    if (stroke->altGr && Keymap().KeyFor(XKB_KEY_ISO_Level3_Shift) == 0) return std::nullopt;
    return stroke;
  }

  // Requires the connection's lock.
  void Key(uint32_t key, bool down) {
    org_kde_kwin_fake_input_keyboard_key(conn_->fakeInput(), key, down ? kPressed : kReleased);
  }

  // Requires the connection's lock. KWin keeps the modifier state of the keys it is sent.
  void Type(const KeyStroke& stroke) {
    uint32_t shift = Keymap().KeyFor(XKB_KEY_Shift_L);
    uint32_t altGr = Keymap().KeyFor(XKB_KEY_ISO_Level3_Shift);
    if (stroke.shift) Key(shift, true);
    if (stroke.altGr) Key(altGr, true);
    Key(stroke.key, true);
    Key(stroke.key, false);
    if (stroke.altGr) Key(altGr, false);
    if (stroke.shift) Key(shift, false);
  }

  // Requires the connection's lock (`held`). Offers `utf8` on the clipboard, presses the paste
  // chord and waits until the window has read it or `timeout` has passed (*missed set then).
  // false when the connection failed.
  bool Paste(std::unique_lock<std::mutex>& held, const std::string& utf8, bool terminal,
             std::chrono::milliseconds timeout, bool* missed) {
    auto served = clipboard_->Offer(DataControlClipboard::TextContent(utf8));
    // KWin hands the new selection to the focused window before the keys that follow.
    if (!conn_->Sync(held)) return false;
    // A layout without Latin letters (Cyrillic, Greek) has no V: applications take the chord
    // by the key's position then, as they do from a real keyboard.
    auto keyOr = [this](uint32_t keysym, uint32_t position) {
      uint32_t key = Keymap().KeyFor(keysym);
      return key != 0 ? key : position;
    };
    uint32_t ctrl = keyOr(XKB_KEY_Control_L, KEY_LEFTCTRL);
    uint32_t shift = keyOr(XKB_KEY_Shift_L, KEY_LEFTSHIFT);
    uint32_t v = keyOr(XKB_KEY_v, KEY_V);
    Key(ctrl, true);
    if (terminal) Key(shift, true);
    Key(v, true);
    Key(v, false);
    if (terminal) Key(shift, false);
    Key(ctrl, false);
    if (!conn_->Flush()) return false;
    if (!clipboard_->WaitServed(held, served, timeout)) *missed = true;
    return conn_->alive();
  }

  // Requires the connection's lock. KWin's fake axis has no discrete steps: a notch is the
  // distance a wheel mouse scrolls by.
  void Wheel(int32_t delta) {
    int64_t notches = wheel_.Turn(delta);
    // Forward (positive) scrolls up: negative on the vertical axis.
    double step = notches > 0 ? -wayland::kAxisPerNotch : wayland::kAxisPerNotch;
    for (int64_t i = 0; i < std::llabs(notches); ++i) {
      org_kde_kwin_fake_input_axis(conn_->fakeInput(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                   wl_fixed_from_double(step));
    }
  }

  std::unique_ptr<KwinConnection> conn_;
  std::unique_ptr<SessionKeymap> fallback_;
  // Guarded by conn_->lock():
  std::unique_ptr<DataControlClipboard> clipboard_;
  wayland::WheelNotches wheel_;
  // The desktop thread's own (text calls come one at a time).
  size_t pasted_ = 0;
  // The programs of the last listing by process; icon threads read them.
  std::mutex programsLock_;
  std::map<uint32_t, Program> programs_;
};

std::unique_ptr<Desktop> CreateKwinDesktop(const WaylandOptions& options, std::string* error) {
  std::string err;
  auto base = wayland::BaseKeymap::Create(&err);
  auto fallback = base ? SessionKeymap::FromText(base->text(), &err) : nullptr;
  auto conn = fallback ? KwinConnection::Open(options.display, &err) : nullptr;
  if (!conn) {
    if (error) *error = err;
    return nullptr;
  }
  return std::make_unique<KwinDesktop>(std::move(conn), std::move(fallback), options);
}

}  // namespace zt::platform
