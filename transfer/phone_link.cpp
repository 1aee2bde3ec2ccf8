#include "transfer/phone_link.h"

namespace zt::transfer {

PhoneTarget FindPhone(core::Core& core, const std::string& code) {
  PhoneTarget target;
  auto ch = net::FindChannelByDeviceCode(core, code);
  if (!ch) return target;
  std::lock_guard<std::mutex> g(core.table.Lock());
  target.peerText = ch->peerText;
  target.device = ch->device;
  return target;
}

LinkResult ConnectToPhone(core::Core& core, net::Channel& channel, int timeoutMs) {
  channel.socket = net::TcpSocket();
  if (channel.socket == net::kInvalidSocket) {
    core.SetStatusCode(-2);
    return LinkResult::kNoSocket;
  }
  auto address = net::Ipv4FromText(channel.peerText);
  // Only the low 16 bits of the announced port are a TCP port.
  uint16_t port = channel.device ? static_cast<uint16_t>(channel.device->port & 0xFFFF) : 0;
  if (!address) return LinkResult::kConnectFailed;
  channel.address = {*address, port};
  // A phone that announced no port accepts nothing; some systems would try port 0 anyway.
  if (port == 0) return LinkResult::kConnectFailed;
  if (net::ConnectSocket(channel.socket, channel.address, timeoutMs) != 0) {
    return LinkResult::kConnectFailed;
  }
  return LinkResult::kConnected;
}

int ReadReplyFrame(core::Core& core, net::FrameBuffer& fb, net::Channel& channel, int timeoutMs) {
  if (net::WaitReadable(channel.socket, timeoutMs) != 1) return -1;
  return net::ReadFrame(fb, &channel, core.options.frameCompletionMs);
}

}  // namespace zt::transfer
