#include "transfer/receive.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <system_error>

#include "base/file_names.h"
#include "net/channel_io.h"
#include "transfer/progress.h"

namespace zt::transfer {

namespace fs = std::filesystem;

std::unique_ptr<net::FileTransfer> CreateReceiveTransfer(core::Core& core, const std::string& name,
                                                         int32_t size) {
  try {
    auto t = std::make_unique<net::FileTransfer>();
    t->location = core.theConfig.Snapshot().savepath();
    t->name = name;
    t->size = size;
    return t;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HandOffFileReception(core::Core& core, net::FrameBuffer& fb) {
  net::Channel* channel = fb.channel;
  if (!channel) return;
  RetCode ret = RET_CODE_SUCC;
  XFileBody body;
  std::unique_ptr<net::FileTransfer> transfer;
  std::shared_ptr<net::Channel> shared;
  if (fb.bodyLength == 0 || !fb.body ||
      !body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) {
    ret = RET_CODE_ERR_PACK;
  } else {
    transfer = CreateReceiveTransfer(core, body.name(), body.size());
    // The worker needs its own share; a channel already gone from the table is being closed.
    if (transfer) shared = net::FindChannelBySocket(core, channel->socket);
    if (!transfer || !shared) ret = RET_CODE_ERR_SERVER;
  }
  if (ret != RET_CODE_SUCC) {
    net::SendReply(*channel, ret, core.host.pcName, core::kVersionText);
    return;
  }
  // Set before the worker exists; only the worker touches it afterwards.
  channel->transfer = std::move(transfer);
  bool started = core::StartChannelWorker(
      core, shared,
      [&core](const std::shared_ptr<net::Channel>& ch) { ReceiveFileThread(core, ch); });
  if (started) {
    core::ShowNotificationUtf8(core, "正在接收文件...");
  } else {
    ret = RET_CODE_CREATE_CHANNEL;
  }
  net::SendReply(*channel, ret, core.host.pcName, core::kVersionText);
  core::FinishHandOff(core, *channel, started);
}

void ReceiveFileThread(core::Core& core, std::shared_ptr<net::Channel> channel) {
  if (!channel) return;
  bool ok =
      net::TakeOverChannel(*channel, core.options.workerWaitMs) && ReceiveFileData(core, *channel);
  core::ShowNotificationUtf8(core, ok ? "接收文件成功！" : "接收文件失败！");
  core::CloseChannel(core, channel->socket);
}

bool ReceiveFileData(core::Core& core, net::Channel& channel) {
  const net::FileTransfer* t = channel.transfer.get();
  if (!t) return false;
  ProgressReporter progress(core, ui::TransferDirection::kToPc, channel.peerText,
                            base::FinalComponent(t->name), t->size);
  progress.Start();

  auto fileName = base::ReceivedFileName(t->name, core.codePage);
  if (!fileName) {
    progress.Finish(false);
    return false;
  }
  fs::path target =
      base::AnsiPath(t->location, core.codePage) / base::AnsiPath(*fileName, core.codePage);
  fs::path part = target;
  part += ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) {
    progress.Finish(false);
    return false;
  }

  // This worker owns the socket from the hand-off on: it may read ahead. The bytes after the
  // first frame came along in the channel's input.
  channel.input.SetReadAhead(kReceiveReadAhead);
  net::FrameBuffer fb(kReceiveFrameBuffer);
  fb.channel = &channel;
  // Kept across frames: parsing into them again reuses their storage.
  XFileHead head;
  XFileBody data;
  int64_t received = 0;
  const int64_t expected = t->size;
  do {
    // A phone that stops sending for the worker bound fails the transfer.
    if (net::ReadFrameWaiting(channel.input, fb, channel.socket, core.options.workerWaitMs,
                              core.options.frameCompletionMs) <= 0) {
      break;
    }
    if (!head.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) break;
    if (head.flags() != XFILE_FLAGS_XDATA || head.length() <= 0) continue;
    if (!data.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) continue;
    // A length beyond the bytes actually carried would make up data: only what is there counts.
    size_t n = std::min(static_cast<size_t>(head.length()), data.data().size());
    if (n == 0) continue;
    out.write(data.data().data(), static_cast<std::streamsize>(n));
    if (out) received += static_cast<int64_t>(n);
    progress.Advance(received);
  } while (received < expected);

  out.close();
  bool ok = !out.fail() && received == expected;
  if (ok) {
    std::error_code ec;
    fs::rename(part, target, ec);
    ok = !ec;
  }
  progress.Finish(ok);
  return ok;
}

}  // namespace zt::transfer
