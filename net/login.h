// Admission of new connections and the login of phones.
#pragma once

#include "net/core.h"

namespace zt::net {

// Handlers called by the event loop on the network thread.
void AcceptConnection(Core& core, Channel& listener);
void ReadFirstFrame(Core& core, Channel& channel);
void ReadControlFrame(Core& core, Channel& channel);

// Before a new connection enters the table: closes the oldest pre-login connection of
// `address` when it has the most allowed, else the oldest of all when the table holds the most
// allowed.
void MakeRoomForPreLogin(Core& core, uint32_t address);

// Checks the login in fb (first-frame buffer, fb.channel set) and replies on its channel.
void HandleLogin(Core& core, FrameBuffer& fb);

// With password login on, file and icon connections are served only from an address that has a
// logged-in phone.
bool PeerMayTransfer(Core& core, const Channel& channel);

// The login check alone: RET_CODE_SUCC or the refusal code.
RetCode CheckLogin(const ZtConfig& config, const LoginBody& body);

}  // namespace zt::net
