// KDE Plasma's desktop on a real KWin: a private headless KWin (run-under-kwin.sh) whose
// desktop entries name this program and the server, so that KWin offers both its fake input and
// window management; probe windows of our own report what they receive. The clipboard is set
// and read back with data control, as a clipboard manager does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/wayland/data_control.h"
#include "platform/wayland/kwin_connection.h"
#include "platform/wayland/kwin_desktop.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/wayland/probe_window.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using platform::Desktop;
using platform::TopLevelWindow;
using platform::wayland::ClipboardContent;
using platform::wayland::DataControlClipboard;
using platform::wayland::KwinConnection;

Desktop& TheDesktop() {
  static std::unique_ptr<Desktop> desktop =
      MakeDesktopOrAbort([](const platform::WaylandOptions& o, std::string* e) {
        return platform::CreateKwinDesktop(o, e);
      });
  return *desktop;
}

// The session's clipboard and show-desktop state, seen from a connection of its own.
class Session {
 public:
  Session() {
    std::string error;
    conn_ = KwinConnection::Open("", &error);
    if (!conn_ || !conn_->dataControl()) {
      std::fprintf(stderr, "no data control: %s\n", error.c_str());
      std::abort();
    }
    std::lock_guard<std::mutex> guard(conn_->lock());
    clip_ = std::make_unique<DataControlClipboard>(*conn_);
  }
  ~Session() {
    std::lock_guard<std::mutex> guard(conn_->lock());
    clip_.reset();
  }
  void Set(const ClipboardContent& content) {
    std::unique_lock<std::mutex> held(conn_->lock());
    clip_->Offer(content);
    // Until KWin has made it the selection and told this connection so.
    conn_->Sync(held);
    conn_->Sync(held);
  }
  bool ShowingDesktop() {
    std::lock_guard<std::mutex> guard(conn_->lock());
    return conn_->showingDesktop();
  }
  ClipboardContent Get() {
    std::unique_lock<std::mutex> held(conn_->lock());
    conn_->Sync(held);
    return clip_->Read(held);
  }

 private:
  std::unique_ptr<KwinConnection> conn_;
  std::unique_ptr<DataControlClipboard> clip_;
};

Session& TheSession() {
  static Session session;
  return session;
}

// Moves the pointer over the middle of a probe window wherever KWin put it: first to the top left
// corner of the screen, then to a point every placement of a 640x480 window on 1280x720 covers.
std::pair<int, int> PointAtProbe(Desktop& d, Probe& probe) {
  d.SendMouseInput(-5000, -5000, 0, platform::MOUSEEVENTF_MOVE);
  d.SendMouseInput(400, 300, 0, platform::MOUSEEVENTF_MOVE);
  auto line = probe.WaitFor(
      [](const std::string& l) { return l.rfind("enter ", 0) == 0 || l.rfind("motion ", 0) == 0; });
  return line ? ParsePosition(*line) : std::pair{-1, -1};
}

TEST(KwinDesktop, PointerMovesButtonsAndWheelArriveAsSent) {
  Desktop& d = TheDesktop();
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-kwin-pointer", "pointer"));
  auto [x, y] = PointAtProbe(d, probe);
  ASSERT_GE(x, 0) << probe.output();
  ExpectMovesAndButtons(d, probe, x, y);
  // KWin's fake axis has no discrete steps: a notch is the distance a wheel mouse scrolls.
  EXPECT_EQ(TurnWheel(d, probe, "scroll "),
            (std::vector<std::string>{"scroll 0 15", "scroll 0 15", "scroll 0 -15", "scroll 0 -15",
                                      "scroll 0 15"}));
}

// What the layout types arrives as keys, the rest as pastes, in the order of the text; the paste
// chord is the window's; the clipboard holds what it held before, every type of it, or nothing.
TEST(KwinDesktop, MixedTextArrivesInOrderAndTheClipboardIsKept) {
  Desktop& d = TheDesktop();
  ClipboardContent user;
  user.items = {{"text/plain;charset=utf-8", "the user's 剪贴板"},
                {"application/x-zt-test", std::string("\x00\x01\xFF binary", 10)}};
  struct Case {
    const char* appId;
    std::vector<std::string> probeArgs;
    ClipboardContent before;
    const char* chord;
    bool set;  // the clipboard is set to `before` first
  } cases[] = {
      {"org.kde.konsole", {"--terminal"}, ClipboardContent{}, "chord ctrl V", true},
      {"zt-kwin-text", {}, user, "chord ctrl v", true},
      // The clipboard is this program's own copy of the user's, put back by the last case.
      {"zt-kwin-again", {}, user, "chord ctrl v", false},
  };
  const std::string text = MixedText();
  // KWin's keymap here is a US one: everything beyond ASCII is pasted.
  size_t pastedChars = 0;
  for (char16_t u : base::Utf8ToUtf16(text)) pastedChars += u >= 0x80 && (u < 0xDC00 || u > 0xDFFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appId);
    if (c.set) TheSession().Set(c.before);
    Probe probe;
    ASSERT_TRUE(probe.Open(c.appId, c.appId, c.probeArgs));
    auto target = d.GetFocusTarget();
    ASSERT_NE(target.window, 0u);
    d.SendImeChars(target, Utf16Units(text));
    EXPECT_EQ(d.LastTextPasted(), pastedChars);
    EXPECT_EQ(probe.TypedText(text.size()), text) << probe.output();
    EXPECT_TRUE(probe.Saw(Probe::Is(c.chord))) << probe.output();
    EXPECT_EQ(TheSession().Get().items, c.before.items);
  }
  // A text the layout types entirely is typed: no paste, no note.
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-kwin-plain", "plain"));
  d.SendImeChars(d.GetFocusTarget(), Utf16Units("Plain ASCII, ~!\n"));
  EXPECT_EQ(probe.TypedText(16), "Plain ASCII, ~!\n");
  EXPECT_EQ(d.LastTextPasted(), 0u);
  EXPECT_FALSE(probe.Saw([](const std::string& l) { return l.rfind("chord", 0) == 0; }));
}

