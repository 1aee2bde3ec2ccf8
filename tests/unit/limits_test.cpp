#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/textconv.h"
#include "net/frame.h"
#include "service/login.h"
#include "tests/support/inproc_server.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

using tools::PhoneClient;

std::string Ansi(InProcessServer& srv, const char* utf8) {
  return base::Utf8ToAnsi(utf8, srv.core->codePage);
}

size_t PreLoginCount(InProcessServer& srv) {
  std::lock_guard<std::mutex> g(srv.core->table.Lock());
  size_t n = 0;
  for (const auto& ch : srv.core->table.ChannelsLocked()) {
    n += ch->state == net::CHANNEL_STATE_ACCEPTED;
  }
  return n;
}

TEST(PreLoginLimits, IdleFloodFromOneAddressDoesNotKeepOthersOut) {
  InProcessServer srv;
  srv.Start();
  std::vector<std::unique_ptr<PhoneClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<PhoneClient>());
    ASSERT_EQ(idle.back()->Connect("127.0.0.1", srv.tcpPort(), 3000, "127.0.0.1"), 0) << i;
  }
  // Held out, the phone would wait for the 60 s login bound; the figure under load is the
  // benchmarks' business, so the bound here only has to stay well below that.
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort(), 10000, "127.0.0.2"), 0) << phone.error();
  auto rsp = phone.Login({}, 10000);
  ASSERT_TRUE(rsp) << phone.error();
  EXPECT_EQ(rsp->retcode(), RET_CODE_SUCC);
  EXPECT_LE(PreLoginCount(srv), service::kMaxPreLoginPerAddress);
}

TEST(PreLoginLimits, FifthConnectionOfAnAddressClosesItsOldest) {
  InProcessServer srv;
  srv.Start();
  PhoneClient c[5];
  for (auto& x : c) ASSERT_EQ(x.Connect("127.0.0.1", srv.tcpPort(), 3000, "127.0.0.3"), 0);
  EXPECT_EQ(c[0].ReadReply(nullptr, nullptr, 3000), 0) << "the oldest was not closed";
  auto rsp = c[4].Login({});  // the newest is served
  ASSERT_TRUE(rsp) << c[4].error();
  EXPECT_EQ(rsp->retcode(), RET_CODE_SUCC);
  EXPECT_TRUE(c[1].Login({}));
}

TEST(PreLoginLimits, AtMostSixteenPreLoginConnectionsInAll) {
  InProcessServer srv;
  srv.Start();
  std::vector<std::unique_ptr<PhoneClient>> conns;
  for (int a = 0; a < 5; ++a) {
    for (int i = 0; i < 4; ++i) {
      conns.push_back(std::make_unique<PhoneClient>());
      std::string local = "127.0.1." + std::to_string(a + 1);
      ASSERT_EQ(conns.back()->Connect("127.0.0.1", srv.tcpPort(), 3000, local), 0);
    }
  }
  // The four oldest are closed, whoever they belonged to; the rest are still served.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(conns[i]->ReadReply(nullptr, nullptr, 3000), 0) << i;
  EXPECT_TRUE(conns.back()->Login({}));
  EXPECT_LE(PreLoginCount(srv), service::kMaxPreLogin);
}

TEST(PreLoginLimits, SixRefusedLoginsCloseTheConnection) {
  InProcessServer srv;
  srv.Start();
  srv.core->theConfig.Update([](ZtConfig& c) {
    c.set_isauth(true);
    c.set_password("right");
  });
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams wrong;
  wrong.password = "wrong";
  for (int i = 0; i < service::kMaxRefusedLogins; ++i) {
    auto rsp = phone.Login(wrong);
    ASSERT_TRUE(rsp) << i << ": " << phone.error();
    EXPECT_EQ(rsp->retcode(), RET_CODE_ERR_PWD);
  }
  EXPECT_EQ(phone.ReadReply(nullptr, nullptr, 3000), 0) << "still open after six refusals";
  // A new connection is served again; but after six refusals the address waits, so even the
  // right password is answered as wrong for now.
  PhoneClient again;
  ASSERT_EQ(again.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams right;
  right.password = "right";
  auto rsp = again.Login(right);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->retcode(), RET_CODE_ERR_PWD);
}

