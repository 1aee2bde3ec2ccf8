// The server as a real process against peers that would stall a loop waiting on one of them:
// connections that trickle a frame they never finish, a logged-in phone that floods requests and
// never reads the replies, frames cut into single bytes or at every boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "net/frame.h"
#include "net/socket.h"
#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

using tools::PhoneClient;
using Clock = std::chrono::steady_clock;

std::string MoveFrame(int dx, int dy) {
  ReqHead head;
  head.set_service(SVR_TYPE_CONTROL);
  head.set_command(SVR_CMD_MOUSEMOVE);
  OperBody move;
  move.set_movex(dx);
  move.set_movey(dy);
  return net::EncodeFrame(head.SerializeAsString(), move.SerializeAsString());
}

std::string ListFrame() {
  ReqHead head;
  head.set_service(SVR_TYPE_CONTROL);
  head.set_command(SVR_CMD_LIST);
  return net::EncodeFrame(head.SerializeAsString(), "");
}

std::string LoginFrame(const std::string& code) {
  ReqHead head;
  head.set_service(SVR_TYPE_LOGIN);
  head.set_command(SVR_CMD_DEFAULT);
  LoginBody body;
  body.set_name("n" + code);
  body.set_model("m");
  body.set_platform(PLAT_FORM_ANDROID);
  body.set_code(code);
  return net::EncodeFrame(head.SerializeAsString(), body.SerializeAsString());
}

// Mouse moves in the trace file so far, as (dx, dy).
std::vector<std::pair<int, int>> TracedMoves(const std::string& path) {
  std::vector<std::pair<int, int>> moves;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("ev", "") != "mouse") continue;
    moves.emplace_back(j.value("dx", 0), j.value("dy", 0));
  }
  return moves;
}

// Whether `pred` holds before `limit` has passed, looking again whenever a little time has gone.
template <typename Pred>
bool Within(std::chrono::milliseconds limit, Pred pred) {
  auto until = Clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A desktop with windows enough that one window list is about 2 KiB: a phone that asks for it
// without reading fills the socket buffers quickly.
std::string BusyDesktop(const std::string& dir) {
  nlohmann::json windows = nlohmann::json::array();
  for (int i = 1; i <= 40; ++i) {
    windows.push_back({{"id", i},
                       {"title", "window number " + std::to_string(i) + " with a long title"},
                       {"pid", 100 + i},
                       {"path", "C:\\P\\prog" + std::to_string(i) + ".exe"},
                       {"visible", true},
                       {"owned", false},
                       {"minimized", false}});
  }
  std::string path = dir + "/desktop.json";
  std::ofstream(path) << nlohmann::json{{"windows", windows}, {"focus", "unicode"}}.dump();
  return path;
}

class LoopPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_ = dir_.path() + "/trace.jsonl";
    ASSERT_TRUE(
        server_.Start(dir_.path(), {"--trace", trace_, "--sim-desktop", BusyDesktop(dir_.path())}))
        << server_.output();
    ASSERT_EQ(server_.readyLine().rfind("ready", 0), 0u) << server_.readyLine();
  }

  TempDir dir_;
  std::string trace_;
  ServerProcess server_;
};

