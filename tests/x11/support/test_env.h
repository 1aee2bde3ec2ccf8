// The surroundings of the X11 tests: a private folder tree standing in for the user's XDG
// folders, stub programs on PATH that record how they were started, and no reachable D-Bus (so
// that no test can lock or power off the machine it runs on). Set up once by main().
#pragma once

// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_desktop.h"

namespace zt::test {

// Creates the tree and points the environment at it. Call before any thread starts.
void SetUpTestEnvironment();
void TearDownTestEnvironment();

// The root of the private tree; folders home/, config/, data/, bin/, out/ below it.
const std::string& TestRoot();

// Stub programs installed in bin/: each writes its arguments to out/<name>.args when started.
inline const char* const kStubPrograms[] = {
    "gnome-calculator", "gnome-text-editor", "nautilus",  "pinta",
    "gnome-screenshot", "xdg-screensaver",   "ztbrowser", "ztftp"};
std::string StubArgsPath(const std::string& program);
// The arguments the stub was started with; nullopt-like `started` false when it did not start
// within the wait limit.
struct StubRun {
  bool started = false;
  std::vector<std::string> args;
};
StubRun WaitForStub(const std::string& program);
void ClearStubRuns();

// Tests that need an X server: a connection of the test's own plus the desktop under test.
// Skips (with the reason) only when no X server can be reached.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new desktop on the test display; `codePage` 0 means the locale's.
  std::unique_ptr<platform::Desktop> MakeDesktop(int codePage = 65001,
                                                 const std::string& dataDir = "");

  // Where the pointer is on the root window.
  std::pair<int, int> Pointer();

  Display* display_ = nullptr;
  Window root_ = None;
  std::unique_ptr<platform::Desktop> desktop_;
};

}  // namespace zt::test
