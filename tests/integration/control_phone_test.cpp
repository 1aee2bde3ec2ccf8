// The server as a real process on the simulated desktop, driven by the real ztphone: every
// control command goes over loopback and comes out as the desktop actions in the trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/server_process.h"
#include "tests/support/trace_events.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture files are read from the source tree at ZT_SOURCE_DIR, not from the build folder.
std::string Fixture(const std::string& name) {
  return (fs::path(ZT_SOURCE_DIR) / "tests" / "fixtures" / "control" / name).string();
}

// One key press as two trace events for the same key: the KeyEv with false, then the one with
// true.
void Press(std::vector<json>& e, int vk, int scan) {
  e.push_back(KeyEv(vk, scan, false));
  e.push_back(KeyEv(vk, scan, true));
}

// The expected trace of a key that is sent with key 0x11 around it: the 0x11 event with false, the
// whole press, then the 0x11 event with true.
void Chord(std::vector<json>& e, int vk, int scan) {
  e.push_back(KeyEv(0x11, 0x1D, false));
  Press(e, vk, scan);
  e.push_back(KeyEv(0x11, 0x1D, true));
}

class ControlPhone : public ::testing::Test {
 protected:
  // Each test gets its own server in a fresh temporary folder, with the simulated desktop from
  // desktop.json and the trace written as one JSON line per desktop action.
  void SetUp() override {
    trace_ = (fs::path(dir_.path()) / "trace.jsonl").string();
    ASSERT_TRUE(
        server_.Start(dir_.path(), {"--sim-desktop", Fixture("desktop.json"), "--trace", trace_}));
    // A port of 0 means the server never reported ready; the ready line it printed is shown.
    ASSERT_NE(server_.tcpPort(), 0) << server_.readyLine();
  }
  // Every test also requires the server to quit with status 0 after what the test did to it.
  void TearDown() override { EXPECT_EQ(server_.Quit(), 0); }

  CommandResult Phone(const std::vector<std::string>& args) {
    return RunPhone(server_.tcpPort(), args);
  }

  TempDir dir_;
  ServerProcess server_;
  std::string trace_;
};

