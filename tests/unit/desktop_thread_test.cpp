// The desktop thread against a desktop that hangs in the middle of typing (a window that stops
// answering): the loop goes on serving other phones, stops reading only the phone whose actions
// pile up, reads it again once they drain, and a window list still answers after every action
// read before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/channel_io.h"
#include "platform/trace.h"
#include "tests/support/inproc_server.h"
#include "tests/support/trace_events.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

using tools::PhoneClient;
using Clock = std::chrono::steady_clock;

// Typing waits at a gate until the test opens it; everything else is traced at once.
class HungTyping : public platform::TracingDesktop {
 public:
  using TracingDesktop::TracingDesktop;
  void SendImeChars(const platform::FocusTarget& target,
                    const std::vector<uint32_t>& params) override {
    {
      std::unique_lock<std::mutex> g(lock_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(g, [this] { return open_; });
    }
    TracingDesktop::SendImeChars(target, params);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(10), [this] { return entered_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

std::string Frame(SvrCmd command, const std::string& body) {
  ReqHead head;
  head.set_service(SVR_TYPE_CONTROL);
  head.set_command(command);
  return net::EncodeFrame(head.SerializeAsString(), body);
}

std::string TextFrame(const std::string& utf8) {
  OperBody op;
  op.set_input(utf8);
  return Frame(SVR_CMD_MESSAGEINPUT, op.SerializeAsString());
}

template <typename Pred>
bool Within(std::chrono::milliseconds limit, Pred pred) {
  auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int CountEvents(const std::vector<nlohmann::json>& trace, const std::string& ev) {
  int n = 0;
  for (const auto& j : trace) n += j.value("ev", "") == ev;
  return n;
}

TEST(DesktopThread, AHungTypingHoldsOnlyItsOwnPhoneAndListsStillFollowTheActions) {
  TempDir dir;
  const std::string desktopFile = dir.File("desktop.json");
  std::ofstream(desktopFile) << R"({"focus":"unicode","windows":[{"id":1,"title":"a - Notepad",)"
                                R"("pid":7,"path":"C:\\Windows\\notepad.exe","visible":true,)"
                                R"("owned":false,"minimized":false}]})";
  InProcessServer srv(60000, 5000, desktopFile);
  const std::string tracePath = dir.File("trace.jsonl");
  platform::TraceSink sink(tracePath);
  HungTyping desktop(*srv.desktop, sink);
  core::CoreOptions options = srv.core->options;
  srv.core = std::make_unique<core::Core>(desktop, srv.ui, options);
  srv.Start();

  PhoneClient typist;
  ASSERT_EQ(typist.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams tp;
  tp.code = "typist";
  ASSERT_TRUE(typist.Login(tp));
  // The first text hangs in the desktop; far more than the backlog bound follow it.
  constexpr int kTexts = 201;
  std::string first = TextFrame("甲");
  ASSERT_EQ(net::SendAll(typist.socket(), first.data(), first.size()),
            static_cast<int>(first.size()));
  ASSERT_TRUE(desktop.WaitEntered());
  std::string rest;
  for (int i = 1; i < kTexts; ++i) rest += TextFrame("乙");
  ASSERT_EQ(net::SendAll(typist.socket(), rest.data(), rest.size()), static_cast<int>(rest.size()));
  auto channel = net::FindChannelByDeviceCode(*srv.core, "typist");
  ASSERT_TRUE(channel);
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return channel->readPaused.load(); }));
  const int pendingWhenPaused = channel->pendingActions;
  EXPECT_GE(pendingWhenPaused, net::kPendingActionsHigh);
  EXPECT_LT(pendingWhenPaused, net::kPendingActionsHigh + net::kFramesPerTurn);

  // Another phone logs in while the desktop is still held, and asks for the window list after
  // a mouse move.
  PhoneClient other;
  ASSERT_EQ(other.Connect("127.0.0.1", srv.tcpPort()), 0);
  tools::LoginParams op;
  op.code = "other";
  auto login = other.Login(op, 2000);
  ASSERT_TRUE(login) << other.error();
  EXPECT_EQ(login->retcode(), RET_CODE_SUCC);
  OperBody move;
  move.set_movex(5);
  move.set_movey(6);
  std::string asks = Frame(SVR_CMD_MOUSEMOVE, move.SerializeAsString()) + Frame(SVR_CMD_LIST, "");
  ASSERT_EQ(net::SendAll(other.socket(), asks.data(), asks.size()), static_cast<int>(asks.size()));

  desktop.Open();
  std::string head, body;
  ASSERT_GT(other.ReadReply(&head, &body, 10000), 0) << other.error();
  AppBody apps;
  ASSERT_TRUE(apps.ParseFromString(body));
  EXPECT_EQ(apps.app(), "notepad");
  // The reply follows every action read before the request: the texts read before the pause,
  // then the move (the typist's texts still unread then come after it).
  auto trace = ReadTrace(tracePath);
  auto moved = std::find(trace.begin(), trace.end(), MouseEv(5, 6, 0, 1));
  ASSERT_NE(moved, trace.end());
  EXPECT_EQ(CountEvents({trace.begin(), moved}, "ime"), pendingWhenPaused);
  // The typist is read again once its backlog drains: every text is typed.
  EXPECT_TRUE(Within(std::chrono::seconds(10),
                     [&] { return CountEvents(ReadTrace(tracePath), "ime") == kTexts; }));
  EXPECT_FALSE(channel->readPaused);
}

}  // namespace
}  // namespace zt::test
