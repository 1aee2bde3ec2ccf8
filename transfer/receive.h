// Receiving files from a phone on a connection of their own.
#pragma once

#include "net/core.h"

namespace zt::transfer {

// Network thread: first frame of a connection with SVR_TYPE_XFILE and any other command.
void HandOffFileReception(net::Core& core, net::FrameBuffer& fb);

}  // namespace zt::transfer
