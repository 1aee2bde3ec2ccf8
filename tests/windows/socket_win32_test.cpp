// The Winsock layer against the real system: the places where Winsock differs from POSIX.
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
// clang-format on

#include <chrono>
#include <string>
#include <vector>

#include "net/socket.h"

namespace zt::net {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;

class SocketWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketLibraryStart(), 0); }
  void TearDown() override {
    for (SocketHandle s : open_) CloseSocket(s);
    SocketLibraryRelease();
  }
  SocketHandle Keep(SocketHandle s) {
    EXPECT_NE(s, kInvalidSocket);
    open_.push_back(s);
    return s;
  }
  SocketHandle BoundUdp() {
    SocketHandle s = Keep(UdpSocket());
    EXPECT_EQ(BindSocket(s, 0, kLoopback), 0);
    return s;
  }
  // A loopback connection: the client's end and the end the listener accepted (from `peer`).
  void Connected(SocketHandle* client, SocketHandle* server, Ipv4Endpoint* peer) {
    SocketHandle listener = Keep(TcpSocket());
    ASSERT_EQ(BindSocket(listener, 0, kLoopback), 0);
    ASSERT_EQ(ListenSocket(listener, 4), 0);
    *client = Keep(TcpSocket());
    ASSERT_EQ(ConnectSocket(*client, Ipv4Endpoint{kLoopback, LocalPort(listener)}, 5000), 0);
    *server = Keep(AcceptSocket(listener, peer));
  }
  std::vector<SocketHandle> open_;
};

TEST_F(SocketWin32Test, DatagramLongerThanTheBufferIsRefusedAndTheNextOneRead) {
  SocketHandle rx = BoundUdp();
  SocketHandle tx = BoundUdp();
  Ipv4Endpoint to{kLoopback, LocalPort(rx)};
  std::string big(300, 'x'), small = "hello";
  ASSERT_EQ(SendTo(tx, big.data(), big.size(), to), 300);
  ASSERT_EQ(SendTo(tx, small.data(), small.size(), to), 5);
  char buf[64];
  Ipv4Endpoint from;
  ASSERT_EQ(WaitReadable(rx, 5000), 1);
  EXPECT_EQ(ReceiveFrom(rx, buf, sizeof buf, &from), -1);
  ASSERT_EQ(WaitReadable(rx, 5000), 1);
  ASSERT_EQ(ReceiveFrom(rx, buf, sizeof buf, &from), 5);
  EXPECT_EQ(std::string(buf, 5), small);
  EXPECT_EQ(from.port, LocalPort(tx));
}

TEST_F(SocketWin32Test, ReplyToAGonePeerDoesNotBreakTheNextReceive) {
  // Windows reports the ICMP answer to a datagram sent to a closed port on the next receive
  // unless told not to; the discovery socket must keep serving.
  SocketHandle rx = BoundUdp();
  SocketHandle gone = Keep(UdpSocket());
  ASSERT_EQ(BindSocket(gone, 0, kLoopback), 0);
  Ipv4Endpoint goneAt{kLoopback, LocalPort(gone)};
  CloseSocket(gone);
  open_.pop_back();
  ASSERT_EQ(SendTo(rx, "x", 1, goneAt), 1);
  SocketHandle tx = BoundUdp();
  ASSERT_EQ(SendTo(tx, "ok", 2, Ipv4Endpoint{kLoopback, LocalPort(rx)}), 2);
  char buf[8];
  ASSERT_EQ(WaitReadable(rx, 5000), 1);
  EXPECT_EQ(ReceiveFrom(rx, buf, sizeof buf, nullptr), 2);
}

TEST_F(SocketWin32Test, WaitOverTheFullSetReportsTheReadySocketAndWakesOnSignal) {
  // 64 watched sockets plus the wake-up handle: more than Winsock's default set holds.
  std::vector<SocketHandle> sockets;
  for (int i = 0; i < 64; ++i) sockets.push_back(BoundUdp());
  Waker waker;
  std::vector<size_t> ready;

  auto start = Clock::now();
  EXPECT_EQ(waker.Wait(sockets, 50, &ready), 0);
  EXPECT_TRUE(ready.empty());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));

  waker.Signal();
  EXPECT_EQ(waker.Wait(sockets, 10000, &ready), 0);
  EXPECT_TRUE(ready.empty());
  // The signal was drained: the next wait times out again.
  EXPECT_EQ(waker.Wait(sockets, 20, &ready), 0);

  SocketHandle tx = BoundUdp();
  ASSERT_EQ(SendTo(tx, "x", 1, Ipv4Endpoint{kLoopback, LocalPort(sockets[63])}), 1);
  ASSERT_EQ(SendTo(tx, "y", 1, Ipv4Endpoint{kLoopback, LocalPort(sockets[5])}), 1);
  std::vector<size_t> all;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (all.size() < 2 && Clock::now() < deadline) {
    ASSERT_GE(waker.Wait(sockets, 1000, &ready), 0);
    if (ready.size() == 2) all = ready;
  }
  EXPECT_EQ(all, (std::vector<size_t>{5, 63}));
}