TEST_F(LoopPeers, SlowPeersAndAFloodingPhoneHoldNobodyOut) {
  std::atomic<bool> stop{false};
  // Sixteen connections from four addresses, each trickling the header of a frame it never
  // finishes: one byte now and then, so that none of them ever looks idle.
  std::vector<std::unique_ptr<PhoneClient>> slow;
  for (int a = 2; a <= 5; ++a) {
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<PhoneClient>());
      ASSERT_EQ(slow.back()->Connect("127.0.0.1", server_.tcpPort(), 3000,
                                     "127.0.0." + std::to_string(a)),
                0)
          << slow.back()->error();
    }
  }
  std::thread trickle([&] {
    const std::string frame = net::EncodeFrame(std::string(500, 'h'), "");
    for (size_t at = 0; at < frame.size() - 1 && !stop; ++at) {
      for (auto& p : slow) net::Send(p->socket(), frame.data() + at, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // A logged-in phone that asks for the window list again and again and never reads.
  PhoneClient flood;
  ASSERT_EQ(flood.Connect("127.0.0.1", server_.tcpPort()), 0);
  tools::LoginParams fp;
  fp.name = "Flood";
  fp.model = "F";
  fp.code = "flood";
  ASSERT_TRUE(flood.Login(fp)) << flood.error();
  std::atomic<size_t> flooded{0};
  std::atomic<bool> floodEnded{false};
  std::thread flooder([&] {
    std::string batch;
    for (int i = 0; i < 64; ++i) batch += ListFrame();
    // Ends when the server has closed the connection (or, as a safeguard, after far more than
    // the bound and every socket buffer could hold).
    while (!stop && flooded < (size_t{256} << 20)) {
      if (net::SendAll(flood.socket(), batch.data(), batch.size()) < 0) break;
      flooded += batch.size();
    }
    floodEnded = true;
  });
  // The server is busy with the flood before the new phone comes.
  ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return flooded > (size_t{1} << 20); }));

  auto t0 = Clock::now();
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", server_.tcpPort()), 0);
  tools::LoginParams pp;
  pp.code = "late";
  ASSERT_TRUE(phone.Login(pp, 2000)) << phone.error();
  std::string move = MoveFrame(4321, -17);
  ASSERT_EQ(net::SendAll(phone.socket(), move.data(), move.size()), static_cast<int>(move.size()));
  bool moved = Within(std::chrono::seconds(5), [&] {
    for (auto& m : TracedMoves(trace_))
      if (m == std::make_pair(4321, -17)) return true;
    return false;
  });
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  EXPECT_TRUE(moved);
  // Half the frame-completion bound: a loop that waited on even one slow peer would take longer.
  // The margin below it is for sanitizer builds on a loaded machine; speed is the benchmarks' job.
  EXPECT_LT(took.count(), 2500) << "login and one mouse move took " << took.count() << " ms";

  // The phone that never reads is closed as gone once its replies pass the bound.
  EXPECT_TRUE(server_.WaitFor(
      [](const std::string& l) {
        return l.find("notify: ") == 0 && l.find("Flood-F 断开连接") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << server_.output();
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return floodEnded.load(); }));
  stop = true;
  flooder.join();
  trickle.join();
  // And the late phone is still served.
  ASSERT_EQ(phone.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), 0);
  EXPECT_GT(phone.ReadReply(nullptr, nullptr, 3000), 0) << phone.error();
}

TEST_F(LoopPeers, AFrameSentOneByteAtATimeIsServed) {
  PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", server_.tcpPort()), 0);
  std::string bytes = LoginFrame("bytes") + MoveFrame(7, 8);
  for (char c : bytes) {
    ASSERT_EQ(net::Send(phone.socket(), &c, 1), 1);
    // Each byte its own segment: the server sees the frame grow one byte at a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string head;
  ASSERT_GT(phone.ReadReply(&head, nullptr, 3000), 0) << phone.error();
  RspHead rsp;
  ASSERT_TRUE(rsp.ParseFromString(head));
  EXPECT_EQ(rsp.retcode(), RET_CODE_SUCC);
  EXPECT_TRUE(Within(std::chrono::seconds(3), [&] {
    auto moves = TracedMoves(trace_);
    return !moves.empty() && moves.back() == std::make_pair(7, 8);
  }));
}

TEST_F(LoopPeers, FramesSplitAtEveryBoundaryGiveTheSameResults) {
  // Login, a move and a list request, cut in two at every byte: each connection gets the same
  // two replies as the uncut stream, and every move reaches the desktop.
  const std::string stream = LoginFrame("split") + MoveFrame(1, 2) + ListFrame();
  auto replies = [&](size_t cut) {
    PhoneClient phone;
    EXPECT_EQ(phone.Connect("127.0.0.1", server_.tcpPort()), 0);
    EXPECT_EQ(net::SendAll(phone.socket(), stream.data(), cut), static_cast<int>(cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(net::SendAll(phone.socket(), stream.data() + cut, stream.size() - cut),
              static_cast<int>(stream.size() - cut));
    std::string login, list, body;
    EXPECT_GT(phone.ReadReply(&login, nullptr, 3000), 0) << "cut at " << cut;
    EXPECT_GT(phone.ReadReply(&list, &body, 3000), 0) << "cut at " << cut;
    return login + "|" + list + "|" + body;
  };
  const std::string whole = replies(stream.size());
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_EQ(replies(cut), whole) << "cut at " << cut;
  }
  EXPECT_TRUE(Within(std::chrono::seconds(5), [&] {
    return TracedMoves(trace_).size() == stream.size();  // one per connection
  }));
}

}  // namespace
}  // namespace zt::test
