/*
 * Builds and tears down the Core and counts the worker threads it starts. Each of the config,
 * status and notification records has its own lock. Destruction marks the loop stopped, closes
 * every channel, joins the network thread, and then waits until the worker count reaches zero, so
 * that no thread still running uses the Core. Also holds the helpers that cut and show balloon
 * texts, and the wall and steady clocks.
 */
#include "net/core.h"

#include <chrono>

#include "control/textconv.h"
#include "control/window_list.h"
#include "platform/trace.h"

namespace zt::net {

Core::Core(platform::Desktop& desktopIn, ui::UiSeam& uiIn, CoreOptions optionsIn)
    : desktop(desktopIn),
      ui(uiIn),
      options(std::move(optionsIn)),
      windowList(std::make_unique<control::WindowListState>()) {}

Core::~Core() {
  loopState = LOOP_STOPPED;
  // Shutting every socket down ends the waits of the network thread and the workers, so the join
  // and the wait below can return.
  CloseAllChannels(*this);
  if (networkThread.joinable()) networkThread.join();
  WaitForWorkers();
}

bool Core::StartWorker(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> g(workersLock_);
    // The worker is counted before its thread exists, so the maxWorkers limit holds even when two
    // starts race.
    if (workers_ >= options.maxWorkers) return false;
    ++workers_;
  }
  try {
    std::thread([this, body = std::move(body)]() mutable {
      body();
      // body is released before the count drops, so whatever it captured is destroyed while
      // WaitForWorkers still keeps the Core alive.
      body = nullptr;  // what it holds goes before the Core may
      std::lock_guard<std::mutex> g(workersLock_);
      if (--workers_ == 0) workersDone_.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(workersLock_);
    --workers_;
    return false;
  }
  return true;
}

void Core::WaitForWorkers() {
  std::unique_lock<std::mutex> g(workersLock_);
  workersDone_.wait(g, [this] { return workers_ == 0; });
}

ZtConfig Core::ConfigSnapshot() {
  std::lock_guard<std::mutex> g(configLock);
  // Returns a copy, so callers read the settings without holding configLock.
  return theConfig;
}

ServiceStatus Core::Status() {
  std::lock_guard<std::mutex> g(statusLock);
  return status;
}

void Core::SetStatus(int code, const std::string& text) {
  std::lock_guard<std::mutex> g(statusLock);
  status.code = code;
  status.text = text;
}

void Core::SetStatusCode(int code) {
  std::lock_guard<std::mutex> g(statusLock);
  status.code = code;
}

std::string CutTo(const std::string& text, size_t maxBytes) {
  // Cuts by bytes: a 300-byte text with maxBytes 255 keeps its first 255 bytes.
  return text.size() <= maxBytes ? text : text.substr(0, maxBytes);
}

void ShowNotification(Core& core, const std::string& ansiText) {
  std::string text = CutTo(ansiText, 255);
  // notifyLock serialises the trace record and the UI call, so balloons are recorded in the order
  // they are shown.
  std::lock_guard<std::mutex> g(core.notifyLock);
  if (core.tracer) core.tracer->RecordNotification(text);
  core.ui.ShowNotification(text);
}

void ShowNotificationUtf8(Core& core, const std::string& utf8Text) {
  ShowNotification(core, control::Utf8ToAnsi(utf8Text, core.codePage));
}

void PostDevicesChanged(Core& core) {
  core.ui.PostDevicesChanged();
}
void PostSettingsChanged(Core& core) {
  core.ui.PostSettingsChanged();
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyMs() {
  // The steady clock does not move when the wall clock is changed, which makes it suitable for
  // timeouts.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zt::net
