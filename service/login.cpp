#include "service/login.h"

#include "base/clock.h"
#include "base/textconv.h"
#include "control/dispatcher.h"
#include "control/icon_channel.h"
#include "net/channel_io.h"
#include "transfer/receive.h"

namespace zt::service {

using namespace net;
using core::CloseChannel;
using core::Core;
using core::LoginSource;
using core::LoginSourceOfIpv4;
using core::PostDevicesChanged;
using core::ShowNotification;
using core::ShowNotificationUtf8;

void MakeRoomForPreLogin(Core& core, uint32_t address) {
  SocketHandle oldestOfAddress = kInvalidSocket, oldest = kInvalidSocket;
  size_t ofAddress = 0, total = 0;
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    // Table order is admission order: the first match is the oldest.
    for (const auto& ch : core.table.ChannelsLocked()) {
      if (ch->state != CHANNEL_STATE_ACCEPTED) continue;
      if (++total == 1) oldest = ch->socket;
      if (ch->address.address == address && ++ofAddress == 1) oldestOfAddress = ch->socket;
    }
  }
  if (ofAddress >= kMaxPreLoginPerAddress) {
    CloseChannel(core, oldestOfAddress);
    return;
  }
  if (total >= kMaxPreLogin) CloseChannel(core, oldest);
}

void AcceptConnection(Core& core, Channel& listener) {
  auto ch = std::make_shared<Channel>();
  Ipv4Endpoint peer;
  ch->socket = AcceptSocket(listener.socket, &peer);
  // A failed accept must not put an invalid socket into the table.
  if (ch->socket == kInvalidSocket) return;
  // The loop never waits on one peer; a phone that vanishes without a word is noticed.
  SetNonBlocking(ch->socket, true);
  SetKeepAlive(ch->socket, core.options.keepAliveIdleMs, core.options.keepAliveIntervalMs,
               core.options.keepAliveProbes);
  ch->input.SetReadAhead(kLoopReadAhead);
  ch->output.limit = core.options.outputLimitBytes;
  ch->address = peer;
  // The browser remote's connection for a page counts as the page's own (see BridgePeers).
  if (auto page = core.bridgePeers.PageOf(peer)) ch->address.address = *page;
  ch->state = CHANNEL_STATE_ACCEPTED;
  ch->handler = [&core](net::Channel& c) { ReadFirstFrame(core, c); };
  ch->peerText = Ipv4ToText(ch->address.address);
  MakeRoomForPreLogin(core, ch->address.address);
  AddChannel(core, std::move(ch));
}

bool PeerMayTransfer(Core& core, const Channel& channel) {
  if (!core.theConfig.Snapshot().isauth()) return true;
  std::lock_guard<std::mutex> g(core.table.Lock());
  for (const auto& ch : core.table.ChannelsLocked()) {
    if (ch->state == CHANNEL_STATE_LOGGED_IN && ch->address.address == channel.address.address) {
      return true;
    }
  }
  return false;
}

namespace {

// The first-frame routes of a connection that has neither logged in nor been handed off.
void RouteFirstFrame(Core& core, FrameBuffer& fb) {
  Channel& channel = *fb.channel;
  ReqHead head;
  if (!head.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) return;
  if (head.service() == SVR_TYPE_LOGIN) {
    HandleLogin(core, fb);
  } else if (head.service() == SVR_TYPE_XFILE) {
    if (!PeerMayTransfer(core, channel)) {
      // With password login on, only an address that has logged in may open file or icon
      // connections; anybody else is not answered.
      CloseChannel(core, channel.socket);
      return;
    }
    if (head.command() == SVR_CMD_ICON) {
      control::HandOffIconChannel(core, fb);
    } else {
      transfer::HandOffFileReception(core, fb);
    }
  }
}

}  // namespace

void ReadFirstFrame(Core& core, Channel& channel) {
  if (!ServeArrivedFrames(core, channel, core.firstFrameBuffer,
                          [&core](FrameBuffer& fb) { RouteFirstFrame(core, fb); })) {
    CloseChannel(core, channel.socket);
  }
}

