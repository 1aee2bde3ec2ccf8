// Files from the PC to a phone: the server process sends, a phone port in this process receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/transfer_fake_phone.h"
#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// Deterministic test data: byte i is (i*7 + seed) % 253, so seed 1 gives 1, 8, 15, ... Different
// seeds give each case different content.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 253);
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start(dir.path())); }

  // A nullopt xport logs in with no port for the server to connect to.
  void LogIn(std::optional<int32_t> xport) {
    ASSERT_EQ(control.Connect("127.0.0.1", server.tcpPort()), 0);
    tools::LoginParams p;
    p.code = "p1";
    p.xport = xport;
    auto rsp = control.Login(p);
    ASSERT_TRUE(rsp && rsp->retcode() == RET_CODE_SUCC) << control.error();
    // Waiting for "devices: 1" and then calling Sync makes later marks start after the login's
    // output.
    ASSERT_TRUE(server.WaitForPrefix("devices: 1"));
    ASSERT_TRUE(server.Sync());  // the login's own lines are behind us
  }

  fs::path MakeFile(const std::string& utf8Name, const std::string& content) {
    // Builds the path from the UTF-8 bytes through u8string, so names like the Chinese one become
    // the right file whatever the narrow encoding is.
    fs::path p = fs::path(dir.path()) / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Notifications printed since `from` (an index into the server's lines).
  std::vector<std::string> NotifiesSince(size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < server.lines().size(); ++i) {
      // substr(8) drops "notify: " and leaves only the balloon text.
      if (StartsWith(server.lines()[i], "notify: ")) out.push_back(server.lines()[i].substr(8));
    }
    return out;
  }

  TempDir dir;
  ServerProcess server;
  tools::PhoneClient control;
};

