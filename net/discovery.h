// The UDP discovery responder.
#pragma once

#include "net/core.h"

namespace zt::net {

// Handler of the discovery channel; network thread.
void AnswerDiscovery(Core& core, Channel& channel);

}  // namespace zt::net
