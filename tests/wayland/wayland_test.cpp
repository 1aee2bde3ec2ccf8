// The Wayland desktop on a real compositor: a private headless sway (run-under-sway.sh), probe
// windows of our own reporting what they receive. The backend is made once for the program, as
// the server makes it.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "base/utf.h"
#include "platform/backends.h"
#include "platform/linux/paste_chord.h"
#include "platform/wayland/session_keymap.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/wayland/wayland_keymaps.h"
#include "tests/support/server_process.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using platform::Desktop;
using platform::TopLevelWindow;

// A square PNG of one colour (0xAARRGGBB).
void WritePng(const std::string& path, int side, uint32_t argb) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::vector<uint32_t> pixels(static_cast<size_t>(side) * side, argb);
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_BGRA;
  png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
}

// The user's data folder of this test program, set before anything reads it (GIO keeps the
// first value): desktop entries and an icon theme for the window list and icon tests.
struct DataHome {
  TempDir dir;
  DataHome() {
    const std::string& home = dir.path();
    std::filesystem::create_directories(home + "/applications");
    std::ofstream(home + "/applications/zt-probe-icon.desktop")
        << "[Desktop Entry]\nType=Application\nName=Icon probe\nExec=true --flag\n"
           "Icon=zt-test-icon\n";
    // Found by StartupWMClass, not by its file name; no icon.
    std::ofstream(home + "/applications/zt-other-name.desktop")
        << "[Desktop Entry]\nType=Application\nName=Class probe\nExec=sh\n"
           "StartupWMClass=zt-probe-class\n";
    // 16 and 48 are as far from 32: the larger wins. 256 is farther.
    WritePng(home + "/icons/hicolor/16x16/apps/zt-test-icon.png", 16, 0xFFFF0000);
    WritePng(home + "/icons/hicolor/48x48/apps/zt-test-icon.png", 48, 0xFF0000FF);
    WritePng(home + "/icons/hicolor/256x256/apps/zt-test-icon.png", 256, 0xFF00FF00);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
};
const DataHome kDataHome;

Desktop& TheDesktop() {
  static std::unique_ptr<Desktop> desktop = [] {
    std::string error;
    platform::WaylandOptions options;
    options.codePage = 65001;
    auto d = platform::CreateWaylandDesktop(options, &error);
    if (!d) {
      std::fprintf(stderr, "no Wayland desktop: %s\n", error.c_str());
      std::abort();
    }
    return d;
  }();
  return *desktop;
}

// A probe window, mapped and focused when Start returns true.
class Probe : public ChildProcess {
 public:
  bool Open(const std::string& appId, const std::string& title) {
    if (!Start({ZT_PROBE_BIN, "--app-id", appId, "--title", title})) return false;
    return WaitForPrefix("ready").has_value() && WaitFor(Is("focus in")).has_value();
  }
  static std::function<bool(const std::string&)> Is(const std::string& line) {
    return [line](const std::string& l) { return l == line; };
  }
  // The text of the "text" lines from now on, until it has `bytes` bytes or the wait is over.
  std::string TypedText(size_t bytes, std::chrono::milliseconds timeout = 20s) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.size() < bytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto line = WaitForPrefix("text ", left);
      if (!line) break;
      for (size_t i = 5; i + 1 < line->size(); i += 2) {
        text.push_back(static_cast<char>(std::stoi(line->substr(i, 2), nullptr, 16)));
      }
    }
    return text;
  }
};

std::pair<int, int> ParsePosition(const std::string& line) {
  int x = 0, y = 0;
  std::sscanf(line.c_str(), "%*s %d %d", &x, &y);
  return {x, y};
}

std::vector<uint32_t> Utf16Units(const std::string& utf8) {
  std::u16string wide = base::Utf8ToUtf16(utf8);
  return std::vector<uint32_t>(wide.begin(), wide.end());
}

