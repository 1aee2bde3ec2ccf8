// The window list, switching, minimised windows, showing the desktop and program icons, under
// an EWMH window manager (our stand-in) and without one.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>

#include "base/codepage.h"
#include "platform/linux/icon_image.h"
#include "support/ewmh_stub.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace zt::platform;

// Properties Create sets on a new window. An empty string, zero pid, None or false means that
// property is not set.
struct WindowTraits {
  std::string netName = {};  // _NET_WM_NAME (UTF-8), empty: none
  std::string wmName = {};   // WM_NAME (Latin-1), empty: none
  uint32_t pid = 0;
  Window transientFor = None;
  bool dock = false;
};

class WindowsTest : public X11Test {
 protected:
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

  // The properties are set before mapping, so the window manager stub and the desktop see them
  // from the start. The selected events let WaitForX wake on this window's changes, XSync makes
  // the window exist on the server before the test goes on, and windows_ lets TearDown destroy it.
  Window Create(const WindowTraits& traits) {
    Window w = XCreateSimpleWindow(display_, root_, 10, 10, 100, 100, 0, 0, 0);
    if (!traits.netName.empty()) {
      XChangeProperty(display_, w, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(traits.netName.data()),
                      static_cast<int>(traits.netName.size()));
    }
    if (!traits.wmName.empty()) {
      XChangeProperty(display_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(traits.wmName.data()),
                      static_cast<int>(traits.wmName.size()));
    }
    if (traits.pid) SetCardinals(w, "_NET_WM_PID", {traits.pid});
    if (traits.transientFor) XSetTransientForHint(display_, w, traits.transientFor);
    if (traits.dock) {
      // Xlib takes format-32 property data as an array of long, so the atom is widened to long.
      long dock = static_cast<long>(Intern("_NET_WM_WINDOW_TYPE_DOCK"));
      XChangeProperty(display_, w, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&dock), 1);
    }
    XSelectInput(display_, w, PropertyChangeMask | StructureNotifyMask);
    XMapWindow(display_, w);
    XSync(display_, False);
    windows_.push_back(w);
    return w;
  }

  void SetCardinals(Window w, const char* property, const std::vector<uint32_t>& values) {
    // The values are widened to long for the same reason: format-32 data is passed as longs.
    std::vector<long> items(values.begin(), values.end());
    XChangeProperty(display_, w, Intern(property), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()),
                    static_cast<int>(items.size()));
    XSync(display_, False);
  }

  Window TopChild() {
    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display_, root_, &rootReturn, &parent, &children, &count);
    // XQueryTree returns children bottom to top, so the last one is the topmost. If the query
    // fails, count stays 0 and the result is None.
    Window top = count ? children[count - 1] : None;
    if (children) XFree(children);
    return top;
  }

  bool Viewable(Window w) {
    XWindowAttributes attrs;
    // Also false when the attributes cannot be fetched, for example when the window is gone.
    return XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
  }

  void SetUp() override {
    X11Test::SetUp();
    // A skipped test has no display, so nothing more may be asked of it.
    if (IsSkipped()) return;
    // Root property changes (such as _NET_SHOWING_DESKTOP) and restacking or mapping of top-level
    // windows wake WaitForX for conditions checked on the root.
    XSelectInput(display_, root_, PropertyChangeMask | SubstructureNotifyMask);
  }

  void TearDown() override {
    // A skipped test never opened a display, so there is nothing to destroy.
    if (display_) {
      for (Window w : windows_) XDestroyWindow(display_, w);
      XSync(display_, False);
    }
    X11Test::TearDown();
  }

  std::vector<Window> windows_;
};

// Expects `text` to be encodable in code page 936. It gives the titles expected from a desktop
// made with that code page.
std::string Ansi936(const std::u16string& text) {
  return *base::EncodeCodePage(936, text);
}

