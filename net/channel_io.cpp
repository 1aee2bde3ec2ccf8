#include "net/channel_io.h"

#include <chrono>
#include <utility>

#include "base/clock.h"

namespace zt::net {

bool ServeArrivedFrames(Network& net, Channel& channel, FrameBuffer& fb,
                        const std::function<void(FrameBuffer&)>& serve) {
  // Only the network thread changes the role of a channel the loop serves: no lock needed here.
  const ChannelState role = channel.state;
  // Frames left over from the last turn are served first: a receive now would only cost a call
  // (what has arrived stays in the socket until they are done).
  int r = channel.input.HasFrame() ? kNothingYet : channel.input.Fill(channel.socket, fb.capacity);
  fb.channel = &channel;
  const auto turnEnds = std::chrono::steady_clock::now() + kTurnTime;
  channel.endTurn = false;
  int served = 0;
  int next = 0;
  bool more = false;
  while (!more && (next = channel.input.Next(fb)) > 0) {
    serve(fb);
    ++served;
    more = (served % kFramesPerTurn == 0 && std::chrono::steady_clock::now() >= turnEnds) ||
           std::exchange(channel.endTurn, false);
    if (channel.closed) return true;
    // Handed off: the channel, the rest of its input included, is the worker's now.
    if (channel.state == CHANNEL_STATE_DETACHED) return true;
    if (channel.output.failed) return false;
    if (channel.state != role) {
      // Logged in: what is left is the control reader's, whose own deadline counts afresh.
      channel.frameStartedMs = -1;
      if (channel.input.Buffered() == 0) return true;
      ChannelHandler handler;
      {
        std::lock_guard<std::mutex> g(net.table.Lock());
        handler = channel.handler;
      }
      if (handler) handler(channel);
      return true;
    }
  }
  // A close or failure is acted on once the frames before it have all been served: the receive
  // that saw it gives the same answer again at the next turn.
  if (!more && (next < 0 || r == 0 || (r < 0 && r != kNothingYet))) return false;
  if (channel.input.Buffered() == 0) {
    channel.frameStartedMs = -1;
  } else if (served > 0 || channel.frameStartedMs < 0) {
    // The bound for finishing a frame counts from the first byte of the frame still incomplete.
    channel.frameStartedMs = base::SteadyMs();
  }
  return true;
}

bool FlushOutput(Channel& channel) {
  FrameOutput& out = channel.output;
  if (out.failed) return false;
  while (out.Pending() > 0) {
    int r = Send(channel.socket, out.bytes.data() + out.sent, out.Pending());
    if (r == kNothingYet) break;
    if (r <= 0) {
      out.failed = true;
      return false;
    }
    out.sent += static_cast<size_t>(r);
    out.lastProgressMs = base::SteadyMs();
  }
  if (out.Pending() > 0) {
    // A queue that never empties (a phone that reads slowly and keeps asking) must not keep
    // what it has sent: dropped once it is at least half of what is held.
    if (out.sent >= out.bytes.size() / 2) {
      out.bytes.erase(out.bytes.begin(), out.bytes.begin() + static_cast<std::ptrdiff_t>(out.sent));
      out.sent = 0;
    }
    return true;
  }
  out.bytes.clear();
  out.sent = 0;
  return true;
}

int QueueFrame(Channel& channel, FrameBuffer& fb) {
  FrameOutput& out = channel.output;
  if (channel.closed || out.failed) return -1;
  if (BuildFrame(fb) != 0) return -1;
  const bool wasEmpty = out.Pending() == 0;
  if (wasEmpty) out.lastProgressMs = base::SteadyMs();
  out.bytes.insert(out.bytes.end(), fb.data.get(), fb.data.get() + fb.total);
  // Behind a queue the socket had no room for: the loop sends when it has (no call in vain).
  if (wasEmpty && !FlushOutput(channel)) return -1;
  if (out.Pending() > out.limit) {
    // It has stopped reading: a phone that has gone, or one that floods.
    out.failed = true;
    return -1;
  }
  // The loop watches the socket for room from its next pass on (this is the network thread).
  return 0;
}

int SendReply(Channel& channel, RetCode retcode, const std::string& host,
              const std::string& version, const std::string* body) {
  RspHead reply;
  reply.set_retcode(retcode);
  reply.set_host(host);
  reply.set_version(version);
  std::string head;
  if (!reply.SerializeToString(&head)) return -1;
  FrameBuffer out(body ? 0 : 128);
  out.SetHead(head);
  if (body) out.SetBody(*body);
  return QueueFrame(channel, out);
}

bool TakeOverChannel(Channel& channel, int waitMs) {
  SetNonBlocking(channel.socket, false);
  SetIoTimeouts(channel.socket, waitMs);
  FrameOutput& out = channel.output;
  bool ok =
      !out.failed && (out.Pending() == 0 ||
                      SendAll(channel.socket, out.bytes.data() + out.sent, out.Pending()) > 0);
  out.bytes.clear();
  out.sent = 0;
  return ok;
}

}  // namespace zt::net
