/*
 * Sends a PC file to a phone. CreateSendTransfer measures the file, and StartFileSend connects on
 * the caller's thread and registers the channel. SendFileThread then runs on a worker: it
 * announces the file with SendFileRequest and streams it with SendFileData while a
 * ProgressReporter updates the UI. Once the channel is registered, StartFileSend and
 * SendFileThread end every path with CloseChannel. Data goes out as 512-byte frames with a rising
 * xseq, built in batches of 64 and sent with one SendAll per batch. A file that runs out before
 * its announced size is followed by an XFINI frame.
 */
#include "transfer/send.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <vector>

#include "base/file_names.h"
#include "transfer/progress.h"

namespace zt::transfer {

namespace {

// Sends one whole frame; false when it could not be built or sent.
bool SendWholeFrame(net::Channel& channel, net::FrameBuffer& fb) {
  if (net::BuildFrame(fb) != 0) return false;
  // A partial send counts as a failure, the same as no send.
  return net::SendAll(channel.socket, fb.data.get(), fb.total) == static_cast<int>(fb.total);
}

}  // namespace

std::unique_ptr<net::FileTransfer> CreateSendTransfer(core::Core& core,
                                                      const std::string& ansiPath) {
  auto t = std::make_unique<net::FileTransfer>();
  t->location = ansiPath;
  t->name = base::SendFileName(ansiPath, core.codePage);
  // A file that cannot be opened keeps size 0, and StartFileSend then closes the channel without
  // announcing anything.
  std::ifstream in(base::AnsiPath(ansiPath, core.codePage), std::ios::binary);
  if (in) {
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    // 2 GiB or more cannot fit the signed 32-bit size. nullptr makes SendFileToPhone show the
    // too-large balloon.
    if (length > std::numeric_limits<int32_t>::max()) return nullptr;
    // A failed tellg returns -1, which becomes size 0 here.
    t->size = length > 0 ? static_cast<int32_t>(length) : 0;
  }
  return t;
}

void SendFileToPhone(core::Core& core, const std::string& peerText,
                     std::shared_ptr<const net::DeviceInfo> device, const std::string& ansiPath,
                     const PhoneTimeouts& timeouts) {
  auto transfer = CreateSendTransfer(core, ansiPath);
  if (!transfer) {
    core::ShowNotificationUtf8(core, "文件太大，无法发送！");
    return;
  }
  StartFileSend(core, peerText, std::move(device), std::move(transfer), timeouts);
}

void StartFileSend(core::Core& core, const std::string& peerText,
                   std::shared_ptr<const net::DeviceInfo> device,
                   std::unique_ptr<net::FileTransfer> transfer, const PhoneTimeouts& timeouts) {
  if (!transfer) return;
  // Shared because both the table and the worker's lambda hold the channel.
  auto channel = std::make_shared<net::Channel>();
  channel->peerText = peerText;
  channel->state = net::CHANNEL_STATE_DETACHED;
  channel->device = std::move(device);
  channel->transfer = std::move(transfer);
  switch (ConnectToPhone(core, *channel, timeouts.connectMs)) {
    case LinkResult::kNoSocket:
      // A missing socket only sets status code -2 inside ConnectToPhone, so no balloon is shown
      // here.
      return;
    case LinkResult::kConnectFailed:
      core::ShowNotificationUtf8(core, "发送文件失败，关闭重启服务试试！");
      return;  // the record closes its socket
    case LinkResult::kConnected:
      break;
  }
  // The channel is registered only once connected. From here on it is closed through CloseChannel
  // with its socket.
  net::AddChannel(core, channel);
  // Empty or unreadable files (size 0) are dropped before the phone hears of them.
  if (channel->transfer->size <= 0) {
    core::CloseChannel(core, channel->socket);
    return;
  }
  // The lambda keeps the channel alive by holding its shared_ptr copy; only the reply time-out is
  // copied out of timeouts.
  int replyMs = timeouts.replyMs;
  if (!core.StartWorker([&core, channel, replyMs] { SendFileThread(core, channel, replyMs); })) {
    core::ShowNotificationUtf8(core, "发送文件失败！");
    core::CloseChannel(core, channel->socket);
  }
}

void SendFileThread(core::Core& core, std::shared_ptr<net::Channel> channel, int replyTimeoutMs) {
  if (!channel) return;
  // A refusal (the phone's retcode) and a missing reply (-1) both end here, without a balloon.
  if (SendFileRequest(core, *channel, replyTimeoutMs) != 0) {
    core::CloseChannel(core, channel->socket);
    return;
  }
  core::ShowNotificationUtf8(core, "正在发送文件...");
  const net::FileTransfer& t = *channel->transfer;
  // A channel without a login record labels the transfer with an empty phone code.
  ProgressReporter progress(core, ui::TransferDirection::kToPhone,
                            channel->device ? channel->device->code : std::string(), t.name,
                            t.size);
  progress.Start();
  bool ok = SendFileData(core, *channel, &progress);
  progress.Finish(ok);
  core::ShowNotificationUtf8(core, ok ? "发送文件成功！" : "发送文件失败！");
  core::CloseChannel(core, channel->socket);
}

int SendFileRequest(core::Core& core, net::Channel& channel, int replyTimeoutMs) {
  const net::FileTransfer& t = *channel.transfer;
  ReqHead req;
  req.set_service(SVR_TYPE_XFILE);
  req.set_command(SVR_CMD_DEFAULT);
  XFileBody body;
  body.set_name(t.name);
  body.set_size(t.size);
  std::string head = req.SerializeAsString();
  std::string bodyBytes = body.SerializeAsString();
  net::FrameBuffer fb(1024);
  fb.SetHead(head);
  fb.SetBody(bodyBytes);
  // A failed send shows up as a missing reply.
  SendWholeFrame(channel, fb);

  // The reply is read into the same buffer that built the request.
  if (ReadReplyFrame(core, fb, channel, replyTimeoutMs) <= 0) return -1;
  RspHead rsp;
  if (!rsp.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) return -1;
  return rsp.retcode();
}

bool SendFileData(core::Core& core, net::Channel& channel, ProgressReporter* onProgress) {
  const net::FileTransfer& t = *channel.transfer;
  std::ifstream in(base::AnsiPath(t.location, core.codePage), std::ios::binary);
  if (!in) return false;

  // The file is read a block at a time and its frames go out a block at a time: the phone gets
  // the same 512-byte pieces, the system far fewer reads and sends.
  std::vector<char> block(kSendChunk * kSendBatchPieces);
  std::string batch;
  batch.reserve(block.size() + kSendBatchPieces * 32);
  net::FrameBuffer fb(1024);
  int64_t total = 0;
  int32_t seq = 0;
  bool endedEarly = false;
  std::string head, body;
  XFileHead h;
  XFileBody b;
  while (total < t.size) {
    // Never more than announced, also when the file has grown since it was measured.
    auto want = static_cast<std::streamsize>(
        std::min<int64_t>(static_cast<int64_t>(block.size()), t.size - total));
    // Example: a file of 70000 bytes is read as 32768, 32768, then 4464. The last block makes 9
    // frames, and the final frame carries 4464 - 8*512 = 368 bytes.
    in.read(block.data(), want);
    const std::streamsize got = in.gcount();
    batch.clear();
    for (std::streamsize at = 0; at < got; at += static_cast<std::streamsize>(kSendChunk)) {
      auto n = static_cast<int32_t>(std::min<std::streamsize>(kSendChunk, got - at));
      h.set_flags(XFILE_FLAGS_XDATA);
      h.set_length(n);
      // xseq starts at 0 and counts frames across the whole file, not per batch.
      b.set_xseq(seq++);
      b.set_data(block.data() + at, static_cast<size_t>(n));
      h.SerializeToString(&head);
      b.SerializeToString(&body);
      fb.SetHead(head);
      fb.SetBody(body);
      // A frame that cannot be built aborts before any part of this batch has been sent.
      if (net::BuildFrame(fb) != 0) return false;
      batch.append(reinterpret_cast<const char*>(fb.data.get()), fb.total);
    }
    // When a read returns nothing, the batch is empty and nothing is sent.
    if (!batch.empty() &&
        net::SendAll(channel.socket, batch.data(), batch.size()) != static_cast<int>(batch.size()))
      return false;
    total += got;
    // Progress goes out at most once per batch, and ProgressReporter narrows it further to tenths
    // of the size.
    if (onProgress && got > 0) onProgress->Advance(total);
    // A short read means end of file or a read error, so the file holds less than was announced.
    if (got < want) {
      endedEarly = true;
      break;
    }
  }
  if (endedEarly) {
    // Tells the phone the file will not be complete instead of leaving it to wait for `size`.
    h.Clear();
    h.set_flags(XFILE_FLAGS_XFINI);
    // Length -1 marks the abort. The frame has no body, and the result of its send is not checked.
    h.set_length(-1);
    h.SerializeToString(&head);
    fb.SetHead(head);
    fb.ClearBody();
    SendWholeFrame(channel, fb);
  }
  // true only when exactly the announced size was read and sent.
  return total == t.size;
}

}  // namespace zt::transfer