TEST_F(WindowsTest, ListShowsManagedWindowsTopFirstWithTitlesOwnersAndProcesses) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  // Titles are reported in code page 936, where each Chinese character takes 2 bytes; in UTF-8 it
  // takes 3.
  desktop_ = MakeDesktop(936);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  std::string longTitle;
  for (int i = 0; i < 100; ++i) longTitle += "中";

  // The pid is this test process, so GetProcessImagePath can resolve it to the test binary below.
  Window chinese = Create({.netName = "世界 - 编辑器", .pid = pid});
  Window latin = Create({.wmName = "Caf\xE9 bar", .pid = 4242});
  Window owned = Create({.netName = "dialog", .pid = pid, .transientFor = chinese});
  Window panel = Create({.netName = "panel", .dock = true});
  Window longOne = Create({.netName = longTitle});
  // Managed from first to last, while the list is expected topmost first. The order therefore runs
  // from longOne back to chinese, with panel listed but not visible.
  for (Window w : {chinese, latin, owned, panel, longOne}) wm.Manage(w);

  auto list = desktop_->EnumTopLevelWindows();
  ASSERT_EQ(list.size(), 5u);
  struct Expected {
    Window window;
    std::string title;
    bool visible, owned;
    uint32_t pid;
  };
  const Expected expected[] = {
      // 100 double-byte characters cut to 63 whole ones: 126 bytes, never half of one.
      {longOne, Ansi936(std::u16string(63, u'中')), true, false, 0},
      {panel, "panel", false, false, 0},
      {owned, "dialog", true, true, pid},
      {latin, Ansi936(u"Caf\u00E9 bar"), true, false, 4242},
      {chinese, Ansi936(u"世界 - 编辑器"), true, false, pid},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].window, expected[i].window) << i;
    EXPECT_EQ(list[i].title, expected[i].title) << i;
    EXPECT_EQ(list[i].visible, expected[i].visible) << i;
    EXPECT_EQ(list[i].hasParentOrOwner, expected[i].owned) << i;
    EXPECT_EQ(list[i].processId, expected[i].pid) << i;
  }

  char self[PATH_MAX];
  // readlink does not add a terminating NUL, so exactly n bytes are compared.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  EXPECT_EQ(desktop_->GetProcessImagePath(pid), std::string(self, static_cast<size_t>(n)));
  // pid 0 names no process and gives an empty path.
  EXPECT_EQ(desktop_->GetProcessImagePath(0), "");
  auto devices = desktop_->GetDosDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].root, "/");
  EXPECT_EQ((*devices)[0].device, "/");
}

TEST_F(WindowsTest, SwitchActivatesThroughTheWindowManager) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  Window bottom = Create({.netName = "bottom"});
  Window top = Create({.netName = "top"});
  wm.Manage(bottom);
  wm.Manage(top);
  // Managing in creation order leaves the last managed window on top.
  ASSERT_EQ(TopChild(), top);

  desktop_->SetForegroundWindow(bottom);
  // Activation goes through the stub, so the restacking is waited for rather than checked at once.
  EXPECT_TRUE(WaitForX(display_, [&] { return TopChild() == bottom; }));
  EXPECT_EQ(wm.lastActivationSource(), 2);
  auto list = desktop_->EnumTopLevelWindows();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].window, bottom);
}

TEST_F(WindowsTest, MinimisedWindowIsListedIconicAndRestored) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  Window w = Create({.netName = "minimised"});
  wm.Manage(w);
  EXPECT_FALSE(desktop_->IsIconic(w));
  wm.Iconify(w);
  // Iconify unmaps the window, so the wait is for it to stop being viewable.
  ASSERT_TRUE(WaitForX(display_, [&] { return !Viewable(w); }));

  EXPECT_TRUE(desktop_->IsIconic(w));
  auto list = desktop_->EnumTopLevelWindows();
  ASSERT_EQ(list.size(), 1u);
  // A minimised window still counts as visible in the list.
  EXPECT_TRUE(list[0].visible);

  desktop_->RestoreWindow(w);
  // The restore also goes through the stub, so the wait covers both the mapping and the end of the
  // iconic state.
  EXPECT_TRUE(WaitForX(display_, [&] { return Viewable(w) && !desktop_->IsIconic(w); }));
}

TEST_F(WindowsTest, ToggleDesktopFlipsTheWindowManagersState) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  // Reads _NET_SHOWING_DESKTOP as one format-32 CARDINAL, handed back as a long. It gives -1 when
  // the property is absent or of another type, so the first assertion also checks that the stub
  // set it to 0.
  auto showing = [&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display_, root_, Intern("_NET_SHOWING_DESKTOP"), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
      value = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return value;
  };
  ASSERT_EQ(showing(), 0);
  desktop_->ToggleDesktop();
  EXPECT_TRUE(WaitForX(display_, [&] { return showing() == 1; }));
  desktop_->ToggleDesktop();
  EXPECT_TRUE(WaitForX(display_, [&] { return showing() == 0; }));
}

