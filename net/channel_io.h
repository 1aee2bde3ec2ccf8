// How the network thread reads and writes a connection without ever waiting on it, and how a
// worker takes a connection over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/core.h"

namespace zt::net {

// Serves one frame read from a connection (fb.channel names it).
using FrameServer = void (*)(Core& core, FrameBuffer& fb);

// Network thread, from `self`, the handler of a readable connection: one receive of what has
// arrived, then every complete frame in the channel's input goes to `serve`, in order, in fb.
// Stops as soon as the channel is closed or gets another handler (a login, a hand-off); frames
// left then go to the new handler at once, or stay with the channel for the worker. The peer's
// close, a receive error, and a malformed or too large frame close the channel (after the
// frames before them were served).
void ServeArrivedFrames(Core& core, Channel& channel, FrameBuffer& fb, ChannelHandler self,
                        FrameServer serve);

// Network thread: builds the frame described by fb, queues it for the channel and sends what the
// socket takes now; the loop sends the rest when the socket can take it. A queue past
// kOutputLimit, or a failed send, closes the channel as a gone phone. 0, or -1 when nothing was
// queued (the frame could not be built, or the channel is closed).
int QueueFrame(Core& core, Channel& channel, FrameBuffer& fb);
// Network thread: sends what the socket takes of the channel's queue; a failed send closes it.
void FlushOutput(Core& core, Channel& channel);

// A reply frame whose head is RspHead{retcode, host, version} and which has `body` (when given),
// queued with QueueFrame.
void SendReply(Core& core, Channel& channel, RetCode retcode, const std::string& host,
               const std::string& version, const std::string* body = nullptr);

// Network thread: detaches the channel (the loop no longer serves it) and starts a worker that
// runs `body` with its own share of the channel once FinishHandOff has been called. false when
// the worker could not be started.
bool StartChannelWorker(Core& core, const std::shared_ptr<Channel>& channel,
                        std::function<void(const std::shared_ptr<Channel>&)> body);
// Network thread, after the hand-off's reply was queued: lets the worker go. Without a worker
// nobody would ever serve or close the channel: it is closed (its reply sent as far as the
// socket takes it now).
void FinishHandOff(Core& core, Channel& channel, bool started);

// Worker thread, before anything else on a channel handed to it: the socket blocks again, each
// of its receives and sends bounded by options.workerWaitMs, and the replies the network thread
// queued go out. false when they could not be sent.
bool TakeOverChannel(Core& core, Channel& channel);

}  // namespace zt::net
