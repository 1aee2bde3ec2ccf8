// Files from a phone to the PC, against a whole server in this process over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/textconv.h"
#include "tests/support/inproc_server.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// One frame the phone sends after the request.
struct DataFrame {
  // Flags default to a data frame, and Transfer sets a head length only for data frames.
  int flags = XFILE_FLAGS_XDATA;
  std::optional<int> length;  // absent: the data's size
  // When unset, xseq is left out of the body entirely rather than sent as 0.
  std::optional<int> xseq;
  std::string data;
  std::string rawHead;  // when set, sent as the head instead of an XFileHead
};

// The length stays absent, so Transfer uses data.size() for the head.
DataFrame X(std::string data, int xseq) {
  DataFrame f;
  f.xseq = xseq;
  f.data = std::move(data);
  return f;
}
// The frame has no data and no xseq, and because the flag is not a data flag, its head gets no
// length.
DataFrame Flag(int flags) {
  DataFrame f;
  f.flags = flags;
  return f;
}

// Deterministic bytes; `seed` keeps the pieces of different files apart.
std::string Bytes(size_t n, int seed) {
  // Byte i is (i*31 + seed) mod 251, so seed 1 gives 1, 32, 63, and so on; different seeds give
  // different content at the same offset.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
  return s;
}

// Returns nullopt when the file cannot be opened, so a missing file never equals an expected
// content, not even an empty one.
std::optional<std::string> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own in-process server; derived fixtures pass a callback that changes core
// options before the server is built.
class ReceiveTest : public ::testing::Test {
 protected:
  ReceiveTest() : ReceiveTest([](core::CoreOptions&) {}) {}
  explicit ReceiveTest(const std::function<void(core::CoreOptions&)>& configure)
      : server(configure) {}

  void SetUp() override {
    server.Start();
    ASSERT_NE(server.tcpPort(), 0);
    // Received files go to a fresh save subfolder, apart from the server's other data.
    UseSaveFolder(fs::path(server.dir.path()) / "save");
  }

  void UseSaveFolder(const fs::path& folder) {
    saveDir = folder;
    fs::create_directories(saveDir);
    // The save path is stored as code-page bytes converted from UTF-16, so a folder with Chinese
    // characters survives in code page 936.
    std::string ansi = base::WideToAnsi(saveDir.u16string(), server.core->codePage);
    server.core->theConfig.Update([&](ZtConfig& c) { c.set_savepath(ansi); });
  }

  std::string Ansi(const std::string& utf8) {
    return base::Utf8ToAnsi(utf8, server.core->codePage);
  }

  // Connects `phone` and announces a file on it; the hand-off's retcode (-1: no reply).
  int Announce(tools::PhoneClient& phone, const std::string& name, int32_t size,
               SvrCmd command = SVR_CMD_DEFAULT) {
    // Gives -1 both when the connect fails and when no reply parsing as RspHead arrives within 5
    // seconds.
    if (phone.Connect("127.0.0.1", server.tcpPort()) != 0) return -1;
    XFileBody request;
    request.set_name(name);
    request.set_size(size);
    phone.SendRequest(SVR_TYPE_XFILE, command, request.SerializeAsString());
    std::string head;
    RspHead rsp;
    if (phone.ReadReply(&head, nullptr, 5000) <= 0 || !rsp.ParseFromString(head)) return -1;
    return rsp.retcode();
  }

  // The phone's side of one transfer. Returns the hand-off's retcode (-1: no reply).
  int Transfer(const std::string& name, int32_t size, const std::vector<DataFrame>& frames,
               bool phoneCloses) {
    tools::PhoneClient phone;
    // No frames are sent unless the hand-off was answered; a negative result ends the transfer
    // before any data.
    int ret = Announce(phone, name, size);
    if (ret < 0) return -1;
    std::string head, body;
    for (const auto& f : frames) {
      XFileHead h;
      h.set_flags(static_cast<XFileFlags>(f.flags));
      // Data frames use the explicit length or else the size of the data.
      if (f.flags == XFILE_FLAGS_XDATA)
        h.set_length(f.length.value_or(static_cast<int>(f.data.size())));
      XFileBody b;
      if (f.xseq) b.set_xseq(*f.xseq);
      // Empty data is left out of the body, so control frames carry at most an xseq.
      if (!f.data.empty()) b.set_data(f.data);
      // rawHead lets a case send head bytes that are not an XFileHead.
      std::string hb = f.rawHead.empty() ? h.SerializeAsString() : f.rawHead;
      // A failed send stops the loop, since the PC may already have closed the connection after a
      // refused frame.
      if (phone.SendRaw(hb, b.SerializeAsString()) != 0) break;
    }
    if (!phoneCloses) {
      // The PC ends the transfer by closing; refused frames may make that a reset.
      phone.ReadReply(&head, &body, 5000);
    }
    // Only the hand-off's retcode comes back; the result of the data is read from the UI
    // notifications.
    return ret;
  }