TEST_F(WindowsTest, WithoutAWindowManagerWindowsAreStillListedAndSwitched) {
  Window bottom = Create({.netName = "bottom"});
  Window top = Create({.netName = "top"});
  // Other windows on the server may be listed as well, so only these two are compared, in stacking
  // order with top first.
  auto list = desktop_->EnumTopLevelWindows();
  std::vector<WindowHandle> ours;
  for (const auto& entry : list) {
    if (entry.window == bottom || entry.window == top) ours.push_back(entry.window);
  }
  EXPECT_EQ(ours, (std::vector<WindowHandle>{top, bottom}));

  desktop_->SetForegroundWindow(bottom);
  // Checked at once, without WaitForX, so without a window manager the call must already have
  // raised and focused the window when it returns.
  EXPECT_EQ(TopChild(), bottom);
  Window focus;
  int revert;
  XGetInputFocus(display_, &focus, &revert);
  EXPECT_EQ(focus, bottom);
  desktop_->ToggleDesktop();  // nothing to ask: no effect, no failure
}

// An image whose pixels say where they are: alpha from the row (top half opaque), colour from
// the position, so that any mix-up of rows, columns or channels shows.
std::vector<uint32_t> Pattern(int size) {
  // Example for size 32 at x=3, y=20: the row is in the lower half and x%3 is 0, so alpha is 0x80,
  // giving 0x80000000 | 0x030000 | 0x1400 | 0x5A = 0x8003145A. Alphas 0x80 and 0x7F fall on either
  // side of the mask threshold of 128.
  std::vector<uint32_t> pixels;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint32_t alpha = y < size / 2 ? 0xFF : (x % 3 == 0 ? 0x80 : 0x7F);
      pixels.push_back(alpha << 24 | static_cast<uint32_t>(x) << 16 |
                       static_cast<uint32_t>(y) << 8 | 0x5A);
    }
  }
  return pixels;
}

