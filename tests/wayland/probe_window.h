// What the Wayland desktop tests share: probe windows (zt_wl_probe, ZT_PROBE_BIN) that report
// what they receive, a mixed text, and small waits over the window list.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/server_process.h"

namespace zt::test {

// A square PNG of one colour (0xAARRGGBB).
inline void WritePng(const std::string& path, int side, uint32_t argb) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::vector<uint32_t> pixels(static_cast<size_t>(side) * side, argb);
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_BGRA;
  png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
}

using MakeDesktop = std::function<std::unique_ptr<platform::Desktop>(
    const platform::WaylandOptions& options, std::string* error)>;

// The backend made once for the program, as the server makes it (UTF-8 texts); the program ends
// when it cannot be made, since no test can run without it.
inline std::unique_ptr<platform::Desktop> MakeDesktopOrAbort(const MakeDesktop& make) {
  std::string error;
  platform::WaylandOptions options;
  options.codePage = 65001;
  auto d = make(options, &error);
  if (!d) {
    std::fprintf(stderr, "no desktop: %s\n", error.c_str());
    std::abort();
  }
  return d;
}

// A probe window.
class Probe : public ChildProcess {
 public:
  // Mapped and focused when it returns true. `program`: the probe itself, or a copy of it under
  // another name.
  bool Open(const std::string& appId, const std::string& title,
            const std::vector<std::string>& extra = {}, const std::string& program = ZT_PROBE_BIN) {
    return Map(appId, title, extra, program) && WaitFor(Is("focus in")).has_value();
  }
  // Mapped when it returns true; focused or not.
  bool Map(const std::string& appId, const std::string& title,
           const std::vector<std::string>& extra = {}, const std::string& program = ZT_PROBE_BIN) {
    std::vector<std::string> argv = {program, "--app-id", appId, "--title", title};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Start(argv) && WaitForPrefix("ready").has_value();
  }
  static std::function<bool(const std::string&)> Is(const std::string& line) {
    return [line](const std::string& l) { return l == line; };
  }
  // The text of the "text" and "paste" lines from now on, in order, until it has `bytes` bytes
  // or the wait is over.
  std::string TypedText(size_t bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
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

inline std::pair<int, int> ParsePosition(const std::string& line) {
  int x = 0, y = 0;
  std::sscanf(line.c_str(), "%*s %d %d", &x, &y);
  return {x, y};
}

inline std::vector<uint32_t> Utf16Units(const std::string& utf8) {
  std::u16string wide = base::Utf8ToUtf16(utf8);
  return std::vector<uint32_t>(wide.begin(), wide.end());
}

// More than 500 characters: ASCII with repeated letters, 320 distinct Chinese characters,
// emoji, a combining mark, newlines.
inline std::string MixedText() {
  std::string text = "Hello, Wayland!! aa bb 112233 ~`!@#$%^&*()_+-=[]{}\\|;:'\",.<>/?\n";
  for (int i = 0; i < 320; ++i) base::AppendUtf8(text, 0x4E00 + i * 7);
  text += "\n中中文文 😀🎉👍 e\xCC\x81 ÄÖÜß€ 한국어 Ελληνικά\n";
  for (int i = 0; i < 2; ++i) text += "The quick brown fox jumps over the lazy dog 0123456789.\n";
  text += "the end.";
  return text;
}

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline const platform::TopLevelWindow* FindWindow(const std::vector<platform::TopLevelWindow>& list,
                                                  const std::string& title) {
  for (const auto& w : list) {
    if (w.title == title) return &w;
  }
  return nullptr;
}

// The pointer, from where the probe last reported it at (x, y): relative moves must arrive as
// the same steps, then each button down and up in order.
inline void ExpectMovesAndButtons(platform::Desktop& d, Probe& probe, int x, int y) {
  for (auto [dx, dy] : {std::pair{10, 7}, {-3, 4}, {0, -20}, {25, 0}}) {
    d.SendMouseInput(dx, dy, 0, platform::MOUSEEVENTF_MOVE);
    x += dx;
    y += dy;
    std::string want = "motion " + std::to_string(x) + " " + std::to_string(y);
    EXPECT_TRUE(probe.WaitForPrefix("motion ")) << probe.output();
    EXPECT_EQ(probe.lines().back(), want);
  }
  using namespace platform;
  for (uint32_t flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN,
                        MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}) {
    d.SendMouseInput(0, 0, 0, flag);
  }
  for (const char* want : {"button 272 down", "button 272 up", "button 273 down", "button 273 up",
                           "button 274 down", "button 274 up"}) {
    auto line = probe.WaitForPrefix("button ");
    ASSERT_TRUE(line) << probe.output();
    EXPECT_EQ(*line, want);
  }
}

// Turns the wheel by notches (forward is up) and halves (carried, dropped on reversal): two
// notches back, one forward, three halves forward, one notch back. Then a click, so that the probe
// has reported everything; its lines that start with `prefix`.
inline std::vector<std::string> TurnWheel(platform::Desktop& d, Probe& probe,
                                          const std::string& prefix) {
  using namespace platform;
  for (int32_t delta : {-240, 120, 60, 60, 60, -120}) {
    d.SendMouseInput(0, 0, static_cast<uint32_t>(delta), MOUSEEVENTF_WHEEL);
  }
  d.SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTDOWN);
  d.SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(probe.WaitFor(Probe::Is("button 272 down"))) << probe.output();
  std::vector<std::string> lines;
  for (const auto& l : probe.lines()) {
    if (l.rfind(prefix, 0) == 0) lines.push_back(l);
  }
  return lines;
}

// The phone drives `server`, started here as `ztserver --backend wayland` (plus `serverArgs`,
// data in `dataDir`; it keeps running for the caller's checks), over two
// probe windows of the programs zt-e2e-one (`a`) and zt-e2e-two (`b`, focused): a text with
// Chinese and an emoji and Return, the pointer moved by the `moves` lines onto `b` and a click,
// the program list, then a switch to zt-e2e-one. What arrives is checked; the phone's output
// returned.
inline std::string PhoneDrivesTwoWindows(Probe& a, Probe& b, ServerProcess& server,
                                         const std::string& dataDir,
                                         const std::vector<std::string>& serverArgs,
                                         const std::string& moves) {
  std::vector<std::string> args = {"--backend", "wayland"};
  args.insert(args.end(), serverArgs.begin(), serverArgs.end());
  EXPECT_TRUE(server.Start(dataDir, args));
  EXPECT_NE(server.tcpPort(), 0) << server.readyLine() << server.output();
  std::string script = dataDir + "/script.txt";
  std::ofstream(script) << "login --name E2E --model Wayland --code e2e\n"
                           "type \"Hi, 中文 😀!\"\n"
                           "key enter\n"
                        << moves
                        << "click left\n"
                           "list\n"
                           "switch zt-e2e-one\n"
                           "sync\n";
  auto run = RunPhone(server.tcpPort(), {"script", script});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string typed = "Hi, 中文 😀!\n";
  EXPECT_EQ(b.TypedText(typed.size()), typed) << b.output();
  EXPECT_TRUE(b.WaitFor(Probe::Is("button 272 down"))) << b.output();
  EXPECT_TRUE(a.WaitFor(Probe::Is("focus in"))) << a.output();
  EXPECT_NE(run.out.find("zt-e2e-two\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("zt-e2e-one\n"), std::string::npos) << run.out;
  return run.out;
}

}  // namespace zt::test
