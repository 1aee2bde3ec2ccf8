/*
 * Implements the phone side of the protocol: a UDP discovery probe, and PhoneClient, which owns
 * one TCP socket and exchanges head-and-body frames over it. Connect must succeed before SendRaw,
 * SendRequest, ReadReply or Login do anything; otherwise they fail with "not connected". Every
 * failing call leaves its reason in error_, which stays there until the next failure overwrites
 * it. ReadReply reassembles a frame in buffer_ and copies its head and body out. The hex helpers
 * turn raw frame bytes into command-line text and back.
 */
#include "tools/phone_client.h"

#include <chrono>

namespace zt::tools {

std::vector<DiscoveredPc> Discover(const std::string& host, uint16_t port, int timeoutMs,
                                   const std::string& say, size_t enough) {
  std::vector<DiscoveredPc> out;
  // An unparsable host returns an empty list, which callers cannot tell apart from no replies.
  auto addr = net::Ipv4FromText(host);
  if (!addr) return out;
  net::SocketHandle s = net::UdpSocket();
  if (s == net::kInvalidSocket) return out;
  // Broadcast is enabled so that a broadcast address, such as the command line's default, can be
  // used as host.
  net::EnableBroadcast(s);
  HelloAsk ask;
  ask.set_say(say);
  std::string msg = ask.SerializeAsString();
  // The serialized HelloAsk is wrapped in one marker byte before it and one after it; replies are
  // checked for the same pair below.
  msg.insert(msg.begin(), '\x28');
  msg.push_back('\x29');
  net::SendTo(s, msg.data(), msg.size(), {*addr, port});
  // The deadline is fixed once and the remaining time is recomputed on each pass, so all replies
  // share one timeoutMs rather than each getting a fresh wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    // A wait error or an expired deadline ends the collection with whatever has arrived.
    if (net::WaitReadable(s, static_cast<int>(left)) <= 0) break;
    uint8_t buf[2048];
    net::Ipv4Endpoint from;
    int n = net::ReceiveFrom(s, buf, sizeof buf, &from);
    // n < 2 also rejects a failed receive. Datagrams without both markers, or with an unparsable
    // HelloAck, are skipped without ending the wait.
    if (n < 2 || buf[0] != 0x28 || buf[n - 1] != 0x29) continue;
    DiscoveredPc pc;
    if (!pc.ack.ParseFromArray(buf + 1, n - 2)) continue;
    pc.fromAddress = net::Ipv4ToText(from.address);
    out.push_back(pc);
    // With enough == 0 the loop never stops early; with enough == 1 the first valid reply returns
    // at once.
    if (enough && out.size() >= enough) break;
  }
  net::CloseSocket(s);
  return out;
}

PhoneClient::~PhoneClient() {
  Close();
}

int PhoneClient::Connect(const std::string& host, uint16_t port, int timeoutMs,
                         const std::string& localAddress) {
  // Any earlier socket is closed first, so calling Connect on a connected client replaces its
  // connection.
  Close();
  auto addr = net::Ipv4FromText(host);
  if (!addr) {
    error_ = "not an IPv4 address: " + host;
    return -1;
  }
  socket_ = net::TcpSocket();
  if (socket_ == net::kInvalidSocket) {
    error_ = "cannot create a socket";
    return -1;
  }
  if (!localAddress.empty()) {
    auto local = net::Ipv4FromText(localAddress);
    // Port 0 fixes only the local address and leaves the choice of port to the system.
    if (!local || net::BindSocket(socket_, 0, *local) != 0) {
      error_ = "cannot bind to " + localAddress;
      // Each failure path closes the new socket, so connected() is false after a failed Connect.
      Close();
      return -1;
    }
  }
  if (net::ConnectSocket(socket_, {*addr, port}, timeoutMs) != 0) {
    error_ = "cannot connect to " + host + ":" + std::to_string(port);
    Close();
    return -1;
  }
  return 0;
}

void PhoneClient::Close() {
  // A second Close does nothing, because socket_ has already been reset to the invalid handle.
  if (socket_ != net::kInvalidSocket) net::CloseSocket(socket_);
  socket_ = net::kInvalidSocket;
}

int PhoneClient::SendRaw(const std::string& head, const std::string& body) {
  if (!connected()) {
    error_ = "not connected";
    return -1;
  }
  std::string frame = net::EncodeFrame(head, body);
  if (net::SendAll(socket_, frame.data(), frame.size()) < 0) {
    error_ = "send failed";
    return -1;
  }
  return 0;
}

int PhoneClient::SendRequest(SvrType service, SvrCmd command, const std::string& body) {
  ReqHead h;
  h.set_service(service);
  h.set_command(command);
  return SendRaw(h.SerializeAsString(), body);
}

int PhoneClient::ReadReply(std::string* head, std::string* body, int timeoutMs) {
  if (!connected()) {
    error_ = "not connected";
    return -1;
  }
  // A negative timeoutMs skips this wait, so no time limit is applied here.
  if (timeoutMs >= 0 && net::WaitReadable(socket_, timeoutMs) <= 0) {
    error_ = "no reply within " + std::to_string(timeoutMs) + " ms";
    return -1;
  }
  int r = net::ReadFrameFromSocket(buffer_, socket_);
  // A closed connection returns 0 but still sets error_, so callers that test <= 0 always have a
  // message.
  if (r == 0) {
    error_ = "the server closed the connection";
    return 0;
  }
  if (r < 0) {
    error_ = "malformed reply";
    return -1;
  }
  // Head and body are copied out of buffer_ into the caller's strings; a null pointer skips that
  // part.
  if (head) head->assign(reinterpret_cast<const char*>(buffer_.head), buffer_.headLength);
  if (body) body->assign(reinterpret_cast<const char*>(buffer_.body), buffer_.bodyLength);
  return r;
}

std::optional<RspHead> PhoneClient::Login(const LoginParams& p, int timeoutMs) {
  LoginBody b;
  b.set_name(p.name);
  b.set_model(p.model);
  b.set_platform(static_cast<PlatForm>(p.platform));
  b.set_code(p.code);
  // Optional fields are set only when given, so absent ones stay unset instead of being sent as
  // empty or zero.
  if (p.username) b.set_username(*p.username);
  if (p.password) b.set_password(*p.password);
  if (p.xport) b.set_xport(*p.xport);
  std::string body;
  // The partial form serializes even when a required field is unset.
  b.SerializePartialToString(&body);
  if (SendRequest(SVR_TYPE_LOGIN, SVR_CMD_DEFAULT, body) != 0) return std::nullopt;
  std::string head;
  // Only the reply's head is used and its body is discarded; a closed connection (0) also yields
  // nullopt.
  if (ReadReply(&head, nullptr, timeoutMs) <= 0) return std::nullopt;
  RspHead rsp;
  if (!rsp.ParseFromString(head)) {
    error_ = "the reply head is not a RspHead";
    return std::nullopt;
  }
  return rsp;
}

std::string HexEncode(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Each byte becomes two lowercase digits, high half first: the byte 171 is 10 * 16 + 11, which
    // gives "ab".
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::optional<std::string> HexDecode(const std::string& hex) {
  std::string clean;
  for (char c : hex) {
    // Spaces and colons are dropped first, so "0A:ff" and "0aff" decode alike.
    if (c != ' ' && c != ':') clean.push_back(c);
  }
  // An odd digit count cannot form whole bytes and yields nullopt; an empty input yields an empty
  // string.
  if (clean.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < clean.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = clean[i + k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      // Two digits combine as first * 16 + second: "ff" gives 15 * 16 + 15 = 255.
      v = v * 16 + d;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

}  // namespace zt::tools
