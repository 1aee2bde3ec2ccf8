/*
 * Bounded waits on real events. WaitForX rechecks the caller's condition, drains whatever X events
 * have arrived, and otherwise sleeps in poll on the connection's socket until the deadline.
 * WaitForFile watches the file's folder with inotify and checks for the file again after each
 * batch of notices. Both turn a steady-clock deadline into a poll timeout through
 * MillisecondsLeft.
 */
#include "support/wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zt::test {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds and clamps a passed deadline to 0, which callers read as time
// up: 0.7 ms left gives 0, so that last fraction is not waited.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool WaitForX(Display* display, const std::function<bool()>& condition,
              std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    // The condition may have changed before our requests above were answered: only events
    // still to come can change it again, and XPending has read all that arrived.
    if (XPending(display) > 0) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
      continue;
    }
    int left = MillisecondsLeft(deadline);
    // One last check after the deadline, so a change made by the final events still counts.
    if (left == 0) return condition();
    // poll only wakes the loop when bytes reach the socket; its result is ignored because the loop
    // checks XPending and the deadline again.
    pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, left);
  }
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string folder = path.substr(0, path.rfind('/'));
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Without inotify there is one existence check and no waiting at all.
  if (fd < 0) return access(path.c_str(), F_OK) == 0;
  // The watch is added before the first access check, so a file that appears between that check
  // and poll still wakes the loop.
  inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
  bool found = false;
  for (;;) {
    if (access(path.c_str(), F_OK) == 0) {
      found = true;
      break;
    }
    int left = MillisecondsLeft(deadline);
    if (left == 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) > 0) {
      char buffer[4096];
      // The notices are only drained from the non-blocking descriptor; what they say does not
      // matter, since existence is checked again.
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    }
  }
  close(fd);
  return found;
}

}  // namespace zt::test
