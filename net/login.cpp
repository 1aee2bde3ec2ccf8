#include "net/login.h"

#include "control/dispatcher.h"
#include "control/icon_channel.h"
#include "control/textconv.h"
#include "net/channel_io.h"
#include "transfer/receive.h"

namespace zt::net {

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
  ch->address = peer;
  ch->state = CHANNEL_STATE_ACCEPTED;
  ch->handler = ReadFirstFrame;
  ch->peerText = Ipv4ToText(peer.address);
  MakeRoomForPreLogin(core, peer.address);
  AddChannel(core, std::move(ch));
}

bool PeerMayTransfer(Core& core, const Channel& channel) {
  {
    std::lock_guard<std::mutex> g(core.configLock);
    if (!core.theConfig.isauth()) return true;
  }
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
  ServeArrivedFrames(core, channel, core.firstFrameBuffer, ReadFirstFrame, RouteFirstFrame);
}

RetCode CheckLogin(const ZtConfig& config, const LoginBody& body) {
  if (!config.isauth()) return RET_CODE_SUCC;
  if (!config.user().empty() && config.user() != body.username()) return RET_CODE_ERR_USER;
  if (!config.password().empty() && config.password() != body.password()) return RET_CODE_ERR_PWD;
  return RET_CODE_SUCC;
}

void HandleLogin(Core& core, FrameBuffer& fb) {
  Channel& channel = *fb.channel;
  RetCode ret = RET_CODE_SUCC;
  LoginBody body;
  if (fb.bodyLength == 0 || !fb.body) {
    ret = RET_CODE_ERR_PACK;
  } else if (!body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) {
    ret = RET_CODE_ERR_PACK;
  } else {
    ZtConfig config;
    {
      std::lock_guard<std::mutex> g(core.configLock);
      config.set_isauth(core.theConfig.isauth());
      config.set_user(core.theConfig.user());
      config.set_password(core.theConfig.password());
    }
    ret = CheckLogin(config, body);
  }
  if (ret == RET_CODE_SUCC) {
    auto device = std::make_shared<DeviceInfo>();
    device->port = body.has_xport() ? body.xport() : 0;
    device->code = body.code();
    device->name = body.name();
    device->model = body.model();
    device->platform = body.platform();
    SetChannelDevice(core, channel, device, NowSeconds());
    SetChannelRole(core, channel, CHANNEL_STATE_LOGGED_IN, ReadControlFrame);
    PostDevicesChanged(core);
    std::string text = control::Utf8ToAnsi("手机 ", core.codePage) + device->name + "-" +
                       device->model + control::Utf8ToAnsi(" 接入电脑！", core.codePage);
    ShowNotification(core, CutTo(text, 127));
  }
  SendReply(core, channel, ret, core.host.pcName, kVersionText);
  if (ret != RET_CODE_SUCC && ++channel.refusedLogins >= kMaxRefusedLogins) {
    // Guessing passwords on one connection ends here; the reply above still went out.
    CloseChannel(core, channel.socket);
  }
}

void ReadControlFrame(Core& core, Channel& channel) {
  ServeArrivedFrames(core, channel, core.controlBuffer, ReadControlFrame,
                     control::DispatchControlFrame);
}

}  // namespace zt::net