RetCode CheckLogin(const ZtConfig& config, const LoginBody& body) {
  if (!config.isauth()) return RET_CODE_SUCC;
  if (!config.user().empty() && config.user() != body.username()) return RET_CODE_ERR_USER;
  if (!config.password().empty() && config.password() != body.password()) return RET_CODE_ERR_PWD;
  return RET_CODE_SUCC;
}

namespace {

// With password login on, a refused user name or password costs the source address (see
// LoginPenalties); the user hears once per penalty period.
void CountLoginResult(Core& core, const Channel& channel, RetCode ret, int64_t nowMs) {
  LoginSource source = LoginSourceOfIpv4(channel.address.address);
  if (ret == RET_CODE_SUCC) {
    core.loginPenalties.Succeeded(source);
  } else if (ret == RET_CODE_ERR_USER || ret == RET_CODE_ERR_PWD) {
    if (core.loginPenalties.Refused(source, nowMs)) {
      ShowNotificationUtf8(core, "来自 " + channel.peerText + " 的密码多次错误，已暂停其登录");
    }
  }
}

}  // namespace

void HandleLogin(Core& core, FrameBuffer& fb) {
  Channel& channel = *fb.channel;
  RetCode ret = RET_CODE_SUCC;
  LoginBody body;
  const ZtConfig config = core.theConfig.Snapshot();
  const int64_t nowMs = base::SteadyMs();
  if (config.isauth() &&
      core.loginPenalties.WaitLeftMs(LoginSourceOfIpv4(channel.address.address), nowMs) > 0) {
    // The address waits: its login is not looked at. A refused login is an answer every phone
    // handles (the connection stays open for another try); a connection closed without an
    // answer is no login outcome of the protocol, and a phone could only report a network fault.
    ret = RET_CODE_ERR_PWD;
  } else if (fb.bodyLength == 0 || !fb.body) {
    ret = RET_CODE_ERR_PACK;
  } else if (!body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) {
    ret = RET_CODE_ERR_PACK;
  } else {
    ret = CheckLogin(config, body);
    if (config.isauth()) CountLoginResult(core, channel, ret, nowMs);
  }
  if (ret == RET_CODE_SUCC) {
    auto device = std::make_shared<DeviceInfo>();
    device->port = body.has_xport() ? body.xport() : 0;
    device->code = body.code();
    device->name = body.name();
    device->model = body.model();
    device->platform = body.platform();
    SetChannelDevice(core, channel, device, base::NowSeconds());
    SetChannelRole(core, channel, CHANNEL_STATE_LOGGED_IN,
                   [&core](net::Channel& c) { ReadControlFrame(core, c); });
    PostDevicesChanged(core);
    std::string text = base::Utf8ToAnsi("手机 ", core.codePage) + device->name + "-" +
                       device->model + base::Utf8ToAnsi(" 接入电脑！", core.codePage);
    ShowNotification(core, base::CutTo(text, 127));
  }
  SendReply(channel, ret, core.host.pcName, core::kVersionText);
  if (ret != RET_CODE_SUCC && ++channel.refusedLogins >= kMaxRefusedLogins) {
    // Guessing passwords on one connection ends here; the reply above still went out.
    CloseChannel(core, channel.socket);
  }
}

void ReadControlFrame(Core& core, Channel& channel) {
  // The desktop thread holds the channel while any of its actions waits.
  const std::shared_ptr<Channel> self = channel.shared_from_this();
  // A turn may serve many cheap frames, but hands at most kFramesPerTurn slow actions over: the
  // loop checks the channel's backlog between turns.
  int slow = 0;
  bool ok = ServeArrivedFrames(core, channel, core.controlBuffer,
                               [&core, &self, &slow, &channel](FrameBuffer& fb) {
                                 const bool quick = control::IsQuickAction(fb);
                                 core.desktopActions.Add(self, fb, quick);
                                 if (!quick && ++slow % net::kFramesPerTurn == 0)
                                   channel.endTurn = true;
                               });
  // This turn's actions in one hand-over.
  core.desktopActions.Flush();
  // Without a desktop thread a reply may have failed the output just now.
  if (!ok || channel.output.failed) CloseChannel(core, channel.socket);
}

}  // namespace zt::service
