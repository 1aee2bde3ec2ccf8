// Keyboard and mouse input: the events a phone's control commands turn into reach the X server
// as the real devices' events would.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "support/recorder_window.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace zt::platform;

class InputTest : public X11Test {
 protected:
  void WarpPointer(int x, int y) {
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }
};

TEST_F(InputTest, RelativeMovesTakeThePointerExactlyThatFar) {
  struct Move {
    int32_t dx, dy;
  };
  for (Move move : {Move{25, -13}, Move{-40, 7}, Move{1, 1}, Move{0, -120}}) {
    WarpPointer(400, 300);
    desktop_->SendMouseInput(move.dx, move.dy, 0, MOUSEEVENTF_MOVE);
    EXPECT_EQ(Pointer(), std::make_pair(400 + move.dx, 300 + move.dy))
        << "move " << move.dx << "," << move.dy;
  }
}

TEST_F(InputTest, ButtonsAndWheelArriveAsButtonEvents) {
  RecorderWindow recorder({.title = "buttons", .x = 50, .y = 50, .width = 300, .height = 300});
  ASSERT_TRUE(recorder.ok());
  WarpPointer(200, 200);

  using B = ButtonRecord;
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int32_t>> inputs;  // flags, wheel data
    std::vector<ButtonRecord> expected;
  };
  const Case cases[] = {
      {"left click",
       {{MOUSEEVENTF_LEFTDOWN, 0}, {MOUSEEVENTF_LEFTUP, 0}},
       {B{1, true}, B{1, false}}},
      {"right down and up in one record",
       {{MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP, 0}},
       {B{3, true}, B{3, false}}},
      {"middle click",
       {{MOUSEEVENTF_MIDDLEDOWN, 0}, {MOUSEEVENTF_MIDDLEUP, 0}},
       {B{2, true}, B{2, false}}},
      {"two notches down",
       {{MOUSEEVENTF_WHEEL, -240}},
       {B{5, true}, B{5, false}, B{5, true}, B{5, false}}},
      {"half notches add up",
       {{MOUSEEVENTF_WHEEL, 60}, {MOUSEEVENTF_WHEEL, 60}},
       {B{4, true}, B{4, false}}},
      {"a half notch back does not eat a reversal",
       {{MOUSEEVENTF_WHEEL, 60}, {MOUSEEVENTF_WHEEL, -120}},
       {B{5, true}, B{5, false}}},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    for (auto [flags, data] : c.inputs) {
      desktop_->SendMouseInput(0, 0, static_cast<uint32_t>(data), flags);
    }
    // A left click after each case marks its end: nothing of the case can come after it.
    desktop_->SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
    std::vector<ButtonRecord> expected = c.expected;
    expected.push_back(B{1, true});
    expected.push_back(B{1, false});
    ASSERT_TRUE(recorder.WaitFor([&](const Received& r) {
      return r.buttons.size() >= expected.size();
    })) << c.what;
    EXPECT_EQ(recorder.received().buttons, expected) << c.what;
  }
}

TEST_F(InputTest, VirtualKeysMapToTheKeycodesOfTheirKeys) {
  const std::pair<uint16_t, KeySym> mapped[] = {
      {VK_BACK, XK_BackSpace},
      {VK_RETURN, XK_Return},
      {VK_CONTROL, XK_Control_L},
      {VK_SPACE, XK_space},
      {VK_LEFT, XK_Left},
      {VK_UP, XK_Up},
      {VK_RIGHT, XK_Right},
      {VK_DOWN, XK_Down},
      {'A', XK_a},
      {'Z', XK_z},
      {'0', XK_0},
      {'9', XK_9},
      {0x1B, XK_Escape},
      {0x2E, XK_Delete},
      {0x70, XK_F1},
  };
  for (auto [vk, keysym] : mapped) {
    uint16_t code = desktop_->MapVirtualKeyToScanCode(vk);
    ASSERT_NE(code, 0) << "vk " << vk;
    EXPECT_EQ(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0), keysym)
        << "vk " << vk;
  }
  for (uint16_t unmapped : {0x00, 0x07, 0x0E, 0xFF}) {
    EXPECT_EQ(desktop_->MapVirtualKeyToScanCode(unmapped), 0) << "vk " << unmapped;
  }
}

TEST_F(InputTest, CtrlCChordArrivesInOrderWithControlHeld) {
  RecorderWindow recorder({.title = "chord"});
  ASSERT_TRUE(recorder.ok());
  uint16_t ctrl = desktop_->MapVirtualKeyToScanCode(VK_CONTROL);
  uint16_t c = desktop_->MapVirtualKeyToScanCode('C');
  desktop_->SendKeyboardInput(VK_CONTROL, ctrl, 0);
  desktop_->SendKeyboardInput('C', c, 0);
  desktop_->SendKeyboardInput('C', c, KEYEVENTF_KEYUP);
  desktop_->SendKeyboardInput(VK_CONTROL, ctrl, KEYEVENTF_KEYUP);

  ASSERT_TRUE(recorder.WaitFor([](const Received& r) { return r.keys.size() >= 4; }));
  auto keys = recorder.received().keys;
  ASSERT_EQ(keys.size(), 4u);
  const std::pair<KeySym, bool> expected[] = {
      {XK_Control_L, true}, {XK_c, true}, {XK_c, false}, {XK_Control_L, false}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[i].keysym, expected[i].first) << i;
    EXPECT_EQ(keys[i].press, expected[i].second) << i;
  }
  EXPECT_TRUE(keys[1].state & ControlMask);
  EXPECT_FALSE(keys[3].state & ShiftMask);
}

}  // namespace
}  // namespace zt::test
