// The control dispatcher: one frame of a logged-in phone to its command handler.
#pragma once

#include "net/core.h"

namespace zt::control {

// Network thread. `fb` holds one frame read from a logged-in channel (fb.channel).
void DispatchControlFrame(net::Core& core, net::FrameBuffer& fb);

}  // namespace zt::control
