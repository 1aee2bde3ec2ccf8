// Sending a file from the PC to a logged-in phone over a connection to the phone's own port.
//
// The UI picks the file (its open-file dialog) and calls SendFileToPhone on the UI thread; the
// connection attempt runs there (bounded), the request and the data on a worker thread.
#pragma once

#include <memory>
#include <string>

#include "core/core.h"
#include "transfer/phone_link.h"

namespace zt::transfer {

// File content per data frame.
inline constexpr size_t kSendChunk = 512;
// Pieces read from the file and sent to the phone at once.
inline constexpr size_t kSendBatchPieces = 64;

// UI thread, after the user chose `ansiPath` (ANSI code page) for the phone at `peerText` whose
// login record is `device`. Files of 2 GiB and more cannot be announced and are refused with a
// balloon.
void SendFileToPhone(core::Core& core, const std::string& peerText,
                     std::shared_ptr<const net::DeviceInfo> device, const std::string& ansiPath,
                     const PhoneTimeouts& timeouts = {});

// A record for the file at `ansiPath`: its name in UTF-8 and its length (0 when it cannot be
// opened). nullptr when the file is too large for the signed 32-bit size.
std::unique_ptr<net::FileTransfer> CreateSendTransfer(core::Core& core,
                                                      const std::string& ansiPath);

// UI thread: connects (at most timeouts.connectMs), registers the sending channel and starts
// the worker. A connection failure is shown in a balloon; an empty file is not sent.
void StartFileSend(core::Core& core, const std::string& peerText,
                   std::shared_ptr<const net::DeviceInfo> device,
                   std::unique_ptr<net::FileTransfer> transfer, const PhoneTimeouts& timeouts = {});

// Worker thread body: request, data, outcome balloon, CloseChannel.
void SendFileThread(core::Core& core, std::shared_ptr<net::Channel> channel, int replyTimeoutMs);

// Worker thread: announces the file. 0 when the phone accepted, its retcode when it refused,
// -1 when no valid reply came within replyTimeoutMs.
int SendFileRequest(core::Core& core, net::Channel& channel, int replyTimeoutMs);

// Worker thread: the data frames. true when exactly `size` bytes were sent. `onProgress` may be
// null.
class ProgressReporter;
bool SendFileData(core::Core& core, net::Channel& channel, ProgressReporter* onProgress);

}  // namespace zt::transfer
