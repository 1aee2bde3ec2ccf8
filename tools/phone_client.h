// A phone's side of the protocol, for ztphone, the tests and the benchmarks.
// One PhoneClient is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Zentap.pb.h"
#include "net/frame.h"
#include "net/socket.h"

namespace zt::tools {

struct DiscoveredPc {
  std::string fromAddress;
  HelloAck ack;
};

// Sends one HelloAsk with `say` to host:port and collects the replies for timeoutMs, or until
// `enough` replies have come (0: wait the whole time).
std::vector<DiscoveredPc> Discover(const std::string& host, uint16_t port, int timeoutMs,
                                   const std::string& say = "hello", size_t enough = 0);

struct LoginParams {
  std::string name = "ztphone";
  std::string model = "cli";
  int platform = 0;
  std::string code = "ztphone-1";
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<int32_t> xport;
};

class PhoneClient {
 public:
  PhoneClient() = default;
  ~PhoneClient();
  PhoneClient(const PhoneClient&) = delete;
  PhoneClient& operator=(const PhoneClient&) = delete;

  // Connects to host:port (IPv4 dotted decimal). 0 or -1 with error() set.
  int Connect(const std::string& host, uint16_t port, int timeoutMs = 3000,
              const std::string& localAddress = "");
  void Close();
  bool connected() const { return socket_ != net::kInvalidSocket; }
  net::SocketHandle socket() const { return socket_; }
  const std::string& error() const { return error_; }

  // Sends one frame. 0 or -1.
  int SendRaw(const std::string& head, const std::string& body);
  int SendRequest(SvrType service, SvrCmd command, const std::string& body);
  // Reads one frame within timeoutMs (-1: no limit). >0 length, 0 closed, -1 error/time-out.
  int ReadReply(std::string* head, std::string* body, int timeoutMs);

  // Login on this connection; the reply's head, or nullopt with error() set.
  std::optional<RspHead> Login(const LoginParams& params, int timeoutMs = 3000);

 private:
  net::SocketHandle socket_ = net::kInvalidSocket;
  net::FrameBuffer buffer_{1 << 20};
  std::string error_;
};

std::string HexEncode(const std::string& bytes);
std::optional<std::string> HexDecode(const std::string& hex);

}  // namespace zt::tools
