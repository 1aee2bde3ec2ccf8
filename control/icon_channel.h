// The icon channel: a connection of its own on which a phone fetches program icons.
#pragma once

#include "net/core.h"

namespace zt::control {

// Network thread: first frame of a connection with SVR_TYPE_XFILE / SVR_CMD_ICON.
void HandOffIconChannel(net::Core& core, net::FrameBuffer& fb);

}  // namespace zt::control
