#include "net/loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "net/channel_io.h"

namespace zt::net {
namespace {

// When the next deadline of a channel the loop serves is (-1: it has none). Under the table
// lock; network thread (the only writer of the fields read here while the loop serves it).
int64_t NextDeadline(const LoopOptions& options, const Channel& ch) {
  int64_t next = -1;
  auto consider = [&next](int64_t d) {
    if (next < 0 || d < next) next = d;
  };
  // Neither logged in nor handed off in time.
  if (ch.state == CHANNEL_STATE_ACCEPTED) consider(ch.admittedAtMs + options.loginTimeoutMs);
  // A frame whose first byte came long ago (unless the loop itself has stopped reading it).
  if (ch.frameStartedMs >= 0 && !ch.readPaused) {
    consider(ch.frameStartedMs + options.frameCompletionMs);
  }
  // Replies the peer has stopped taking.
  if (ch.output.Pending() > 0) consider(ch.output.lastProgressMs + options.outputStallMs);
  return next;
}

// Closes the channels whose deadline has passed: a connection that neither logged in nor was
// handed off in time, a frame not completed in time, replies not taken in time.
void CloseOverdue(Network& net, const LoopOptions& options, int64_t nowMs) {
  std::vector<SocketHandle> overdue;
  {
    std::lock_guard<std::mutex> g(net.table.Lock());
    for (auto& ch : net.table.ChannelsLocked()) {
      if (ch->state == CHANNEL_STATE_DETACHED) continue;
      int64_t d = NextDeadline(options, *ch);
      if (d >= 0 && nowMs >= d) overdue.push_back(ch->socket);
    }
  }
  for (SocketHandle s : overdue) options.closeChannel(s);
}

// The channel the loop serves on this socket, with its handler as read under the table lock;
// nullptr when it has left the table or been handed off since the wait began.
std::shared_ptr<Channel> ServedChannel(Network& net, SocketHandle s, ChannelHandler* handler) {
  std::lock_guard<std::mutex> g(net.table.Lock());
  for (auto& c : net.table.ChannelsLocked()) {
    if (c->socket != s) continue;
    if (c->state == CHANNEL_STATE_DETACHED) return nullptr;
    if (handler) *handler = c->handler;
    return c;
  }
  return nullptr;
}

}  // namespace

void RunEventLoop(Network& net, const LoopOptions& options) {
  std::vector<std::shared_ptr<Channel>> watched;
  std::vector<SocketHandle> sockets;
  std::vector<uint8_t> wantWrite;
  std::vector<size_t> ready, writable, buffered;
  int64_t nextDeadline = -1;  // earliest deadline seen in the last pass
  for (;;) {
    int64_t nowMs = base::SteadyMs();
    // The table is walked for overdue channels only when one may have become overdue.
    if (nextDeadline >= 0 && nowMs >= nextDeadline) CloseOverdue(net, options, nowMs);
    watched.clear();
    sockets.clear();
    wantWrite.clear();
    buffered.clear();
    nextDeadline = -1;
    {
      std::lock_guard<std::mutex> g(net.table.Lock());
      for (auto& ch : net.table.ChannelsLocked()) {
        if (ch->state == CHANNEL_STATE_DETACHED) continue;
        // Too many of its desktop actions still waiting: its input stays where it is for now.
        const bool paused = InputPaused(*ch);
        int64_t d = NextDeadline(options, *ch);
        if (d >= 0 && (nextDeadline < 0 || d < nextDeadline)) nextDeadline = d;
        if (sockets.size() >= kMaxWatchedSockets) continue;
        if (paused && ch->output.Pending() == 0) continue;
        if (std::find(sockets.begin(), sockets.end(), ch->socket) != sockets.end()) continue;
        sockets.push_back(ch->socket);
        // Room to send is watched only for channels with replies waiting.
        wantWrite.push_back(paused ? kWatchRoomOnly : ch->output.Pending() > 0);
        // Frames left over from the last turn are served without waiting for more bytes.
        if (!paused && ch->input.HasFrame()) buffered.push_back(sockets.size() - 1);
        watched.push_back(ch);  // keeps the socket number ours while we wait on it
      }
    }
    int timeout = -1;
    if (nextDeadline >= 0) timeout = static_cast<int>(std::max<int64_t>(0, nextDeadline - nowMs));
    if (!buffered.empty()) timeout = 0;
    int r = net.waker.Wait(sockets, timeout, &ready, &wantWrite, &writable);
    if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (net.loopState != LOOP_RUNNING) return;
    if (options.afterWake) options.afterWake();
    if (r < 0) continue;
    for (size_t idx : buffered) {
      if (std::find(ready.begin(), ready.end(), idx) == ready.end()) ready.push_back(idx);
    }
    // Replies first: a phone that reads again gets its queue moving before it asks for more.
    for (size_t idx : writable) {
      auto ch = ServedChannel(net, sockets[idx], nullptr);
      if (ch && !ch->closed && !FlushOutput(*ch)) options.closeChannel(ch->socket);
    }
    for (size_t idx : ready) {
      ChannelHandler handler;
      auto ch = ServedChannel(net, sockets[idx], &handler);
      // A paused channel is here only for its errors: the next pass sees its output fail.
      if (ch && handler && !ch->closed && !ch->readPaused) handler(*ch);
    }
    if (net.loopState != LOOP_RUNNING) return;
  }
}

}  // namespace zt::net
