// A phone typing into a window that advertises _NET_WM_PING and never answers (a hung program):
// the typing waits a second for every batch of characters, and all that while the server logs
// another phone in at once; that phone's move and window list come after the typing, in order.
// gtest and the protocol's headers come before any X header: Xlib defines None, Bool and Status
// as macros.
// clang-format off
#include <gtest/gtest.h>
#include "net/frame.h"
#include "tools/phone_client.h"
// clang-format on

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/ewmh_stub.h"
#include "support/recorder_window.h"
#include "support/test_env.h"
#include "tests/support/server_process.h"
#include "tests/support/trace_events.h"

namespace zt::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Frame(SvrCmd command, const std::string& body) {
  ReqHead head;
  head.set_service(SVR_TYPE_CONTROL);
  head.set_command(command);
  return net::EncodeFrame(head.SerializeAsString(), body);
}

int CountIme(const std::vector<nlohmann::json>& trace) {
  int n = 0;
  for (const auto& j : trace) n += j.value("ev", "") == "ime";
  return n;
}

class HungWindowTest : public X11Test {};

TEST_F(HungWindowTest, TypingIntoItHoldsNoOtherPhonesLoginAndKeepsTheOrder) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  RecorderWindow hung({.title = "hung", .pingUnanswered = true});
  ASSERT_TRUE(hung.ok());
  wm.Manage(hung.window());

  TempDir data;
  const std::string trace = data.path() + "/trace.jsonl";
  ServerProcess server;
  ASSERT_TRUE(server.Start(data.path(), {"--backend", "x11", "--trace", trace}));
  ASSERT_NE(server.tcpPort(), 0) << server.readyLine();

  tools::PhoneClient typist;
  ASSERT_EQ(typist.Connect("127.0.0.1", server.tcpPort()), 0);
  tools::LoginParams tp;
  tp.code = "typist";
  ASSERT_TRUE(typist.Login(tp)) << typist.error();
  // Three frames of 330 characters the keymap lacks (as much as one frame holds): more than
  // one batch each, and each batch waits its full second for the ping answer.
  constexpr int kFrames = 3, kChars = 330;
  std::string texts;
  for (int f = 0; f < kFrames; ++f) {
    std::u32string text;
    for (int i = 0; i < kChars; ++i) text.push_back(U'\u4E00' + f * kChars + i);
    OperBody op;
    std::string utf8;
    for (char32_t c : text) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    op.set_input(utf8);
    texts += Frame(SVR_CMD_MESSAGEINPUT, op.SerializeAsString());
  }
  ASSERT_EQ(net::SendAll(typist.socket(), texts.data(), texts.size()),
            static_cast<int>(texts.size()));
  // The first frame is typed: the two others (four seconds at least) are still to come.
  auto until = Clock::now() + std::chrono::seconds(60);
  while (CountIme(ReadTrace(trace)) < kChars) {
    ASSERT_LT(Clock::now(), until) << "the first text was not typed";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  auto t0 = Clock::now();
  tools::PhoneClient other;
  ASSERT_EQ(other.Connect("127.0.0.1", server.tcpPort()), 0);
  tools::LoginParams op;
  op.code = "other";
  ASSERT_TRUE(other.Login(op, 2500)) << other.error();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  // How long the typing held the other phone: the figure the notes quote.
  RecordProperty("login_ms", static_cast<int>(took.count()));
  std::printf("login while typing into a hung window: %lld ms\n",
              static_cast<long long>(took.count()));
  // Half the frame-completion bound, as for slow peers: a server typing on its network thread
  // would answer only after the rest of the typing.
  EXPECT_LT(took.count(), 2500) << "the login took " << took.count() << " ms";
  EXPECT_LT(CountIme(ReadTrace(trace)), kFrames * kChars) << "the typing ended too soon to tell";

  OperBody move;
  move.set_movex(7);
  move.set_movey(-3);
  std::string asks = Frame(SVR_CMD_MOUSEMOVE, move.SerializeAsString()) + Frame(SVR_CMD_LIST, "");
  ASSERT_EQ(net::SendAll(other.socket(), asks.data(), asks.size()), static_cast<int>(asks.size()));
  ASSERT_GT(other.ReadReply(nullptr, nullptr, 30000), 0) << other.error();
  // The list answers after every action read before it: all the typing, then the move.
  auto lines = ReadTrace(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), MouseEv(7, -3, 0, 1));
  EXPECT_EQ(CountIme(lines), kFrames * kChars);

  EXPECT_EQ(server.Quit(), 0);
}

}  // namespace
}  // namespace zt::test
