// The event loop: the body of the network thread.
#pragma once

#include <cstddef>
#include <functional>

#include "net/channel.h"

namespace zt::net {

// Serves at most this many sockets per pass.
inline constexpr size_t kMaxWatchedSockets = 64;

// Replies a phone has stopped taking: with none of its queued bytes taken for this long, the
// phone counts as gone.
inline constexpr int kOutputStallMs = 10000;

// The loop's deadlines. It never waits on one peer: its wait ends at the nearest of them.
struct LoopOptions {
  // Connections still in the accepted state this long after admission are closed.
  int loginTimeoutMs = 60000;
  // A frame whose first byte arrived this long ago and that is still incomplete closes its
  // connection.
  int frameCompletionMs = kFrameCompletionMs;
  // Queued replies of which no byte was taken for this long close their connection.
  int outputStallMs = kOutputStallMs;
  // How the server closes a channel (its own close tells the user and the devices page).
  std::function<void(SocketHandle)> closeChannel;
  // Called after every wait: the server takes over here what its other threads left for the
  // network thread (replies of the desktop thread). May be empty.
  std::function<void()> afterWake;
};

// Calls the handler of every readable channel and sends the queued replies of every channel whose
// socket can take them, until net.loopState leaves LOOP_RUNNING (the starter marks it running
// before the thread exists); closes the channels past a deadline of `options`. Network thread.
void RunEventLoop(Network& net, const LoopOptions& options);

}  // namespace zt::net
