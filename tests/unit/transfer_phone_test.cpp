// Waits on a phone that connects but never answers are bounded, and end with the service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/inproc_server.h"
#include "tools/phone_client.h"
#include "transfer/ftp.h"
#include "transfer/send.h"

namespace zt::test {
namespace {

// A phone port that accepts connections and never says anything.
class SilentPhone {
 public:
  SilentPhone() {
    listener_ = net::TcpSocket();
    net::BindSocket(listener_, 0, 0x7F000001);
    net::ListenSocket(listener_, 4);
  }
  ~SilentPhone() {
    net::CloseSocket(conn_);
    net::CloseSocket(listener_);
  }
  uint16_t port() const { return net::LocalPort(listener_); }
  // Accepts the PC's connection and reads what it sends until it closes; false when the PC
  // keeps it open longer than `timeoutMs`.
  bool AcceptAndWaitForClose(int timeoutMs) {
    if (net::WaitReadable(listener_, timeoutMs) != 1) return false;
    conn_ = net::AcceptSocket(listener_, nullptr);
    char buf[4096];
    for (;;) {
      if (net::WaitReadable(conn_, timeoutMs) != 1) return false;
      if (net::Receive(conn_, buf, sizeof buf) <= 0) return true;
    }
  }

 private:
  net::SocketHandle listener_ = net::kInvalidSocket;
  net::SocketHandle conn_ = net::kInvalidSocket;
};

class SilentPhoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start();
    ASSERT_EQ(control.Connect("127.0.0.1", server.tcpPort()), 0);
    tools::LoginParams p;
    p.code = "p1";
    p.xport = phone.port();
    ASSERT_TRUE(control.Login(p));
    file = std::filesystem::path(server.dir.path()) / "f.txt";
    std::ofstream(file) << "some data";
  }
  size_t Notifications() {
    size_t n = 0;
    server.ui.WaitUntil([&] {
      n = server.ui.notifications.size();
      return true;
    });
    return n;
  }

  InProcessServer server;
  SilentPhone phone;
  tools::PhoneClient control;
  std::filesystem::path file;
};

TEST_F(SilentPhoneTest, FtpRequestGivesUpAfterTheReplyTime) {
  size_t before = Notifications();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer::OpenPhoneFtp(*server.core, "p1", {3000, 300}),
            transfer::FtpOutcome::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(phone.AcceptAndWaitForClose(5000));
  EXPECT_EQ(Notifications(), before);
  EXPECT_TRUE(server.ui.messages.empty());
}

TEST_F(SilentPhoneTest, SendGivesUpAfterTheReplyTimeWithoutABalloon) {
  size_t before = Notifications();
  auto target = transfer::FindPhone(*server.core, "p1");
  ASSERT_TRUE(target.device);
  transfer::SendFileToPhone(*server.core, target.peerText, target.device, file.string(),
                            {3000, 300});
  EXPECT_TRUE(phone.AcceptAndWaitForClose(5000));
  EXPECT_EQ(Notifications(), before);
}

TEST_F(SilentPhoneTest, StoppingTheServiceEndsASendWaitingForItsReply) {
  auto target = transfer::FindPhone(*server.core, "p1");
  transfer::SendFileToPhone(*server.core, target.peerText, target.device, file.string());
  // Default reply time (10 s) is far beyond the wait below: only the stop can end it.
  service::StopService(*server.core);
  EXPECT_TRUE(phone.AcceptAndWaitForClose(3000));
}

}  // namespace
}  // namespace zt::test
