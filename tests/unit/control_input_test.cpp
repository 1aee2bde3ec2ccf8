// The control dispatcher, the key and mouse handlers and text input, checked through the action
// trace of the simulated desktop.
#include <gtest/gtest.h>

#include "control/dispatcher.h"
#include "control/text_input.h"
#include "tests/support/control_fixture.h"

namespace zt::test {
namespace {

using nlohmann::json;
using Events = std::vector<json>;
using namespace platform;

// Builds an OperBody with the given setter callback and returns its serialized bytes.
std::string Oper(const std::function<void(OperBody&)>& fill) {
  OperBody op;
  fill(op);
  return op.SerializeAsString();
}

// Field 6 (button) = 3, then a tag byte whose varint never ends: decoding fails after the button.
const std::string kBrokenRightButton("\x30\x03\xff", 3);

// A single key press: the event with false, then the event with true, both for the same key and
// scan code.
Events Press(int vk, int scan) {
  return {KeyEv(vk, scan, false), KeyEv(vk, scan, true)};
}

// Wraps the key in events for 0x11 with scan 0x1D, the Windows virtual-key code for Ctrl. This
// gives the Ctrl+C, Ctrl+X and Ctrl+V chords.
Events Chord(int vk, int scan) {
  return {KeyEv(0x11, 0x1D, false), KeyEv(vk, scan, false), KeyEv(vk, scan, true),
          KeyEv(0x11, 0x1D, true)};
}

// Each click is a down event and an up event with zero movement and zero wheel. The pair is
// repeated times times.
Events Click(uint32_t down, uint32_t up, int times) {
  Events e;
  for (int i = 0; i < times; ++i) {
    e.push_back(MouseEv(0, 0, 0, static_cast<int>(down)));
    e.push_back(MouseEv(0, 0, 0, static_cast<int>(up)));
  }
  return e;
}

struct DispatchCase {
  const char* name;
  int service;
  int command;
  std::string body;
  Events expected;
};

TEST(ControlDispatch, EachCommandGivesExactlyItsEvents) {
  // The cases depend on TakeTrace returning only the events since the previous call, because one
  // rig serves them all.
  const uint32_t LD = MOUSEEVENTF_LEFTDOWN, LU = MOUSEEVENTF_LEFTUP;
  // The command decides the events. A right button-down whose body fails to decode sends nothing,
  // while button-up keeps the right button decoded before the failure. When nothing decodes, or
  // the button or cursor value is unknown (7 and 0 for clicks, 5 for cursors), the left button or
  // left arrow is used. An empty body means no move and no wheel, but explicit zeros still send
  // one event. A wheel delta of -240 goes out as a single event.
  const std::vector<DispatchCase> cases = {
      // The service is never looked at.
      {"copy on a heartbeat service", SVR_TYPE_HEART, SVR_CMD_COPY, "", Chord(0x43, 0x2E)},
      {"cut", SVR_TYPE_CONTROL, SVR_CMD_CUT, "", Chord(0x58, 0x2D)},
      {"paste", SVR_TYPE_FTP, SVR_CMD_PARSE, "", Chord(0x56, 0x2F)},
      {"enter", SVR_TYPE_CONTROL, SVR_CMD_ENTER, "", Press(0x0D, 0x1C)},
      {"backspace", SVR_TYPE_CONTROL, SVR_CMD_BACKSPACE, "", Press(0x08, 0x0E)},
      {"space", SVR_TYPE_CONTROL, SVR_CMD_SPACE, "", Press(0x20, 0x39)},
      {"keydown has no row",
       SVR_TYPE_CONTROL,
       SVR_CMD_KEYDOWN,
       Oper([](OperBody& o) { o.set_kcode(65); }),
       {}},
      {"icon has no row", SVR_TYPE_CONTROL, SVR_CMD_ICON, "", {}},
      {"default has no row", SVR_TYPE_CONTROL, SVR_CMD_DEFAULT, "", {}},
      {"button down right",
       SVR_TYPE_CONTROL,
       SVR_CMD_BUTTONDOWN,
       Oper([](OperBody& o) { o.set_button(BTN_TYPE_RIGHT); }),
       {MouseEv(0, 0, 0, MOUSEEVENTF_RIGHTDOWN)}},
      {"button down undecodable: nothing",
       SVR_TYPE_CONTROL,
       SVR_CMD_BUTTONDOWN,
       kBrokenRightButton,
       {}},
      {"button up undecodable: what was decoded",
       SVR_TYPE_CONTROL,
       SVR_CMD_BUTTONUP,
       kBrokenRightButton,
       {MouseEv(0, 0, 0, MOUSEEVENTF_RIGHTUP)}},
      {"button up undecodable from the start: left",
       SVR_TYPE_CONTROL,
       SVR_CMD_BUTTONUP,
       std::string("\xff", 1),
       {MouseEv(0, 0, 0, LU)}},
      {"click with empty body: left", SVR_TYPE_CONTROL, SVR_CMD_BUTTONCLK, "", Click(LD, LU, 1)},
      {"click with button 7 on the wire: left", SVR_TYPE_CONTROL, SVR_CMD_BUTTONCLK,
       std::string("\x30\x07", 2), Click(LD, LU, 1)},
      {"click with button 0 on the wire: left", SVR_TYPE_CONTROL, SVR_CMD_BUTTONCLK,
       std::string("\x30\x00", 2), Click(LD, LU, 1)},
      {"double click middle: four events", SVR_TYPE_CONTROL, SVR_CMD_BUTTONDBLCLK,
       Oper([](OperBody& o) { o.set_button(BTN_TYPE_MIDDLE); }),
       Click(MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 2)},
      {"move with empty body: nothing", SVR_TYPE_CONTROL, SVR_CMD_MOUSEMOVE, "", {}},
      {"move with movey only",
       SVR_TYPE_CONTROL,
       SVR_CMD_MOUSEMOVE,
       Oper([](OperBody& o) { o.set_movey(-7); }),
       {MouseEv(0, -7, 0, MOUSEEVENTF_MOVE)}},
      {"move of zero length is still sent",
       SVR_TYPE_CONTROL,
       SVR_CMD_MOUSEMOVE,
       Oper([](OperBody& o) {
         // Unlike the empty body, both fields set to zero still produce one MOVE event.
         o.set_movex(0);
         o.set_movey(0);
       }),
       {MouseEv(0, 0, 0, MOUSEEVENTF_MOVE)}},
      {"wheel with empty body: nothing", SVR_TYPE_CONTROL, SVR_CMD_MOUSEWHEEL, "", {}},
      {"wheel 0",
       SVR_TYPE_CONTROL,
       SVR_CMD_MOUSEWHEEL,
       Oper([](OperBody& o) { o.set_delta(0); }),
       {MouseEv(0, 0, 0, MOUSEEVENTF_WHEEL)}},
      {"wheel -240 in one event",
       SVR_TYPE_CONTROL,
       SVR_CMD_MOUSEWHEEL,
       Oper([](OperBody& o) { o.set_delta(-240); }),
       {MouseEv(0, 0, -240, MOUSEEVENTF_WHEEL)}},
      {"cursor down", SVR_TYPE_CONTROL, SVR_CMD_CURSORCLK,
       Oper([](OperBody& o) { o.set_cursor(CUR_TYPE_DOWN); }), Press(0x28, 0x50)},
      {"cursor 5 on the wire: left", SVR_TYPE_CONTROL, SVR_CMD_CURSORCLK,
       std::string("\x38\x05", 2), Press(0x25, 0x4B)},
      {"cursor with empty body: left", SVR_TYPE_CONTROL, SVR_CMD_CURSORCLK, "", Press(0x25, 0x4B)},
  };
  ControlRig rig(json::object());
  for (const auto& c : cases) {
    rig.Dispatch(c.service, c.command, c.body);
    EXPECT_EQ(rig.TakeTrace(), c.expected) << c.name;
  }
}

// SerializePartialAsString writes the heads even with fields left unset. In the raw bytes, field 1
// is the service and field 2 is the command, and values outside their enums do not decode either.
TEST(ControlDispatch, HeadsThatDoNotDecodeAreIgnoredAndTheNextFrameIsServed) {
  ControlRig rig(json::object());
  ReqHead noCommand;
  noCommand.set_service(SVR_TYPE_CONTROL);
  ReqHead noService;
  noService.set_command(SVR_CMD_ENTER);
  for (const std::string& head :
       {noCommand.SerializePartialAsString(), noService.SerializePartialAsString(),
        std::string("\x08\x04\x10\x14", 4) /* command 20 */,
        std::string("\x08\x08\x10\x0d", 4) /* service 8 */}) {
    rig.DispatchBytes(head, "");
    EXPECT_TRUE(rig.TakeTrace().empty());
  }
  // After the ignored heads, the same rig still serves the next command normally.
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_ENTER, "");
  EXPECT_EQ(rig.TakeTrace(), Press(0x0D, 0x1C));
}

// 0x11 has no scan code on this desktop, so both of its events drop out of the copy chord and only
// the C press is left.
TEST(ControlDispatch, KeysWithoutScanCodeAreLeftOutOfTheirSequence) {
  ControlRig rig(json{{"unmapped_keys", {0x11}}});
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_COPY, "");
  EXPECT_EQ(rig.TakeTrace(), Press(0x43, 0x2E));
}

