#include "platform/wayland/display_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>

namespace zt::platform::wayland {
namespace {

// A compositor that does not answer a sync within this time is taken as hung.
constexpr auto kSyncTimeout = std::chrono::seconds(5);

const wl_callback_listener kSyncListener = {
    [](void* data, wl_callback* callback, uint32_t) {
      *static_cast<bool*>(data) = true;
      wl_callback_destroy(callback);
    },
};

}  // namespace

bool DisplayEvents::Start(std::string* error) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    if (error) *error = "no eventfd";
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void DisplayEvents::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) close(wakeFd_);
  wakeFd_ = -1;
}

void DisplayEvents::Loop() {
  int fd = wl_display_get_fd(display_);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_ || !alive_) return;
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n > 0 && (fds[1].revents & POLLIN)) {
      wl_display_cancel_read(display_);
      return;  // only Stop() wakes this thread
    }
    bool failed = false;
    if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      failed = wl_display_read_events(display_) < 0;
    } else {
      wl_display_cancel_read(display_);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (failed || wl_display_dispatch_pending(display_) < 0) alive_ = false;
    cond_.notify_all();
    if (!alive_ || stopping_) return;
  }
}

bool DisplayEvents::Flush() {
  if (!alive_) return false;
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) alive_ = false;
  return alive_;
}

bool DisplayEvents::Sync(std::unique_lock<std::mutex>& held) {
  if (!alive_) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  // The answer wakes the event thread, which dispatches it.
  if (!Flush()) return false;
  if (WaitUntil(held, kSyncTimeout, [&done] { return done; })) return alive_;
  // Later events of the callback are dropped with it.
  if (alive_) wl_callback_destroy(callback);
  return false;
}

bool DisplayEvents::WaitUntil(std::unique_lock<std::mutex>& held, std::chrono::milliseconds timeout,
                              const std::function<bool()>& done) {
  return cond_.wait_for(held, timeout, [&] { return done() || !alive_; }) && done();
}

}  // namespace zt::platform::wayland