  // The outcome balloon of the next finished transfer: true for success.
  std::optional<bool> NextOutcome() {
    // Both texts are compared in the code page, because notifications hold code-page bytes.
    const std::string ok = Ansi("接收文件成功！"), failed = Ansi("接收文件失败！");
    std::optional<bool> result;
    server.ui.WaitUntil([&] {
      // seen_ carries over between calls, so each call looks only at notifications after the last
      // outcome found and skips any other kinds. If WaitUntil ends without a match, result stays
      // nullopt.
      for (; seen_ < server.ui.notifications.size(); ++seen_) {
        const auto& n = server.ui.notifications[seen_];
        if (n == ok || n == failed) {
          result = (n == ok);
          // The step past the match is taken here because returning skips the loop's own
          // increment.
          ++seen_;
          return true;
        }
      }
      return false;
    });
    return result;
  }

  InProcessServer server;
  fs::path saveDir;
  size_t seen_ = 0;
};

TEST_F(ReceiveTest, FramesBecomeTheFileOnlyWhenTheAnnouncedSizeArrived) {
  const std::string p = Bytes(1000, 1);
  struct Case {
    const char* what;
    std::string name;
    int32_t size;
    std::vector<DataFrame> frames;
    bool phoneCloses;
    bool ok;
    std::string file;     // the name in the save folder (UTF-8)
    std::string content;  // of the file, or of NAME.part on failure
  };
  // longer claims 700 bytes but carries 500; the 500 received are counted, so the next 500 bring
  // the total to 1000.
  DataFrame longer = X(p.substr(0, 500), 0);
  longer.length = 700;
  // shorter carries 13 bytes but claims 10, so only the first 10 are written, which exactly
  // completes size 10.
  DataFrame shorter = X("0123456789ABC", 0);
  shorter.length = 10;
  // A frame of length 0 is ignored despite its xseq 9 and three data bytes.
  DataFrame zero = X("zzz", 9);
  zero.length = 0;
  // The data stays, but the head is replaced by bytes that do not parse as an XFileHead, which
  // fails the transfer after the first 50 bytes.
  DataFrame notAHead = X("abc", 0);
  notAHead.rawHead = "\xff\xff\xff";
  // Cases to note: c.bin is written in arrival order even though xseq 5 repeats, and g.bin stops
  // at 600 of 1000 when the phone closes. j.bin fails with an empty .part because its single frame
  // is over 2048 bytes, and k.bin gets 150 bytes against 100 announced, failing with all 150 in
  // the .part.
  const std::vector<Case> cases = {
      {"512+488",
       "a.jpg",
       1000,
       {X(p.substr(0, 512), 0), X(p.substr(512), 1)},
       false,
       true,
       "a.jpg",
       p},
      {"control frames and length 0 ignored",
       "b.bin",
       1000,
       {X(p.substr(0, 300), 0), Flag(XFILE_FLAGS_XFINI), Flag(XFILE_FLAGS_ABORT), zero,
        Flag(XFILE_FLAGS_REQ), X(p.substr(300), 1)},
       false,
       true,
       "b.bin",
       p},
      {"arrival order, not xseq",
       "c.bin",
       30,
       {X(std::string(10, 'A'), 5), X(std::string(10, 'B'), 0), X(std::string(10, 'C'), 5)},
       false,
       true,
       "c.bin",
       std::string(10, 'A') + std::string(10, 'B') + std::string(10, 'C')},
      {"size 0, phone closes", "e.txt", 0, {}, true, true, "e.txt", ""},
      {"size 0, one frame", "f.txt", 0, {Flag(XFILE_FLAGS_XFINI)}, false, true, "f.txt", ""},
      {"600 of 1000, then close",
       "g.bin",
       1000,
       {X(p.substr(0, 600), 0)},
       true,
       false,
       "g.bin",
       p.substr(0, 600)},
      {"length beyond the data counts the data",
       "h.bin",
       1000,
       {longer, X(p.substr(500), 1)},
       false,
       true,
       "h.bin",
       p},
      {"length below the data writes length bytes",
       "i.bin",
       10,
       {shorter},
       false,
       true,
       "i.bin",
       "0123456789"},
      {"frame over 2048 bytes", "j.bin", 5000, {X(Bytes(3000, 2), 0)}, false, false, "j.bin", ""},
      {"more than was missing",
       "k.bin",
       100,
       {X(p.substr(0, 150), 0)},
       false,
       false,
       "k.bin",
       p.substr(0, 150)},
      {"head not an XFileHead",
       "l.bin",
       100,
       {X(p.substr(0, 50), 0), notAHead},
       false,
       false,
       "l.bin",
       p.substr(0, 50)},
      {"backslash path", "..\\..\\x.txt", 3, {X("xyz", 0)}, false, true, "x.txt", "xyz"},
      {"slash path", "sub/dir/y.txt", 3, {X("xyz", 0)}, false, true, "y.txt", "xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every hand-off is answered RET_CODE_SUCC; only the notification tells success from failure.
    ASSERT_EQ(Transfer(c.name, c.size, c.frames, c.phoneCloses), RET_CODE_SUCC);
    ASSERT_EQ(NextOutcome(), c.ok);
    fs::path file = saveDir / fs::path(base::Utf8ToWide(c.file));
    fs::path part = file;
    part += ".part";
    if (c.ok) {
      EXPECT_EQ(ReadAll(file), c.content);
      EXPECT_FALSE(fs::exists(part));
    } else {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(ReadAll(part), c.content);
    }
  }
  // Nothing escaped the save folder.
  EXPECT_FALSE(fs::exists(saveDir.parent_path() / "x.txt"));
  EXPECT_FALSE(fs::exists(saveDir / "sub"));

  // The last record belongs to the slash-path case: it carries the reduced name y.txt and the
  // loopback address the client connected from.
  const auto& last = server.ui.transfers.back();
  EXPECT_EQ(last.direction, ui::TransferDirection::kToPc);
  EXPECT_EQ(last.phone, "127.0.0.1");
  EXPECT_EQ(last.name, "y.txt");
  EXPECT_EQ(last.phase, ui::TransferProgress::Phase::kSucceeded);
}

TEST_F(ReceiveTest, NamesThePlatformReadsSpeciallyCreateNothing) {
  // Each name is a reserved device name, a stream name, a dotted ending or .., so the transfer
  // fails before anything is created. phoneCloses is true because the PC may already have closed.
  for (const std::string name : {"CON.txt", "nul", "a.txt:hidden", "dots...", "COM3.log", ".."}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Transfer(name, 3, {X("abc", 0)}, true), RET_CODE_SUCC);
    EXPECT_EQ(NextOutcome(), false);
  }
  // An empty folder shows that neither a file nor a .part was created for any of these names.
  EXPECT_TRUE(fs::is_empty(saveDir));
}

