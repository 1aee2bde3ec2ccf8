#include "net/channel_io.h"

namespace zt::net {

void ServeArrivedFrames(Core& core, Channel& channel, FrameBuffer& fb, ChannelHandler self,
                        FrameServer serve) {
  int r = channel.input.Fill(channel.socket, fb.capacity);
  fb.channel = &channel;
  bool served = false;
  int next = 0;
  while ((next = channel.input.Next(fb)) > 0) {
    serve(core, fb);
    served = true;
    if (channel.closed) return;
    if (channel.handler != self) {
      // A login: the rest is the control reader's. A hand-off: the worker's.
      if (channel.handler && channel.state != CHANNEL_STATE_DETACHED &&
          channel.input.Buffered() > 0) {
        channel.handler(core, channel);
      }
      return;
    }
  }
  if (next < 0 || r == 0 || (r < 0 && r != kNothingYet)) {
    CloseChannel(core, channel.socket);
    return;
  }
  if (channel.input.Buffered() == 0) {
    channel.frameStartedMs = -1;
  } else if (served || channel.frameStartedMs < 0) {
    channel.frameStartedMs = SteadyMs();
  }
}

void FlushOutput(Core& core, Channel& channel) {
  FrameOutput& out = channel.output;
  while (out.Pending() > 0) {
    int r = Send(channel.socket, out.bytes.data() + out.sent, out.Pending());
    if (r == kNothingYet) return;
    if (r <= 0) {
      CloseChannel(core, channel.socket);
      return;
    }
    out.sent += static_cast<size_t>(r);
    out.lastProgressMs = SteadyMs();
  }
  out.bytes.clear();
  out.sent = 0;
}

int QueueFrame(Core& core, Channel& channel, FrameBuffer& fb) {
  if (channel.closed) return -1;
  if (BuildFrame(fb) != 0) return -1;
  FrameOutput& out = channel.output;
  if (out.Pending() == 0) out.lastProgressMs = SteadyMs();
  out.bytes.insert(out.bytes.end(), fb.data.get(), fb.data.get() + fb.total);
  FlushOutput(core, channel);
  if (!channel.closed && out.Pending() > kOutputLimit) {
    // It has stopped reading: a phone that has gone, or one that floods.
    CloseChannel(core, channel.socket);
  }
  // The loop watches the socket for room from its next pass on (this is the network thread).
  return channel.closed ? -1 : 0;
}

void SendReply(Core& core, Channel& channel, RetCode retcode, const std::string& host,
               const std::string& version, const std::string* body) {
  RspHead reply;
  reply.set_retcode(retcode);
  reply.set_host(host);
  reply.set_version(version);
  std::string head;
  if (!reply.SerializeToString(&head)) return;
  FrameBuffer out(body ? 0 : 128);
  out.SetHead(head);
  if (body) out.SetBody(*body);
  QueueFrame(core, channel, out);
}

bool StartChannelWorker(Core& core, const std::shared_ptr<Channel>& channel,
                        std::function<void(const std::shared_ptr<Channel>&)> body) {
  SetChannelRole(core, *channel, CHANNEL_STATE_DETACHED, nullptr);
  return core.StartWorker([&core, channel, body = std::move(body)] {
    // The hand-off's reply is queued before this thread touches the socket or the channel.
    channel->WaitReplySent();
    body(channel);
  });
}

void FinishHandOff(Core& core, Channel& channel, bool started) {
  channel.MarkReplySent();
  if (!started) CloseChannel(core, channel.socket);
}

bool TakeOverChannel(Core& core, Channel& channel) {
  SetNonBlocking(channel.socket, false);
  SetIoTimeouts(channel.socket, core.options.workerWaitMs);
  FrameOutput& out = channel.output;
  bool ok =
      out.Pending() == 0 || SendAll(channel.socket, out.bytes.data() + out.sent, out.Pending()) > 0;
  out.bytes.clear();
  out.sent = 0;
  return ok;
}

}  // namespace zt::net
