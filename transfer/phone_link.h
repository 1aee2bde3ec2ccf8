// Outgoing connections from the PC to a phone's own port (its xport), shared by sending files
// and the FTP request.
#pragma once

#include <memory>
#include <string>

#include "core/core.h"

namespace zt::transfer {

// How long the PC waits for a phone. A phone that is gone or silent must not hold the caller
// (the UI thread while connecting) for longer than this.
struct PhoneTimeouts {
  int connectMs = 3000;
  int replyMs = 10000;
};

// A phone as the devices page sees it: its address and its login record. Copied under the
// table lock from the logged-in channel with this code; `device` null when there is none.
struct PhoneTarget {
  std::string peerText;
  std::shared_ptr<const net::DeviceInfo> device;
};
PhoneTarget FindPhone(core::Core& core, const std::string& code);

// Outcome of ConnectToPhone.
enum class LinkResult { kConnected, kNoSocket, kConnectFailed };

// Creates the channel's socket and connects it to `peerText` and the low 16 bits of the
// device's port, within timeoutMs. Sets the channel's address. On kNoSocket the service status
// code is -2 (the devices page shows it at its next refresh).
LinkResult ConnectToPhone(core::Core& core, net::Channel& channel, int timeoutMs);

// Waits at most timeoutMs for a frame to start, then reads it whole. As ReadFrame; -1 on time-out.
int ReadReplyFrame(core::Core& core, net::FrameBuffer& fb, net::Channel& channel, int timeoutMs);

}  // namespace zt::transfer
