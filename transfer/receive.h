// Receiving files from a phone on a connection of their own.
#pragma once

#include <memory>

#include "core/core.h"

namespace zt::transfer {

// Frames of a received file must fit this reader buffer whole; a larger one ends the transfer.
inline constexpr uint32_t kReceiveFrameBuffer = 2048;
// What the receive worker's receive may take in at once.
inline constexpr uint32_t kReceiveReadAhead = 64 * 1024;

// Network thread: first frame of a connection with SVR_TYPE_XFILE and any command but
// SVR_CMD_ICON (fb.channel set). Answers the phone and, on success, hands the detached channel
// to a ReceiveFileThread worker.
void HandOffFileReception(core::Core& core, net::FrameBuffer& fb);

// A record for a file announced by a phone; the save folder is copied from the settings now.
// nullptr when it cannot be allocated.
std::unique_ptr<net::FileTransfer> CreateReceiveTransfer(core::Core& core, const std::string& name,
                                                         int32_t size);

// Worker thread body: takes the channel over (sends the hand-off's reply), receives, shows the
// outcome, closes.
void ReceiveFileThread(core::Core& core, std::shared_ptr<net::Channel> channel);

// Worker thread: reads the data frames into NAME.part in the save folder and renames it over
// NAME once exactly `size` bytes have arrived. true on that success; on failure the .part file
// keeps what arrived and an existing NAME is untouched.
bool ReceiveFileData(core::Core& core, net::Channel& channel);

}  // namespace zt::transfer
