// Page models of the desktop program, without any toolkit.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/textconv.h"
#include "core/core.h"
#include "platform/sim/sim_desktop.h"
#include "platform/trace.h"
#include "settings/config.h"
#include "tests/support/recording_ui.h"
#include "ui/model/pages.h"

namespace zt::ui {
namespace {

// Builds a core over a simulated desktop wrapped in a TracingDesktop, so desktop calls made by the
// page models land as lines in trace.jsonl inside a per-test temporary folder. RestoreDefaults
// gives every test the same starting configuration.
class UiModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps separate runs from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("zt-uimodel-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    std::string error;
    sim_ = platform::CreateSimDesktop({"", dir_.string()}, &error);
    ASSERT_TRUE(sim_) << error;
    sink_ = std::make_unique<platform::TraceSink>((dir_ / "trace.jsonl").string());
    tracing_ = std::make_unique<platform::TracingDesktop>(*sim_, *sink_);
    core::CoreOptions o;
    o.dataDir = dir_.string();
    core_ = std::make_unique<core::Core>(*tracing_, ui_, o);
    // The code page and desktop folder are set before RestoreDefaults, and the defaults test
    // expects that desktop folder as the save path.
    core_->codePage = 936;
    core_->host.desktopFolder = "/home/u/Desktop";
    settings::RestoreDefaults(*core_);
  }
  void TearDown() override {
    // The core goes before the tracing wrapper and the sink it uses; the folder is removed last,
    // and any errors are ignored.
    core_.reset();
    tracing_.reset();
    sink_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The sink is destroyed to flush it, so Trace belongs at the end of a test.
  std::string Trace() {
    sink_.reset();  // flushes
    std::ifstream in(dir_ / "trace.jsonl");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Ansi(const char* utf8) { return base::Utf8ToAnsi(utf8, 936); }

  std::filesystem::path dir_;
  test::RecordingUi ui_;
  std::unique_ptr<platform::Desktop> sim_;
  std::unique_ptr<platform::TraceSink> sink_;
  std::unique_ptr<platform::TracingDesktop> tracing_;
  std::unique_ptr<core::Core> core_;
};

// Like strtol in base 10: leading blanks and a sign are accepted, parsing stops at the first
// non-digit, text without digits gives 0, and overflow clamps to LONG_MAX or LONG_MIN.
TEST(UiModelText, DecimalConversionLikeTheRuntimeLibrary) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {
      {"8080", 8080},
      {" \t8080 ", 8080},
      {"8080x", 8080},
      {"abc", 0},
      {"", 0},
      {"+1025", 1025},
      {"-80", -80},
      {"  -", 0},
      {"x8080", 0},
      {"065535", 65535},
      {"99999999999999999999999", LONG_MAX},
      {"-99999999999999999999999", LONG_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(UiModelText, TrimsBlanksOnBothSidesOnly) {
  // Tabs, carriage returns and newlines count as blanks at the ends, while the inner space is
  // kept.
  EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks("x"), "x");
}

TEST(UiModelText, ByteLimitsCountAnsiBytes) {
  // Eight Chinese characters take 16 bytes in code page 936.
  EXPECT_TRUE(FitsAnsiLimit("八个汉字八个汉字", 936, 16));
  // One more ASCII letter brings the count to 17 bytes, one over the limit.
  EXPECT_FALSE(FitsAnsiLimit("八个汉字八个汉字a", 936, 16));
  EXPECT_TRUE(FitsAnsiLimit("12345678", 936, 8));
  EXPECT_FALSE(FitsAnsiLimit("123456789", 936, 8));
}

TEST(UiModelText, AddressListNumbersAtMostTenLines) {
  EXPECT_EQ(FormatAddressList({}), "");
  // Each address is a host-order 32-bit value printed as a dotted quad after its number from 1;
  // for example, 0xC0A8010A gives 192.168.1.10.
  EXPECT_EQ(FormatAddressList({0xC0A8010A, 0x0A000002}), "1, 192.168.1.10\n2, 10.0.0.2\n");
  std::vector<uint32_t> twelve;
  for (uint32_t i = 1; i <= 12; ++i) twelve.push_back(0x0A000000 + i);
  std::string text = FormatAddressList(twelve);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_EQ(text.rfind("10, 10.0.0.10\n"), text.size() - 14);
}

// After RestoreDefaults, the user edit is disabled while auth is off and the port edit while the
// own-port flag is off.
TEST_F(UiModelTest, ControlsMirrorTheDefaults) {
  OptionControls o = ReadOptionControls(*core_);
  EXPECT_TRUE(o.bootRun);
  EXPECT_FALSE(o.auth);
  EXPECT_FALSE(o.userEnabled);
  EXPECT_EQ(o.user, "");
  EXPECT_EQ(o.password, "");
  EXPECT_FALSE(o.usePort);
  EXPECT_FALSE(o.portEnabled);
  EXPECT_EQ(o.portText, "62601");
  EXPECT_EQ(o.website, core::kWebsite);
  EXPECT_EQ(o.savePath, "/home/u/Desktop");
}

TEST_F(UiModelTest, PortEditAcceptsOnlyTheRangeAndKeepsTheOldPort) {
  struct Case {
    const char* text;
    int result;
    uint32_t port;
  } cases[] = {
      {" 8080 ", 0, 8080}, {"80", -1, 8080},    {"65536", -1, 8080}, {"abc", -1, 8080},
      {"1025", 0, 1025},   {"65535", 0, 65535}, {"8080x", 0, 8080},  {"1024", -1, 8080},
  };
  // Text is parsed as ParseDecimal does, and a port is stored only within 1025..65535. So "8080x"
  // stores 8080, while 80, 1024, 65536 and abc return -1 and leave the last good port.
  for (const auto& c : cases) {
    EXPECT_EQ(StoreOptionEdit(*core_, OptionEdit::kPort, c.text), c.result) << c.text;
    EXPECT_EQ(core_->ConfigSnapshot().port(), c.port) << c.text;
  }
}

TEST_F(UiModelTest, TextEditsStoreTrimmedAndAuthBoxKeepsTexts) {
  StoreOptionCheck(*core_, OptionCheck::kAuth, true);
  // The user is passed in code-page bytes, and trimming leaves the Chinese characters intact.
  EXPECT_EQ(StoreOptionEdit(*core_, OptionEdit::kUser, Ansi("  张三 ")), 0);
  EXPECT_EQ(StoreOptionEdit(*core_, OptionEdit::kPassword, " pw "), 0);
  // A blank website is stored as present but empty rather than reset to the default.
  EXPECT_EQ(StoreOptionEdit(*core_, OptionEdit::kWebsite, "  "), 0);
  // Clearing the auth box disables the user edit but keeps the stored user and password.
  StoreOptionCheck(*core_, OptionCheck::kAuth, false);
  ZtConfig c = core_->ConfigSnapshot();
  EXPECT_EQ(c.user(), Ansi("张三"));
  EXPECT_EQ(c.password(), "pw");
  EXPECT_TRUE(c.has_website());
  EXPECT_EQ(c.website(), "");
  EXPECT_FALSE(c.isauth());
  OptionControls o = ReadOptionControls(*core_);
  EXPECT_FALSE(o.userEnabled);
  EXPECT_EQ(o.user, Ansi("张三"));

  // The port box only enables the edit; the port stays.
  StoreOptionEdit(*core_, OptionEdit::kPort, "9000");
  StoreOptionCheck(*core_, OptionCheck::kUsePort, true);
  StoreOptionCheck(*core_, OptionCheck::kUsePort, false);
  EXPECT_EQ(core_->ConfigSnapshot().port(), 9000u);
}

TEST_F(UiModelTest, ChosenFolderIsStoredOnlyWhenUsable) {
  EXPECT_EQ(StoreChosenFolder(*core_, std::nullopt), -1);
  EXPECT_EQ(StoreChosenFolder(*core_, std::string()), -1);
  // A 260-character path is refused like a missing or empty choice, and the save path stays
  // unchanged.
  EXPECT_EQ(StoreChosenFolder(*core_, "/" + std::string(259, 'a')), -1);
  EXPECT_EQ(core_->ConfigSnapshot().savepath(), "/home/u/Desktop");
  EXPECT_EQ(StoreChosenFolder(*core_, std::string("/tmp/in")), 0);
  EXPECT_EQ(core_->ConfigSnapshot().savepath(), "/tmp/in");
}

TEST_F(UiModelTest, TrayMenuFollowsAutorunAndToggleTellsTheOptionsPage) {
  // The autorun item comes first, is the default item and is checked from isbootrun; the empty
  // text marks the separator.
  auto items = BuildTrayMenu(*core_);
  std::vector<std::string> texts;
  for (const auto& i : items) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"开机自动运行", "重启服务", "打开面板", "帮助文档",
                                             "访问官网", "", "关于ZtServer", "退出"}));
  EXPECT_TRUE(items[0].isDefault);
  EXPECT_TRUE(items[0].checked);
  EXPECT_EQ(items[5].command, TrayCommand::kSeparator);
  EXPECT_EQ(items[7].command, TrayCommand::kExit);

