// Typed text: every character of a mixed text reaches the focused window exactly, however many
// characters the keymap lacks, also in a terminal on a busy machine, and the keymap (XKB details
// included) is as before afterwards.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/XKBlib.h>

#include <algorithm>
#include <thread>

#include "platform/linux/ansi_text.h"
#include "support/recorder_window.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/xterm_target.h"
#include "tests/support/child_process.h"

namespace zt::test {
namespace {

using namespace zt::platform;

std::vector<uint32_t> Units(const std::u16string& text) {
  return std::vector<uint32_t>(text.begin(), text.end());
}

class TypingTest : public X11Test {
 protected:
  // The whole keymap as the XKB compiler writes it out: key types, symbols, actions, behaviours,
  // modifier maps.
  std::string Keymap() {
    ChildProcess xkbcomp;
    EXPECT_TRUE(xkbcomp.Start({"xkbcomp", "-xkb", DisplayString(display_), "-"}));
    EXPECT_EQ(xkbcomp.WaitExit(), 0);
    EXPECT_GT(xkbcomp.lines().size(), 100u) << xkbcomp.output();
    return xkbcomp.output();
  }

  // Types `text` into the focused recorder and returns what it received.
  std::string TypeInto(RecorderWindow& recorder, const std::u16string& text,
                       const std::string& expected) {
    FocusTarget target = desktop_->GetFocusTarget();
    EXPECT_EQ(target.window, recorder.window());
    EXPECT_TRUE(target.unicode);
    desktop_->SendImeChars(target, Units(text));
    recorder.WaitFor([&](const Received& r) { return r.text.size() >= expected.size(); });
    return recorder.received().text;
  }
};

TEST_F(TypingTest, MixedTextArrivesExactlyAndTheKeymapIsRestored) {
  const std::u16string text = u"Hello, 世界! 😀 abc 中文\tÄÖü ~|{}\r\nend";
  const std::string expected = "Hello, 世界! 😀 abc 中文\tÄÖü ~|{}\rend";
  struct Client {
    const char* what;
    bool answersPing;
  };
  for (Client client : {Client{"answers _NET_WM_PING", true}, Client{"without ping", false}}) {
    const std::string before = Keymap();
    RecorderWindow recorder({.title = client.what, .answerPing = client.answersPing});
    ASSERT_TRUE(recorder.ok());
    EXPECT_EQ(TypeInto(recorder, text, expected), expected) << client.what;
    EXPECT_EQ(Keymap(), before) << client.what;
  }
}

TEST_F(TypingTest, ManyBatchesReachASlowClientInOrder) {
  // More distinct characters than a keymap has keycodes to lend, into a client that takes its
  // time over every key: each rebinding must wait until the client has looked up the keys
  // before it.
  std::u16string text;
  std::string expected;
  for (char32_t i = 0; i < 500; ++i) {
    char32_t cp = 0x4E00 + i * 37;
    text.push_back(static_cast<char16_t>(cp));
    linux_desktop::AppendUtf8(expected, cp);
    if (i % 50 == 49) {
      text.push_back(u'.');
      expected.push_back('.');
    }
  }
  const std::string before = Keymap();
  RecorderWindow recorder(
      {.title = "slow", .answerPing = true, .perKeyPress = std::chrono::microseconds(1500)});
  ASSERT_TRUE(recorder.ok());
  EXPECT_EQ(TypeInto(recorder, text, expected), expected);
  EXPECT_EQ(Keymap(), before);
}

TEST_F(TypingTest, LongTextReachesATerminalOnABusyMachine) {
  // xterm answers no ping, and a busy core makes it fall behind the typing: a keycode rebound,
  // or the keymap restored, before it has looked up the keys sent so far garbles the text.
  // Most characters are distinct, so the text needs several batches of bound keycodes.
  std::u16string text;
  std::string expected;
  const std::u16string ascii = u"aZ~ 9|{";
  for (char32_t i = 0; i < 330; ++i) {
    char32_t cp = 0x4E00 + (i * 61) % 20896;
    text.push_back(static_cast<char16_t>(cp));
    linux_desktop::AppendUtf8(expected, cp);
    if (i % 9 == 8) {
      char16_t c = ascii[i / 9 % ascii.size()];
      text.push_back(c);
      expected.push_back(static_cast<char>(c));
    }
  }
  const std::string before = Keymap();
  XtermTarget xterm(TestRoot() + "/out/typed.txt", "typing into a terminal");
  ASSERT_TRUE(xterm.ok()) << xterm.error();
  // A busy loop on every core, so that the terminal competes for its time everywhere.
  BusyLoops busy(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())),
                 std::chrono::seconds(60));
  FocusTarget target = desktop_->GetFocusTarget();
  ASSERT_EQ(target.window, xterm.window());
  desktop_->SendImeChars(target, Units(text));
  EXPECT_EQ(xterm.WaitForBytes(expected.size(), std::chrono::seconds(10)), expected);
  EXPECT_EQ(Keymap(), before);
}

TEST_F(TypingTest, CapsLockDoesNotChangeTheTextAndStaysOn) {
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
  XSync(display_, False);
  RecorderWindow recorder({.title = "caps"});
  ASSERT_TRUE(recorder.ok());
  EXPECT_EQ(TypeInto(recorder, u"Hello é", "Hello é"), "Hello é");
  XkbStateRec state;
  XkbGetState(display_, XkbUseCoreKbd, &state);
  EXPECT_TRUE(state.locked_mods & LockMask);
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  XSync(display_, False);
}

TEST_F(TypingTest, AnsiTargetsTakeBytePairsOfTheCodePage) {
  desktop_ = MakeDesktop(936);
  RecorderWindow recorder({.title = "ansi"});
  ASSERT_TRUE(recorder.ok());
  FocusTarget target = desktop_->GetFocusTarget();
  target.unicode = false;
  desktop_->SendImeChars(target, {0xD6D0, 'a', 0xCEC4});  // 中 a 文 in CP936
  EXPECT_TRUE(recorder.WaitFor([](const Received& r) { return r.text == "中a文"; }))
      << recorder.received().text;
}

TEST_F(TypingTest, NothingIsTypedWithoutItsTarget) {
  RecorderWindow focused({.title = "focused"});
  ASSERT_TRUE(focused.ok());
  RecorderWindow other({.title = "other", .x = 600, .takeFocus = false});
  ASSERT_TRUE(other.ok());
  Window gone = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display_, gone);
  XSync(display_, False);
  const std::string before = Keymap();

  for (WindowHandle target : {WindowHandle{0}, WindowHandle{gone}, WindowHandle{other.window()}}) {
    desktop_->SendImeChars(FocusTarget{target, true}, Units(u"lost 丢失"));
  }
  EXPECT_EQ(Keymap(), before);
  // The desktop is still usable, and the first thing the focused window sees is this.
  EXPECT_EQ(TypeInto(focused, u"ok 好", "ok 好"), "ok 好");
  EXPECT_EQ(other.received().text, "");
}

}  // namespace
}  // namespace zt::test