TEST_F(SendTest, RequestThenDataFramesByTheReply) {
  FakePhone phone;
  LogIn(phone.port());
  struct Case {
    const char* what;
    std::string file;  // UTF-8 name
    std::string content;
    std::optional<int> retcode;  // nullopt: the phone closes instead of answering
    std::vector<int> frames;     // data bytes per frame
    std::vector<std::string> balloons;
  };
  const std::vector<std::string> ok = {"正在发送文件...", "发送文件成功！"};
  // Data frames hold at most 512 bytes: 1000 bytes split into 512 + 488, 1024 into two frames of
  // 512, and "hello" fits one frame of 5. A refusal or a close sends no data and shows no balloon.
  const std::vector<Case> cases = {
      {"1000 bytes", "a.txt", Bytes(1000, 1), RET_CODE_SUCC, {512, 488}, ok},
      {"exactly 1024 bytes", "b.bin", Bytes(1024, 2), RET_CODE_SUCC, {512, 512}, ok},
      {"Chinese name with a blank", "中文 名.txt", "hello", RET_CODE_SUCC, {5}, ok},
      {"phone refuses", "r.txt", Bytes(100, 3), RET_CODE_ERR_SERVER, {}, {}},
      {"phone closes instead of answering", "c.txt", Bytes(100, 4), std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = MakeFile(c.file, c.content);
    // The answer is produced only after the first frame arrives, so everything the PC sends later
    // lands in cap.rest.
    phone.ServeOne([&](const std::string&, const std::string&) -> std::optional<std::string> {
      if (!c.retcode) return std::nullopt;
      return RspFrame(*c.retcode);
    });
    size_t mark = server.lines().size();
    server.Send("send p1 " + file.string());
    PhoneCapture cap = phone.Wait();
    ASSERT_TRUE(cap.connected);

    ReqHead head;
    ASSERT_TRUE(head.ParseFromString(cap.head));
    EXPECT_EQ(head.service(), SVR_TYPE_XFILE);
    EXPECT_EQ(head.command(), SVR_CMD_DEFAULT);
    XFileBody request;
    ASSERT_TRUE(request.ParseFromString(cap.body));
    EXPECT_EQ(request.name(), c.file);
    EXPECT_EQ(request.size(), static_cast<int>(c.content.size()));
    // The request announces only the name and the size; sequence numbers and data belong to the
    // later frames.
    EXPECT_FALSE(request.has_xseq() || request.has_data());

    // SplitFrames stops at an incomplete frame, so a cut-off tail shows up as a wrong frame count.
    auto frames = SplitFrames(cap.rest);
    ASSERT_EQ(frames.size(), c.frames.size());
    std::string data;
    for (size_t i = 0; i < frames.size(); ++i) {
      XFileHead h;
      XFileBody b;
      ASSERT_TRUE(h.ParseFromString(frames[i].first));
      ASSERT_TRUE(b.ParseFromString(frames[i].second));
      EXPECT_EQ(h.flags(), XFILE_FLAGS_XDATA);
      // Each head's length equals the data bytes in that frame, and xseq counts frames from 0.
      EXPECT_EQ(h.length(), c.frames[i]);
      EXPECT_EQ(b.xseq(), static_cast<int>(i));
      EXPECT_FALSE(b.has_name() || b.has_size());
      data += b.data();
    }
    // Skipped when no data frames are expected, since nothing was sent to compare.
    if (!c.frames.empty()) {
      EXPECT_EQ(data, c.content);
    }
    ASSERT_TRUE(server.Sync());
    // Sync comes first, so balloons printed at the end of the transfer are already in lines.
    EXPECT_EQ(NotifiesSince(mark), c.balloons);
  }
}

TEST_F(SendTest, EmptyFileConnectsAndClosesAtOnce) {
  FakePhone phone;
  LogIn(phone.port());
  fs::path file = MakeFile("empty.txt", "");
  // The reply is never read: for an empty file the PC opens the connection and closes it without
  // sending a request frame, and no balloon is shown.
  phone.ServeOne([](const std::string&, const std::string&) { return RspFrame(0); });
  size_t mark = server.lines().size();
  server.Send("send p1 " + file.string());
  PhoneCapture cap = phone.Wait();
  EXPECT_TRUE(cap.connected);
  EXPECT_TRUE(cap.request.empty());
  ASSERT_TRUE(server.Sync());
  EXPECT_TRUE(NotifiesSince(mark).empty());
}

TEST_F(SendTest, FileShrinkingWhileSentEndsWithAFinalFrameAndFailure) {
  FakePhone phone;
  LogIn(phone.port());
  const std::string content = Bytes(1000, 5);
  fs::path file = MakeFile("shrinks.bin", content);
  // Measured at 1000 bytes; cut to 600 before the data starts.
  phone.ServeOne([&](const std::string&, const std::string&) {
    // The file is resized inside the answer, after the PC has announced 1000 bytes in its request
    // but before it sends any data.
    fs::resize_file(file, 600);
    return RspFrame(0);
  });
  size_t mark = server.lines().size();
  server.Send("send p1 " + file.string());
  PhoneCapture cap = phone.Wait();
  auto frames = SplitFrames(cap.rest);
  // At 512 bytes a frame, the 600 bytes left give a 512-byte and an 88-byte data frame, so the
  // third frame is the closing one.
  ASSERT_EQ(frames.size(), 3u);
  XFileHead last;
  ASSERT_TRUE(last.ParseFromString(frames[2].first));
  EXPECT_EQ(last.flags(), XFILE_FLAGS_XFINI);
  // A length of -1 on the XFINI frame marks the transfer as failed, and the PC then shows the
  // failure balloon.
  EXPECT_EQ(last.length(), -1);
  EXPECT_TRUE(frames[2].second.empty());
  ASSERT_TRUE(server.Sync());
  EXPECT_EQ(NotifiesSince(mark), (std::vector<std::string>{"正在发送文件...", "发送文件失败！"}));
}

TEST_F(SendTest, UnreachablePhoneTooLargeFileAndUnknownCode) {
  LogIn(std::nullopt);  // no xport: nothing to connect to
  fs::path small = MakeFile("s.txt", "abc");
  server.Send("send p1 " + small.string());
  EXPECT_TRUE(server.WaitForPrefix("notify: 发送文件失败，关闭重启服务试试！"));

  fs::path huge = MakeFile("huge.bin", "");
  // 1 << 31 is 2147483648, one more than a signed 32-bit size can hold. resize_file creates it
  // without writing any data.
  fs::resize_file(huge, uintmax_t{1} << 31);  // sparse: 2 GiB cannot be announced
  server.Send("send p1 " + huge.string());
  EXPECT_TRUE(server.WaitForPrefix("notify: 文件太大，无法发送！"));

  // An unknown code is rejected at the console with an error line.
  server.Send("send nobody " + small.string());
  EXPECT_TRUE(server.WaitForPrefix("error: no phone with code nobody"));
}

}  // namespace
}  // namespace zt::test
