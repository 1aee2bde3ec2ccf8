// The event loop: the body of the network thread.
#pragma once

#include <cstddef>
#include <functional>

#include "net/channel.h"

namespace zt::net {

// Serves at most this many sockets per pass.
inline constexpr size_t kMaxWatchedSockets = 64;

struct LoopOptions {
  // Connections still in the accepted state this long after admission are closed.
  int loginTimeoutMs = 60000;
  // How the server closes a channel (its own close tells the user and the devices page).
  std::function<void(SocketHandle)> closeChannel;
};

// Calls the handler of every readable channel until net.loopState leaves LOOP_RUNNING (the
// starter marks it running before the thread exists). Network thread.
void RunEventLoop(Network& net, const LoopOptions& options);

}  // namespace zt::net
