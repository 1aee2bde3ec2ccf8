// How the network thread reads and writes a connection without ever waiting on it, and how a
// worker takes a connection over. Nothing here closes a channel: a failure is reported, and the
// server closes the channel its own way (the loop through LoopOptions::closeChannel).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Zentap.pb.h"
#include "net/channel.h"

namespace zt::net {

// What one receive of the loop takes in for a connection.
inline constexpr uint32_t kLoopReadAhead = 8192;
// How long one connection is served per turn of the loop, checked after every kFramesPerTurn
// frames: a phone that sends many requests at once (one receive may bring hundreds) makes the
// others wait for a handful of them only, or for this long when they are cheap (mouse moves:
// all of one receive, at the cost of one wait for the loop instead of one every handful).
inline constexpr std::chrono::microseconds kTurnTime{500};
inline constexpr int kFramesPerTurn = 32;

// Network thread, from the handler of a readable connection (or of one whose input HasFrame):
// one receive of what has arrived (none while a whole frame is left from the last turn), then the
// complete frames in the channel's input go to `serve`, in order, in fb (fb.channel names the
// channel), kFramesPerTurn at a time until kTurnTime has passed; the loop comes back for the rest
// at once. Stops as soon as the channel is closed or changes its role (a login, a hand-off): after
// a login the frames left go to the channel's new handler at once; after a hand-off they stay in
// the channel's input for the worker. Keeps channel.frameStartedMs. false when the channel must be
// closed: the peer closed it, a receive failed, a frame was malformed or too large (after the
// frames before it were served), or a reply failed (see QueueFrame).
bool ServeArrivedFrames(Network& net, Channel& channel, FrameBuffer& fb,
                        const std::function<void(FrameBuffer&)>& serve);

// Network thread: builds the frame described by fb, queues it for the channel and sends what the
// socket takes now; the loop sends the rest when the socket can take it. A queue past
// channel.output.limit, or a failed send, marks the output failed (the channel is then closed by
// whoever serves it). 0, or -1 when nothing was queued (the frame could not be built, the channel
// is closed or its output failed).
int QueueFrame(Channel& channel, FrameBuffer& fb);
// Network thread: sends what the socket takes of the channel's queue. false when a send failed
// (the output is then marked failed).
bool FlushOutput(Channel& channel);

// The one reply frame of the server: head RspHead{retcode, host, version}, and `body` when given;
// queued with QueueFrame. 0 or -1 as QueueFrame.
int SendReply(Channel& channel, RetCode retcode, const std::string& host,
              const std::string& version, const std::string* body = nullptr);

// Worker thread, before anything else on a channel handed to it: the socket blocks again, each of
// its receives and sends bounded by waitMs, and the replies the network thread queued go out.
// The bytes the network thread read past the first frame stay in channel.input for the worker's
// reader. false when the replies could not be sent.
bool TakeOverChannel(Channel& channel, int waitMs);

}  // namespace zt::net
