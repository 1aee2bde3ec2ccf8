// Admission of new connections and the login of phones.
#pragma once

#include "net/core.h"

namespace zt::net {

// Handlers called by the event loop on the network thread.
void AcceptConnection(Core& core, Channel& listener);
void ReadFirstFrame(Core& core, Channel& channel);
void ReadControlFrame(Core& core, Channel& channel);

// Checks the login in fb (first-frame buffer, fb.channel set) and replies on its channel.
void HandleLogin(Core& core, FrameBuffer& fb);

// The login check alone: RET_CODE_SUCC or the refusal code.
RetCode CheckLogin(const ZtConfig& config, const LoginBody& body);

}  // namespace zt::net
