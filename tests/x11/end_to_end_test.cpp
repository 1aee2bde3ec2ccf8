// The whole road on a real X server: `ztserver --headless --backend x11` as a process of its
// own, driven by the real ztphone, moves the pointer, clicks, types into a focused window,
// lists the programs and starts the calculator by phrase.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xatom.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/ewmh_stub.h"
#include "support/recorder_window.h"
#include "support/test_env.h"
#include "tests/support/server_process.h"

namespace zt::test {
namespace {

class EndToEndTest : public X11Test {
 protected:
  // Runs ztphone with a script against the server.
  CommandResult PhoneScript(const ServerProcess& server, const std::string& script) {
    std::string path = TestRoot() + "/out/e2e-script.txt";
    std::ofstream(path, std::ios::trunc) << script;
    return RunPhone(server.tcpPort(), {"script", path});
  }
};

TEST_F(EndToEndTest, PhoneDrivesTheRealDesktopThroughTheServer) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  RecorderWindow recorder({.title = "e2e recorder", .x = 50, .y = 50, .width = 500, .height = 400});
  ASSERT_TRUE(recorder.ok());
  // The window list names programs by the process behind a window: this test program.
  long pid = static_cast<long>(getpid());
  XChangeProperty(display_, recorder.window(), XInternAtom(display_, "_NET_WM_PID", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XSync(display_, False);
  wm.Manage(recorder.window());
  XWarpPointer(display_, None, root_, 0, 0, 0, 0, 300, 200);
  XSync(display_, False);

  TempDir data;
  ServerProcess server;
  ASSERT_TRUE(server.Start(data.path(), {"--backend", "x11"}));
  ASSERT_NE(server.tcpPort(), 0) << server.readyLine();

  auto run = PhoneScript(server,
                         "login --name E2E --model X11 --code e2e\n"
                         "move 25 -13\n"
                         "click left\n"
                         "type \"Hi, 中文 😀!\"\n"
                         "key enter\n"
                         "sync\n"
                         "list\n"
                         "phrase 打开计算器\n"
                         "sync\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_EQ(Pointer(), std::make_pair(325, 187));
  EXPECT_TRUE(recorder.WaitFor([](const Received& r) {
    return r.text.find("Hi, 中文 😀!") != std::string::npos;
  })) << recorder.received().text;
  Received got = recorder.received();
  EXPECT_EQ(got.text, "Hi, 中文 😀!\r");
  ASSERT_GE(got.buttons.size(), 2u);
  EXPECT_EQ(got.buttons[0], (ButtonRecord{1, true}));
  EXPECT_EQ(got.buttons[1], (ButtonRecord{1, false}));
  EXPECT_NE(run.out.find("zt_x11_tests"), std::string::npos) << run.out;
  StubRun calculator = WaitForStub("gnome-calculator");
  EXPECT_TRUE(calculator.started);

  EXPECT_EQ(server.Quit(), 0);
}

}  // namespace
}  // namespace zt::test
