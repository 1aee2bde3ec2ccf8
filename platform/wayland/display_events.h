// The event thread of a Wayland connection: it reads and dispatches the compositor's events as
// they come (a client that stops reading is disconnected by the compositor), and it lets other
// threads send requests and wait for answers.
//
// Threads: every listener of the display's default queue runs on the event thread with lock()
// held; every other use of the display holds lock() too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct wl_display;

namespace zt::platform::wayland {

class DisplayEvents {
 public:
  // `display` must outlive this object (or its Stop()).
  explicit DisplayEvents(wl_display* display) : display_(display) {}
  ~DisplayEvents() { Stop(); }
  DisplayEvents(const DisplayEvents&) = delete;
  DisplayEvents& operator=(const DisplayEvents&) = delete;

  // Starts the thread; false with *error set when it cannot.
  bool Start(std::string* error);
  // Ends the thread (without lock() held); nothing is dispatched afterwards. Safe to call twice.
  void Stop();

  std::mutex& lock() { return lock_; }
  // The rest requires lock() held.
  bool alive() const { return alive_; }
  // Sends what is queued; false when the connection failed.
  bool Flush();
  // Waits (releasing `held` meanwhile) until the compositor has handled every earlier request,
  // at most a few seconds. false when it did not answer in time or the connection is gone.
  bool Sync(std::unique_lock<std::mutex>& held);
  // Waits (releasing `held` meanwhile) until done() (called with the lock held) is true, the
  // time is up or the connection is gone; whether done() was reached. Woken by every dispatch.
  bool WaitUntil(std::unique_lock<std::mutex>& held, std::chrono::milliseconds timeout,
                 const std::function<bool()>& done);

 private:
  void Loop();

  wl_display* const display_;
  std::mutex lock_;
  std::condition_variable cond_;
  bool alive_ = true;
  bool stopping_ = false;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace zt::platform::wayland
