// Facts and settings support: code page, desktop folder, the password at rest, autorun.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "platform/linux/ansi_text.h"
#include "platform/linux/secret_box.h"
#include "platform/linux/xdg_paths.h"
#include "platform/system.h"
#include "support/test_env.h"

namespace zt::test {
namespace {

using namespace zt::platform;
namespace fs = std::filesystem;

using SettingsTest = X11Test;

TEST_F(SettingsTest, CodePageIsTheOptionsOrTheLocales) {
  EXPECT_EQ(MakeDesktop(936)->AnsiCodePage(), 936);
  EXPECT_EQ(MakeDesktop(0)->AnsiCodePage(), base::LocaleCodePage());
}

TEST_F(SettingsTest, DesktopFolderFollowsUserDirsElseHome) {
  const std::string home = TestRoot() + "/home";
  const std::string dirs = TestRoot() + "/config/user-dirs.dirs";
  fs::create_directories(home + "/桌面");
  fs::create_directories(TestRoot() + "/elsewhere");
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"$HOME relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n", home + "/桌面"},
      {"absolute", "XDG_DESKTOP_DIR=\"" + TestRoot() + "/elsewhere/\"\n",
       TestRoot() + "/elsewhere"},
      {"missing folder", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home},
      {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home},
  };
  auto desktop = MakeDesktop(936);
  for (const Case& c : cases) {
    std::ofstream(dirs) << c.content;
    // The folder in the desktop's code page.
    EXPECT_EQ(desktop->DesktopFolder(),
              *base::EncodeCodePage(936, linux_desktop::Utf8ToUtf16(c.expected)))
        << c.what;
  }
  fs::remove(dirs);
}

TEST_F(SettingsTest, SecretsRoundTripAndClearTextIsRecognised) {
  const std::string dataDir = TestRoot() + "/secrets";
  auto desktop = MakeDesktop(65001, dataDir);
  const std::string clear = "pässwörd 密码 \"'\\";
  std::string stored = desktop->ProtectSecret(clear);
  EXPECT_EQ(stored.rfind("ztsb1:", 0), 0u);
  EXPECT_EQ(stored.find(clear), std::string::npos);
  EXPECT_NE(desktop->ProtectSecret(clear), stored);  // a fresh nonce every time
  EXPECT_EQ(desktop->UnprotectSecret(stored), clear);
  EXPECT_EQ(desktop->UnprotectSecret(desktop->ProtectSecret("")), "");

  struct stat info;
  ASSERT_EQ(stat((dataDir + "/secret.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A new desktop (a restart) reads the same key.
  EXPECT_EQ(MakeDesktop(65001, dataDir)->UnprotectSecret(stored), clear);

  struct Case {
    const char* what;
    std::string stored;
    std::optional<std::string> result;
  };
  std::string damaged = stored;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"clear text", "secret", std::nullopt},
      {"empty clear text", "", std::nullopt},
      {"damaged", damaged, ""},
      {"not base64", "ztsb1:***", ""},
      {"too short", "ztsb1:AAAA", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop->UnprotectSecret(c.stored), c.result) << c.what;
  EXPECT_EQ(MakeDesktop(65001, TestRoot() + "/other-key")->UnprotectSecret(stored), "")
      << "another user's key";
}

TEST_F(SettingsTest, KeyFileReadableByOthersIsTightened) {
  const std::string dataDir = TestRoot() + "/loose";
  auto desktop = MakeDesktop(65001, dataDir);
  std::string stored = desktop->ProtectSecret("x");
  chmod((dataDir + "/secret.key").c_str(), 0644);
  EXPECT_EQ(desktop->UnprotectSecret(stored), "x");
  struct stat info;
  ASSERT_EQ(stat((dataDir + "/secret.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, AutorunEntryIsWrittenAndRemoved) {
  const std::string entry = TestRoot() + "/config/autostart/ztserver.desktop";
  desktop_->SetAutoRun(true);
  std::ifstream file(entry);
  ASSERT_TRUE(file.good());
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_NE(content.str().find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(content.str().find("\nExec=\"" + ExecutablePath() + "\"\n"), std::string::npos)
      << content.str();
  desktop_->SetAutoRun(true);  // again: replaced, not doubled
  desktop_->SetAutoRun(false);
  EXPECT_FALSE(fs::exists(entry));
  desktop_->SetAutoRun(false);  // nothing to remove: silent
}

TEST(DesktopEntryTest, ExecArgumentSurvivesTheEntrysEscapes) {
  using linux_desktop::DesktopExecArgument;
  EXPECT_EQ(DesktopExecArgument("/usr/bin/ztserver"), "\"/usr/bin/ztserver\"");
  EXPECT_EQ(DesktopExecArgument("/opt/my app/zt"), "\"/opt/my app/zt\"");
  // $ ` " \ are escaped for the quoting, then every backslash once more for the string value;
  // a percent sign is doubled.
  EXPECT_EQ(DesktopExecArgument("/a$b`c\"d\\e%f"), "\"/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e%%f\"");
}

}  // namespace
}  // namespace zt::test