// The server-side channel of a logged-in phone (its socket stays open while the share is held).
std::shared_ptr<net::Channel> ChannelOf(InProcessServer& srv, const std::string& code) {
  return net::FindChannelByDeviceCode(*srv.core, code);
}

#if !defined(_WIN32)
// (Windows takes the keepalive times in one call that has no reading counterpart: its Winsock
// test checks what can be read back there.)
TEST(ConnectionBounds, AcceptedConnectionsProbeAVanishedPhoneWithTheConfiguredKeepalive) {
  InProcessServer srv([](core::CoreOptions& o) {
    o.keepAliveIdleMs = 7000;
    o.keepAliveIntervalMs = 3000;
    o.keepAliveProbes = 4;
  });
  srv.Start();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams p;
  p.code = "kept";
  ASSERT_TRUE(phone.Login(p)) << phone.error();
  auto ch = ChannelOf(srv, "kept");
  ASSERT_TRUE(ch);
  auto option = [&](int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(static_cast<int>(ch->socket), level, name, &value, &len), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 7);  // seconds
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
}
#endif

TEST(ConnectionBounds, APhoneThatStopsReadingIsClosedWhenItsRepliesStall) {
  // Window lists of about 4 KiB; the queue's size bound far above everything asked for, so
  // only the stall bound can close the phone.
  TempDir files;
  nlohmann::json windows = nlohmann::json::array();
  for (int i = 0; i < 70; ++i) {
    std::string name = "a_program_with_a_name_as_long_as_a_window_list_takes_" + std::to_string(i);
    windows.push_back({{"id", i + 1},
                       {"title", name},
                       {"pid", 100 + i},
                       {"path", "C:\\P\\" + name + ".exe"},
                       {"visible", true},
                       {"owned", false},
                       {"minimized", false}});
  }
  const std::string desktop = files.path() + "/desktop.json";
  std::ofstream(desktop) << nlohmann::json{{"windows", windows}, {"focus", "unicode"}}.dump();
  InProcessServer srv(
      [](core::CoreOptions& o) {
        o.outputStallMs = 300;
        o.outputLimitBytes = size_t{256} << 20;
      },
      desktop);
  srv.Start();

  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams p;
  p.name = "Mute";
  p.model = "M";
  p.code = "mute";
  ASSERT_TRUE(phone.Login(p)) << phone.error();
  ASSERT_GT(phone.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), -1);
  std::string body;
  ASSERT_GT(phone.ReadReply(nullptr, &body, 3000), 0) << phone.error();
  ASSERT_GT(body.size(), 3500u);

  // Replies for about twice what loopback's socket buffers hold (at most 4 MiB queued by the
  // server's socket, 128 KiB by a phone's that never reads), never read.
  ReqHead list;
  list.set_service(SVR_TYPE_CONTROL);
  list.set_command(SVR_CMD_LIST);
  const std::string request = net::EncodeFrame(list.SerializeAsString(), "");
  std::string requests;
  for (int i = 0; i < 2000; ++i) requests += request;
  ASSERT_EQ(net::SendAll(phone.socket(), requests.data(), requests.size()),
            static_cast<int>(requests.size()));

  const std::string gone = Ansi(srv, "与手机 Mute-M 断开连接！");
  EXPECT_TRUE(srv.ui.WaitUntil(
      [&] {
        return std::find(srv.ui.notifications.begin(), srv.ui.notifications.end(), gone) !=
               srv.ui.notifications.end();
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(ChannelOf(srv, "mute"));
}

}  // namespace
}  // namespace zt::test