TEST_F(ReceiveTest, AnExistingFileIsReplacedOnSuccessAndKeptOnFailure) {
  std::ofstream(saveDir / "doc.txt", std::ios::binary) << "old contents";
  // 10 bytes are announced but only 3 are sent before the phone closes, so this transfer fails and
  // the existing doc.txt keeps its old contents.
  ASSERT_EQ(Transfer("doc.txt", 10, {X("new", 0)}, true), RET_CODE_SUCC);
  EXPECT_EQ(NextOutcome(), false);
  EXPECT_EQ(ReadAll(saveDir / "doc.txt"), "old contents");
  EXPECT_EQ(ReadAll(saveDir / "doc.txt.part"), "new");

  // This time the size matches the data, so doc.txt is replaced and the leftover .part is gone.
  ASSERT_EQ(Transfer("doc.txt", 3, {X("new", 0)}, false), RET_CODE_SUCC);
  EXPECT_EQ(NextOutcome(), true);
  EXPECT_EQ(ReadAll(saveDir / "doc.txt"), "new");
  EXPECT_FALSE(fs::exists(saveDir / "doc.txt.part"));
}

TEST_F(ReceiveTest, ChineseNameInAChineseSaveFolder) {
  // The Chinese folder and file names need the core to use code page 936.
  ASSERT_EQ(server.core->codePage, 936);
  UseSaveFolder(fs::path(server.dir.path()) / fs::path(u8"接收的文件"));
  // The folder part of the phone's name is dropped, so the file lands directly in the Chinese save
  // folder.
  ASSERT_EQ(Transfer("照片/报告 一.txt", 6, {X("中文", 0)}, false), RET_CODE_SUCC);
  EXPECT_EQ(NextOutcome(), true);
  EXPECT_EQ(ReadAll(saveDir / fs::path(u8"报告 一.txt")), "中文");
}

