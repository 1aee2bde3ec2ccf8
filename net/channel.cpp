#include "net/channel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/textconv.h"
#include "net/channel_io.h"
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

// Why a channel the loop serves is past one of its deadlines (0: it is not) and when its next
// deadline is (-1: none). Under the table lock; network thread.
int64_t NextDeadline(const Core& core, const Channel& ch) {
  int64_t next = -1;
  auto consider = [&next](int64_t d) {
    if (next < 0 || d < next) next = d;
  };
  // Neither logged in nor handed off in time.
  if (ch.state == CHANNEL_STATE_ACCEPTED) consider(ch.admittedAtMs + core.options.loginTimeoutMs);
  // A frame whose first byte came long ago.
  if (ch.frameStartedMs >= 0) consider(ch.frameStartedMs + core.options.frameCompletionMs);
  // Replies the peer has stopped taking.
  if (ch.output.Pending() > 0) consider(ch.output.lastProgressMs + core.options.outputStallMs);
  return next;
}

// Closes the channels whose deadline has passed: a connection that neither logged in nor was
// handed off in time, a frame not completed in time, replies not taken in time.
void CloseOverdue(Core& core, int64_t nowMs) {
  std::vector<SocketHandle> overdue;
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    for (auto& ch : core.table.ChannelsLocked()) {
      if (ch->state == CHANNEL_STATE_DETACHED) continue;
      int64_t d = NextDeadline(core, *ch);
      if (d >= 0 && nowMs >= d) overdue.push_back(ch->socket);
    }
  }
  for (SocketHandle s : overdue) CloseChannel(core, s);
}

std::shared_ptr<Channel> WatchedChannel(Core& core, SocketHandle s) {
  std::lock_guard<std::mutex> g(core.table.Lock());
  for (auto& c : core.table.ChannelsLocked()) {
    if (c->socket == s) return c->state == CHANNEL_STATE_DETACHED ? nullptr : c;
  }
  return nullptr;
}

}  // namespace

void RunEventLoop(Core& core) {
  // StartNetworkThread has already marked the loop running.
  std::vector<std::shared_ptr<Channel>> watched;
  std::vector<SocketHandle> sockets;
  std::vector<uint8_t> wantWrite;
  std::vector<size_t> ready, writable;
  int64_t nextDeadline = -1;  // earliest deadline seen in the last pass
  for (;;) {
    int64_t nowMs = SteadyMs();
    // The table is walked for overdue channels only when one may have become overdue.
    if (nextDeadline >= 0 && nowMs >= nextDeadline) CloseOverdue(core, nowMs);
    watched.clear();
    sockets.clear();
    wantWrite.clear();
    nextDeadline = -1;
    {
      std::lock_guard<std::mutex> g(core.table.Lock());
      for (auto& ch : core.table.ChannelsLocked()) {
        if (ch->state == CHANNEL_STATE_DETACHED) continue;
        int64_t d = NextDeadline(core, *ch);
        if (d >= 0 && (nextDeadline < 0 || d < nextDeadline)) nextDeadline = d;
        if (sockets.size() >= kMaxWatchedSockets) continue;
        if (std::find(sockets.begin(), sockets.end(), ch->socket) != sockets.end()) continue;
        sockets.push_back(ch->socket);
        wantWrite.push_back(ch->output.Pending() > 0);
        watched.push_back(ch);  // keeps the socket number ours while we wait on it
      }
    }
    int timeout = -1;
    if (nextDeadline >= 0) timeout = static_cast<int>(std::max<int64_t>(0, nextDeadline - nowMs));
    int r = core.waker.Wait(sockets, timeout, &ready, &wantWrite, &writable);
    if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (core.loopState != LOOP_RUNNING) return;
    if (r <= 0) continue;
    // Replies first: a phone that reads again gets its queue moving before it asks for more.
    for (size_t idx : writable) {
      auto ch = WatchedChannel(core, sockets[idx]);
      if (ch && !ch->closed) FlushOutput(core, *ch);
    }
    for (size_t idx : ready) {
      ChannelHandler handler = nullptr;
      auto ch = WatchedChannel(core, sockets[idx]);
      if (ch) {
        std::lock_guard<std::mutex> g(core.table.Lock());
        handler = ch->handler;
      }
      if (ch && handler && !ch->closed) handler(core, *ch);
    }
    if (core.loopState != LOOP_RUNNING) return;
  }
}

}  // namespace zt::net