// The whole script runs over one phone connection, so the trace order is the order of the script
// lines.
TEST_F(ControlPhone, ScriptOfEveryCommandBecomesTheDesktopActions) {
  std::string script = (fs::path(dir_.path()) / "script.txt").string();
  std::ofstream(script) << "login\n"
                           "move 10 -5\n"
                           "down left\n"
                           "up left\n"
                           "click right\n"
                           "dblclick middle\n"
                           "wheel -240\n"
                           "key copy\nkey cut\nkey paste\n"
                           "key enter\nkey backspace\nkey space\n"
                           "key left\nkey right\nkey up\nkey down\n"
                           "type \"a中\"\n"
                           "phrase 打开计算器\n"
                           "phrase 你好\n"
                           "list\n"
                           "switch calc\n"
                           "switch --url http://x.example/a\n"
                           "switch --url=-evil\n"
                           "switch --url command://show_desktop\n"
                           "sync\n";
  CommandResult r = Phone({"script", script});
  ASSERT_EQ(r.status, 0) << r.all();
  // The list command prints the four programs of the fixture in this order, one per line.
  EXPECT_NE(r.all().find("notepad\ncalc\nmspaint\nbroken\n"), std::string::npos) << r.all();

  // Each mouse line gives one event, except click and dblclick: click right gives 0x8 then 0x10,
  // and dblclick middle gives the 0x20, 0x40 pair twice.
  std::vector<json> expected = {MouseEv(10, -5, 0, 0x1), MouseEv(0, 0, 0, 0x2),
                                MouseEv(0, 0, 0, 0x4),   MouseEv(0, 0, 0, 0x8),
                                MouseEv(0, 0, 0, 0x10),  MouseEv(0, 0, 0, 0x20),
                                MouseEv(0, 0, 0, 0x40),  MouseEv(0, 0, 0, 0x20),
                                MouseEv(0, 0, 0, 0x40),  MouseEv(0, 0, -240, 0x800)};
  Chord(expected, 0x43, 0x2E);
  Chord(expected, 0x58, 0x2D);
  Chord(expected, 0x56, 0x2F);
  Press(expected, 0x0D, 0x1C);
  Press(expected, 0x08, 0x0E);
  Press(expected, 0x20, 0x39);
  Press(expected, 0x25, 0x4B);
  Press(expected, 0x27, 0x4D);
  Press(expected, 0x26, 0x48);
  Press(expected, 0x28, 0x50);
  // type "a中" becomes these two ImeEv events.
  expected.push_back(ImeEv(false, 0x61D6));
  expected.push_back(ImeEv(false, 0xD000));
  // The first phrase launches calc.exe and the second one sends the notify text. login, list, sync
  // and the "--url=-evil" line leave no action, so nothing stands for them here.
  expected.push_back(LaunchEv("calc.exe", "", 9));
  expected.push_back(NotifyEv("你好，我是Zentap服务器！"));
  expected.push_back(ActivateEv(2, true));
  expected.push_back(LaunchEv("C:\\B\\browser.exe", "http://x.example/a", 9));
  expected.push_back(SimpleEv("show_desktop"));

  // sync came back: everything before it has been carried out and traced.
  std::vector<json> actions;
  for (const auto& line : ReadTrace(trace_)) {
    // Login also shows a balloon whose text is not fixed here, so every notify other than the
    // phrase reply is dropped before the comparison.
    bool loginBalloon = line["ev"] == "notify" && line["text"] != "你好，我是Zentap服务器！";
    if (!loginBalloon) actions.push_back(line);
  }
  EXPECT_EQ(actions, expected);
}

// Icons depend on a prior LIST: the first request fails, and after a logged-in list the notepad
// icon arrives as 15 pieces.
TEST_F(ControlPhone, IconOfAListedProgramIsAValidIcoFile) {
  // Before any LIST nothing is known: no icon.
  std::string ico = (fs::path(dir_.path()) / "notepad.ico").string();
  CommandResult before = Phone({"icon", "notepad", "-o", ico});
  EXPECT_NE(before.status, 0);
  EXPECT_NE(before.all().find("no icon for notepad"), std::string::npos) << before.all();

  std::string listScript = (fs::path(dir_.path()) / "list.txt").string();
  std::ofstream(listScript) << "login\nlist\n";
  ASSERT_EQ(Phone({"script", listScript}).status, 0);
  CommandResult r = Phone({"icon", "notepad", "-o", ico});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_NE(r.all().find("pieces=15"), std::string::npos) << r.all();
  // A 32x32 icon at four bytes a pixel: 6 + 16 bytes of file header and entry, a 40-byte bitmap
  // header, 32*32*4 = 4096 colour bytes and a one-bit mask of 32 rows of 4 bytes = 128.
  EXPECT_EQ(fs::file_size(ico), 22u + 40u + 4096u + 128u);

  // No icon file, a palette icon (unusable without its colour table), bitmaps that cannot be
  // read: each fails with its own message.
  const std::pair<const char*, const char*> failures[] = {
      {"calc", "no icon for calc"},
      {"mspaint", "no icon for mspaint"},
      {"broken", "the icon of broken could not be read"}};
  // Failures write to ico + ".2" so that the good notepad.ico stays for the identify check below.
  for (const auto& [name, message] : failures) {
    CommandResult r2 = Phone({"icon", name, "-o", ico + ".2"});
    EXPECT_NE(r2.status, 0) << name;
    EXPECT_NE(r2.all().find(message), std::string::npos) << r2.all();
  }

  // Skipping here only drops the identify check; the expectations above have already been counted.
  if (RunCommand({"sh", "-c", "command -v identify"}).status != 0) {
    GTEST_SKIP() << "ImageMagick's identify is not installed: the ICO file is not checked by it";
  }
  CommandResult id = RunCommand({"identify", ico});
  EXPECT_EQ(id.status, 0) << id.all();
  EXPECT_NE(id.all().find("32x32"), std::string::npos) << id.all();
}

