#include <gtest/gtest.h>

#include <chrono>

#include "service/login.h"
#include "tests/support/inproc_server.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

using tools::PhoneClient;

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
  PhoneClient phone;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort(), 1000, "127.0.0.2"), 0);
  auto rsp = phone.Login({}, 1000);
  ASSERT_TRUE(rsp) << phone.error();
  EXPECT_EQ(rsp->retcode(), RET_CODE_SUCC);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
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
  {
    std::lock_guard<std::mutex> g(srv.core->configLock);
    srv.core->theConfig.set_isauth(true);
    srv.core->theConfig.set_password("right");
  }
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
  PhoneClient again;  // a new connection may try again
  ASSERT_EQ(again.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams right;
  right.password = "right";
  auto rsp = again.Login(right);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->retcode(), RET_CODE_SUCC);
}

}  // namespace
}  // namespace zt::test
