#include "core/core.h"

#include "base/textconv.h"
#include "platform/trace.h"

namespace zt::core {

Core::Core(platform::Desktop& desktopIn, ui::UiSeam& uiIn, CoreOptions optionsIn)
    : desktop(desktopIn), ui(uiIn), options(std::move(optionsIn)) {}

Core::~Core() {
  loopState = net::LOOP_STOPPED;
  CloseAllChannels(*this);
  if (networkThread.joinable()) networkThread.join();
  desktopActions.Stop();
  WaitForWorkers();
}

bool Core::StartWorker(std::function<void()> body) {
  {
    base::MutexLock g(workersLock_);
    if (workers_ >= options.maxWorkers) return false;
    ++workers_;
  }
  try {
    std::thread([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what it holds goes before the Core may
      base::MutexLock g(workersLock_);
      if (--workers_ == 0) workersDone_.notify_all();
    }).detach();
  } catch (...) {
    base::MutexLock g(workersLock_);
    --workers_;
    return false;
  }
  return true;
}

void Core::WaitForWorkers() {
  base::MutexLock g(workersLock_);
  // The wait lets go of the lock and takes it again before it returns.
  while (workers_ != 0) workersDone_.wait(workersLock_);
}

ServiceStatus Core::Status() const {
  base::MutexLock g(statusLock_);
  return status_;
}

void Core::SetStatus(ServiceStatusCode code, const std::string& text) {
  base::MutexLock g(statusLock_);
  status_.code = code;
  status_.text = text;
}

void WindowList::Replace(std::vector<AppEntry> entries) {
  base::MutexLock g(lock_);
  entries_ = std::move(entries);
}

std::optional<AppEntry> WindowList::Find(const std::string& name) const {
  base::MutexLock g(lock_);
  for (const auto& e : entries_) {
    if (e.name == name) return e;
  }
  return std::nullopt;
}

void ShowNotification(Core& core, const std::string& ansiText) {
  std::string text = base::CutTo(ansiText, 255);
  std::lock_guard<std::mutex> g(core.notifyLock);
  if (core.tracer) core.tracer->RecordNotification(text);
  core.ui.ShowNotification(text);
}

void ShowNotificationUtf8(Core& core, const std::string& utf8Text) {
  ShowNotification(core, base::Utf8ToAnsi(utf8Text, core.codePage));
}

void PostDevicesChanged(Core& core) {
  core.ui.PostDevicesChanged();
}
void PostSettingsChanged(Core& core) {
  core.ui.PostSettingsChanged();
}

bool StartChannelWorker(Core& core, const std::shared_ptr<net::Channel>& channel,
                        std::function<void(const std::shared_ptr<net::Channel>&)> body) {
  net::SetChannelRole(core, *channel, net::CHANNEL_STATE_DETACHED, nullptr);
  return core.StartWorker([channel, body = std::move(body)] {
    // The hand-off's reply is queued before this thread touches the socket or the channel.
    channel->WaitReplySent();
    body(channel);
  });
}

void FinishHandOff(Core& core, net::Channel& channel, bool started) {
  channel.MarkReplySent();
  if (!started) CloseChannel(core, channel.socket);
}

void CloseChannel(Core& core, net::SocketHandle s) {
  net::RemovedChannel removed = net::RemoveChannel(core, s);
  if (!removed.channel) return;
  if (removed.state == net::CHANNEL_STATE_LOGGED_IN && removed.device) {
    const net::DeviceInfo& device = *removed.device;
    ShowNotification(core,
                     base::CutTo(base::Utf8ToAnsi("与手机 ", core.codePage) + device.name + "-" +
                                     device.model + base::Utf8ToAnsi(" 断开连接！", core.codePage),
                                 127));
  }
  net::ShutdownChannel(core, *removed.channel);
  removed.channel.reset();  // the record (and its socket) goes once no other thread holds it
  PostDevicesChanged(core);
}

}  // namespace zt::core
