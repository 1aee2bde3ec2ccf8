// The phone's own port, played in the test process: accepts one connection from the PC, reads
// its first frame, answers it as told and then collects everything else the PC sends until the
// PC closes the connection.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Zentap.pb.h"
#include "net/frame.h"
#include "net/socket.h"
#include "tests/support/child_process.h"

namespace zt::test {

struct PhoneCapture {
  bool connected = false;
  std::string request;  // the first frame's raw bytes (empty when the PC sent none)
  std::string head;     // its head and body
  std::string body;
  std::string rest;  // every later byte, until the PC closed
};

// Splits raw bytes into frames (head, body); stops at the first incomplete one.
inline std::vector<std::pair<std::string, std::string>> SplitFrames(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  auto be32 = [&](size_t p) {
    return (uint32_t{static_cast<uint8_t>(raw[p])} << 24) |
           (uint32_t{static_cast<uint8_t>(raw[p + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(raw[p + 2])} << 8) |
           uint32_t{static_cast<uint8_t>(raw[p + 3])};
  };
  while (raw.size() - at >= net::kFrameOverhead) {
    uint32_t h = be32(at + 1), b = be32(at + 5);
    if (raw.size() - at < net::kFrameOverhead + h + b) break;
    out.emplace_back(raw.substr(at + 9, h), raw.substr(at + 9 + h, b));
    at += net::kFrameOverhead + h + b;
  }
  return out;
}

inline std::string RspFrame(int retcode, const std::string& body = "") {
  RspHead rsp;
  rsp.set_retcode(static_cast<RetCode>(retcode));
  rsp.set_host("phone");
  return net::EncodeFrame(rsp.SerializeAsString(), body);
}

class FakePhone {
 public:
  // `answer` gets the first frame's head and body and returns the bytes to send back;
  // nullopt closes the connection without an answer. `beforeAnswer` runs first (may be empty).
  using Answer = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

  FakePhone() {
    listener_ = net::TcpSocket();
    net::BindSocket(listener_, 0, 0x7F000001);
    net::ListenSocket(listener_, 4);
    port_ = net::LocalPort(listener_);
  }
  ~FakePhone() {
    net::ShutdownSocket(listener_);
    if (thread_.joinable()) thread_.join();
    net::CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }

  // Serves the next connection on a thread of its own; waits at most `wait` for it and for
  // each later byte.
  void ServeOne(Answer answer, std::chrono::milliseconds wait = std::chrono::seconds(15)) {
    std::promise<PhoneCapture> done;
    result_ = done.get_future();
    thread_ =
        std::thread([this, answer = std::move(answer), wait, done = std::move(done)]() mutable {
          PhoneCapture cap;
          int ms = static_cast<int>(wait.count());
          if (net::WaitReadable(listener_, ms) == 1) {
            net::SocketHandle s = net::AcceptSocket(listener_, nullptr);
            if (s != net::kInvalidSocket) {
              cap.connected = true;
              net::FrameBuffer fb(1 << 16);
              if (net::WaitReadable(s, ms) == 1 && net::ReadFrameFromSocket(fb, s) > 0) {
                cap.request.assign(reinterpret_cast<const char*>(fb.data.get()), fb.total);
                cap.head.assign(reinterpret_cast<const char*>(fb.head), fb.headLength);
                cap.body.assign(reinterpret_cast<const char*>(fb.body), fb.bodyLength);
                auto reply = answer(cap.head, cap.body);
                if (reply) {
                  net::SendAll(s, reply->data(), reply->size());
                  char buf[65536];
                  while (net::WaitReadable(s, ms) == 1) {
                    int n = net::Receive(s, buf, sizeof buf);
                    if (n <= 0) break;
                    cap.rest.append(buf, static_cast<size_t>(n));
                  }
                }
              }
              net::CloseSocket(s);
            }
          }
          done.set_value(std::move(cap));
        });
  }

  // The capture of the served connection, once it has ended.
  PhoneCapture Wait() {
    if (thread_.joinable()) thread_.join();
    return result_.get();
  }

 private:
  net::SocketHandle listener_ = net::kInvalidSocket;
  uint16_t port_ = 0;
  std::thread thread_;
  std::future<PhoneCapture> result_;
};

// `ztphone` as a child process, its standard error read with its output.
class PhoneProcess : public ChildProcess {
 public:
  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZT_PHONE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::Start(argv, {.mergeStderr = true, .pipeStdin = false});
  }
};

}  // namespace zt::test
