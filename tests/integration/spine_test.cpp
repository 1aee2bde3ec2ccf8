#include <gtest/gtest.h>

#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

TEST(Spine, StartsAndQuits) {
  TempDir dir;
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path()));
  ASSERT_NE(server.tcpPort(), 0) << server.readyLine();
  server.Send("quit");
  EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
}  // namespace zt::test
