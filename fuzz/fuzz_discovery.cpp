// Discovery datagrams: whatever arrives on the discovery socket, the responder answers only a
// well-formed ask, with a well-formed datagram, and never reads or writes past its buffer.
//
// Each input is sent as one datagram through real loopback UDP sockets to the responder's own
// socket; AnswerDiscovery then serves it as the network thread would.
#include <netinet/in.h>
#include <sys/socket.h>

#include "Zentap.pb.h"
#include "fuzz/fuzz_support.h"
#include "service/discovery.h"

namespace {

struct Sockets {
  Sockets() {
    server = zt::net::UdpSocket();
    phone = zt::net::UdpSocket();
    if (zt::net::BindSocket(server, 0, 0x7F000001) != 0) std::abort();
    if (zt::net::BindSocket(phone, 0, 0x7F000001) != 0) std::abort();
    serverPort = zt::net::LocalPort(server);
  }
  zt::net::SocketHandle server, phone;
  uint16_t serverPort;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zt::fuzz::FuzzCore* fuzzCore = new zt::fuzz::FuzzCore();
  static Sockets* sockets = new Sockets();
  static auto channel = [] {
    auto c = std::make_shared<zt::net::Channel>();
    c->socket = sockets->server;
    c->state = zt::net::CHANNEL_STATE_DISCOVERY;
    return c;
  }();
  // Datagrams larger than a UDP payload cannot be sent; the responder never sees them.
  if (size > 65507) return 0;
  if (zt::net::SendTo(sockets->phone, data, size, {0x7F000001, sockets->serverPort}) !=
      static_cast<int>(size))
    return 0;
  zt::service::AnswerDiscovery(*fuzzCore->core, *channel);

  uint8_t reply[2048];
  ssize_t n = recv(sockets->phone, reply, sizeof reply, MSG_DONTWAIT);
  if (n <= 0) return 0;
  // A reply is one datagram frame holding a HelloAck, and only a "hello" ask gets one. The
  // responder reads at most its buffer's worth of a datagram; the rest is cut off.
  if (n < 2 || reply[0] != 0x28 || reply[n - 1] != 0x29) __builtin_trap();
  HelloAck ack;
  if (!ack.ParseFromArray(reply + 1, static_cast<int>(n - 2))) __builtin_trap();
  size_t seen = std::min(size, sizeof fuzzCore->core->datagramBuffer);
  HelloAsk ask;
  if (seen < 2 || data[0] != 0x28 || data[seen - 1] != 0x29) __builtin_trap();
  if (!ask.ParseFromArray(data + 1, static_cast<int>(seen - 2)) || ask.say() != "hello")
    __builtin_trap();
  return 0;
}