TEST_F(ReceiveTest, TheSaveFolderIsTakenWhenTheTransferStarts) {
  tools::PhoneClient phone;
  ASSERT_EQ(Announce(phone, "late.txt", 4), RET_CODE_SUCC);
  fs::path first = saveDir;
  // The save path changes after the hand-off but before any data, and the file must still land in
  // the folder that was current at the hand-off.
  UseSaveFolder(fs::path(server.dir.path()) / "other");
  XFileHead h;
  h.set_flags(XFILE_FLAGS_XDATA);
  h.set_length(4);
  XFileBody b;
  b.set_data("data");
  ASSERT_EQ(phone.SendRaw(h.SerializeAsString(), b.SerializeAsString()), 0);
  EXPECT_EQ(NextOutcome(), true);
  EXPECT_EQ(ReadAll(first / "late.txt"), "data");
  EXPECT_FALSE(fs::exists(saveDir / "late.txt"));
}

TEST_F(ReceiveTest, BadRequestIsAnsweredAndTheConnectionMayStillLogIn) {
  struct Case {
    const char* what;
    std::string body;
  };
  // An empty body and a malformed body each get RET_CODE_ERR_PACK with version 1.0.0.
  for (const Case& c : {Case{"no body", ""}, Case{"malformed body", "\x0a\x7f"}}) {
    SCOPED_TRACE(c.what);
    tools::PhoneClient phone;
    ASSERT_EQ(phone.Connect("127.0.0.1", server.tcpPort()), 0);
    ASSERT_EQ(phone.SendRequest(SVR_TYPE_XFILE, SVR_CMD_DEFAULT, c.body), 0);
    std::string head, body;
    ASSERT_GT(phone.ReadReply(&head, &body, 5000), 0);
    RspHead rsp;
    ASSERT_TRUE(rsp.ParseFromString(head));
    EXPECT_EQ(rsp.retcode(), RET_CODE_ERR_PACK);
    EXPECT_EQ(rsp.version(), "1.0.0");
    // After the refusal, the same connection still accepts a login, so a bad request does not
    // close it.
    auto login = phone.Login({});
    ASSERT_TRUE(login.has_value()) << phone.error();
    EXPECT_EQ(login->retcode(), RET_CODE_SUCC);
  }
}

TEST_F(ReceiveTest, StoppingTheServiceEndsARunningTransferAsFailed) {
  tools::PhoneClient phone;
  ASSERT_EQ(Announce(phone, "cut.bin", 1000), RET_CODE_SUCC);
  XFileHead h;
  h.set_flags(XFILE_FLAGS_XDATA);
  h.set_length(200);
  XFileBody b;
  b.set_data(Bytes(200, 3));
  ASSERT_EQ(phone.SendRaw(h.SerializeAsString(), b.SerializeAsString()), 0);
  // Waiting for a running record makes sure the worker has taken the 200 bytes before the stop.
  ASSERT_TRUE(server.ui.WaitUntil([&] {
    return !server.ui.transfers.empty() &&
           server.ui.transfers.back().phase == ui::TransferProgress::Phase::kRunning;
  }));
  // The stop fails the transfer and leaves the 200 received bytes in cut.bin.part.
  service::StopService(*server.core);
  EXPECT_EQ(NextOutcome(), false);
  EXPECT_EQ(ReadAll(saveDir / "cut.bin.part"), Bytes(200, 3));
}