// The control connection logs in and lists, which makes notepad known to the server. The icons
// connection never logs in and is opened by a bare XFILE/ICON request.
TEST_F(ControlPhone, IconChannelAnswersInOrderAndIgnoresOtherRequests) {
  tools::PhoneClient control;
  ASSERT_EQ(control.Connect("127.0.0.1", server_.tcpPort()), 0);
  ASSERT_TRUE(control.Login({}));
  std::string head, body;
  ASSERT_EQ(control.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), 0);
  ASSERT_GT(control.ReadReply(&head, &body, 5000), 0);

  tools::PhoneClient icons;
  ASSERT_EQ(icons.Connect("127.0.0.1", server_.tcpPort()), 0);
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_XFILE, SVR_CMD_ICON, ""), 0);
  ASSERT_GT(icons.ReadReply(&head, &body, 5000), 0);
  RspHead rsp;
  ASSERT_TRUE(rsp.ParseFromString(head));
  EXPECT_EQ(rsp.retcode(), RET_CODE_SUCC);
  // The opening reply has host and version present but empty, no message and an empty body.
  EXPECT_TRUE(rsp.has_host() && rsp.host().empty());
  EXPECT_TRUE(rsp.has_version() && rsp.version().empty());
  EXPECT_FALSE(rsp.has_message());
  EXPECT_TRUE(body.empty());

  AppBody notepad, unknown;
  notepad.set_app("notepad");
  unknown.set_app("nosuch");
  // Not icon requests, or not decodable: no answer at all.
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_XFILE, SVR_CMD_ICON, notepad.SerializeAsString()), 0);
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_APP, SVR_CMD_LIST, notepad.SerializeAsString()), 0);
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_APP, SVR_CMD_ICON, std::string("\x0a\x09", 2)), 0);
  // Two back to back: the first answer is whole before the second begins.
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_APP, SVR_CMD_ICON, notepad.SerializeAsString()), 0);
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_APP, SVR_CMD_ICON, unknown.SerializeAsString()), 0);

  std::vector<std::pair<int, int>> frames;  // flags, length
  // Reading stops at the first ABORT frame, so any answer to the ignored requests would add frames
  // and change the count below.
  while (frames.empty() || frames.back().first != XFILE_FLAGS_ABORT) {
    ASSERT_GT(icons.ReadReply(&head, &body, 5000), 0) << icons.error();
    XFileHead xh;
    ASSERT_TRUE(xh.ParseFromString(head));
    frames.emplace_back(xh.flags(), xh.length());
  }
  // 17 = 15 XDATA pieces and a zero-length XFINI for notepad, then an ABORT of length -1 for
  // "nosuch". The order shows the first answer finished before the second began.
  ASSERT_EQ(frames.size(), 17u);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(frames[i].first, XFILE_FLAGS_XDATA) << i;
  EXPECT_EQ(frames[15], std::make_pair(int(XFILE_FLAGS_XFINI), 0));
  EXPECT_EQ(frames[16], std::make_pair(int(XFILE_FLAGS_ABORT), -1));

  // Closing in the middle of an answer ends that channel only; the server quits cleanly after.
  ASSERT_EQ(icons.SendRequest(SVR_TYPE_APP, SVR_CMD_ICON, notepad.SerializeAsString()), 0);
  // Closing while an answer is still going out must end only this connection: the control
  // connection still gets its list reply, and TearDown checks the clean quit.
  icons.Close();
  ASSERT_EQ(control.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_LIST, ""), 0);
  EXPECT_GT(control.ReadReply(&head, &body, 5000), 0);
}

}  // namespace
}  // namespace zt::test
