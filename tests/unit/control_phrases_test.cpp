// Phrase commands: one table of phrase -> desktop actions, plus the registry look-ups and the
// rule that keeps addresses from becoming options.
#include <gtest/gtest.h>

#include "base/textconv.h"
#include "control/phrases.h"
#include "tests/support/control_fixture.h"

namespace zt::test {
namespace {

using nlohmann::json;
using Events = std::vector<json>;

// The .html command quotes its program and the .mp3 command does not; both are cut back to the
// program alone. The registered launcher's directory is where QQ.exe is started from.
const json kDesktop = json::parse(R"({
  "codepage": 936,
  "associations": {".html": "\"C:\\B\\browser.exe\" -- \"%1\"",
                   ".mp3": "C:\\M\\player.exe /play \"%1\""},
  "registry": {"\\Tencent\\shell\\open\\command": "\"C:\\Q\\Bin\\QQScLauncher.exe\" /s"}
})");

std::string Phrase(const std::string& text) {
  OperBody op;
  op.set_input(text);
  return op.SerializeAsString();
}

Events Twice(int vk, int scan) {
  return {KeyEv(vk, scan, false), KeyEv(vk, scan, true), KeyEv(vk, scan, false),
          KeyEv(vk, scan, true)};
}

Events Once(int vk, int scan) {
  return {KeyEv(vk, scan, false), KeyEv(vk, scan, true)};
}

// The notification expected for an unknown phrase, with the phrase's UTF-8 appended.
json Unsupported(const std::string& utf8) {
  return NotifyEv("不支持的命令： " + utf8);
}

TEST(ControlPhrases, EachPhraseRunsItsAction) {
  // The third launch value is passed through as it stands; the paint launch uses 1 instead of 9.
  const json calc = LaunchEv("calc.exe", "", 9);
  const json qq = LaunchEv("C:\\Q\\Bin\\QQ.exe", "", 9);
  // One leading 打开, 启动 or 显示 is stripped, but a space after it stops the match, and a bare verb or
  // empty text is unknown. QQ matches in any case and with a trailing CR LF. The browser opens the
  // configured start page.
  const std::vector<std::pair<std::string, Events>> cases = {
      {"计算器", {calc}},
      {"打开计算器", {calc}},
      {"启动计算器", {calc}},
      {"显示计算器", {calc}},
      {"打开 计算器", {Unsupported("打开 计算器")}},
      {"打开打开计算器", {Unsupported("打开打开计算器")}},
      {"打开", {Unsupported("打开")}},
      {"", {Unsupported("")}},
      {"QQ", {qq}},
      {"qq", {qq}},
      {"Qq", {qq}},
      {"QQ\r\n", {qq}},
      {"打开QQ", {qq}},
      {"浏览器", {LaunchEv("C:\\B\\browser.exe", "http://www.zentap.example.com", 9)}},
      {"我的电脑", {LaunchEv("explorer", "", 9)}},
      {"记事本", {LaunchEv("notepad", "", 9)}},
      {"音乐", {LaunchEv("C:\\M\\player.exe", "", 9)}},
      {"桌面", {SimpleEv("show_desktop")}},
      {"截图", {LaunchEv(".\\SnapShot.exe", "", 9)}},
      {"锁屏", {SimpleEv("lock")}},
      {"关机", {LaunchEv("shutdown.exe", "-s -t 10", 9)}},
      {"画板", {LaunchEv("mspaint.exe", "", 1)}},
      {"你好", {NotifyEv("你好，我是Zentap服务器！")}},
      {"大声点", Twice(0x26, 0x48)},
      {"小声点", Twice(0x28, 0x50)},
      {"快退", Once(0x25, 0x4B)},
      {"快进", Once(0x27, 0x4D)},
      {"暂停", Once(0x20, 0x39)},
      {"播放", Once(0x20, 0x39)},
      {"空格", Once(0x20, 0x39)},
      {"我爱你", {NotifyEv("我也爱你！")}},
      // Only the first 128 bytes are looked at, 127 kept; the notification is cut to 127 bytes
      // (15 bytes of format in code page 936).
      {std::string(200, 'x'), {Unsupported(std::string(112, 'x'))}},
  };
  // A single rig serves every case, and TakeTrace drains its trace between them.
  ControlRig rig(kDesktop);
  for (const auto& [text, expected] : cases) {
    rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase(text));
    EXPECT_EQ(rig.TakeTrace(), expected) << text;
  }
  // An absent body does nothing at all, not even the notification.
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, "");
  EXPECT_TRUE(rig.TakeTrace().empty());
  // The phrases are the code-page bytes: the 936 notification reached the seam as such.
  EXPECT_EQ(rig.ui().Notifications().back(),
            base::Utf8ToAnsi("不支持的命令： ", 936) + std::string(112, 'x'));
}