  // The settings-changed notice may arrive on another thread, hence the WaitUntil.
  ToggleAutoRun(*core_);
  EXPECT_FALSE(core_->ConfigSnapshot().isbootrun());
  EXPECT_FALSE(BuildTrayMenu(*core_)[0].checked);
  EXPECT_TRUE(ui_.WaitUntil([&] { return ui_.settingsChanged == 1; }));
}

TEST_F(UiModelTest, ProductAddressesOpenInTheHtmlProgramOnly) {
  // Nothing is opened without a lookup function or when the lookup returns an empty program, so
  // only the two registered calls leave trace lines.
  DeviceCommands none;
  OpenProductAddress(*core_, TrayCommand::kWebsite, none);
  DeviceCommands unregistered;
  unregistered.findAssociatedProgram = [](core::Core&, const std::string&) { return ""; };
  OpenProductAddress(*core_, TrayCommand::kWebsite, unregistered);
  DeviceCommands registered;
  std::string askedFor;
  registered.findAssociatedProgram = [&](core::Core&, const std::string& ext) {
    askedFor = ext;
    return std::string("/usr/bin/browser");
  };
  OpenProductAddress(*core_, TrayCommand::kHelpPage, registered);
  OpenProductAddress(*core_, TrayCommand::kWebsite, registered);
  // The program is looked up for the .html extension, and each address goes in as its parameter
  // with show 9.
  EXPECT_EQ(askedFor, ".html");
  std::string trace = Trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
  EXPECT_NE(
      trace.find(
          R"("file":"/usr/bin/browser","params":"http://www.zentap.example.com/help.html","show":9)"),
      std::string::npos)
      << trace;
  EXPECT_NE(trace.find(R"("params":"http://www.zentap.example.com","show":9)"), std::string::npos);
}

TEST_F(UiModelTest, DisconnectWithoutSuchPhoneDoesNothing) {
  // Both an empty name and an unknown one return -1.
  EXPECT_EQ(DisconnectDevice(*core_, ""), -1);
  EXPECT_EQ(DisconnectDevice(*core_, "nobody"), -1);
}

// Entries are updated in place by id. The percentage is done over size, so 50 of 200 gives 25, and
// a zero-size transfer counts as 100.
TEST(UiModelTransfers, ListUpdatesByIdAndKeepsFewFinished) {
  TransferList list;
  auto make = [](uint64_t id, TransferProgress::Phase phase, int64_t done) {
    TransferProgress p;
    p.id = id;
    p.name = "a.txt";
    p.phone = "p1";
    p.size = 200;
    p.done = done;
    p.phase = phase;
    return p;
  };
  list.Apply(make(1, TransferProgress::Phase::kStarted, 0));
  list.Apply(make(1, TransferProgress::Phase::kRunning, 50));
  ASSERT_EQ(list.Items().size(), 1u);
  EXPECT_EQ(TransferPercent(list.Items()[0]), 25);
  for (uint64_t id = 2; id <= 6; ++id) list.Apply(make(id, TransferProgress::Phase::kFailed, 10));
  // The running one stays; only the latest finished ones are kept.
  ASSERT_EQ(list.Items().size(), 1 + TransferList::kKeepFinished);
  EXPECT_EQ(list.Items()[0].id, 1u);
  EXPECT_EQ(list.Items().back().id, 6u);
  EXPECT_EQ(TransferLabel(list.Items().back()), "接收自 p1：a.txt（失败）");
  TransferProgress empty = make(7, TransferProgress::Phase::kSucceeded, 0);
  empty.size = 0;
  EXPECT_EQ(TransferPercent(empty), 100);
}

}  // namespace
}  // namespace zt::ui
