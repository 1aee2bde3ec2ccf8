// Asking a phone for its FTP service: the server process asks, a phone port answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/transfer_fake_phone.h"
#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

// Collects the trace lines that contain the quoted key "launch". Comparing counts before and after
// an action shows how many launches it caused, and a missing trace file gives an empty list.
std::vector<std::string> LaunchLines(const std::string& tracePath) {
  std::ifstream in(tracePath);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"launch\"") != std::string::npos) out.push_back(line);
  }
  return out;
}

class FtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace file sits in the per-test directory, and --trace makes the server write its events
    // there one JSON object per line.
    trace = (std::filesystem::path(dir.path()) / "trace.jsonl").string();
    ASSERT_TRUE(server.Start(dir.path(), {"--trace", trace}));
  }
  // xport is the port the server connects to when it contacts the phone. Sync then drains the
  // output so later checks start after the login's lines.
  void LogIn(int32_t xport) {
    ASSERT_EQ(control.Connect("127.0.0.1", server.tcpPort()), 0);
    tools::LoginParams p;
    p.code = "p1";
    p.xport = xport;
    auto rsp = control.Login(p);
    ASSERT_TRUE(rsp && rsp->retcode() == RET_CODE_SUCC) << control.error();
    ASSERT_TRUE(server.Sync());  // the login's own lines are behind us
  }
  // Scans from index `from` only, so just the lines printed after a mark count.
  bool SawPrefix(const std::string& prefix, size_t from) {
    for (size_t i = from; i < server.lines().size(); ++i) {
      if (server.lines()[i].rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  TempDir dir;
  std::string trace;
  ServerProcess server;
  tools::PhoneClient control;
};

TEST_F(FtpTest, ExactRequestAndTheReplyDecides) {
  FakePhone phone;
  // A port above 65535 is taken by its low 16 bits.
  LogIn(phone.port() + 65536);
  FtpBody ftp;
  ftp.set_port(2121);
  ftp.set_username("u");
  ftp.set_password("p");
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    bool launch;
    bool message;
  };
  // Only a success whose body parses as an FtpBody leads to a launch, and only the FTP-stopped
  // retcode prints the message. Every other answer is silent, including a malformed head or body
  // or no answer at all.
  const std::vector<Case> cases = {
      {"FTP port 2121", RspFrame(0, ftp.SerializeAsString()), true, false},
      {"service stopped", RspFrame(RET_CODE_FTP_STOPPED), false, true},
      {"success without a body", RspFrame(0), false, false},
      {"other refusal", RspFrame(RET_CODE_ERR_SERVER), false, false},
      {"body that is no FtpBody", RspFrame(0, "\x0a\x01x"), false, false},
      {"head that is no RspHead", net::EncodeFrame(std::string("\x08\x00", 2), ""), false, false},
      {"phone closes", std::nullopt, false, false},
  };
  // The exact bytes the PC must send as its request, the same in every case.
  const std::string request("\x28\x00\x00\x00\x04\x00\x00\x00\x00\x08\x07\x10\x00\x29", 14);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One FakePhone serves one connection per case. ServeOne is called before the command so its
    // thread is already waiting to accept.
    phone.ServeOne([&](const std::string&, const std::string&) { return c.answer; });
    size_t mark = server.lines().size();
    // The launch count is taken before the command, so only this case's launch is measured.
    size_t launches = LaunchLines(trace).size();
    server.Send("open-phone p1");
    PhoneCapture cap = phone.Wait();
    EXPECT_EQ(cap.request, request);
    // The PC sends nothing after its request, whatever the answer was.
    EXPECT_TRUE(cap.rest.empty());
    ASSERT_TRUE(server.Sync());
    auto now = LaunchLines(trace);
    ASSERT_EQ(now.size(), launches + (c.launch ? 1 : 0));
    if (c.launch) {
      EXPECT_EQ(now.back(),
                R"({"ev":"launch","file":"explorer","params":"ftp://127.0.0.1:2121/","show":9})");
    }
    EXPECT_EQ(SawPrefix("message: 手机服务异常，建议重启手机再试！", mark), c.message);
    // No case may raise a balloon: these outcomes show as the message line or not at all.
    EXPECT_FALSE(SawPrefix("notify: ", mark));
  }
}

TEST_F(FtpTest, PhoneNotListeningShowsTheBalloon) {
  // FreeTcpPort gives a port with no listener, so the connect fails and the balloon appears.
  LogIn(FreeTcpPort());
  server.Send("open-phone p1");
  EXPECT_TRUE(server.WaitForPrefix("notify: 链接手机失败，关闭重启服务试试！"));
  server.Send("open-phone nobody");
  EXPECT_TRUE(server.WaitForPrefix("error: no phone with code nobody"));
}

TEST_F(FtpTest, ZtphoneServeAnswersWithItsFtpPort) {
  PhoneProcess phone;
  ASSERT_TRUE(phone.Start(
      {"serve", "--xport", "0", "--save-dir", dir.path(), "--ftp-port", "2121", "--count", "1"}));
  // "listening port=" is 15 characters long, so the substr(15) below leaves just the number.
  auto listening = phone.WaitForPrefix("listening port=", std::chrono::seconds(10));
  ASSERT_TRUE(listening);
  LogIn(std::stoi(listening->substr(15)));
  server.Send("open-phone p1");
  EXPECT_TRUE(phone.WaitForPrefix("ftp-request", std::chrono::seconds(10)));
  // With --count 1 the real ztphone serves this one request and exits with status 0; its output is
  // printed if it does not.
  EXPECT_EQ(phone.WaitExit(std::chrono::seconds(10)), 0) << phone.output();
  ASSERT_TRUE(server.Sync());
  auto launches = LaunchLines(trace);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].find("ftp://127.0.0.1:2121/"), std::string::npos);
}

}  // namespace
}  // namespace zt::test