// On code page 65001 the phrase bytes are UTF-8, and matching still works. A space after the verb
// is still unknown.
TEST(ControlPhrases, ChinesePhrasesMatchOnAUtf8Desktop) {
  ControlRig rig(json{{"codepage", 65001}});
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase("打开计算器"));
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase("打开 画板"));
  EXPECT_EQ(rig.TakeTrace(), (Events{LaunchEv("calc.exe", "", 9), Unsupported("打开 画板")}));
}

// No desktop state is kept between the two, so each phrase toggles again.
TEST(ControlPhrases, DesktopTwiceTogglesTwice) {
  ControlRig rig(kDesktop);
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase("桌面"));
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase("显示桌面"));
  EXPECT_EQ(rig.TakeTrace(), (Events{SimpleEv("show_desktop"), SimpleEv("show_desktop")}));
}

struct RegistryCase {
  const char* name;
  json desktop;
  std::string website;
  std::string phrase;
  Events expected;
};

// Without an association or registry key nothing is launched. A command line with an upper-case
// .EXE is not split and is launched whole. An unquoted program is cut at ".exe", with the website
// as the parameter. A registered value without a backslash is launched as it is.
TEST(ControlPhrases, RegistryLookupsAndUnsafeAddresses) {
  const std::vector<RegistryCase> cases = {
      {"no .mp3 program: music does nothing", json{{"codepage", 936}}, "", "音乐", {}},
      {"no .html program: browser does nothing", json{{"codepage", 936}}, "", "浏览器", {}},
      {"upper-case EXE: the whole command line is the program",
       json::parse(R"({"associations": {".mp3": "\"C:\\P\\PLAYER.EXE\" \"%1\""}})"),
       "",
       "音乐",
       {LaunchEv("\"C:\\P\\PLAYER.EXE\" \"%1\"", "", 9)}},
      {"unquoted program with arguments",
       json::parse(R"({"associations": {".html": "C:\\B\\b.exe -url %1"}})"),
       "http://a.example/",
       "浏览器",
       {LaunchEv("C:\\B\\b.exe", "http://a.example/", 9)}},
      {"messenger without a backslash is started as registered",
       json::parse(R"({"registry": {"\\Tencent\\shell\\open\\command": "qq"}})"),
       "",
       "QQ",
       {LaunchEv("qq", "", 9)}},
      {"no messenger registered", json{{"codepage", 936}}, "", "QQ", {}},
  };
  for (const auto& c : cases) {
    ControlRig rig(c.desktop);
    // An empty website keeps the rig's default start page.
    if (!c.website.empty()) rig.core().theConfig.set_website(c.website);
    rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase(c.phrase));
    EXPECT_EQ(rig.TakeTrace(), c.expected) << c.name;
  }

  // A start page that would read as an option, or break out of its argument, opens nothing.
  const std::vector<std::string> websites = {"-new-instance", "/c calc", "http://a\" --evil",
                                             std::string("http://a\x01", 9), ""};
  // A leading '-' or '/', an embedded quote, or a control byte stops the launch. An empty website
  // still opens the browser, with an empty parameter.
  for (const std::string& website : websites) {
    ControlRig rig(kDesktop);
    rig.core().theConfig.set_website(website);
    rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_EXECUTECMD, Phrase("浏览器"));
    Events expected;
    if (website.empty()) expected.push_back(LaunchEv("C:\\B\\browser.exe", "", 9));
    EXPECT_EQ(rig.TakeTrace(), expected) << website;
  }
}

TEST(ControlPhrases, StripRemovesOneLeadingVerb) {
  // Converts UTF-8 test text to code-page 936 bytes, the form StripPhrasePrefix works on.
  auto cp = [](const char* s) { return base::Utf8ToAnsi(s, 936); };
  EXPECT_EQ(control::StripPhrasePrefix(cp("打开打开x"), 936), cp("打开x"));
  EXPECT_EQ(control::StripPhrasePrefix(cp("显示 x"), 936), cp(" x"));
  EXPECT_EQ(control::StripPhrasePrefix(cp("x启动"), 936), cp("x启动"));
  // The table holds 20 phrase entries.
  EXPECT_EQ(control::PhraseTable().size(), 20u);
}

}  // namespace
}  // namespace zt::test
