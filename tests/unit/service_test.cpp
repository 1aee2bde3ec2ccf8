/*
 * Runs the service against an in-process server and checks what phones and the desktop see.
 * Discovery is driven over UDP through small helpers that wrap and unwrap datagrams. Login rules
 * are checked directly through CheckLogin from a table of cases. Everything else goes over TCP
 * through PhoneClient: the network loop's handling of refused, foreign, malformed, partial and
 * idle connections, its 64-socket cap, stop, restart, bind and socket failures, and the order in
 * which pipelined frames reach a tracing desktop. Balloons and device refreshes are read from the
 * server's recording UI, which they reach asynchronously, so tests wait on them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#if !defined(_WIN32)
#include <sys/resource.h>

#include <cerrno>
#endif

#include "base/textconv.h"
#include "platform/trace.h"
#include "service/login.h"
#include "tests/support/inproc_server.h"
#include "tools/phone_client.h"
#include "transfer/phone_link.h"

namespace zt::test {
namespace {

using tools::PhoneClient;

// The program's texts as the core shows them: in the desktop's code page (936 in the sim).
std::string Ansi(InProcessServer& srv, const char* utf8) {
  // The conversion makes a UTF-8 literal compare byte for byte with the notifications and status
  // text the core produces.
  return base::Utf8ToAnsi(utf8, srv.core->codePage);
}

// The inner bytes sit between one leading and one trailing marker byte, the same two that
// AskDiscovery checks and strips from a reply; IgnoresEverythingElse drops either one to test the
// server's framing check.
std::string Datagram(const std::string& inner) {
  return "\x28" + inner + "\x29";
}

// Sends one datagram to the server's discovery port; the reply's inner bytes, or nullopt when
// none came within a short bound.
std::optional<std::string> AskDiscovery(uint16_t port, const std::string& datagram,
                                        int waitMs = 300) {
  // Binding port 0 on loopback gives an ephemeral local port, so the server's reply comes back to
  // this socket.
  net::SocketHandle s = net::UdpSocket();
  net::BindSocket(s, 0, 0x7F000001);
  net::SendTo(s, datagram.data(), datagram.size(), {0x7F000001, port});
  std::optional<std::string> out;
  // A result other than 1 (0 on timeout) leaves out empty, which callers read as "not answered".
  if (net::WaitReadable(s, waitMs) == 1) {
    char buf[2048];
    int n = net::ReceiveFrom(s, buf, sizeof buf, nullptr);
    // A reply needs at least two bytes to hold both markers; the inner part is n - 2 bytes after
    // the first, so n = 10 yields 8 inner bytes.
    if (n >= 2 && buf[0] == 0x28 && buf[n - 1] == 0x29) out = std::string(buf + 1, n - 2);
  }
  // The socket is closed on both paths, answered or not.
  net::CloseSocket(s);
  return out;
}

// Only the say field varies, which lets IgnoresEverythingElse show that the greeting is compared
// exactly: case and trailing space matter.
std::string HelloWith(const std::string& say) {
  HelloAsk a;
  a.set_say(say);
  return a.SerializeAsString();
}

// Setting isauth without a user or password still announces auth as true.
TEST(Discovery, AnswersHelloWithNameAddressPortAndAuth) {
  InProcessServer srv;
  srv.Start();
  // No user or password set: still announced.
  srv.core->theConfig.Update([](ZtConfig& c) { c.set_isauth(true); });
  auto reply = AskDiscovery(srv.udpPort(), Datagram(HelloWith("hello")), 3000);
  ASSERT_TRUE(reply);
  HelloAck ack;
  ASSERT_TRUE(ack.ParseFromString(*reply));
  EXPECT_EQ(ack.host(), srv.core->host.pcName);
  EXPECT_EQ(ack.ip(), srv.core->host.hostAddressText);
  EXPECT_EQ(ack.port(), srv.tcpPort());
  EXPECT_TRUE(ack.auth());
  // The phone asks over loopback, yet the announced address must be one a phone on the network can
  // reach.
  EXPECT_FALSE(ack.ip().rfind("127.", 0) == 0) << "a loopback address is no use to a phone";

  // A port chosen on the options page is announced at once, before any restart.
  srv.core->theConfig.Update([](ZtConfig& c) { c.set_port(50000); });
  // The reply is parsed into the same ack, and port 50000 is expected although the listener has
  // not been restarted.
  reply = AskDiscovery(srv.udpPort(), Datagram(HelloWith("hello")), 3000);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(ack.ParseFromString(*reply));
  EXPECT_EQ(ack.port(), 50000u);
}

TEST(Discovery, IgnoresEverythingElse) {
  InProcessServer srv;
  srv.Start();
  const std::string hello = HelloWith("hello");
  // Seven datagrams go unanswered: wrong case, trailing space, empty inner, missing closing byte,
  // missing opening byte, a lone opening byte, and a two-byte inner. Each waits the default 300
  // ms, and the hex form names the failing one.
  for (const std::string& d :
       {Datagram(HelloWith("Hello")), Datagram(HelloWith("hello ")), std::string("\x28\x29"),
        "\x28" + hello, hello + "\x29", std::string("\x28"), Datagram("\xff\xff")}) {
    EXPECT_FALSE(AskDiscovery(srv.udpPort(), d)) << tools::HexEncode(d);
  }
  // The channel stays open: a proper request after all that is answered.
  EXPECT_TRUE(AskDiscovery(srv.udpPort(), Datagram(hello), 3000));
}

// One row pairs the configured side (isAuth, user, password) with what the phone sends; nullopt
// leaves that LoginBody field unset rather than empty, and name becomes the test's suffix.
struct LoginCase {
  const char* name;
  bool isAuth;
  const char* user;
  const char* password;
  std::optional<std::string> sentUser;
  std::optional<std::string> sentPassword;
  RetCode expected;
};

class LoginTable : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginTable, Check) {
  const LoginCase& c = GetParam();
  ZtConfig cfg;
  cfg.set_isauth(c.isAuth);
  cfg.set_user(c.user);
  cfg.set_password(c.password);
  LoginBody b;
  b.set_name("A");
  b.set_model("B");
  b.set_platform(PLAT_FORM_ANDROID);
  b.set_code("C");
  if (c.sentUser) b.set_username(*c.sentUser);
  if (c.sentPassword) b.set_password(*c.sentPassword);
  // No server runs here. Name, model, platform and code are fixed, so only the credentials decide
  // the result.
  EXPECT_EQ(service::CheckLogin(cfg, b), c.expected);
}

// Together the rows show that auth off ignores credentials, the user is checked before the
// password, an empty configured user accepts any user, an unset user counts as empty, and the
// password is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTable,
    ::testing::Values(
        LoginCase{"auth_off_ignores_credentials", false, "u", "p", "x", "y", RET_CODE_SUCC},
        LoginCase{"wrong_user_wins_over_wrong_password", true, "u", "p", "x", "y",
                  RET_CODE_ERR_USER},
        LoginCase{"absent_user_is_empty", true, "u", "p", std::nullopt, "p", RET_CODE_ERR_USER},
        LoginCase{"right_user_wrong_password", true, "u", "p", "u", "y", RET_CODE_ERR_PWD},
        LoginCase{"both_right", true, "u", "p", "u", "p", RET_CODE_SUCC},
        LoginCase{"empty_user_accepts_any_user", true, "", "p", "anyone", "p", RET_CODE_SUCC},
        LoginCase{"both_empty_accept_everyone", true, "", "", std::nullopt, std::nullopt,
                  RET_CODE_SUCC},
        LoginCase{"password_compared_exactly", true, "", "p", "", "P", RET_CODE_ERR_PWD}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Login, RefusedLoginLeavesTheConnectionOpenForAnotherTry) {
  InProcessServer srv;
  srv.Start();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  // An empty login body is answered with RET_CODE_ERR_PACK, still carrying host and version, and
  // the same connection may then log in properly.
  ASSERT_EQ(phone.SendRequest(SVR_TYPE_LOGIN, SVR_CMD_DEFAULT, ""), 0);
  std::string head;
  ASSERT_GT(phone.ReadReply(&head, nullptr, 3000), 0);
  RspHead rsp;
  ASSERT_TRUE(rsp.ParseFromString(head));
  EXPECT_EQ(rsp.retcode(), RET_CODE_ERR_PACK);
  EXPECT_EQ(rsp.host(), srv.core->host.pcName);
  EXPECT_EQ(rsp.version(), "1.0.0");

  tools::LoginParams p;
  p.name = "A";
  p.model = "B";
  auto ok = phone.Login(p);
  ASSERT_TRUE(ok) << phone.error();
  EXPECT_EQ(ok->retcode(), RET_CODE_SUCC);
  // The connect balloon arrives from the network thread after the reply, so the test waits for it
  // before comparing the last one.
  ASSERT_TRUE(srv.ui.WaitUntil([&] { return !srv.ui.notifications.empty(); }));
  EXPECT_EQ(srv.ui.Notifications().back(), Ansi(srv, "手机 A-B 接入电脑！"));
}

TEST(Login, ForeignFirstFrameGetsNoReplyAndTheConnectionStays) {
  InProcessServer srv;
  srv.Start();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  // Neither a control command before login nor a frame whose head does not parse gets a reply.
  ASSERT_EQ(phone.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_COPY, ""), 0);
  ASSERT_EQ(phone.SendRaw("not a ReqHead", ""), 0);
  // Both frames are dropped; the login that follows is the first thing answered.
  auto rsp = phone.Login({});
  ASSERT_TRUE(rsp) << phone.error();
  EXPECT_EQ(rsp->retcode(), RET_CODE_SUCC);
}

TEST(Login, HeartbeatsAndLogoutFramesChangeNothing) {
  InProcessServer srv;
  srv.Start();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_TRUE(phone.Login({}));
  // Twenty heartbeats and a logout frame precede LIST; the answer to LIST proves the session
  // survived them.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(phone.SendRequest(SVR_TYPE_HEART, SVR_CMD_DEFAULT, ""), 0);
  ASSERT_EQ(phone.SendRequest(SVR_TYPE_LOGOUT, SVR_CMD_DEFAULT, ""), 0);
  // Still logged in: LIST on the same connection is answered.
  ASSERT_EQ(phone.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), 0);
  std::string head;
  EXPECT_GT(phone.ReadReply(&head, nullptr, 3000), 0);
}

TEST(Loop, TwoPhonesOneLeavesTheOtherIsStillServed) {
  InProcessServer srv;
  srv.Start();
  PhoneClient a, b;
  ASSERT_EQ(a.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_EQ(b.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams pa, pb;
  pa.name = "Alpha";
  pa.model = "X1";
  pa.code = "a";
  pb.name = "Beta";
  pb.model = "Y2";
  pb.code = "b";
  ASSERT_TRUE(a.Login(pa));
  ASSERT_TRUE(b.Login(pb));
  int before = 0;
  // before records devicesChanged once both logins have counted, so the later check sees a refresh
  // caused by a's leaving alone.
  srv.ui.WaitUntil([&] { return (before = srv.ui.devicesChanged) >= 2; });
  a.Close();
  // The balloon names the phone that left, and the device list is told to refresh.
  EXPECT_TRUE(srv.ui.WaitUntil([&] {
    return !srv.ui.notifications.empty() &&
           srv.ui.notifications.back() == Ansi(srv, "与手机 Alpha-X1 断开连接！") &&
           srv.ui.devicesChanged > before;
  }));
  // Phone b is still served on its own connection after a leaves.
  ASSERT_EQ(b.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), 0);
  EXPECT_GT(b.ReadReply(nullptr, nullptr, 3000), 0);
}

TEST(Loop, MalformedFrameClosesOnlyThatConnection) {
  InProcessServer srv;
  srv.Start();
  PhoneClient bad, good;
  ASSERT_EQ(bad.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_EQ(good.Connect("127.0.0.1", srv.tcpPort()), 0);
  std::string junk = "this is not a frame";
  // The bytes cannot form a frame, so the server closes this connection; a read returning 0 means
  // closed.
  net::SendAll(bad.socket(), junk.data(), junk.size());
  EXPECT_EQ(bad.ReadReply(nullptr, nullptr, 3000), 0);  // the server closed it
  EXPECT_TRUE(good.Login({}));
}

TEST(Loop, HalfAFrameStallsOthersOnlyForTheBound) {
  // The second argument is the bound for finishing a started frame, here 300 ms.
  InProcessServer srv(60000, 300);
  srv.Start();
  PhoneClient slow, other;
  ASSERT_EQ(slow.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_EQ(other.Connect("127.0.0.1", srv.tcpPort()), 0);
  // The first six bytes of an encoded frame start a frame that never completes.
  std::string half = net::EncodeFrame("0123456789", "").substr(0, 6);
  net::SendAll(slow.socket(), half.data(), half.size());
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(other.Login({}, 5000)) << other.error();
  // Three seconds is far above the 300 ms bound: the loop must not wait on the slow phone past it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(slow.ReadReply(nullptr, nullptr, 3000), 0);  // the incomplete one was closed
}

TEST(Loop, ALoginThatArrivedInPiecesLeavesNoFrameDeadlineBehind) {
  InProcessServer srv(60000, 200);
  srv.Start();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  ReqHead head;
  head.set_service(SVR_TYPE_LOGIN);
  head.set_command(SVR_CMD_DEFAULT);
  LoginBody body;
  body.set_name("n");
  body.set_model("m");
  body.set_platform(PLAT_FORM_ANDROID);
  body.set_code("pieces");
  const std::string login = net::EncodeFrame(head.SerializeAsString(), body.SerializeAsString());
  // Two segments, the second well after the first: the server sees the frame started and
  // unfinished before it completes.
  ASSERT_EQ(net::SendAll(phone.socket(), login.data(), 5), 5);
  // The 50 ms wait expects no reply yet and also spaces the two segments apart.
  ASSERT_EQ(net::WaitReadable(phone.socket(), 50), 0);
  ASSERT_EQ(net::SendAll(phone.socket(), login.data() + 5, login.size() - 5),
            static_cast<int>(login.size() - 5));
  ASSERT_GT(phone.ReadReply(nullptr, nullptr, 3000), 0);
  // The logged-in phone sends nothing for longer than the frame bound: it stays.
  EXPECT_EQ(net::WaitReadable(phone.socket(), 600), 0);
  ASSERT_EQ(phone.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), 0);
  EXPECT_GT(phone.ReadReply(nullptr, nullptr, 3000), 0);
}

TEST(Loop, PreLoginConnectionsAreClosedAfterTheBound) {
  // A single argument sets the pre-login bound, here 200 ms, after which the idle connection is
  // closed.
  InProcessServer srv(200);
  srv.Start();
  PhoneClient idle;
  ASSERT_EQ(idle.Connect("127.0.0.1", srv.tcpPort()), 0);
  EXPECT_EQ(idle.ReadReply(nullptr, nullptr, 5000), 0);
  PhoneClient phone;  // a phone that logs in in time stays
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_TRUE(phone.Login({}));
  EXPECT_EQ(net::WaitReadable(phone.socket(), 600), 0);
}

TEST(Loop, OnlyTheFirst64WatchedSocketsAreServed) {
  InProcessServer srv;
  srv.Start();
  // Discovery and listener come first; 62 logged-in phones fill the watched set.
  std::vector<std::unique_ptr<PhoneClient>> phones;
  // Sixty-two phones plus the discovery socket and the listener make 64 watched sockets, so late
  // is the 65th and its login frame waits unanswered.
  for (int i = 0; i < 62; ++i) {
    phones.push_back(std::make_unique<PhoneClient>());
    ASSERT_EQ(phones.back()->Connect("127.0.0.1", srv.tcpPort()), 0);
    tools::LoginParams p;
    p.code = "p" + std::to_string(i);
    ASSERT_TRUE(phones.back()->Login(p)) << i;
  }
  PhoneClient late;
  ASSERT_EQ(late.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_EQ(late.SendRequest(SVR_TYPE_LOGIN, SVR_CMD_DEFAULT, ""), 0);
  EXPECT_EQ(net::WaitReadable(late.socket(), 300), 0) << "served beyond the 64th socket";
  // Closing one phone frees a slot, and late's pending request is answered within 5 s.
  phones.front()->Close();
  ASSERT_EQ(net::WaitReadable(late.socket(), 5000), 1);
  std::string head;
  ASSERT_GT(late.ReadReply(&head, nullptr, 1000), 0);
}

TEST(Service, StopEndsTheNetworkThreadPromptly) {
  InProcessServer srv;
  srv.Start();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_TRUE(phone.Login({}));
  auto t0 = std::chrono::steady_clock::now();
  // StopService must return in under 500 ms with the network thread joined, and the phone sees the
  // close.
  service::StopService(*srv.core);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_FALSE(srv.core->networkThread.joinable());
  EXPECT_EQ(phone.ReadReply(nullptr, nullptr, 3000), 0);
}

TEST(Service, RestartClosesPhonesWithOneBalloonAndServesAgain) {
  InProcessServer srv;
  srv.Start();
  PhoneClient a, b;
  ASSERT_EQ(a.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_EQ(b.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_TRUE(a.Login({}));
  ASSERT_TRUE(b.Login({}));
  // Two connect balloons come first, so after the restart exactly one more, the restart note,
  // shows that closing the phones added no disconnect balloons.
  ASSERT_TRUE(srv.ui.WaitUntil([&] { return srv.ui.notifications.size() == 2; }));
  uint16_t port = srv.tcpPort();
  service::RestartService(*srv.core);
  EXPECT_EQ(a.ReadReply(nullptr, nullptr, 3000), 0);
  EXPECT_EQ(b.ReadReply(nullptr, nullptr, 3000), 0);
  auto notes = srv.ui.Notifications();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2], Ansi(srv, "正在重启服务，请稍后..."));
  // The record holds the port the first start got, and the lingering connections of the old
  // listener do not keep the new one from binding it.
  EXPECT_EQ(srv.tcpPort(), port);
  PhoneClient c;
  ASSERT_EQ(c.Connect("127.0.0.1", srv.tcpPort()), 0);
  EXPECT_TRUE(c.Login({}));
}

TEST(Service, PortTakenShowsTheBindFailure) {
  // A listening socket holds an ephemeral loopback port, and the service is pointed at that port
  // before Start so its bind fails.
  net::SocketHandle taken = net::TcpSocket();
  ASSERT_EQ(net::BindSocket(taken, 0, 0x7F000001), 0);
  ASSERT_EQ(net::ListenSocket(taken, 1), 0);
  InProcessServer srv;
  const_cast<int&>(srv.core->options.servicePortOverride) = net::LocalPort(taken);
  srv.Start();
  EXPECT_FALSE(srv.core->serviceStarted);
  EXPECT_FALSE(srv.core->networkThread.joinable());
  EXPECT_EQ(service::StatusLineText(*srv.core),
            Ansi(srv, "绑定端口失败：你可以考虑换一个端口后重启服务!"));
  // With the blocker closed, a restart binds and the status line reads as running.
  net::CloseSocket(taken);
  service::RestartService(*srv.core);
  EXPECT_TRUE(srv.core->serviceStarted);
  EXPECT_EQ(service::StatusLineText(*srv.core), Ansi(srv, "运行中"));
}

#if !defined(_WIN32)
// With no descriptor left the socket of an outgoing connection cannot be made: the status line
// gives the system's reason, not the runtime's "unknown error" for the status code -2.
TEST(Service, OutgoingSocketFailureShowsTheSystemsReason) {
  InProcessServer srv;
  srv.Start();
  net::Channel channel;
  channel.peerText = "127.0.0.1";
  // The soft descriptor limit drops to 0 so the next socket call fails with EMFILE. It is restored
  // before any assertion, because a failed ASSERT returns early and would leave the process
  // without descriptors.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  transfer::LinkResult result = transfer::ConnectToPhone(*srv.core, channel, 100);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(result, transfer::LinkResult::kNoSocket);
  EXPECT_EQ(srv.core->Status().code, core::ServiceStatusCode::kNoOutgoingSocket);
  EXPECT_EQ(service::StatusLineText(*srv.core), std::strerror(EMFILE));
}
#endif

TEST(Loop, PipelinedControlFramesAreAllServedInOrderBeforeTheClose) {
  // Far more frames than one receive takes in, written at once and followed by the close: each
  // move reaches the desktop once and in order, none is lost to the close.
  InProcessServer srv;
  // The core is rebuilt around a TracingDesktop before Start, which writes each desktop event as a
  // JSON line, and the original options are kept so every bound stays the same.
  const std::string tracePath = srv.dir.path() + "/trace.jsonl";
  platform::TraceSink sink(tracePath);
  platform::TracingDesktop tracing(*srv.desktop, sink);
  core::CoreOptions options = srv.core->options;
  srv.core = std::make_unique<core::Core>(tracing, srv.ui, options);
  srv.Start();

  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", srv.tcpPort()), 0);
  ASSERT_TRUE(phone.Login({}));
  constexpr int kMoves = 3000;
  std::string all;
  for (int i = 0; i < kMoves; ++i) {
    ReqHead head;
    head.set_service(SVR_TYPE_CONTROL);
    head.set_command(SVR_CMD_MOUSEMOVE);
    OperBody move;
    // Move i carries dx = i % 50 and dy = -(i % 7); i = 53 gives dx 3 and dy -4, which the reader
    // recomputes from its count.
    move.set_movex(i % 50);
    move.set_movey(-(i % 7));
    all += net::EncodeFrame(head.SerializeAsString(), move.SerializeAsString());
  }
  // The whole batch goes in one send, then the close, so the close arrives while frames are still
  // buffered on the server.
  ASSERT_EQ(net::SendAll(phone.socket(), all.data(), all.size()), static_cast<int>(all.size()));
  phone.Close();
  // The disconnect balloon comes when the server has read the close, after every frame.
  const std::string gone = Ansi(srv, " 断开连接！");
  ASSERT_TRUE(srv.ui.WaitUntil([&] {
    for (auto& n : srv.ui.notifications)
      if (n.find(gone) != std::string::npos) return true;
    return false;
  }));

  // The desktop thread may still be carrying the last of them out.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each pass rereads the whole trace, skips non-mouse events, and stops at the first move out of
  // order; it ends at 3000 moves or after 10 s.
  for (;;) {
    std::ifstream in(tracePath);
    std::string line;
    int moves = 0;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line);
      if (j.value("ev", "") != "mouse") continue;
      ASSERT_EQ(j["dx"], moves % 50) << "move " << moves;
      ASSERT_EQ(j["dy"], -(moves % 7)) << "move " << moves;
      ++moves;
    }
    if (moves == kMoves || std::chrono::steady_clock::now() >= until) {
      // On the deadline path this reports how many moves were short.
      EXPECT_EQ(moves, kMoves);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
}  // namespace zt::test