void ExpectIconOfPattern(const IconImage& icon) {
  // Colour rows take 32 pixels × 4 bytes = 128 bytes; mask rows take 32 bits / 8 = 4 bytes.
  ASSERT_EQ(icon.colour.width, 32);
  ASSERT_EQ(icon.colour.height, 32);
  EXPECT_EQ(icon.colour.widthBytes, 128);
  EXPECT_EQ(icon.colour.bitsPerPixel, 32);
  EXPECT_EQ(icon.colour.planes, 1);
  ASSERT_EQ(icon.colour.bits.size(), 32u * 128u);
  EXPECT_EQ(icon.mask.width, 32);
  EXPECT_EQ(icon.mask.height, 32);
  EXPECT_EQ(icon.mask.widthBytes, 4);
  EXPECT_EQ(icon.mask.bitsPerPixel, 1);
  ASSERT_EQ(icon.mask.bits.size(), 32u * 4u);
  const std::vector<uint32_t> pixels = Pattern(32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint32_t p = pixels[y * 32 + x];
      // Bytes are stored B, G, R, A, so the low byte of the ARGB pixel comes first.
      const uint8_t* bgra = &icon.colour.bits[y * 128 + x * 4];
      ASSERT_EQ(bgra[0], p & 0xFF) << x << "," << y;
      ASSERT_EQ(bgra[1], (p >> 8) & 0xFF) << x << "," << y;
      ASSERT_EQ(bgra[2], (p >> 16) & 0xFF) << x << "," << y;
      ASSERT_EQ(bgra[3], p >> 24) << x << "," << y;
      // The mask is read most significant bit first, and a set bit means transparent. For x=10
      // that is byte 1, bit 5.
      bool transparent = (icon.mask.bits[y * 4 + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(transparent, (p >> 24) < 128) << x << "," << y;
    }
  }
}

TEST_F(WindowsTest, ProgramIconComesFromItsWindowAtTheLargeIconSize) {
  EwmhStub wm;
  ASSERT_TRUE(wm.ok());
  const uint32_t pid = static_cast<uint32_t>(getpid());
  Window noIcon = Create({.netName = "no icon", .pid = pid});
  Window withIcon = Create({.netName = "with icon", .pid = pid});
  std::vector<uint32_t> icon;
  for (int size : {16, 32, 48}) {
    // Only the 32-pixel image carries the pattern and the others are all zeros. The check
    // therefore passes only if the 32 image is taken as it is, not resampled from 16 or 48.
    std::vector<uint32_t> image = size == 32 ? Pattern(32) : std::vector<uint32_t>(size * size);
    icon.push_back(static_cast<uint32_t>(size));
    icon.push_back(static_cast<uint32_t>(size));
    icon.insert(icon.end(), image.begin(), image.end());
  }
  SetCardinals(withIcon, "_NET_WM_ICON", icon);
  wm.Manage(withIcon);
  wm.Manage(noIcon);  // on top: its program's icon must still be found below it

  // The icon is looked up by the program's path, through the windows whose pid maps to that path.
  std::string path = desktop_->GetProcessImagePath(pid);
  auto image = desktop_->GetFileIcon(path);
  ASSERT_TRUE(image);
  ExpectIconOfPattern(*image);
  // No window belongs to that path, so no icon is returned.
  EXPECT_FALSE(desktop_->GetFileIcon("/usr/bin/no-such-program"));
}

TEST(IconImageTest, ImagesAreChosenByClosenessAndResampledToTheLargeSize) {
  using linux_desktop::IconFromNetWmIcon;
  // One _NET_WM_ICON entry: width, height, then width × height pixels of one ARGB value.
  auto entry = [](uint32_t size, uint32_t pixel) {
    std::vector<uint32_t> data = {size, size};
    data.insert(data.end(), size * size, pixel);
    return data;
  };
  auto concat = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> data;
    bool found;
    uint32_t firstPixel;  // as B,G,R,A bytes read little-endian
  };
  // Distances from 32: 16 and 48 are both 16 away, 24 is 8 away and 64 is 32 away.
  const Case cases[] = {
      {"nothing", {}, false, 0},
      {"pixels missing", {32, 32, 1, 2, 3}, false, 0},
      {"zero size", {0, 0}, false, 0},
      {"16 and 48 tie: the larger wins", concat(entry(16, 0xFF0000FF), entry(48, 0xFF00FF00)), true,
       0xFF00FF00},
      {"24 is closer than 64", concat(entry(64, 0xFF0000FF), entry(24, 0xFFFF0000)), true,
       0xFFFF0000},
      {"a damaged second image leaves the first", concat(entry(32, 0x80123456), {48, 48, 1}), true,
       0x80123456},
  };
  for (const Case& c : cases) {
    auto icon = IconFromNetWmIcon(c.data);
    ASSERT_EQ(icon.has_value(), c.found) << c.what;
    if (!icon) continue;
    EXPECT_EQ(icon->colour.width, 32) << c.what;
    const uint8_t* b = icon->colour.bits.data();
    // The first four bytes are reassembled little-endian into ARGB. For example, B, G, R, A = 00,
    // FF, 00, FF gives 0xFF00FF00.
    EXPECT_EQ(static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24), c.firstPixel)
        << c.what;
  }

  // Downscaling averages 2x2 blocks, colour weighted by alpha: a transparent pixel lends none.
  std::vector<uint32_t> big = {64, 64};
  for (int y = 0; y < 64; ++y) {
    // A checkerboard: every 2x2 block holds two opaque 0x204060 pixels and two fully transparent
    // white ones. Weighting by alpha gives R = (2·0x20·255 + 2·0xFF·0) / 510 = 0x20, where a plain
    // mean would give about 0x8F. The alpha mean is 127.5, which the expected 0x80 shows is
    // rounded up.
    for (int x = 0; x < 64; ++x) big.push_back((x + y) % 2 ? 0x00FFFFFF : 0xFF204060);
  }
  auto icon = IconFromNetWmIcon(big);
  ASSERT_TRUE(icon);
  for (size_t i = 0; i < icon->colour.bits.size(); i += 4) {
    ASSERT_EQ(icon->colour.bits[i + 0], 0x60);
    ASSERT_EQ(icon->colour.bits[i + 1], 0x40);
    ASSERT_EQ(icon->colour.bits[i + 2], 0x20);
    ASSERT_EQ(icon->colour.bits[i + 3], 0x80);
  }
  for (uint8_t maskByte : icon->mask.bits) ASSERT_EQ(maskByte, 0);  // alpha 128 is opaque
}

}  // namespace
}  // namespace zt::test
