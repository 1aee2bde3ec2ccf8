// A terminal emulator as a typing target, and load beside it. xterm answers no _NET_WM_PING, so
// text typed into it can only be paced by what the typing sees of the terminal otherwise; a busy
// machine makes it fall behind. Used by the X11 tests and the typing benchmark.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zt::test {

// xterm running `cat` into `file` (raw mode: no line length limit), its window focused.
// One thread uses an object at a time; the terminal is ended when the object goes.
class XtermTarget {
 public:
  // Returns once the window is mapped and focused and cat has opened the file, or the wait
  // limit has passed (ok() false; error() says why).
  XtermTarget(const std::string& file, const std::string& title);
  ~XtermTarget();
  XtermTarget(const XtermTarget&) = delete;
  XtermTarget& operator=(const XtermTarget&) = delete;

  bool ok() const { return window_ != 0; }
  const std::string& error() const { return error_; }
  Window window() const { return window_; }

  // Waits until the file holds at least `bytes` bytes, or nothing has arrived for `idle`.
  // Returns what the file holds; `lastGrowth` gets the time the file last grew.
  std::string WaitForBytes(size_t bytes, std::chrono::milliseconds idle,
                           std::chrono::steady_clock::time_point* lastGrowth = nullptr);

 private:
  std::string file_;
  ChildProcess xterm_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::string error_;
};

// `count` processes that spin on a core each until the object goes, and at most `limit`.
class BusyLoops {
 public:
  BusyLoops(int count, std::chrono::seconds limit);
  ~BusyLoops();
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace zt::test
