#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/frame.h"
#include "net/socket.h"

namespace zt::net {
namespace {

// A connected TCP pair over loopback: `a` writes what the reader under test reads from `b`.
struct LoopbackPair {
  LoopbackPair() {
    SocketHandle l = TcpSocket();
    BindSocket(l, 0, 0x7F000001);
    ListenSocket(l, 1);
    a = TcpSocket();
    ConnectSocket(a, {0x7F000001, LocalPort(l)}, 2000);
    b = AcceptSocket(l, nullptr);
    CloseSocket(l);
  }
  ~LoopbackPair() {
    CloseSocket(a);
    CloseSocket(b);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(SendAll(a, bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  }
  SocketHandle a = kInvalidSocket;
  SocketHandle b = kInvalidSocket;
};

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(static_cast<char>(c));
  return s;
}

TEST(FrameBuild, SmallestFrameHasTheExactLayout) {
  FrameBuffer fb(128);
  std::string head = Bytes({8, 7, 16, 0});
  fb.SetHead(head);
  ASSERT_EQ(BuildFrame(fb), 0);
  std::string wire(reinterpret_cast<char*>(fb.data.get()), fb.total);
  EXPECT_EQ(wire, Bytes({0x28, 0, 0, 0, 4, 0, 0, 0, 0, 8, 7, 16, 0, 0x29}));
}

TEST(FrameBuild, RefusesMissingHeadOrBody) {
  FrameBuffer fb(128);
  EXPECT_EQ(BuildFrame(fb), -1);  // head length 0
  std::string head = "h";
  fb.SetHead(head);
  fb.bodyLength = 5;
  fb.body = nullptr;
  EXPECT_EQ(BuildFrame(fb), -1);
}

TEST(FrameBuild, GrowsToExactlyTheFrameAndNeverShrinks) {
  FrameBuffer fb(128);
  std::string head(100, 'h'), body(90, 'b');
  fb.SetHead(head);
  fb.SetBody(body);
  ASSERT_EQ(BuildFrame(fb), 0);
  EXPECT_EQ(fb.capacity, 200u);
  uint8_t* block = fb.data.get();
  std::string small(90, 's');
  fb.SetHead(small);
  fb.ClearBody();
  ASSERT_EQ(BuildFrame(fb), 0);
  EXPECT_EQ(fb.capacity, 200u);
  EXPECT_EQ(fb.data.get(), block);
  EXPECT_EQ(fb.total, 100u);
}

struct ReadCase {
  const char* name;
  std::vector<std::string> pieces;  // written one after another
  bool closeAfter;
  int expected;  // > 0: a frame of that length; 0 closed; -1 error
};

class FrameRead : public ::testing::TestWithParam<ReadCase> {};

// The reader keeps the same contract for one frame whether it takes only the frame's bytes or
// reads ahead.
TEST_P(FrameRead, Table) {
  const ReadCase& c = GetParam();
  for (bool ahead : {false, true}) {
    LoopbackPair p;
    for (const auto& piece : c.pieces) p.Write(piece);
    if (c.closeAfter) ShutdownSocket(p.a);
    FrameBuffer fb(64);
    FrameInput reader(64);
    int r = ahead ? ReadFrameWaiting(reader, fb, p.b, -1, 200) : ReadFrameFromSocket(fb, p.b, 200);
    EXPECT_EQ(r, c.expected) << (ahead ? "read ahead" : "plain");
  }
}

const std::string kGood = EncodeFrame("head", "body!");  // 19 bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRead,
    ::testing::Values(
        ReadCase{"whole", {kGood}, false, 19},
        ReadCase{"one_byte_per_segment",
                 [] {
                   std::vector<std::string> v;
                   for (char ch : kGood) v.push_back(std::string(1, ch));
                   return v;
                 }(),
                 false, 19},
        ReadCase{"closed_after_five_header_bytes", {kGood.substr(0, 5)}, true, 0},
        ReadCase{"closed_in_the_body", {kGood.substr(0, 12)}, true, 0},
        ReadCase{"closed_before_anything", {}, true, 0},
        ReadCase{"wrong_start_byte", {"X" + kGood.substr(1)}, false, -1},
        ReadCase{"wrong_end_byte", {kGood.substr(0, 18) + "!"}, false, -1},
        ReadCase{"larger_than_the_buffer", {EncodeFrame(std::string(60, 'h'), "")}, false, -1},
        ReadCase{"declared_length_wraps",
                 {Bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 20})},
                 false,
                 -1},
        ReadCase{"rest_never_arrives", {kGood.substr(0, 10)}, false, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FrameRead, LeavesTheNextFrameInTheSocket) {
  LoopbackPair p;
  std::string second = EncodeFrame("second", "");
  p.Write(kGood + second);
  FrameBuffer fb(64);
  ASSERT_EQ(ReadFrameFromSocket(fb, p.b), 19);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fb.head), fb.headLength), "head");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fb.body), fb.bodyLength), "body!");
  ASSERT_EQ(ReadFrameFromSocket(fb, p.b), static_cast<int>(second.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fb.head), fb.headLength), "second");
  EXPECT_EQ(fb.bodyLength, 0u);
}