TEST_F(ReceiveTest, DataSentWithTheRequestInOneGoReachesTheWorker) {
  // The network thread reads ahead of the request: what it took in goes along to the worker.
  tools::PhoneClient phone;
  ASSERT_EQ(phone.Connect("127.0.0.1", server.tcpPort()), 0);
  ReqHead req;
  req.set_service(SVR_TYPE_XFILE);
  req.set_command(SVR_CMD_DEFAULT);
  XFileBody request;
  request.set_name("together.bin");
  request.set_size(600);
  // The request and both 300-byte data frames go into one buffer and out in one SendAll, so the
  // server may read them in a single read.
  std::string all = net::EncodeFrame(req.SerializeAsString(), request.SerializeAsString());
  for (int i = 0; i < 2; ++i) {
    XFileHead h;
    h.set_flags(XFILE_FLAGS_XDATA);
    h.set_length(300);
    XFileBody b;
    b.set_data(Bytes(600, 9).substr(size_t(i) * 300, 300));
    all += net::EncodeFrame(h.SerializeAsString(), b.SerializeAsString());
  }
  ASSERT_EQ(net::SendAll(phone.socket(), all.data(), all.size()), static_cast<int>(all.size()));
  EXPECT_EQ(NextOutcome(), true);
  EXPECT_EQ(ReadAll(saveDir / "together.bin"), Bytes(600, 9));
}

// A worker's waits for its phone bounded at 300 ms.
class ReceiveShortWaitTest : public ReceiveTest {
 protected:
  // Worker waits for data from the phone are capped at 300 ms.
  ReceiveShortWaitTest() : ReceiveTest([](core::CoreOptions& o) { o.workerWaitMs = 300; }) {}
};

TEST_F(ReceiveShortWaitTest, APhoneThatStopsSendingFailsTheTransferWithinTheBound) {
  tools::PhoneClient phone;
  // The phone announces 1000 bytes and then sends nothing, so the worker's 300 ms wait runs out
  // and the transfer fails.
  ASSERT_EQ(Announce(phone, "stalled.bin", 1000), RET_CODE_SUCC);
  EXPECT_EQ(NextOutcome(), false);
  EXPECT_EQ(phone.ReadReply(nullptr, nullptr, 5000), 0);  // and the PC closed the connection
}

// No worker thread may be started.
class ReceiveNoWorkerTest : public ReceiveTest {
 protected:
  // With maxWorkers at 0, no hand-off can get a worker thread.
  ReceiveNoWorkerTest() : ReceiveTest([](core::CoreOptions& o) { o.maxWorkers = 0; }) {}
};

TEST_F(ReceiveNoWorkerTest, AHandOffWithoutAWorkerIsRefusedAndClosed) {
  // The phone hears RET_CODE_CREATE_CHANNEL, and the connection is closed rather than left in
  // the table, detached and served by nobody.
  for (SvrCmd command : {SVR_CMD_DEFAULT, SVR_CMD_ICON}) {
    SCOPED_TRACE(command);
    tools::PhoneClient phone;
    // Both the default and the icon command are refused with RET_CODE_CREATE_CHANNEL, and a
    // ReadReply result of 0 shows that the PC closed the connection.
    EXPECT_EQ(Announce(phone, "none.bin", 10, command), RET_CODE_CREATE_CHANNEL);
    EXPECT_EQ(phone.ReadReply(nullptr, nullptr, 5000), 0);
  }
  // The channel table is scanned under its own lock, and no channel may be left in the detached
  // state.
  std::lock_guard<std::mutex> g(server.core->table.Lock());
  for (auto& ch : server.core->table.ChannelsLocked()) {
    EXPECT_NE(ch->state, net::CHANNEL_STATE_DETACHED);
  }
}

}  // namespace
}  // namespace zt::test
