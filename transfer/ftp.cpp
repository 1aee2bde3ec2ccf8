#include "transfer/ftp.h"

#include <cstdio>

#include "base/textconv.h"

namespace zt::transfer {

FtpOutcome OpenPhoneFtp(core::Core& core, const std::string& code, const PhoneTimeouts& timeouts,
                        std::string* address) {
  net::FrameBuffer fb(1024);
  // An empty code is refused before the table is searched.
  if (code.empty()) return FtpOutcome::kNoPhone;
  PhoneTarget phone = FindPhone(core, code);
  if (!phone.device) return FtpOutcome::kNoPhone;

  net::Channel exchange;
  exchange.peerText = phone.peerText;
  exchange.device = phone.device;
  // The channel lives only inside this call and is never added to the channel table.
  exchange.state = net::CHANNEL_STATE_DETACHED;
  switch (ConnectToPhone(core, exchange, timeouts.connectMs)) {
    case LinkResult::kNoSocket:
      return FtpOutcome::kSocketFailed;
    case LinkResult::kConnectFailed:
      core::ShowNotificationUtf8(core, "链接手机失败，关闭重启服务试试！");
      return FtpOutcome::kConnectFailed;
    case LinkResult::kConnected:
      break;
  }

  ReqHead req;
  req.set_service(SVR_TYPE_FTP);
  req.set_command(SVR_CMD_DEFAULT);
  std::string head = req.SerializeAsString();
  fb.SetHead(head);
  fb.ClearBody();
  net::SendFrame(&exchange, fb);

  // Zero or less covers both the time-out (-1) and a failed read, so a silent phone and a broken
  // frame give the same outcome.
  if (ReadReplyFrame(core, fb, exchange, timeouts.replyMs) <= 0) return FtpOutcome::kNoAnswer;
  RspHead rsp;
  if (!rsp.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) return FtpOutcome::kNoAnswer;
  switch (rsp.retcode()) {
    case RET_CODE_SUCC: {
      FtpBody body;
      // A success without a body carries no port, so it counts as no answer.
      if (fb.bodyLength == 0 || !body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) {
        return FtpOutcome::kNoAnswer;
      }
      char text[64];
      std::snprintf(text, sizeof text, "ftp://%s:%u/", exchange.peerText.c_str(),
                    static_cast<unsigned>(static_cast<uint32_t>(body.port())));
      core.desktop.ShellExecute("open", "explorer", text, platform::SW_RESTORE);
      if (address) *address = text;
      // Nothing later uses the connection; the phone's FTP service does not depend on it.
      return FtpOutcome::kLaunched;
    }
    case RET_CODE_FTP_STOPPED:
      // The UTF-8 texts are converted to the ANSI code page before they go to the message box.
      core.ui.ShowMessage(base::Utf8ToAnsi("手机服务异常，建议重启手机再试！", core.codePage),
                          base::Utf8ToAnsi("温馨提示", core.codePage));
      return FtpOutcome::kServiceStopped;
    default:
      return FtpOutcome::kRefused;
  }
}

}  // namespace zt::transfer
