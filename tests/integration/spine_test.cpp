// The server as a real process driven over loopback by the real ztphone and by test phones.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "ZtConfig.pb.h"
#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// Runs the real ztphone tool against this server's TCP port. Each call is a separate process, so
// each login opens its own connection and closes it when the tool ends.
CommandResult Phone(const ServerProcess& server, const std::vector<std::string>& args) {
  return RunPhone(server.tcpPort(), args);
}

// Builds a predicate for WaitFor that matches one whole output line exactly, so a longer line with
// the same start does not count.
auto Line(const std::string& text) {
  return [text](const std::string& l) { return l == text; };
}

TEST(Spine, DiscoveryAndLoginWithZtphone) {
  TempDir dir;
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path()));
  // A zero TCP port means the server reported no listening port, and the ready line is printed to
  // show why.
  ASSERT_NE(server.tcpPort(), 0) << server.readyLine();

  // Discovery goes over UDP to the port the server reported. The reply must name the TCP port and
  // auth=0, since no config file asks for a password here.
  auto d = Phone(server,
                 {"discover", "--to", "127.0.0.1", "--udp-port", std::to_string(server.udpPort())});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find("port=" + std::to_string(server.tcpPort()) + " auth=0"), std::string::npos)
      << d.out;

  auto l = Phone(server, {"login", "--name", "Pixel", "--model", "7", "--code", "p1"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("retcode=0"), std::string::npos);
  EXPECT_NE(l.out.find("version=1.0.0"), std::string::npos);
  EXPECT_TRUE(server.WaitFor(Line("notify: 手机 Pixel-7 接入电脑！")));
  // ztphone ends, which closes its connection: the phone leaves again.
  EXPECT_TRUE(server.WaitFor(Line("notify: 与手机 Pixel-7 断开连接！")));
  // Quit returns the process exit status, and 0 means a clean shutdown.
  EXPECT_EQ(server.Quit(), 0);
}

TEST(Spine, PasswordLogin) {
  TempDir dir;
  ZtConfig c;
  c.set_isauth(true);
  c.set_user("me");
  c.set_password("pw");  // a hand-written clear-text password is still honoured
  // The config is written before Start so the server finds it at startup: a serialized ZtConfig
  // named conf.dat in the data directory.
  std::ofstream(fs::path(dir.path()) / "conf.dat", std::ios::binary) << c.SerializeAsString();
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path()));

  auto d = Phone(server,
                 {"discover", "--to", "127.0.0.1", "--udp-port", std::to_string(server.udpPort())});
  // With isauth set, discovery must now advertise auth=1.
  EXPECT_NE(d.out.find("auth=1"), std::string::npos) << d.out;
  struct Case {
    std::vector<std::string> creds;
    int retcode;
  };
  // The cases run in order against one server: wrong user gives 100, right user with a wrong
  // password gives 101, no credentials give 100, and the right pair, last, gives 0.
  for (const Case& k : {Case{{"--user", "you", "--password", "pw"}, 100},
                        Case{{"--user", "me", "--password", "nope"}, 101}, Case{{}, 100},
                        Case{{"--user", "me", "--password", "pw"}, 0}}) {
    // Every case must exit with status 0, refusals too. The expected retcode is handed to ztphone
    // with --expect and also looked for in its output.
    std::vector<std::string> args = {"login", "--expect", std::to_string(k.retcode)};
    args.insert(args.end(), k.creds.begin(), k.creds.end());
    auto r = Phone(server, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("retcode=" + std::to_string(k.retcode)), std::string::npos);
  }
  // Quit must come before conf.dat is read, because the check below relies on what the server
  // wrote at exit.
  ASSERT_EQ(server.Quit(), 0);
  // At exit the password went to disk protected, never in the clear.
  std::ifstream in(fs::path(dir.path()) / "conf.dat", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ZtConfig saved;
  ASSERT_TRUE(saved.ParseFromString(bytes));
  // The stored password must differ from "pw" and must not be empty, so it was neither kept in the
  // clear nor dropped.
  EXPECT_NE(saved.password(), "pw");
  EXPECT_FALSE(saved.password().empty());
}

TEST(Spine, TwoPhonesAndADisconnect) {
  TempDir dir;
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path()));
  // PhoneClient speaks the phone protocol from inside this process, so both connections stay open
  // as long as the test needs them.
  tools::PhoneClient a, b;
  tools::LoginParams pa, pb;
  pa.name = "Alpha";
  pa.model = "X";
  pa.code = "a1";
  pb.name = "Beta";
  pb.model = "Y";
  pb.code = "b2";
  ASSERT_EQ(a.Connect("127.0.0.1", server.tcpPort()), 0);
  ASSERT_TRUE(a.Login(pa));
  ASSERT_EQ(b.Connect("127.0.0.1", server.tcpPort()), 0);
  ASSERT_TRUE(b.Login(pb));
  // Both logins must be counted before the list is asked for, or the devices command could report
  // only one row.
  ASSERT_TRUE(server.WaitFor(Line("devices: 2")));
  server.Send("devices");
  // The newest phone is the first row.
  auto row = server.WaitForPrefix("device: ");
  ASSERT_TRUE(row);
  // rfind at position 0 is a starts-with test. The row goes on past "Android " with fields this
  // test does not check.
  EXPECT_EQ(row->rfind("device: b2 Beta-Y Android ", 0), 0u) << *row;

  server.Send("disconnect a1");
  EXPECT_TRUE(server.WaitFor(Line("notify: 与手机 Alpha-X 断开连接！")));
  EXPECT_TRUE(server.WaitFor(Line("devices: 1")));
  // After the server drops Alpha, reading its socket gives 0 within 3000 ms, the closed-connection
  // result.
  EXPECT_EQ(a.ReadReply(nullptr, nullptr, 3000), 0);
  // Beta must still be able to send a heartbeat, so disconnecting one code leaves the other
  // phone's connection open.
  ASSERT_EQ(b.SendRequest(SVR_TYPE_HEART, SVR_CMD_DEFAULT, ""), 0);

  // Both bad commands must get an error line and must not end the server, which the Quit status of
  // 0 then confirms.
  server.Send("disconnect nobody");
  EXPECT_TRUE(server.WaitForPrefix("error: no phone"));
  server.Send("frobnicate");
  EXPECT_TRUE(server.WaitForPrefix("error: unknown command"));
  EXPECT_EQ(server.Quit(), 0);
}

