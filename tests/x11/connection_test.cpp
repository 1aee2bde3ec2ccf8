// Faults of the display never end the server's process: protocol errors caused by stale window
// handles, and the X server going away altogether.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/recorder_window.h"
#include "support/test_env.h"

extern char** environ;

namespace zt::test {
namespace {

using namespace zt::platform;

using ConnectionTest = X11Test;

TEST_F(ConnectionTest, StaleWindowHandlesAreHarmless) {
  Window gone = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display_, gone);
  XSync(display_, False);
  EXPECT_FALSE(desktop_->IsIconic(gone));
  desktop_->RestoreWindow(gone);
  desktop_->SetForegroundWindow(gone);
  desktop_->SendImeChars(FocusTarget{gone, true}, {u'x', 0x4E2D});

  RecorderWindow recorder({.title = "after the errors"});
  ASSERT_TRUE(recorder.ok());
  desktop_->SendImeChars(desktop_->GetFocusTarget(), {u'o', u'k'});
  EXPECT_TRUE(recorder.WaitFor([](const Received& r) { return r.text == "ok"; }))
      << recorder.received().text;
}

// A private X server of this test's own, which it can take away.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateServer() { Stop(); }
  const std::string& display() const { return display_; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST_F(ConnectionTest, AServerThatGoesAwayLeavesTheProcessRunning) {
  PrivateServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
  X11Options options;
  options.display = server.display();
  options.codePage = 65001;
  options.dataDir = TestRoot() + "/gone";
  std::string error;
  auto desktop = CreateX11Desktop(options, &error);
  ASSERT_NE(desktop, nullptr) << error;
  ASSERT_NE(desktop->MapVirtualKeyToScanCode('A'), 0);

  server.Stop();
  desktop->SendMouseInput(5, 5, 0, MOUSEEVENTF_MOVE);
  desktop->SendKeyboardInput('A', 38, 0);
  desktop->SendImeChars(FocusTarget{12345, true}, {u'x'});
  EXPECT_EQ(desktop->GetFocusTarget().window, 0u);
  EXPECT_TRUE(desktop->EnumTopLevelWindows().empty());
  EXPECT_FALSE(desktop->IsIconic(12345));
  desktop->SetForegroundWindow(12345);
  desktop->ToggleDesktop();
  EXPECT_FALSE(desktop->GetFileIcon("/usr/bin/Xvfb"));
  EXPECT_EQ(desktop->MapVirtualKeyToScanCode('A'), 0);
  // What does not need the display still works.
  EXPECT_EQ(desktop->UnprotectSecret(desktop->ProtectSecret("still here")), "still here");
  desktop.reset();

  // Nor can a display that is not there be opened.
  options.display = server.display();
  EXPECT_EQ(CreateX11Desktop(options, &error), nullptr);
  EXPECT_NE(error.find(server.display()), std::string::npos) << error;
}

}  // namespace
}  // namespace zt::test
