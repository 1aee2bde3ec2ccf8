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

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using platform::wayland::ClipboardContent;
using platform::wayland::MutterSession;

// A probe window; mapped when Open returns (it has the keyboard focus once the session's
// keyboard exists).
class Probe : public ChildProcess {
 public:
  bool Open(const std::string& appId) {
    return Start({ZT_PROBE_BIN, "--app-id", appId, "--title", appId}) &&
           WaitForPrefix("ready").has_value();
  }
  bool WaitForLine(const std::string& line) {
    return WaitFor([&](const std::string& l) { return l == line; }).has_value();
  }
  // The UTF-8 of the "text" and "paste" lines from now on, in order, until it has `bytes`
  // bytes or the wait is over.
  std::string Received(size_t bytes, std::chrono::milliseconds timeout = 20s) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.size() < bytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto line = WaitFor(
          [](const std::string& l) {
            return l.rfind("text ", 0) == 0 || l.rfind("paste ", 0) == 0;
          },
          left);
      if (!line) break;
      for (size_t i = line->find(' ') + 1; i + 1 < line->size(); i += 2) {
        text.push_back(static_cast<char>(std::stoi(line->substr(i, 2), nullptr, 16)));
      }
    }
    return text;
  }
};

// The first session of the program, made while a window is already open: mutter makes the
// session's keyboard with its first key and loses that key, so without the backend's warm-up
// the window would miss the first letter.
TEST(MutterDesktop, FirstKeyPointerButtonsAndWheelArrive) {
  using namespace platform;
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-mutter-first"));
  std::string error;
  WaylandOptions options;
  options.codePage = 65001;
  auto desktop = CreateMutterDesktop(options, &error);
  ASSERT_TRUE(desktop) << error;
  ASSERT_TRUE(probe.WaitForLine("focus in")) << probe.output();
  desktop->SendKeyboardInput('Q', 0, 0);
  desktop->SendKeyboardInput('Q', 0, KEYEVENTF_KEYUP);
  EXPECT_EQ(probe.Received(1), "q") << probe.output();

  // mutter merges motions that come in one frame: the position is the last one before a click,
  // which follows them in the same stream.
  desktop->SendMouseInput(-3000, -3000, 0, MOUSEEVENTF_MOVE);
  desktop->SendMouseInput(640, 360, 0, MOUSEEVENTF_MOVE);
  desktop->SendMouseInput(0, 0, 0, MOUSEEVENTF_MIDDLEDOWN | MOUSEEVENTF_MIDDLEUP);
  ASSERT_TRUE(probe.WaitForLine("button 274 up")) << probe.output();
  int x = 0, y = 0;
  for (const auto& l : probe.lines()) std::sscanf(l.c_str(), "motion %d %d", &x, &y);
  ASSERT_NE(x, 0) << probe.output();
  // mutter accelerates quick relative motions as it does a mouse's (measured: 10 -> 12, 25 -> 31
  // at a few milliseconds apart; exact when 100 ms apart): the direction and a bounded size.
  auto near = [](int moved, int sent) {
    return sent == 0 ? std::abs(moved) <= 1
                     : (moved > 0) == (sent > 0) && std::abs(moved) >= std::abs(sent) - 1 &&
                           std::abs(moved) <= std::abs(sent) * 3 / 2 + 1;
  };
  for (auto [dx, dy] : {std::pair{10, 7}, {-3, 4}, {0, -20}, {25, 0}}) {
    desktop->SendMouseInput(dx, dy, 0, MOUSEEVENTF_MOVE);
    auto line = probe.WaitForPrefix("motion ");
    ASSERT_TRUE(line) << probe.output();
    int nx = 0, ny = 0;
    std::sscanf(line->c_str(), "motion %d %d", &nx, &ny);
    EXPECT_TRUE(near(nx - x, dx) && near(ny - y, dy)) << dx << "," << dy << ": " << *line;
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
  // Notches as discrete steps (forward is up, negative); halves carried, dropped on reversal.
  for (int32_t delta : {-240, 120, 60, 60, 60, -120}) {
    desktop->SendMouseInput(0, 0, static_cast<uint32_t>(delta), MOUSEEVENTF_WHEEL);
  }
  desktop->SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTDOWN);
  desktop->SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(probe.WaitForLine("button 272 down")) << probe.output();
  std::vector<std::string> wheel;
  for (const auto& l : probe.lines()) {
    if (l.rfind("wheel ", 0) == 0) wheel.push_back(l);
  }
  EXPECT_EQ(wheel, (std::vector<std::string>{"wheel 0 1", "wheel 0 1", "wheel 0 -1", "wheel 0 -1",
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
  ASSERT_TRUE(probe.Open("zt-mutter-e2e"));
  ASSERT_TRUE(probe.WaitForLine("focus in")) << probe.output();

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
  EXPECT_EQ(probe.Received(text.size() + 1), text + "\n") << probe.output();
  EXPECT_TRUE(probe.WaitForLine("button 272 down")) << probe.output();

  auto reader = MutterSession::Open(&error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(ClipboardText(*reader), kUserClipboard.at("text/plain;charset=utf-8"));
}

// Under GNOME Shell with our extension enabled (run-under-gnome-shell.sh): the window list and
// the programs behind it.
TEST(ShellExtension, ListsWindowsWithTheirPrograms) {
  using namespace platform;
  std::string error;
  WaylandOptions options;
  options.codePage = 65001;
  auto desktop = CreateMutterDesktop(options, &error);
  ASSERT_TRUE(desktop) << error;
  Probe a, b;
  ASSERT_TRUE(a.Open("zt-shell-a"));
  ASSERT_TRUE(b.Open("zt-shell-b"));
  std::vector<TopLevelWindow> list;
  auto find = [&](const std::string& title) -> const TopLevelWindow* {
    for (const auto& w : list) {
      if (w.title == title) return &w;
    }
    return nullptr;
  };
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    list = desktop->EnumTopLevelWindows();
    if (find("zt-shell-a") && find("zt-shell-b")) break;
  }
  ASSERT_TRUE(find("zt-shell-a") && find("zt-shell-b")) << list.size();
  const TopLevelWindow wa = *find("zt-shell-a");
  EXPECT_TRUE(wa.visible);
  EXPECT_FALSE(wa.hasParentOrOwner);
  EXPECT_EQ(wa.processId, static_cast<uint32_t>(a.pid()));
  EXPECT_EQ(std::filesystem::canonical(desktop->GetProcessImagePath(wa.processId)),
            std::filesystem::canonical(ZT_PROBE_BIN));
  EXPECT_FALSE(desktop->IsIconic(wa.window));
}

}  // namespace
}  // namespace zt::test
