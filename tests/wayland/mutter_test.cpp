// GNOME's desktop on a real mutter: a private headless mutter (run-under-mutter.sh), probe
// windows of our own reporting what they receive. mutter places a new window in the middle of its
// 1280x720 screen; a pointer pushed into the top left corner starts from (0, 0).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/utf.h"
#include "platform/wayland/mutter_desktop.h"
#include "platform/wayland/mutter_session.h"
#include "tests/support/server_process.h"
#include "tests/wayland/probe_window.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using platform::wayland::ClipboardContent;
using platform::wayland::MutterSession;

// The first session of the program, made while a window is already open: mutter makes the
// session's keyboard with its first key and loses that key, so without the backend's warm-up
// the window would miss the first letter.
TEST(MutterDesktop, FirstKeyPointerButtonsAndWheelArrive) {
  using namespace platform;
  Probe probe;
  ASSERT_TRUE(probe.Map("zt-mutter-first", "zt-mutter-first"));
  std::string error;
  WaylandOptions options;
  options.codePage = 65001;
  auto desktop = CreateMutterDesktop(options, &error);
  ASSERT_TRUE(desktop) << error;
  ASSERT_TRUE(probe.WaitFor(Probe::Is("focus in"))) << probe.output();
  desktop->SendKeyboardInput('Q', 0, 0);
  desktop->SendKeyboardInput('Q', 0, KEYEVENTF_KEYUP);
  EXPECT_EQ(probe.TypedText(1), "q") << probe.output();

  // mutter merges motions that come in one frame: the position is the last one before a click,
  // which follows them in the same stream.
  desktop->SendMouseInput(-3000, -3000, 0, MOUSEEVENTF_MOVE);
  desktop->SendMouseInput(640, 360, 0, MOUSEEVENTF_MOVE);
  desktop->SendMouseInput(0, 0, 0, MOUSEEVENTF_MIDDLEDOWN | MOUSEEVENTF_MIDDLEUP);
  ASSERT_TRUE(probe.WaitFor(Probe::Is("button 274 up"))) << probe.output();
  // mutter accelerates relative motions as it does a mouse's, by how quick they come (measured
  // idle: 10 -> 12, 25 -> 31 a few milliseconds apart, exact 100 ms apart). With the machine busy
  // the same moves came out from half to twice their size, bent towards the move before (measured
  // over 32 runs two at a time: 10,7 -> 20,14 or 11,4; 25,0 -> 50,0 or 30,-3; 0,30 after 30,0 ->
  // -11,26; after the long moves above 10,7 -> 12,-20), so steps are long, measured from where a
  // first one ends: the direction and a bounded size along the move, a bounded drift across it.
  auto near = [](int moved, int sent, int other) {
    return sent == 0 ? std::abs(moved) <= std::abs(other) / 2
                     : (moved > 0) == (sent > 0) && std::abs(moved) >= std::abs(sent) / 3 &&
                           std::abs(moved) <= std::abs(sent) * 2 + 5;
  };
  int x = 0, y = 0;
  bool first = true;
  for (auto [dx, dy] : {std::pair{20, 20}, {30, 0}, {0, 30}, {-30, 0}, {0, -30}, {-20, 20}}) {
    desktop->SendMouseInput(dx, dy, 0, MOUSEEVENTF_MOVE);
    auto line = probe.WaitForPrefix("motion ");
    ASSERT_TRUE(line) << probe.output();
    int nx = 0, ny = 0;
    std::sscanf(line->c_str(), "motion %d %d", &nx, &ny);
    EXPECT_TRUE(first || (near(nx - x, dx, dy) && near(ny - y, dy, dx)))
        << dx << "," << dy << " from " << x << "," << y << ": " << *line << "\n"
        << probe.output();
    first = false;
    x = nx;
    y = ny;
  }
  for (uint32_t flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN,
                        MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}) {
    desktop->SendMouseInput(0, 0, 0, flag);
  }
  for (const char* want : {"button 272 down", "button 272 up", "button 273 down", "button 273 up",
                           "button 274 down", "button 274 up"}) {
    auto line = probe.WaitForPrefix("button ");
    ASSERT_TRUE(line) << probe.output();
    EXPECT_EQ(*line, want);
  }
  EXPECT_EQ(TurnWheel(*desktop, probe, "wheel "),
            (std::vector<std::string>{"wheel 0 1", "wheel 0 1", "wheel 0 -1", "wheel 0 -1",
                                      "wheel 0 1"}));
}