TEST(Spine, RestartWithPhonesConnected) {
  TempDir dir;
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path()));
  // Kept so it can be compared with the port after the restart.
  uint16_t port = server.tcpPort();
  tools::PhoneClient a, b;
  ASSERT_EQ(a.Connect("127.0.0.1", port), 0);
  // Logs in with default LoginParams, leaving name, model and code as PhoneClient fills them.
  ASSERT_TRUE(a.Login({}));
  ASSERT_EQ(b.Connect("127.0.0.1", port), 0);
  ASSERT_TRUE(b.Login({}));
  ASSERT_TRUE(server.WaitFor(Line("devices: 2")));
  server.Send("restart");
  EXPECT_TRUE(server.WaitFor(Line("notify: 正在重启服务，请稍后...")));
  auto ready = server.WaitForPrefix("ready ");
  ASSERT_TRUE(ready);
  // The restart drops every phone: the count goes to 0, and both clients read 0, the
  // closed-connection result.
  EXPECT_TRUE(server.WaitFor(Line("devices: 0")));
  EXPECT_EQ(a.ReadReply(nullptr, nullptr, 3000), 0);
  EXPECT_EQ(b.ReadReply(nullptr, nullptr, 3000), 0);
  // No per-phone balloon for a restart.
  EXPECT_FALSE(
      server.Saw([](const std::string& l) { return l.find("断开连接") != std::string::npos; }));
  // The restarted service binds the same TCP port again, and a fresh phone can log in on it.
  EXPECT_EQ(server.tcpPort(), port);
  tools::PhoneClient c;
  ASSERT_EQ(c.Connect("127.0.0.1", server.tcpPort()), 0);
  EXPECT_TRUE(c.Login({}));
  EXPECT_EQ(server.Quit(), 0);
}

TEST(Spine, PortAlreadyTaken) {
  // Occupies a loopback port with a listening socket so the server's bind to it must fail. Port 0
  // lets the system choose which port.
  net::SocketHandle taken = net::TcpSocket();
  ASSERT_EQ(net::BindSocket(taken, 0, 0x7F000001), 0);
  ASSERT_EQ(net::ListenSocket(taken, 1), 0);
  TempDir dir;
  ServerProcess server;
  // Discovery port 0 and a loopback listen address leave the taken TCP port as the only conflict.
  ASSERT_TRUE(server.Start(dir.path(),
                           {"--port", std::to_string(net::LocalPort(taken)), "--discovery-port",
                            "0", "--listen-address", "127.0.0.1"},
                           false));
  // The ready line carries the bind failure in place of "ready ...", and the process stays up to
  // take console commands.
  EXPECT_EQ(server.readyLine(), "failed: 绑定端口失败：你可以考虑换一个端口后重启服务!");
  net::CloseSocket(taken);
  // Once the port is free again, a console restart binds it and prints a normal ready line.
  server.Send("restart");
  EXPECT_TRUE(server.WaitForPrefix("ready tcp="));
  EXPECT_EQ(server.Quit(), 0);
}

TEST(Spine, ExitCommandSavesSettingsAndAutorun) {
  // The same shutdown is checked once for each signal, each time with its own directory and
  // server.
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start(dir.path()));
    server.CloseStdin();  // the end of the console does not stop the server
    tools::PhoneClient p;
    ASSERT_EQ(p.Connect("127.0.0.1", server.tcpPort()), 0);
    ASSERT_TRUE(p.Login({}));
    // A signal that arrives while a phone is logged in must still give exit status 0 and leave
    // both conf.dat and the autorun entry in the data directory.
    server.Signal(sig);
    ASSERT_EQ(server.WaitExit(), 0);
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "conf.dat"));
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "autorun")) << "the autorun entry";
  }
}

TEST(Spine, AutorunOffRemovesTheEntry) {
  TempDir dir;
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path()));
  // "autorun off" is confirmed by its own output line before Quit, so the saved state already
  // reflects it.
  server.Send("autorun off");
  EXPECT_TRUE(server.WaitFor(Line("autorun: off")));
  ASSERT_EQ(server.Quit(), 0);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "autorun"));
  std::ifstream in(fs::path(dir.path()) / "conf.dat", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ZtConfig saved;
  ASSERT_TRUE(saved.ParseFromString(bytes));
  // has_isbootrun tells a false that was saved on purpose apart from a field that was never
  // written.
  EXPECT_TRUE(saved.has_isbootrun());
  EXPECT_FALSE(saved.isbootrun());
}

}  // namespace
}  // namespace zt::test
