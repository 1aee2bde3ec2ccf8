#include "support/test_env.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/wait.h"
#include "tests/support/temp_dir.h"

namespace zt::test {
namespace {

std::optional<TempDir> gRootDir;
std::string gRoot;

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path) << content;
  chmod(path.c_str(), mode);
}

}  // namespace

const std::string& TestRoot() {
  return gRoot;
}

void SetUpTestEnvironment() {
  gRoot = gRootDir.emplace().path();
  for (const char* sub :
       {"home", "config", "data", "data/applications", "sysdata", "cache", "bin", "out"}) {
    std::filesystem::create_directories(gRoot + "/" + sub);
  }
  setenv("HOME", (gRoot + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (gRoot + "/data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (gRoot + "/sysdata").c_str(), 1);
  setenv("XDG_CACHE_HOME", (gRoot + "/cache").c_str(), 1);
  setenv("PATH", (gRoot + "/bin:/usr/bin:/bin").c_str(), 1);
  const std::string noBus = "unix:path=" + gRoot + "/no-bus";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
  setenv("GIO_USE_VFS", "local", 1);
  unsetenv("XDG_SESSION_ID");
  setenv("ZT_STUB_OUT", (gRoot + "/out").c_str(), 1);

  // Each stub records its arguments, one NUL-terminated, and renames the record into place so
  // that a waiting test never reads half of it.
  const std::string stub =
      "#!/bin/sh\n"
      "out=\"$ZT_STUB_OUT/$(basename \"$0\")\"\n"
      ": > \"$out.tmp\"\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\n"
      "mv \"$out.tmp\" \"$out.args\"\n";
  for (const char* program : kStubPrograms) WriteFile(gRoot + "/bin/" + program, stub, 0755);

  WriteFile(gRoot + "/data/applications/ztbrowser.desktop",
            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=ztbrowser %u\n"
            "MimeType=text/html;\n");
  WriteFile(gRoot + "/data/applications/ztftp.desktop",
            "[Desktop Entry]\nType=Application\nName=Test FTP client\nExec=ztftp %u\n"
            "MimeType=x-scheme-handler/ftp;\n");
  WriteFile(gRoot + "/config/mimeapps.list",
            "[Default Applications]\ntext/html=ztbrowser.desktop\n"
            "x-scheme-handler/ftp=ztftp.desktop\n");
}

void TearDownTestEnvironment() {
  gRootDir.reset();
}

std::string StubArgsPath(const std::string& program) {
  return gRoot + "/out/" + program + ".args";
}

StubRun WaitForStub(const std::string& program) {
  StubRun run;
  std::string path = StubArgsPath(program);
  if (!WaitForFile(path)) return run;
  run.started = true;
  std::ifstream file(path, std::ios::binary);
  std::string arg;
  while (std::getline(file, arg, '\0')) run.args.push_back(arg);
  return run;
}

void ClearStubRuns() {
  for (const char* program : kStubPrograms) unlink(StubArgsPath(program).c_str());
}

void X11Test::SetUp() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    // CI installs Xvfb: there a missing X server is a broken set-up, not a reason to skip.
    if (std::getenv("CI")) GTEST_FAIL() << "no X server can be reached in CI";
    GTEST_SKIP() << "no X server can be reached (DISPLAY unset or dead); run the tests under "
                    "xvfb-run -a";
  }
  root_ = DefaultRootWindow(display_);
  desktop_ = MakeDesktop();
  ASSERT_NE(desktop_, nullptr);
  ClearStubRuns();
}

void X11Test::TearDown() {
  desktop_.reset();
  if (display_) XCloseDisplay(display_);
}

std::pair<int, int> X11Test::Pointer() {
  Window rootReturn, child;
  int x = 0, y = 0, wx, wy;
  unsigned int mask;
  XQueryPointer(display_, root_, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

std::unique_ptr<platform::Desktop> X11Test::MakeDesktop(int codePage, const std::string& dataDir) {
  platform::X11Options options;
  options.codePage = codePage;
  options.dataDir = dataDir.empty() ? gRoot + "/home/.config/ztserver" : dataDir;
  std::string error;
  auto desktop = platform::CreateX11Desktop(options, &error);
  EXPECT_NE(desktop, nullptr) << error;
  return desktop;
}

}  // namespace zt::test