TEST_F(SocketWin32Test, AcceptedSocketTakesKeepaliveNonBlockingAndBoundedWaits) {
  SocketHandle client, server;
  Ipv4Endpoint peer;
  ASSERT_NO_FATAL_FAILURE(Connected(&client, &server, &peer));

  ASSERT_EQ(SetKeepAlive(server, 7000, 3000, 4), 0);
  DWORD on = 0;
  int len = sizeof on;
  ASSERT_EQ(getsockopt(static_cast<SOCKET>(server), SOL_SOCKET, SO_KEEPALIVE,
                       reinterpret_cast<char*>(&on), &len),
            0);
  EXPECT_NE(on, 0u);

  // Non-blocking: nothing has arrived, and the receive says so at once.
  char buf[8];
  ASSERT_EQ(SetNonBlocking(server, true), 0);
  EXPECT_EQ(Receive(server, buf, sizeof buf), kNothingYet);
  // Blocking again with a bound: the receive gives up after it, with the same answer.
  ASSERT_EQ(SetNonBlocking(server, false), 0);
  ASSERT_EQ(SetIoTimeouts(server, 200), 0);
  auto start = Clock::now();
  EXPECT_EQ(Receive(server, buf, sizeof buf), kNothingYet);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(SocketWin32Test, ConnectSucceedsOrFailsWithinItsBoundAndLeavesABlockingSocket) {
  SocketHandle client, server;
  Ipv4Endpoint peer;
  ASSERT_NO_FATAL_FAILURE(Connected(&client, &server, &peer));
  EXPECT_EQ(peer.address, kLoopback);
  // Blocking again: a receive waits for the data instead of failing with "would block".
  ASSERT_EQ(SendAll(server, "abc", 3), 3);
  char buf[8];
  EXPECT_EQ(Receive(client, buf, 3), 3);
  ShutdownSocket(server);
  EXPECT_EQ(WaitReadable(client, 5000), 1);
  EXPECT_EQ(Receive(client, buf, sizeof buf), 0);

  // A port nobody listens on: refused, well before the bound.
  SocketHandle probe = Keep(TcpSocket());
  ASSERT_EQ(BindSocket(probe, 0, kLoopback), 0);
  uint16_t closedPort = LocalPort(probe);
  SocketHandle refused = Keep(TcpSocket());
  auto start = Clock::now();
  EXPECT_EQ(ConnectSocket(refused, Ipv4Endpoint{kLoopback, closedPort}, 3000), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
}

TEST_F(SocketWin32Test, ListenerPortCanBeBoundAgainAfterARestartButNeverShared) {
  SocketHandle first = Keep(TcpSocket());
  ASSERT_EQ(AllowListenerRebind(first), 0);
  ASSERT_EQ(BindSocket(first, 0, kLoopback), 0);
  ASSERT_EQ(ListenSocket(first, 4), 0);
  uint16_t port = LocalPort(first);
  SocketHandle client = Keep(TcpSocket());
  ASSERT_EQ(ConnectSocket(client, Ipv4Endpoint{kLoopback, port}, 5000), 0);
  SocketHandle accepted = Keep(AcceptSocket(first, nullptr));

  SocketHandle rival = Keep(TcpSocket());
  ASSERT_EQ(AllowListenerRebind(rival), 0);
  EXPECT_EQ(BindSocket(rival, port, kLoopback), -1);

  // The restart: the old listener goes while its accepted connection lingers.
  CloseSocket(first);
  open_.erase(open_.begin());
  SocketHandle second = Keep(TcpSocket());
  ASSERT_EQ(AllowListenerRebind(second), 0);
  EXPECT_EQ(BindSocket(second, port, kLoopback), 0);
  (void)accepted;
}

TEST_F(SocketWin32Test, HostIdentityAndAddressText) {
  EXPECT_FALSE(HostName().empty());
  for (uint32_t a : InterfaceAddresses()) EXPECT_NE(a >> 24, 127u) << Ipv4ToText(a);
  EXPECT_EQ(Ipv4ToText(0xC0A80102), "192.168.1.2");
  EXPECT_EQ(Ipv4FromText("10.0.0.255"), 0x0A0000FFu);
  EXPECT_FALSE(Ipv4FromText("10.0.0").has_value());
}

}  // namespace
}  // namespace zt::net
