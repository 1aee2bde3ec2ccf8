/*
 * Keeps a Network's shared channel table. Channels are appended, looked up, given a new role and
 * removed under the table lock, and the event loop's waker is signalled once the lock is released.
 * Removal marks the channel closed and returns its role and device as they were read under the
 * lock; the socket is shut down only afterwards, and the handle is closed by the destructor when
 * the last shared_ptr goes. The reply hand-off and the pending-action counters let the network
 * thread pass a channel to a worker and stop reading a phone whose desktop actions pile up.
 */
#include "net/channel.h"

#include <algorithm>

#include "base/clock.h"

namespace zt::net {

// Runs only when the last share is released, so the socket number cannot be reused while any
// thread still holds this channel.
Channel::~Channel() {
  CloseSocket(socket);
}

void Channel::MarkReplySent() {
  {
    // The flag is set under replyLock_ so that a waiter between its check and its sleep cannot
    // miss the notification, which is sent after the lock is released.
    std::lock_guard<std::mutex> g(replyLock_);
    replySent_ = true;
  }
  replyCv_.notify_all();
}

void Channel::WaitReplySent() {
  std::unique_lock<std::mutex> g(replyLock_);
  // The predicate form returns at once if the reply was already sent before the wait, and it
  // ignores spurious wakeups.
  replyCv_.wait(g, [this] { return replySent_; });
}

void AddChannel(Network& net, std::shared_ptr<Channel> channel) {
  // SetChannelDevice may later replace this stamp.
  channel->connectTime = base::NowSeconds();
  channel->admittedAtMs = base::SteadyMs();
  {
    std::lock_guard<std::mutex> g(net.table.Lock());
    net.table.ChannelsLocked().push_back(std::move(channel));
  }
  // The signal comes after the lock is released, as the table rule requires, so that the loop adds
  // the new socket to its watched set.
  net.waker.Signal();
}

std::shared_ptr<Channel> FindChannelBySocket(Network& net, SocketHandle s) {
  std::lock_guard<std::mutex> g(net.table.Lock());
  for (auto& ch : net.table.ChannelsLocked()) {
    if (ch->socket == s) return ch;
  }
  return nullptr;
}

std::shared_ptr<Channel> FindChannelByDeviceCode(Network& net, const std::string& code) {
  std::lock_guard<std::mutex> g(net.table.Lock());
  for (auto& ch : net.table.ChannelsLocked()) {
    // Channels without a device are skipped.
    if (ch->device && ch->device->code == code) return ch;
  }
  return nullptr;
}

void SetChannelRole(Network& net, Channel& channel, ChannelState state, ChannelHandler handler) {
  {
    // The handler is written under the lock because ServeArrivedFrames copies it under that lock.
    std::lock_guard<std::mutex> g(net.table.Lock());
    channel.state = state;
    channel.handler = std::move(handler);
  }
  net.waker.Signal();
}

void SetChannelDevice(Network& net, Channel& channel, std::shared_ptr<const DeviceInfo> device,
                      int64_t connectTime) {
  std::lock_guard<std::mutex> g(net.table.Lock());
  channel.device = std::move(device);
  channel.connectTime = connectTime;
}

RemovedChannel RemoveChannel(Network& net, SocketHandle s) {
  RemovedChannel removed;
  std::lock_guard<std::mutex> g(net.table.Lock());
  auto& list = net.table.ChannelsLocked();
  auto it = std::find_if(list.begin(), list.end(), [s](auto& c) { return c->socket == s; });
  // An unknown socket gives a RemovedChannel with a null channel, so removing the same socket
  // twice only reports nullptr the second time.
  if (it == list.end()) return removed;
  removed.channel = *it;
  // closed is set before the erase, so a ServeArrivedFrames turn that is still serving this
  // channel stops after its current frame.
  removed.channel->closed = true;
  removed.state = removed.channel->state;
  removed.device = removed.channel->device;
  list.erase(it);
  return removed;
}

void ShutdownChannel(Network& net, Channel& channel) {
  ShutdownSocket(channel.socket);
  net.waker.Signal();
}

void CloseAllChannels(Network& net) {
  std::vector<std::shared_ptr<Channel>> all;
  {
    std::lock_guard<std::mutex> g(net.table.Lock());
    // The swap empties the table in one step under the lock. The shutdowns happen outside it,
    // because the lock is never held across a socket call.
    all.swap(net.table.ChannelsLocked());
  }
  for (auto& ch : all) {
    ch->closed = true;
    ShutdownSocket(ch->socket);
  }
  net.waker.Signal();
}

// Uses hysteresis between 64 and 32. An unpaused channel with 70 pending pauses. It stays paused
// at 40 and resumes only at 32 or fewer.
bool InputPaused(Channel& channel) {
  int pending = channel.pendingActions.load();
  if (!channel.readPaused.load()) {
    if (pending < kPendingActionsHigh) return false;
    channel.readPaused.store(true);
    // Read again once the flag is up: either this sees the desktop thread's last count, or the
    // desktop thread sees the flag and wakes the loop (ActionsDone); both are sequentially
    // consistent, so the loop never sleeps on a channel that may be read again.
    pending = channel.pendingActions.load();
  }
  if (pending > kPendingActionsLow) return true;
  channel.readPaused.store(false);
  // The frame-completion bound restarts only when a frame is in progress (-1 means none), so the
  // pause is not charged to the phone.
  if (channel.frameStartedMs >= 0) channel.frameStartedMs = base::SteadyMs();
  return false;
}

void ActionsDone(Network& net, Channel& channel, int n) {
  // fetch_sub returns the count before the subtraction. Only a crossing down to kPendingActionsLow
  // wakes the loop: 35 less 5 is 30 and wakes it, but 30 less 5 does not.
  int before = channel.pendingActions.fetch_sub(n);
  if (before > kPendingActionsLow && before - n <= kPendingActionsLow &&
      channel.readPaused.load()) {
    net.waker.Signal();
  }
}

}  // namespace zt::net
