// Typed text: every character of a mixed text reaches the focused window exactly, however many
// characters the keymap lacks, and the keymap is as before afterwards.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/XKBlib.h>

#include "platform/linux/ansi_text.h"
#include "support/recorder_window.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace zt::platform;

std::vector<uint32_t> Units(const std::u16string& text) {
  return std::vector<uint32_t>(text.begin(), text.end());
}

class TypingTest : public X11Test {
 protected:
  std::vector<KeySym> Keymap() {
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* syms =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    std::vector<KeySym> map(syms, syms + (maxCode - minCode + 1) * per);
    XFree(syms);
    return map;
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
    const std::vector<KeySym> before = Keymap();
    RecorderWindow recorder({.title = client.what, .answerPing = client.answersPing});
    ASSERT_TRUE(recorder.ok());
    EXPECT_EQ(TypeInto(recorder, text, expected), expected) << client.what;
    EXPECT_EQ(Keymap(), before) << client.what;
  }
}

TEST_F(TypingTest, ManyBatchesReachASlowClientInOrder) {
  // More distinct characters than a keymap has free keycodes, into a client that takes its time
  // over every key: each rebinding must wait until the client has looked up the keys before it.
  std::u16string text;
  std::string expected;
  for (char32_t i = 0; i < 120; ++i) {
    char32_t cp = 0x4E00 + i * 37;
    text.push_back(static_cast<char16_t>(cp));
    linux_desktop::AppendUtf8(expected, cp);
    if (i % 10 == 9) {
      text.push_back(u'.');
      expected.push_back('.');
    }
  }
  const std::vector<KeySym> before = Keymap();
  RecorderWindow recorder(
      {.title = "slow", .answerPing = true, .perKeyPress = std::chrono::microseconds(1500)});
  ASSERT_TRUE(recorder.ok());
  EXPECT_EQ(TypeInto(recorder, text, expected), expected);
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
  const std::vector<KeySym> before = Keymap();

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
