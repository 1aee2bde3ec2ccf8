// A UiSeam for in-process tests: records what the core showed and posted, and lets a test wait
// for it (with a bounded wait, never a sleep).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/ui_seam.h"

namespace zt::test {

class RecordingUi : public ui::UiSeam {
 public:
  void ShowNotification(const std::string& ansiText) override {
    std::lock_guard<std::mutex> g(lock_);
    notifications.push_back(ansiText);
    cv_.notify_all();
  }
  void PostDevicesChanged() override {
    std::lock_guard<std::mutex> g(lock_);
    ++devicesChanged;
    cv_.notify_all();
  }
  void PostSettingsChanged() override {
    std::lock_guard<std::mutex> g(lock_);
    ++settingsChanged;
    cv_.notify_all();
  }
  void ShowMessage(const std::string& ansiText, const std::string& caption) override {
    std::lock_guard<std::mutex> g(lock_);
    messages.push_back(ansiText);
    captions.push_back(caption);
    cv_.notify_all();
  }
  void TransferChanged(const ui::TransferProgress& p) override {
    std::lock_guard<std::mutex> g(lock_);
    transfers.push_back(p);
    cv_.notify_all();
  }

  // Waits until pred() (called under the lock) holds; false after `timeout`.
  template <typename Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, timeout, pred);
  }
  std::vector<std::string> Notifications() {
    std::lock_guard<std::mutex> g(lock_);
    return notifications;
  }

  // Read under WaitUntil's predicate or after the producing threads are done.
  std::vector<std::string> notifications;
  std::vector<std::string> messages;
  std::vector<std::string> captions;
  std::vector<ui::TransferProgress> transfers;
  int devicesChanged = 0;
  int settingsChanged = 0;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
};

}  // namespace zt::test