// More than 500 characters: ASCII with repeated letters, 320 distinct Chinese characters,
// emoji, a combining mark, newlines.
std::string MixedText() {
  std::string text = "Hello, Wayland!! aa bb 112233 ~`!@#$%^&*()_+-=[]{}\\|;:'\",.<>/?\n";
  for (int i = 0; i < 320; ++i) base::AppendUtf8(text, 0x4E00 + i * 7);
  text += "\n中中文文 😀🎉👍 e\xCC\x81 ÄÖÜß€ 한국어 Ελληνικά\n";
  for (int i = 0; i < 2; ++i) text += "The quick brown fox jumps over the lazy dog 0123456789.\n";
  text += "the end.";
  return text;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

const TopLevelWindow* FindWindow(const std::vector<TopLevelWindow>& list,
                                 const std::string& title) {
  for (const auto& w : list) {
    if (w.title == title) return &w;
  }
  return nullptr;
}

// How a text is cut into keymaps: at most one key position per distinct character in a batch,
// a repeated character on the same key, CR LF as one Return, other control characters left out.
TEST(WaylandKeymaps, TextIsCutIntoBatchesOfDistinctCharacters) {
  using platform::wayland::PlanText;
  using platform::wayland::PrintablePositions;
  const size_t capacity = PrintablePositions().size();
  std::u32string many;
  for (size_t i = 0; i < capacity + 1; ++i) many.push_back(U'\u4E00' + static_cast<char32_t>(i));
  struct Case {
    std::u32string text;
    std::vector<size_t> keysPerBatch;
    std::vector<size_t> distinctPerBatch;
  } cases[] = {
      {U"aab", {3}, {2}},
      {U"a\r\nb\rc\n", {6}, {4}},  // a, Return, b, Return, c, Return; Return is one key
      {U"\x01\x1b", {}, {}},
      {many + U"\u4E00", {capacity, 2}, {capacity, 2}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto batches = PlanText(c.text, &error);
    ASSERT_EQ(batches.size(), c.keysPerBatch.size()) << error;
    for (size_t b = 0; b < batches.size(); ++b) {
      EXPECT_EQ(batches[b].keys.size(), c.keysPerBatch[b]);
      std::set<uint32_t> distinct(batches[b].keys.begin(), batches[b].keys.end());
      EXPECT_EQ(distinct.size(), c.distinctPerBatch[b]);
      EXPECT_NE(batches[b].keymap.find("xkb_symbols"), std::string::npos);
    }
  }
  auto twice = PlanText(U"aa", nullptr);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].keys[0], twice[0].keys[1]) << "the same key pressed twice";
}

