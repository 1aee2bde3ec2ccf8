#include "net/loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"

namespace zt::net {
namespace {

// Connections that neither logged in nor were handed off in time are closed.
void CloseStalePreLogin(Network& net, const LoopOptions& options, int64_t nowMs) {
  std::vector<SocketHandle> stale;
  {
    std::lock_guard<std::mutex> g(net.table.Lock());
    for (auto& ch : net.table.ChannelsLocked()) {
      if (ch->state == CHANNEL_STATE_ACCEPTED &&
          nowMs - ch->admittedAtMs >= options.loginTimeoutMs) {
        stale.push_back(ch->socket);
      }
    }
  }
  for (SocketHandle s : stale) options.closeChannel(s);
}

}  // namespace

void RunEventLoop(Network& net, const LoopOptions& options) {
  std::vector<std::shared_ptr<Channel>> watched;
  std::vector<SocketHandle> sockets;
  std::vector<size_t> ready;
  int64_t nextDeadline = -1;  // earliest pre-login deadline seen in the last pass
  for (;;) {
    int64_t nowMs = base::SteadyMs();
    // The table is walked for stale connections only when one may have become stale.
    if (nextDeadline >= 0 && nowMs >= nextDeadline) CloseStalePreLogin(net, options, nowMs);
    watched.clear();
    sockets.clear();
    nextDeadline = -1;
    {
      std::lock_guard<std::mutex> g(net.table.Lock());
      for (auto& ch : net.table.ChannelsLocked()) {
        if (ch->state == CHANNEL_STATE_DETACHED) continue;
        if (ch->state == CHANNEL_STATE_ACCEPTED) {
          int64_t d = ch->admittedAtMs + options.loginTimeoutMs;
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
    int r = net.waker.Wait(sockets, timeout, &ready);
    if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (net.loopState != LOOP_RUNNING) return;
    if (r <= 0) continue;
    for (size_t idx : ready) {
      ChannelHandler handler;
      std::shared_ptr<Channel> ch;
      {
        std::lock_guard<std::mutex> g(net.table.Lock());
        for (auto& c : net.table.ChannelsLocked()) {
          if (c->socket == sockets[idx]) {
            ch = c;
            handler = c->handler;
            break;
          }
        }
      }
      if (ch && handler) handler(*ch);
    }
    if (net.loopState != LOOP_RUNNING) return;
  }
}

}  // namespace zt::net