// The user's clipboard as a program of the session holds it, and read back by another one.
const ClipboardContent kUserClipboard = {{"text/plain;charset=utf-8", "the user's 剪贴板"}};

std::optional<std::string> ClipboardText(MutterSession& reader) {
  // The session learns the clipboard's owner from mutter a moment after it starts.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    auto content = reader.ReadClipboard(1 << 20);
    if (content && content->count("text/plain;charset=utf-8")) {
      return content->at("text/plain;charset=utf-8");
    }
  }
  return std::nullopt;
}

TEST(MutterDesktop, PhoneTypesMixedTextInOrderAndTheClipboardIsPutBack) {
  std::string error;
  auto user = MutterSession::Open(&error);
  ASSERT_TRUE(user) << error;
  ASSERT_TRUE(user->OfferClipboard(kUserClipboard));

  TempDir data;
  ServerProcess server;
  ASSERT_TRUE(server.Start(data.path(), {"--backend", "wayland"}));
  ASSERT_NE(server.tcpPort(), 0) << server.readyLine() << server.output();
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-mutter-e2e", "zt-mutter-e2e"));

  // Typed, pasted (what a US keymap lacks), typed again: the order must hold across the runs.
  const std::string text = "Hi, 中文 😀! Ünï End 한국어 x";
  std::string script = data.path() + "/script.txt";
  std::ofstream(script) << "login --name E2E --model GNOME --code e2e\n"
                           "type \"" +
                               text +
                               "\"\n"
                               "key enter\n"
                               "move -3000 -3000\n"
                               "move 640 360\n"
                               "click left\n"
                               "sync\n";
  auto run = RunPhone(server.tcpPort(), {"script", script});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(probe.TypedText(text.size() + 1), text + "\n") << probe.output();
  EXPECT_TRUE(probe.WaitFor(Probe::Is("button 272 down"))) << probe.output();

  auto reader = MutterSession::Open(&error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(ClipboardText(*reader), kUserClipboard.at("text/plain;charset=utf-8"));
}

// Under GNOME Shell with our extension enabled (run-under-gnome-shell.sh): the window list, the
// programs behind it, and switching. The shell starts in its overview.

std::unique_ptr<platform::Desktop> ShellDesktop() {
  return MakeDesktopOrAbort([](const platform::WaylandOptions& options, std::string* error) {
    return platform::CreateMutterDesktop(options, error);
  });
}

// Two probe windows, A and B (mapped in that order; titles and app ids after the test), and a
// desktop that lists both.
class ShellExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = ShellDesktop();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(a.Map(name + "-a", name + "-a"));
    ASSERT_TRUE(b.Map(name + "-b", name + "-b"));
    WaitUntil([&] {
      list = desktop->EnumTopLevelWindows();
      return FindWindow(list, name + "-a") && FindWindow(list, name + "-b");
    });
    const platform::TopLevelWindow* ta = FindWindow(list, name + "-a");
    const platform::TopLevelWindow* tb = FindWindow(list, name + "-b");
    ASSERT_TRUE(ta && tb) << list.size();
    wa = ta->window;
    wb = tb->window;
  }

  platform::WindowHandle Focused() { return desktop->GetFocusTarget().window; }
  void Type(uint16_t vk) {
    desktop->SendKeyboardInput(vk, 0, 0);
    desktop->SendKeyboardInput(vk, 0, platform::KEYEVENTF_KEYUP);
  }
  // Whether the window is minimised, as IsIconic and the list (which becomes `list`) agree.
  bool Minimised(platform::WindowHandle w) {
    list = desktop->EnumTopLevelWindows();
    const platform::TopLevelWindow* t = nullptr;
    for (const auto& e : list) {
      if (e.window == w) t = &e;
    }
    EXPECT_TRUE(t);
    bool iconic = desktop->IsIconic(w);
    EXPECT_EQ(t && !t->visible, iconic);
    return iconic;
  }

  std::unique_ptr<platform::Desktop> desktop;
  Probe a, b;
  std::vector<platform::TopLevelWindow> list;
  platform::WindowHandle wa = 0, wb = 0;
};