// The session's own layout: which key and modifiers type a character, the main block before the
// keypad, nothing for what the layout lacks.
TEST(WaylandKeymaps, SessionLayoutTypesWhatItHas) {
  using platform::wayland::KeyStroke;
  using platform::wayland::SessionKeymap;
  auto keymapText = [](const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names = {"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string result = text ? text : "";
    free(text);
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return result;
  };
  struct Case {
    const char* layout;
    char32_t c;
    std::optional<KeyStroke> stroke;
  } cases[] = {
      {"us", U'a', KeyStroke{30, false, false}},
      {"us", U'A', KeyStroke{30, true, false}},
      {"us", U'1', KeyStroke{2, false, false}},
      {"us", U'!', KeyStroke{2, true, false}},
      {"us", U'\n', KeyStroke{28, false, false}},
      {"us", U'\t', KeyStroke{15, false, false}},
      {"us", U'\u4E2D', std::nullopt},
      {"us", U'\u20AC', std::nullopt},
      {"de", U'z', KeyStroke{21, false, false}},
      {"de", U'\u00DF', KeyStroke{12, false, false}},
      {"de", U'@', KeyStroke{16, false, true}},
      {"de", U'\u20AC', KeyStroke{18, false, true}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto keymap = SessionKeymap::FromText(keymapText(c.layout), &error);
    ASSERT_TRUE(keymap) << c.layout << ": " << error;
    auto stroke = keymap->StrokeFor(c.c);
    SCOPED_TRACE(std::string(c.layout) + " U+" + std::to_string(static_cast<uint32_t>(c.c)));
    ASSERT_EQ(stroke.has_value(), c.stroke.has_value());
    if (!stroke) continue;
    EXPECT_EQ(stroke->key, c.stroke->key);
    EXPECT_EQ(stroke->shift, c.stroke->shift);
    EXPECT_EQ(stroke->altGr, c.stroke->altGr);
  }
  EXPECT_FALSE(SessionKeymap::FromText("not a keymap", nullptr));
}

TEST(PasteChord, TerminalsAreKnownByAppIdOrClass) {
  struct Case {
    const char* id;
    bool terminal;
  } cases[] = {
      {"org.kde.konsole", true}, {"org.gnome.Terminal", true}, {"XTerm", true},    {"foot", true},
      {"kitty.desktop", true},   {"org.gnome.gedit", false},   {"firefox", false}, {"", false},
      {"terminalish", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::linux_desktop::IsTerminalApp(c.id), c.terminal) << c.id;
  }
}

TEST(WaylandDesktop, AutoTakesAUsableCompositorFirstAndSaysWhy) {
  platform::BackendOptions options;
  std::string chosen, error, reason;
  ASSERT_TRUE(platform::CreateBackend(options, &chosen, &error, &reason)) << error;
  EXPECT_EQ(chosen, "wayland");
  EXPECT_NE(reason.find("virtual keyboard"), std::string::npos) << reason;

  // A socket name without a compositor, and no X display: the simulated desktop, with the
  // reason.
  std::string display = getenv("WAYLAND_DISPLAY");
  setenv("WAYLAND_DISPLAY", "zt-no-such-compositor", 1);
  auto fallback = platform::CreateBackend(options, &chosen, &error, &reason);
  setenv("WAYLAND_DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(fallback) << error;
  EXPECT_EQ(chosen, "sim");
  EXPECT_NE(reason.find("Wayland not usable"), std::string::npos) << reason;
}

TEST(WaylandDesktop, PointerMovesButtonsAndWheelArriveAsSent) {
  Desktop& d = TheDesktop();
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-probe-pointer", "pointer"));
  d.SendMouseInput(200, 150, 0, platform::MOUSEEVENTF_MOVE);
  auto first = probe.WaitFor(
      [](const std::string& l) { return l.rfind("enter ", 0) == 0 || l.rfind("motion ", 0) == 0; });
  ASSERT_TRUE(first) << probe.output();
  auto [x, y] = ParsePosition(*first);

  for (auto [dx, dy] : {std::pair{10, 7}, {-3, 4}, {0, -20}, {25, 0}}) {
    d.SendMouseInput(dx, dy, 0, platform::MOUSEEVENTF_MOVE);
    x += dx;
    y += dy;
    std::string want = "motion " + std::to_string(x) + " " + std::to_string(y);
    EXPECT_TRUE(probe.WaitForPrefix("motion ")) << probe.output();
    EXPECT_EQ(probe.lines().back(), want);
  }

  using namespace platform;
  for (uint32_t flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN,
                        MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}) {
    d.SendMouseInput(0, 0, 0, flag);
  }
  for (const char* want : {"button 272 down", "button 272 up", "button 273 down", "button 273 up",
                           "button 274 down", "button 274 up"}) {
    auto line = probe.WaitForPrefix("button ");
    ASSERT_TRUE(line) << probe.output();
    EXPECT_EQ(*line, want);
  }

  // Notches as discrete steps (forward is up, negative); halves carried, dropped on reversal.
  for (int32_t delta : {-240, 120, 60, 60, 60, -120}) {
    d.SendMouseInput(0, 0, static_cast<uint32_t>(delta), MOUSEEVENTF_WHEEL);
  }
  d.SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTDOWN);
  d.SendMouseInput(0, 0, 0, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(probe.WaitFor(Probe::Is("button 272 down"))) << probe.output();
  std::vector<std::string> wheel;
  for (const auto& l : probe.lines()) {
    if (l.rfind("wheel ", 0) == 0) wheel.push_back(l);
  }
  EXPECT_EQ(wheel, (std::vector<std::string>{"wheel 0 1", "wheel 0 1", "wheel 0 -1", "wheel 0 -1",
                                             "wheel 0 1"}));
}

TEST(WaylandDesktop, TextChordsAndNamedKeysArriveExactly) {
  Desktop& d = TheDesktop();
  Probe probe;
  ASSERT_TRUE(probe.Open("zt-probe-text", "text"));
  auto target = d.GetFocusTarget();
  ASSERT_NE(target.window, 0u);

  std::string text = MixedText();
  ASSERT_GE(base::Utf8ToUtf16(text).size(), 500u);
  d.SendImeChars(target, Utf16Units(text));
  EXPECT_EQ(probe.TypedText(text.size()), text);

  // Chords and named keys from the base keymap, restored after the text; the same key twice.
  auto key = [&](uint16_t vk, bool up) {
    d.SendKeyboardInput(vk, d.MapVirtualKeyToScanCode(vk), up ? platform::KEYEVENTF_KEYUP : 0);
  };
  key(platform::VK_CONTROL, false);
  key('C', false);
  key('C', true);
  key(platform::VK_CONTROL, true);
  for (int i = 0; i < 2; ++i) {
    key('A', false);
    key('A', true);
  }
  key(platform::VK_RETURN, false);
  key(platform::VK_RETURN, true);
  EXPECT_TRUE(probe.WaitFor(Probe::Is("chord ctrl c"))) << probe.output();
  EXPECT_EQ(probe.TypedText(3), "aa\n");
  EXPECT_EQ(d.MapVirtualKeyToScanCode(0xE8), 0) << "an unassigned virtual key has no key";

  // Typing twice in a row, the second text starting with the first's last character.
  d.SendImeChars(target, Utf16Units("x中"));
  d.SendImeChars(target, Utf16Units("中x"));
  EXPECT_EQ(probe.TypedText(8), "x中中x");
}

TEST(WaylandDesktop, WindowsAreListedAndSwitchingActivates) {
  Desktop& d = TheDesktop();
  Probe a, b;
  ASSERT_TRUE(a.Open("zt-probe-a", "Probe A 甲"));
  ASSERT_TRUE(b.Open("org.example.ProbeB", "Probe B"));
  const TopLevelWindow *wa = nullptr, *wb = nullptr;
  std::vector<TopLevelWindow> list;
  ASSERT_TRUE(WaitUntil([&] {
    list = d.EnumTopLevelWindows();
    wa = FindWindow(list, "Probe A 甲");
    wb = FindWindow(list, "Probe B");
    return wa && wb && d.GetFocusTarget().window == wb->window;
  }));
  EXPECT_TRUE(wa->visible && wb->visible);
  EXPECT_FALSE(wa->hasParentOrOwner);
  EXPECT_EQ(list.front().window, wb->window) << "the active window comes first";
  // No desktop entry and no such program: the id itself, by its last part.
  EXPECT_EQ(d.GetProcessImagePath(wa->processId), "/zt-probe-a");
  EXPECT_EQ(d.GetProcessImagePath(wb->processId), "/ProbeB");
  EXPECT_FALSE(d.IsIconic(wa->window));

  d.SetForegroundWindow(wa->window);
  EXPECT_TRUE(a.WaitFor(Probe::Is("focus in"))) << a.output();
  EXPECT_TRUE(b.WaitFor(Probe::Is("focus out"))) << b.output();
  uint64_t aWindow = wa->window;
  EXPECT_TRUE(WaitUntil([&] { return d.GetFocusTarget().window == aWindow; }));
}

TEST(WaylandDesktop, ProgramsAndIconsComeFromTheDesktopEntries) {
  Desktop& d = TheDesktop();
  Probe withIcon, byClass, none;
  ASSERT_TRUE(withIcon.Open("zt-probe-icon", "icon"));
  ASSERT_TRUE(byClass.Open("zt-probe-class", "class"));
  ASSERT_TRUE(none.Open("zt-probe-none", "none"));
  std::vector<TopLevelWindow> list;
  ASSERT_TRUE(WaitUntil([&] {
    list = d.EnumTopLevelWindows();
    return FindWindow(list, "icon") && FindWindow(list, "class") && FindWindow(list, "none");
  }));
  std::string iconPath = d.GetProcessImagePath(FindWindow(list, "icon")->processId);
  std::string classPath = d.GetProcessImagePath(FindWindow(list, "class")->processId);
  std::string nonePath = d.GetProcessImagePath(FindWindow(list, "none")->processId);
  EXPECT_EQ(std::filesystem::path(iconPath).filename(), "true");
  EXPECT_EQ(std::filesystem::path(classPath).filename(), "sh");
  EXPECT_EQ(nonePath, "/zt-probe-none");

  auto icon = d.GetFileIcon(iconPath);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->colour.width, 32);
  EXPECT_EQ(icon->colour.height, 32);
  EXPECT_EQ(icon->colour.bitsPerPixel, 32);
  ASSERT_EQ(icon->colour.bits.size(), 32u * 32u * 4u);
  // B, G, R, A of the 48-pixel picture, opaque: the mask lets every pixel through.
  EXPECT_EQ(std::vector<uint8_t>(icon->colour.bits.begin(), icon->colour.bits.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(std::count(icon->mask.bits.begin(), icon->mask.bits.end(), 0), icon->mask.bits.size());
  EXPECT_FALSE(d.GetFileIcon(classPath)) << "an entry without Icon=";
  EXPECT_FALSE(d.GetFileIcon(nonePath)) << "no entry";
  EXPECT_FALSE(d.GetFileIcon("/usr/bin/not-listed"));
}

TEST(WaylandDesktop, PhoneDrivesTheWaylandDesktopThroughTheServer) {
  // Two windows side by side, the second focused; the pointer goes to the right edge, over it.
  Probe a, b;
  ASSERT_TRUE(a.Open("zt-e2e-one", "one"));
  ASSERT_TRUE(b.Open("zt-e2e-two", "two"));
  TempDir data;
  ServerProcess server;
  ASSERT_TRUE(server.Start(data.path(), {"--backend", "wayland"}));
  ASSERT_NE(server.tcpPort(), 0) << server.readyLine() << server.output();

  std::string script = data.path() + "/script.txt";
  std::ofstream(script) << "login --name E2E --model Wayland --code e2e\n"
                           "type \"Hi, 中文 😀!\"\n"
                           "key enter\n"
                           "move 3000 300\n"
                           "move -7 -5\n"
                           "click left\n"
                           "list\n"
                           "switch zt-e2e-one\n"
                           "sync\n";
  auto run = RunPhone(server.tcpPort(), {"script", script});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_EQ(b.TypedText(std::string("Hi, 中文 😀!\n").size()), "Hi, 中文 😀!\n") << b.output();
  EXPECT_TRUE(b.WaitFor(Probe::Is("button 272 down"))) << b.output();
  EXPECT_TRUE(a.WaitFor(Probe::Is("focus in"))) << a.output();
  EXPECT_NE(run.out.find("zt-e2e-two\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("zt-e2e-one\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zt::test
