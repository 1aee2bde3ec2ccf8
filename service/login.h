// Admission of new connections and the login of phones.
#pragma once

#include "core/core.h"

namespace zt::service {

// Bounds on connections that have neither logged in nor been handed off, so that idle or hostile
// peers cannot fill the 64 watched sockets: past a bound the oldest such connection (of the same
// address first) is closed. A connection is closed after this many refused logins.
inline constexpr size_t kMaxPreLogin = 16;
inline constexpr size_t kMaxPreLoginPerAddress = 4;
inline constexpr int kMaxRefusedLogins = 6;

// Handlers called by the event loop on the network thread.
void AcceptConnection(core::Core& core, net::Channel& listener);
void ReadFirstFrame(core::Core& core, net::Channel& channel);
// The control reader hands a logged-in phone's frames to the desktop thread (core.desktopActions).
void ReadControlFrame(core::Core& core, net::Channel& channel);

// Before a new connection enters the table: closes the oldest pre-login connection of
// `address` when it has the most allowed, else the oldest of all when the table holds the most
// allowed.
void MakeRoomForPreLogin(core::Core& core, uint32_t address);

// Checks the login in fb (first-frame buffer, fb.channel set) and replies on its channel.
void HandleLogin(core::Core& core, net::FrameBuffer& fb);

// With password login on, file and icon connections are served only from an address that has a
// logged-in phone.
bool PeerMayTransfer(core::Core& core, const net::Channel& channel);

// The login check alone: RET_CODE_SUCC or the refusal code.
RetCode CheckLogin(const ZtConfig& config, const LoginBody& body);

}  // namespace zt::service
