#include "net/channel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/textconv.h"
#include "net/core.h"

namespace zt::net {

Channel::~Channel() {
  CloseSocket(socket);
}

void Channel::MarkReplySent() {
  {
    std::lock_guard<std::mutex> g(replyLock_);
    replySent_ = true;
  }
  replyCv_.notify_all();
}

void Channel::WaitReplySent() {
  std::unique_lock<std::mutex> g(replyLock_);
  replyCv_.wait(g, [this] { return replySent_; });
}

void AddChannel(Core& core, std::shared_ptr<Channel> channel) {
  channel->connectTime = NowSeconds();
  channel->admittedAtMs = SteadyMs();
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    core.table.ChannelsLocked().push_back(std::move(channel));
  }
  core.waker.Signal();
}

std::shared_ptr<Channel> FindChannelBySocket(Core& core, SocketHandle s) {
  std::lock_guard<std::mutex> g(core.table.Lock());
  for (auto& ch : core.table.ChannelsLocked()) {
    if (ch->socket == s) return ch;
  }
  return nullptr;
}

std::shared_ptr<Channel> FindChannelByDeviceCode(Core& core, const std::string& code) {
  std::lock_guard<std::mutex> g(core.table.Lock());
  for (auto& ch : core.table.ChannelsLocked()) {
    if (ch->device && ch->device->code == code) return ch;
  }
  return nullptr;
}

void SetChannelRole(Core& core, Channel& channel, ChannelState state, ChannelHandler handler) {
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    channel.state = state;
    channel.handler = handler;
  }
  core.waker.Signal();
}

void SetChannelDevice(Core& core, Channel& channel, std::shared_ptr<const DeviceInfo> device,
                      int64_t connectTime) {
  std::lock_guard<std::mutex> g(core.table.Lock());
  channel.device = std::move(device);
  channel.connectTime = connectTime;
}

void CloseChannel(Core& core, SocketHandle s) {
  std::shared_ptr<Channel> ch;
  ChannelState state = CHANNEL_STATE_ACCEPTED;
  std::shared_ptr<const DeviceInfo> device;
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    auto& list = core.table.ChannelsLocked();
    auto it = std::find_if(list.begin(), list.end(), [s](auto& c) { return c->socket == s; });
    if (it == list.end()) return;
    ch = *it;
    ch->closed = true;
    list.erase(it);
    state = ch->state;
    device = ch->device;
  }
  if (state == CHANNEL_STATE_LOGGED_IN && device) {
    ShowNotification(core,
                     CutTo(control::Utf8ToAnsi("与手机 ", core.codePage) + device->name + "-" +
                               device->model + control::Utf8ToAnsi(" 断开连接！", core.codePage),
                           127));
  }
  ShutdownSocket(ch->socket);
  core.waker.Signal();
  ch.reset();  // the record (and its socket) goes once no other thread holds it
  PostDevicesChanged(core);
}

void CloseAllChannels(Core& core) {
  std::vector<std::shared_ptr<Channel>> all;
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    all.swap(core.table.ChannelsLocked());
  }
  for (auto& ch : all) {
    ch->closed = true;
    ShutdownSocket(ch->socket);
  }
  core.waker.Signal();
}

namespace {

// Connections that neither logged in nor were handed off in time are closed.
void CloseStalePreLogin(Core& core, int64_t nowMs) {
  std::vector<SocketHandle> stale;
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    for (auto& ch : core.table.ChannelsLocked()) {
      if (ch->state == CHANNEL_STATE_ACCEPTED &&
          nowMs - ch->admittedAtMs >= core.options.loginTimeoutMs) {
        stale.push_back(ch->socket);
      }
    }
  }
  for (SocketHandle s : stale) CloseChannel(core, s);
}

}  // namespace

void RunEventLoop(Core& core) {
  // StartNetworkThread has already marked the loop running.
  std::vector<std::shared_ptr<Channel>> watched;
  std::vector<SocketHandle> sockets;
  std::vector<size_t> ready;
  int64_t nextDeadline = -1;  // earliest pre-login deadline seen in the last pass
  for (;;) {
    int64_t nowMs = SteadyMs();
    // The table is walked for stale connections only when one may have become stale.
    if (nextDeadline >= 0 && nowMs >= nextDeadline) CloseStalePreLogin(core, nowMs);
    watched.clear();
    sockets.clear();
    nextDeadline = -1;
    {
      std::lock_guard<std::mutex> g(core.table.Lock());
      for (auto& ch : core.table.ChannelsLocked()) {
        if (ch->state == CHANNEL_STATE_DETACHED) continue;
        if (ch->state == CHANNEL_STATE_ACCEPTED) {
          int64_t d = ch->admittedAtMs + core.options.loginTimeoutMs;
          if (nextDeadline < 0 || d < nextDeadline) nextDeadline = d;
        }
        if (sockets.size() >= kMaxWatchedSockets) continue;
        if (std::find(sockets.begin(), sockets.end(), ch->socket) != sockets.end()) continue;
        sockets.push_back(ch->socket);
        watched.push_back(ch);  // keeps the socket number ours while we wait on it
      }
    }
    int timeout = -1;
    if (nextDeadline >= 0) timeout = static_cast<int>(std::max<int64_t>(0, nextDeadline - nowMs));
    int r = core.waker.Wait(sockets, timeout, &ready);
    if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (core.loopState != LOOP_RUNNING) return;
    if (r <= 0) continue;
    for (size_t idx : ready) {
      ChannelHandler handler = nullptr;
      std::shared_ptr<Channel> ch;
      {
        std::lock_guard<std::mutex> g(core.table.Lock());
        for (auto& c : core.table.ChannelsLocked()) {
          if (c->socket == sockets[idx]) {
            ch = c;
            handler = c->handler;
            break;
          }
        }
      }
      if (ch && handler) handler(core, *ch);
    }
    if (core.loopState != LOOP_RUNNING) return;
  }
}

}  // namespace zt::net
