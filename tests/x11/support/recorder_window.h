// A test client: one top-level window on a connection of its own, served by a thread of its
// own, that takes the input focus and records what reaches it. It behaves like an ordinary
// Xlib client: it looks the keymap up when it processes a key event (so it shows the keymap
// race of typed text) and may answer _NET_WM_PING.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

struct KeyRecord {
  KeySym keysym = 0;
  bool press = false;
  unsigned int state = 0;
};

struct ButtonRecord {
  unsigned int button = 0;
  bool press = false;
  bool operator==(const ButtonRecord& o) const { return button == o.button && press == o.press; }
};

struct Received {
  std::string text;  // UTF-8, as the input method hands out key presses
  std::vector<KeyRecord> keys;
  std::vector<ButtonRecord> buttons;
};

class RecorderWindow {
 public:
  struct Options {
    std::string title = "recorder";
    int x = 100, y = 100, width = 400, height = 300;
    bool answerPing = true;
    // With answerPing: the window still advertises _NET_WM_PING but never answers (it hangs).
    bool pingUnanswered = false;
    // Work the client does for every key press: a slow program falls behind the typing.
    std::chrono::microseconds perKeyPress{0};
    bool takeFocus = true;
  };

  // Starts the client; returns once the window is mapped and (if asked) has the focus.
  // ok() is false when the display or the input method cannot be opened.
  explicit RecorderWindow(Options options);
  ~RecorderWindow();
  RecorderWindow(const RecorderWindow&) = delete;
  RecorderWindow& operator=(const RecorderWindow&) = delete;

  bool ok() const { return ok_; }
  Window window() const { return window_; }
  Received received();
  // True once `condition` holds for what was received; false when the limit passes first.
  bool WaitFor(const std::function<bool(const Received&)>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Clears what was received so far.
  void Clear();

 private:
  void Run();

  Options options_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  Received received_;
  bool ready_ = false;
  bool ok_ = false;
  Window window_ = 0;
  int stopPipe_[2] = {-1, -1};
};

}  // namespace zt::test