TEST(KwinDesktop, WindowsAreListedSwitchedAndTheDesktopShown) {
  Desktop& d = TheDesktop();
  Probe a, b;
  ASSERT_TRUE(a.Open("zt-kwin-a", "Probe A 甲"));
  ASSERT_TRUE(b.Open("org.example.ProbeB", "Probe B"));
  const TopLevelWindow *wa = nullptr, *wb = nullptr;
  std::vector<TopLevelWindow> list;
  ASSERT_TRUE(WaitUntil([&] {
    list = d.EnumTopLevelWindows();
    wa = FindWindow(list, "Probe A 甲");
    wb = FindWindow(list, "Probe B");
    // The stacking order may come a moment after the activation.
    return wa && wb && d.GetFocusTarget().window == wb->window && list.front().window == wb->window;
  }));
  EXPECT_TRUE(wa->visible && wb->visible);
  EXPECT_FALSE(wa->hasParentOrOwner);
  EXPECT_EQ(wa->processId, static_cast<uint32_t>(a.pid()));
  EXPECT_EQ(d.GetProcessImagePath(wa->processId), std::filesystem::canonical(ZT_PROBE_BIN));

  d.SetForegroundWindow(wa->window);
  EXPECT_TRUE(a.WaitFor(Probe::Is("focus in"))) << a.output();
  EXPECT_TRUE(b.WaitFor(Probe::Is("focus out"))) << b.output();
  uint64_t aWindow = wa->window, bWindow = wb->window;
  EXPECT_TRUE(WaitUntil([&] { return d.GetFocusTarget().window == aWindow; }));

  // Show desktop as KWin reports it (it hides the windows without minimising them); again brings
  // them back. Switching to a window while the desktop is shown ends it.
  d.ToggleDesktop();
  EXPECT_TRUE(WaitUntil([&] { return TheSession().ShowingDesktop(); }));
  d.ToggleDesktop();
  EXPECT_TRUE(WaitUntil([&] { return !TheSession().ShowingDesktop(); }));
  d.ToggleDesktop();
  ASSERT_TRUE(WaitUntil([&] { return TheSession().ShowingDesktop(); }));
  d.SetForegroundWindow(bWindow);
  EXPECT_TRUE(b.WaitFor(Probe::Is("focus in"))) << b.output();
  EXPECT_TRUE(WaitUntil([&] { return !TheSession().ShowingDesktop(); }));
  EXPECT_FALSE(d.IsIconic(aWindow));
}

// A program's icon is the themed icon of its windows, which KWin takes from the desktop entry of
// their app id.
TEST(KwinDesktop, ProgramIconsComeFromTheirWindows) {
  Desktop& d = TheDesktop();
  const char* home = getenv("XDG_DATA_HOME");
  ASSERT_TRUE(home) << "the harness gives KWin and this program a data folder";
  std::ofstream(std::string(home) + "/applications/zt-kwin-icon.desktop")
      << "[Desktop Entry]\nType=Application\nName=Icon probe\nExec=true\nIcon=zt-kwin-icon\n";
  WritePng(std::string(home) + "/icons/hicolor/48x48/apps/zt-kwin-icon.png", 48, 0xFF0000FF);
  TempDir dir;
  std::string program = dir.path() + "/zt-kwin-icon";
  std::filesystem::copy_file(ZT_PROBE_BIN, program);
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-kwin-icon", "icon", {}, program));
  std::vector<TopLevelWindow> list;
  ASSERT_TRUE(WaitUntil([&] {
    list = d.EnumTopLevelWindows();
    return FindWindow(list, "icon") != nullptr;
  }));
  std::string path = d.GetProcessImagePath(FindWindow(list, "icon")->processId);
  EXPECT_EQ(path, std::filesystem::canonical(program));
  auto icon = d.GetFileIcon(path);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->colour.width, 32);
  ASSERT_EQ(icon->colour.bits.size(), 32u * 32u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(icon->colour.bits.begin(), icon->colour.bits.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
  EXPECT_FALSE(d.GetFileIcon("/usr/bin/not-listed"));
}

TEST(KwinDesktop, PhoneDrivesKwinThroughTheServer) {
  // Two windows of two programs (copies of the probe), the second focused.
  TempDir data;
  std::string one = data.path() + "/zt-e2e-one", two = data.path() + "/zt-e2e-two";
  std::filesystem::copy_file(ZT_PROBE_BIN, one);
  std::filesystem::copy_file(ZT_PROBE_BIN, two);
  Probe a, b;
  ASSERT_TRUE(a.Open("zt-e2e-one", "one", {}, one));
  ASSERT_TRUE(b.Open("zt-e2e-two", "two", {}, two));
  ClipboardContent user;
  user.items = {{"text/plain;charset=utf-8", "kept"}};
  TheSession().Set(user);

  std::string trace = data.path() + "/trace.jsonl";
  ServerProcess server;
  PhoneDrivesTwoWindows(a, b, server, data.path(), {"--trace", trace},
                        "move -5000 -5000\nmove 400 300\n");
  EXPECT_EQ(TheSession().Get().items, user.items);
  std::ifstream in(trace);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("{\"chars\":3,\"ev\":\"ime_pasted\"}"), std::string::npos) << all;
}

}  // namespace
}  // namespace zt::test
