#include "platform/linux/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <map>

#include "base/codepage.h"
#include "platform/linux/ansi_text.h"
#include "platform/linux/app_entries.h"
#include "platform/linux/icon_image.h"
#include "platform/linux/session_desktop.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/x11_typing.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xdg_paths.h"
#include "platform/system.h"

namespace zt::platform {

using namespace linux_desktop;

namespace {

constexpr int32_t kWheelNotch = 120;  // wheel units of one notch
constexpr unsigned int kWheelUp = 4, kWheelDown = 5;
// A whole _NET_WM_ICON with several large sizes fits; more is not read.
constexpr long kMaxIconItems = 1 << 21;

}  // namespace

class X11Desktop : public SessionDesktop {
 public:
  X11Desktop(std::unique_ptr<X11Connection> conn, const X11Options& options)
      : SessionDesktop(options.codePage, conn->name(), options.dataDir), conn_(std::move(conn)) {}

  uint16_t MapVirtualKeyToScanCode(uint16_t vk) override {
    KeySym sym = KeysymForVirtualKey(vk);
    if (sym == NoSymbol) return 0;
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return 0;
    return XKeysymToKeycode(conn_->display(), sym);
  }

  void SendKeyboardInput(uint16_t vk, uint16_t scan, uint32_t flags) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return;
    unsigned int code = scan;
    if (code == 0 || code > 255) {
      KeySym sym = KeysymForVirtualKey(vk);
      code = sym == NoSymbol ? 0 : XKeysymToKeycode(conn_->display(), sym);
    }
    if (code == 0) return;
    XTestFakeKeyEvent(conn_->display(), code, (flags & KEYEVENTF_KEYUP) ? False : True,
                      CurrentTime);
    // Synchronous, not just flushed: the next action (of this or any other client) must find
    // this one done.
    XSync(conn_->display(), False);
  }

  void SendMouseInput(int32_t dx, int32_t dy, uint32_t mouseData, uint32_t flags) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return;
    Display* display = conn_->display();
    if (flags & MOUSEEVENTF_MOVE) XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
    static constexpr struct {
      uint32_t flag;
      unsigned int button;
      bool press;
    } kButtons[] = {
        {MOUSEEVENTF_LEFTDOWN, 1, true},   {MOUSEEVENTF_LEFTUP, 1, false},
        {MOUSEEVENTF_RIGHTDOWN, 3, true},  {MOUSEEVENTF_RIGHTUP, 3, false},
        {MOUSEEVENTF_MIDDLEDOWN, 2, true}, {MOUSEEVENTF_MIDDLEUP, 2, false},
    };
    for (const auto& b : kButtons) {
      if (flags & b.flag)
        XTestFakeButtonEvent(display, b.button, b.press ? True : False, CurrentTime);
    }
    if (flags & MOUSEEVENTF_WHEEL) {
      int32_t delta = static_cast<int32_t>(mouseData);
      // A remainder left from turning the other way is dropped: reversing must not first have
      // to undo half a notch.
      if ((delta > 0 && wheelRemainder_ < 0) || (delta < 0 && wheelRemainder_ > 0)) {
        wheelRemainder_ = 0;
      }
      int64_t total = static_cast<int64_t>(wheelRemainder_) + delta;
      int64_t notches = total / kWheelNotch;
      wheelRemainder_ = static_cast<int32_t>(total % kWheelNotch);
      unsigned int button = notches > 0 ? kWheelUp : kWheelDown;
      for (int64_t i = 0; i < std::llabs(notches); ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
      }
    }
    XSync(display, False);
  }

  FocusTarget GetFocusTarget() override {
    FocusTarget target;
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return target;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(conn_->display(), &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != conn_->root()) target.window = focus;
    return target;
  }

  void SendImeChars(const FocusTarget& target, const std::vector<uint32_t>& params) override {
    if (target.window == 0 || params.empty()) return;
    std::u32string chars = ImeCharsToText(codePage_, target.unicode, params);
    std::vector<char32_t> text(chars.begin(), chars.end());
    std::lock_guard<std::mutex> guard(conn_->lock());
    TypeText(*conn_, static_cast<Window>(target.window), text);
  }

  void ToggleDesktop() override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    ToggleShowingDesktop(*conn_);
  }

  std::vector<TopLevelWindow> EnumTopLevelWindows() override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return {};
    return ListWindows(*conn_, codePage_);
  }

  std::string GetProcessImagePath(uint32_t processId) override {
    return Utf8ToAnsi(codePage_, ProgramOfProcess(processId));
  }

  bool IsIconic(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    return conn_->alive() && IsMinimised(*conn_, static_cast<Window>(window));
  }

  void RestoreWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (conn_->alive()) Restore(*conn_, static_cast<Window>(window));
  }

  void SetForegroundWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (conn_->alive()) Activate(*conn_, static_cast<Window>(window));
  }

  std::optional<IconImage> GetFileIcon(const std::string& path) override {
    std::string program = AnsiToUtf8(codePage_, path);
    if (program.empty()) return std::nullopt;
    std::lock_guard<std::mutex> guard(conn_->lock());
    if (!conn_->alive()) return std::nullopt;
    // The icon of the program is the icon of its windows: the first of its windows, top first,
    // that has one.
    std::map<uint32_t, bool> isProgram;
    for (Window window : ClientWindows(*conn_)) {
      auto pid = conn_->GetCardinals(window, conn_->atom(A::_NET_WM_PID), XA_CARDINAL);
      if (pid.empty() || pid[0] == 0) continue;
      auto known = isProgram.find(pid[0]);
      if (known == isProgram.end()) {
        known = isProgram.emplace(pid[0], ProgramOfProcess(pid[0]) == program).first;
      }
      if (!known->second) continue;
      auto data =
          conn_->GetProperty(window, conn_->atom(A::_NET_WM_ICON), XA_CARDINAL, kMaxIconItems);
      if (!data || data->format != 32) continue;
      if (auto icon = IconFromNetWmIcon(data->items)) return icon;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<X11Connection> conn_;
  int32_t wheelRemainder_ = 0;  // guarded by conn_->lock()
};

std::unique_ptr<Desktop> CreateX11Desktop(const X11Options& options, std::string* error) {
  auto conn = X11Connection::Open(options.display, error);
  if (!conn) return nullptr;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(conn->display(), &eventBase, &errorBase, &major, &minor)) {
    if (error) *error = "the X display " + conn->name() + " lacks the XTest extension";
    return nullptr;
  }
  return std::make_unique<X11Desktop>(std::move(conn), options);
}

}  // namespace zt::platform
