/*
 * Starts an xterm whose shell copies everything typed into it to a file with cat, waits for its
 * window to be mapped and for cat to create the file, and focuses that window. The object's own X
 * connection, listening for root substructure events, is what drives WaitForX. WaitForBytes
 * rereads the file after each inotify modify notice until it is long enough or has stopped
 * growing. BusyLoops forks children that spin until SIGALRM ends them after the limit, or until
 * the destructor kills and reaps them.
 */
#include "support/xterm_target.h"

#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "support/wait.h"

namespace zt::test {
namespace {

using Clock = std::chrono::steady_clock;

// The mapped top-level window titled `title`, or 0.
Window FindByTitle(Display* display, const std::string& title) {
  // root is both the window queried and an output. Only direct children of the root are examined,
  // and the first match in the returned order wins.
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

XtermTarget::XtermTarget(const std::string& file, const std::string& title) : file_(file) {
  // A file left from an earlier run would make WaitForFile return before this cat has opened it.
  unlink(file.c_str());
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    error_ = "no X display";
    return;
  }
  // Mapping the xterm window then wakes WaitForX. XSync makes the selection take effect before
  // xterm starts, so the map event cannot be missed.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
  // Raw mode: the line discipline's 4 KiB line limit would cut long texts typed without Enter.
  ChildProcess::Options quiet;
  quiet.mergeStderr = true;  // its font warnings
  // In sh -c, the argument after the script becomes "$0", so cat writes to `file`.
  if (!xterm_.Start({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-title", title, "-geometry",
                     "100x30+0+0", "-e", "sh", "-c", "stty -icanon; exec cat > \"$0\"", file},
                    quiet)) {
    error_ = "cannot start xterm";
    return;
  }
  Window found = 0;
  if (!WaitForX(
          display_, [&] { return (found = FindByTitle(display_, title)) != 0; },
          std::chrono::seconds(20))) {
    error_ = "xterm's window did not appear";
    return;
  }
  XSetInputFocus(display_, found, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  if (!WaitForFile(file, std::chrono::seconds(20))) {
    error_ = "cat in xterm did not open " + file;
    return;
  }
  // window_ is set only here, so ok() is false after any earlier failure.
  window_ = found;
}

XtermTarget::~XtermTarget() {
  xterm_.Stop();
  if (display_) XCloseDisplay(display_);
}

std::string XtermTarget::WaitForBytes(size_t bytes, std::chrono::milliseconds idle,
                                      Clock::time_point* lastGrowth) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // If inotify cannot be set up, the loop below stops after the first read and returns whatever is
  // there.
  if (fd >= 0) inotify_add_watch(fd, file_.c_str(), IN_MODIFY);
  std::string text = ReadAll(file_);
  auto last = Clock::now();
  while (text.size() < bytes) {
    // Idle is measured from the last growth, not from the start. With idle at 10 s and growth at 3
    // s, the wait lasts until 13 s if nothing more arrives.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last + idle - Clock::now());
    if (left.count() <= 0 || fd < 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    }
    std::string now = ReadAll(file_);
    if (now.size() != text.size()) last = Clock::now();
    text = std::move(now);
  }
  if (fd >= 0) close(fd);
  if (lastGrowth) *lastGrowth = last;
  return text;
}

BusyLoops::BusyLoops(int count, std::chrono::seconds limit) {
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child never leaves this loop, so only the parent reaches push_back. A failed fork (-1)
      // just leaves fewer loops.
      alarm(static_cast<unsigned>(limit.count()));  // the default action ends the loop
      std::atomic<unsigned long> n{0};
      for (;;) n.fetch_add(1, std::memory_order_relaxed);
    }
    if (pid > 0) pids_.push_back(pid);
  }
}

BusyLoops::~BusyLoops() {
  // All children are killed first and reaped afterwards, so they stop together and none is left as
  // a zombie.
  for (pid_t pid : pids_) kill(pid, SIGKILL);
  for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

}  // namespace zt::test
