// Programs, addresses, file associations and the session lock, through stub programs on PATH
// and desktop entries in the private XDG folders (see support/test_env.h).

// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <filesystem>

#include "platform/linux/desktop_shell.h"
#include "support/test_env.h"

namespace zt::test {
namespace {

using namespace zt::platform;

using ShellTest = X11Test;

TEST_F(ShellTest, PhraseProgramNamesStartTheDesktopsEquivalents) {
  const std::string folder = TestRoot() + "/home/a folder; with $pace";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string file, params, program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"calc.exe", "", "gnome-calculator", {}},
      {"notepad", "", "gnome-text-editor", {}},
      {"mspaint.exe", "", "pinta", {}},
      {".\\SnapShot.exe", "", "gnome-screenshot", {"--interactive"}},
      {"explorer", "", "nautilus", {}},
      // No program opens folders by default here: the file manager of the table gets it.
      {"explorer", folder, "nautilus", {folder}},
      // Addresses go to the default program for their scheme.
      {"explorer", "ftp://192.168.1.5:2121/", "ztftp", {"ftp://192.168.1.5:2121/"}},
  };
  for (const Case& c : cases) {
    ClearStubRuns();
    desktop_->ShellExecute("open", c.file, c.params, SW_SHOWNORMAL);
    StubRun run = WaitForStub(c.program);
    ASSERT_TRUE(run.started) << c.file << " " << c.params;
    EXPECT_EQ(run.args, c.args) << c.file << " " << c.params;
  }
}

TEST_F(ShellTest, AssociatedProgramGetsTheAddressAsOneArgument) {
  auto type = desktop_->ReadClassesRootDefault(".html", 260);
  ASSERT_TRUE(type);
  auto program = desktop_->ReadClassesRootDefault(*type + "\\shell\\open\\command", 260);
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, TestRoot() + "/bin/ztbrowser");

  const std::string address = "http://example.com/a b?x='1'&y=\"2\";z=$HOME `id`";
  desktop_->ShellExecute("open", *program, address, SW_RESTORE);
  StubRun run = WaitForStub("ztbrowser");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.args, std::vector<std::string>{address});
}

TEST_F(ShellTest, ClassesRootKnowsRegisteredTypesOnly) {
  struct Case {
    std::string key;
    size_t maxBytes;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {".html", 260, "ztserver.html"},
      {".HTM", 260, "ztserver.html"},
      {"ztserver.html\\shell\\open\\command", 260, TestRoot() + "/bin/ztbrowser"},
      {"ztserver.html\\shell\\open\\command", 10, std::nullopt},  // longer than the buffer
      {".mp3", 260, std::nullopt},                                // no program plays it here
      {"ztserver.mp3\\shell\\open\\command", 260, std::nullopt},
      {"\\Tencent\\shell\\open\\command", 260, std::nullopt},
      {"", 260, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_->ReadClassesRootDefault(c.key, c.maxBytes), c.value) << c.key;
  }
}

TEST_F(ShellTest, LockFallsBackToTheScreensaverWithoutLogind) {
  // The test environment has no reachable system bus.
  desktop_->LockWorkStation();
  StubRun run = WaitForStub("xdg-screensaver");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.args, std::vector<std::string>{"lock"});
}

TEST(ShutdownOptionsTest, WindowsOptionsBecomeAPowerRequest) {
  using linux_desktop::ParseShutdownOptions;
  using Action = linux_desktop::PowerRequest::Action;
  struct Case {
    const char* params;
    Action action;
    int delay;
  };
  const Case cases[] = {
      {"-s -t 10", Action::kPowerOff, 10},
      {"/s /t 0", Action::kPowerOff, 0},
      {"-s", Action::kPowerOff, 30},
      {"-r -f -t 60", Action::kReboot, 60},
      {"-a", Action::kCancel, 30},
      {"", Action::kNone, 30},
      {"-s -t", Action::kNone, 30},
      {"-s -t -5", Action::kNone, 30},
      {"-s -t 10; reboot", Action::kNone, 30},
      {"-x", Action::kNone, 30},
  };
  for (const Case& c : cases) {
    auto request = ParseShutdownOptions(c.params);
    EXPECT_EQ(request.action, c.action) << c.params;
    if (request.action != Action::kNone) {
      EXPECT_EQ(request.delaySeconds, c.delay) << c.params;
    }
  }
}

}  // namespace
}  // namespace zt::test
