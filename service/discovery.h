// The UDP discovery responder.
#pragma once

#include "core/core.h"

namespace zt::service {

// The largest datagram read; the rest of a longer one is cut off.
inline constexpr size_t kDatagramBufferSize = 1024;

// Handler of the discovery channel; network thread.
void AnswerDiscovery(core::Core& core, net::Channel& channel);

}  // namespace zt::service