TEST_F(ShellExtension, ListsWindowsWithTheirPrograms) {
  const platform::TopLevelWindow& ta = *FindWindow(list, "ListsWindowsWithTheirPrograms-a");
  EXPECT_TRUE(ta.visible);
  EXPECT_FALSE(ta.hasParentOrOwner);
  EXPECT_EQ(ta.processId, static_cast<uint32_t>(a.pid()));
  EXPECT_EQ(std::filesystem::canonical(desktop->GetProcessImagePath(ta.processId)),
            std::filesystem::canonical(ZT_PROBE_BIN));
  EXPECT_FALSE(desktop->IsIconic(wa));
}

// A window switched to has the keyboard: a key pressed then reaches it, and the focus target is
// that window. The overview (open at the shell's start, or by the Super key) is left on the way;
// while it is open no window has the keyboard.
TEST_F(ShellExtension, SwitchedWindowHasTheKeyboard) {
  struct Step {
    const char* what;
    Probe& probe;
    platform::WindowHandle window;
    bool overviewFirst;
    uint16_t key;
    const char* typed;
  };
  for (const Step& step : {Step{"a", a, wa, false, 'A', "a"}, Step{"b", b, wb, false, 'B', "b"},
                           Step{"a from the overview", a, wa, true, 'C', "c"}}) {
    SCOPED_TRACE(step.what);
    if (step.overviewFirst) {
      // The focused window loses the keyboard to the overview.
      Type(0x5B);
      ASSERT_TRUE(WaitUntil([&] { return Focused() != wb; }));
      EXPECT_NE(Focused(), wa);
    }
    desktop->SetForegroundWindow(step.window);
    ASSERT_TRUE(WaitUntil([&] { return Focused() == step.window; }));
    EXPECT_TRUE(step.probe.WaitFor(Probe::Is("focus in"))) << step.probe.output();
    Type(step.key);
    EXPECT_EQ(step.probe.TypedText(1), step.typed) << step.probe.output();
    list = desktop->EnumTopLevelWindows();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().window, step.window);
  }
  // Only the window switched to had each key.
  EXPECT_FALSE(a.Saw(Probe::Is("text 62"))) << a.output();
}

// Show desktop minimises every window and brings back those it minimised, the top one on top
// with the keyboard; switching to a minimised window or restoring one brings it back.
TEST_F(ShellExtension, ShowDesktopRestoreAndSwitchToAMinimisedWindow) {
  // mutter focuses a new window when it shows it, which may come after the list has it: B, shown
  // last, is given the keyboard first, so that A keeps it.
  desktop->SetForegroundWindow(wb);
  ASSERT_TRUE(b.WaitFor(Probe::Is("focus in"))) << b.output();
  desktop->SetForegroundWindow(wa);
  ASSERT_TRUE(WaitUntil([&] { return Focused() == wa; }));

  desktop->ToggleDesktop();
  EXPECT_TRUE(WaitUntil([&] { return Minimised(wa) && Minimised(wb); }));
  desktop->ToggleDesktop();
  EXPECT_TRUE(WaitUntil([&] { return !Minimised(wa) && !Minimised(wb); }));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().window, wa);
  EXPECT_TRUE(WaitUntil([&] { return Focused() == wa; }));

  desktop->ToggleDesktop();
  ASSERT_TRUE(WaitUntil([&] { return Minimised(wa) && Minimised(wb); }));
  desktop->SetForegroundWindow(wb);
  EXPECT_TRUE(WaitUntil([&] { return Focused() == wb; }));
  EXPECT_FALSE(Minimised(wb));
  Type('B');
  EXPECT_EQ(b.TypedText(1), "b") << b.output();
  EXPECT_TRUE(Minimised(wa));
  desktop->RestoreWindow(wa);
  EXPECT_TRUE(WaitUntil([&] { return !Minimised(wa); }));
}

}  // namespace
}  // namespace zt::test