TEST(FrameInput, FramesSplitAtEveryByteGiveTheSameResults) {
  // Good frames, then each kind of bad one: whatever the pieces, the parser hands out the same
  // frames and refuses at the same place.
  const std::string good =
      kGood + EncodeFrame("second", "") + EncodeFrame("x", std::string(30, 'y'));
  struct Stream {
    std::string bytes;
    int frames;  // handed out before the end or the refusal
    bool refused;
  };
  const Stream streams[] = {
      {good, 3, false},
      {good + "X" + kGood, 3, true},                            // wrong start byte
      {good + kGood.substr(0, 18) + "!", 3, true},              // wrong end byte
      {good + EncodeFrame(std::string(60, 'h'), ""), 3, true},  // larger than the reader's buffer
      {good + kGood.substr(0, 7), 3, false},                    // a frame still incomplete
  };
  for (const Stream& st : streams) {
    for (size_t step = 1; step <= st.bytes.size(); ++step) {
      FrameInput in;
      FrameBuffer fb(64);
      int frames = 0;
      bool refused = false;
      std::string out;
      for (size_t at = 0; at < st.bytes.size() && !refused; at += step) {
        size_t n = std::min(step, st.bytes.size() - at);
        in.Append(reinterpret_cast<const uint8_t*>(st.bytes.data()) + at, n);
        int r;
        while ((r = in.Next(fb)) > 0) {
          ++frames;
          out.append(reinterpret_cast<const char*>(fb.data.get()), fb.total);
        }
        refused = r < 0;
      }
      EXPECT_EQ(frames, st.frames) << "pieces of " << step;
      EXPECT_EQ(refused, st.refused) << "pieces of " << step;
      EXPECT_EQ(out, good) << "pieces of " << step;
    }
  }
}

TEST(FrameInput, PipelinedFramesComeOutWholeAndInOrderBeforeTheClose) {
  // Frames of several sizes written at once and then the close: a buffer of 64 bytes cuts many
  // of them at its end, and the frames read ahead must all be handed out before the close is.
  LoopbackPair p;
  std::vector<std::string> heads;
  std::string all;
  for (int i = 0; i < 40; ++i) {
    heads.push_back(std::string(1 + (i * 7) % 40, static_cast<char>('a' + i % 26)));
    all += EncodeFrame(heads.back(), std::string(i % 5, 'b'));
  }
  p.Write(all);
  ShutdownSocket(p.a);
  FrameBuffer fb(64);
  FrameInput reader(64);
  for (size_t i = 0; i < heads.size(); ++i) {
    fb.command = 7;  // what a dispatcher decoded from the last frame must not stick to the next
    ASSERT_GT(ReadFrameWaiting(reader, fb, p.b, -1, 200), 0) << "frame " << i;
    EXPECT_EQ(fb.command, -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fb.head), fb.headLength), heads[i]);
    EXPECT_EQ(fb.bodyLength, i % 5);
  }
  EXPECT_EQ(reader.Buffered(), 0u);
  EXPECT_EQ(ReadFrameWaiting(reader, fb, p.b, -1, 200), 0);
}

TEST(FrameInput, OneReceiveServesManyFrames) {
  LoopbackPair p;
  std::string all;
  for (int i = 0; i < 10; ++i) all += kGood;
  p.Write(all);
  // Loopback may hand the bytes over in parts (Wine): start once all of them are there.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PendingBytes(p.b) < static_cast<int>(all.size()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  FrameBuffer fb(64);
  FrameInput reader(4096);
  ASSERT_EQ(ReadFrameWaiting(reader, fb, p.b, -1, 200), 19);
  EXPECT_EQ(reader.Buffered(), 9u * 19u);  // the rest was taken in by the same receive
  for (int i = 1; i < 10; ++i) ASSERT_EQ(ReadFrameWaiting(reader, fb, p.b, -1, 200), 19);
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(FrameRead, MalformedFrameDrainsWhatHasArrived) {
  LoopbackPair p;
  p.Write("garbage-bytes-that-are-no-frame");
  FrameBuffer fb(64);
  EXPECT_EQ(ReadFrameFromSocket(fb, p.b), -1);
  EXPECT_EQ(PendingBytes(p.b), 0);
  p.Write(kGood);
  EXPECT_EQ(ReadFrameFromSocket(fb, p.b), 19);
}

}  // namespace
}  // namespace zt::net
