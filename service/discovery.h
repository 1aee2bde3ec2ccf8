// The UDP discovery responder.
#pragma once

#include "core/core.h"

namespace zt::service {

// Handler of the discovery channel; network thread.
void AnswerDiscovery(core::Core& core, net::Channel& channel);

}  // namespace zt::service