struct TextCase {
  const char* name;
  const char* focus;
  std::string input;
  Events expected;
};

// Builds one IME event per value. The unicode flag picks the Unicode or ANSI form.
Events Ime(bool unicode, std::vector<uint32_t> params) {
  Events e;
  for (uint32_t p : params) e.push_back(ImeEv(unicode, p));
  return e;
}

// In the Unicode cases each UTF-16 unit is its own event, so U+1F600 becomes D83D and DE00. In the
// ANSI cases the code-page 936 bytes are packed two per event, first byte high. "a中" is bytes 61
// D6 D0, giving 0x61D6 and then 0xD000, with a zero low byte padding the odd tail. A character the
// code page lacks becomes '?', which packs to 0x3F00.
TEST(ControlText, UnicodeAndAnsiTargetsOnCodePage936) {
  const std::vector<TextCase> cases = {
      {"abc", "unicode", "abc", Ime(true, {0x61, 0x62, 0x63})},
      {"two CJK characters", "unicode", "中文", Ime(true, {0x4E2D, 0x6587})},
      {"outside the BMP: two surrogates", "unicode", "\xF0\x9F\x98\x80",
       Ime(true, {0xD83D, 0xDE00})},
      {"embedded zero ends the text", "unicode", std::string("ab\0cd", 5), Ime(true, {0x61, 0x62})},
      {"empty text sends nothing", "unicode", "", {}},
      {"U+4E2D to ANSI", "ansi", "中", Ime(false, {0xD6D0})},
      {"pairs ignore character boundaries", "ansi", "a中", Ime(false, {0x61D6, 0xD000})},
      {"a character the code page lacks", "ansi", "\xF0\x9F\x98\x80", Ime(false, {0x3F00})},
      {"no focused control", "none", "abc", {}},
  };
  for (const auto& c : cases) {
    // A fresh rig is needed for each case because the focus target differs.
    ControlRig rig(json{{"focus", c.focus}, {"codepage", 936}});
    rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_MESSAGEINPUT,
                 Oper([&](OperBody& o) { o.set_input(c.input); }));
    EXPECT_EQ(rig.TakeTrace(), c.expected) << c.name;
  }
}

TEST(ControlText, NothingIsTypedWithoutForegroundWindowOrBody) {
  ControlRig rig(json{{"foreground", false}});
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_MESSAGEINPUT, Oper([](OperBody& o) { o.set_input("x"); }));
  EXPECT_TRUE(rig.TakeTrace().empty());

  // The default desktop has a foreground window with a Unicode target, as the x turning into 0x78
  // shows.
  ControlRig withFocus(json::object());
  withFocus.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_MESSAGEINPUT, "");
  EXPECT_TRUE(withFocus.TakeTrace().empty());
  withFocus.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_MESSAGEINPUT,
                     Oper([](OperBody& o) { o.set_input("x"); }));
  EXPECT_EQ(withFocus.TakeTrace(), Ime(true, {0x78}));
}

}  // namespace
}  // namespace zt::test
