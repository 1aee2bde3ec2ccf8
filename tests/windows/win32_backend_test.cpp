// The Win32 backend against the real system (run under Wine by tests/windows/run-tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "platform/win32/win32_desktop.h"

// After the seam's headers: its constants share names with the system's macros.
// clang-format off
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// clang-format on

namespace zt::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<Desktop> MakeDesktop(unsigned imeTimeoutMs = 2000) {
  Win32Options o;
  o.imeCharTimeoutMs = imeTimeoutMs;
  return CreateWin32Desktop(o);
}

TEST(Win32CodePage, AnsiCodePageIsTheSystemsAndConvertsBothWays) {
  auto desktop = MakeDesktop();
  EXPECT_EQ(desktop->AnsiCodePage(), static_cast<int>(GetACP()));
  EXPECT_EQ(base::LocaleCodePage(), static_cast<int>(GetACP()));
  // The Wine driver pins the locale; a real machine is whatever it is.
  if (const char* want = std::getenv("ZT_EXPECT_ACP")) {
    EXPECT_EQ(desktop->AnsiCodePage(), std::atoi(want));
  }

  struct Case {
    std::u16string wide;
    std::string cp936;
  };
  const Case cases[] = {
      {u"abc", "abc"},  {u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"}, {u"a\u4E2D", "a\xD6\xD0"},
      {u"\u0E01", "?"},  // Thai: not in the code page, the default character
      {u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::EncodeCodePage(936, c.wide), c.cp936);
    if (c.cp936 != "?") {
      EXPECT_EQ(base::DecodeCodePage(936, c.cp936), c.wide);
    }
  }
  EXPECT_FALSE(base::EncodeCodePage(12345, u"a").has_value());
  EXPECT_FALSE(base::DecodeCodePage(12345, "a").has_value());
}

TEST(Win32Secret, ProtectedPasswordRoundTripsAndIsNeverClear) {
  auto desktop = MakeDesktop();
  for (std::string clear :
       {std::string("secret"), std::string("\xC3\xA9 pass 123"), std::string(300, 'p')}) {
    std::string stored = desktop->ProtectSecret(clear);
    ASSERT_EQ(stored.rfind(kProtectedSecretMarker, 0), 0u) << stored;
    EXPECT_EQ(stored.find(clear), std::string::npos);
    EXPECT_EQ(desktop->UnprotectSecret(stored), clear);
  }
  // A clear-text value is recognised as such; a damaged protected one opens to nothing.
  EXPECT_FALSE(desktop->UnprotectSecret("secret").has_value());
  std::string stored = desktop->ProtectSecret("secret");
  EXPECT_EQ(desktop->UnprotectSecret(stored.substr(0, stored.size() - 8)), "");
  EXPECT_EQ(desktop->UnprotectSecret(std::string(kProtectedSecretMarker) + "not*base64"), "");
  EXPECT_EQ(desktop->UnprotectSecret(kProtectedSecretMarker), "");
}

// A key under the classes root with a default value, removed again at the end.
class ClassesKey {
 public:
  ClassesKey(const std::string& name, const std::string& value) : name_(name) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, name_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) == ERROR_SUCCESS) {
      ok_ = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
      RegCloseKey(h);
    }
  }
  ~ClassesKey() { RegDeleteKeyA(HKEY_CLASSES_ROOT, name_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string name_;
  bool ok_ = false;
};

TEST(Win32Registry, ClassesRootDefaultValueWithinItsSize) {
  auto desktop = MakeDesktop();
  ClassesKey key(".zttest", "ztfile");
  if (!key.ok()) GTEST_SKIP() << "the classes root is not writable for this user";
  EXPECT_EQ(desktop->ReadClassesRootDefault(".zttest", 512), "ztfile");
  // Six bytes and the terminator do not fit in six: too long counts as missing.
  EXPECT_FALSE(desktop->ReadClassesRootDefault(".zttest", 6).has_value());
  EXPECT_FALSE(desktop->ReadClassesRootDefault(".zt-no-such-key", 512).has_value());
}

std::optional<std::wstring> RunValue() {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                    KEY_READ, &h) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  LONG r = RegQueryValueExW(h, L"ZtServer", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::wstring(buf);
}

TEST(Win32AutoRun, WritesTheProgramPathAndRemovesIt) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                    KEY_WRITE, &h) != ERROR_SUCCESS) {
    GTEST_SKIP() << "the Run key is not writable for this user";
  }
  RegCloseKey(h);
  auto desktop = MakeDesktop();
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  desktop->SetAutoRun(true);
  EXPECT_EQ(RunValue(), std::wstring(self));
  desktop->SetAutoRun(false);
  EXPECT_FALSE(RunValue().has_value());
  desktop->SetAutoRun(false);  // removing what is not there is no error
  EXPECT_FALSE(RunValue().has_value());
}

// A top-level window of this process (and one it owns), pumped on a thread of its own.
class TestWindows {
 public:
  TestWindows() {
    thread_ = std::thread([this] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "ZtBackendTestWindow";
      RegisterClassA(&wc);
      main_ = CreateWindowExA(0, wc.lpszClassName, "zt enum test", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                              100, nullptr, nullptr, wc.hInstance, nullptr);
      // GetParent names the owner of a pop-up window only.
      owned_ = CreateWindowExA(0, wc.lpszClassName, "zt owned test", WS_POPUP | WS_CAPTION, 0, 0,
                               100, 50, main_, nullptr, wc.hInstance, nullptr);
      ShowWindow(main_, SW_SHOWNOACTIVATE);
      ShowWindow(owned_, SW_SHOWNOACTIVATE);
      threadId_ = GetCurrentThreadId();
      created_ = true;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_APP) {
          // Stops answering: a hung window for as long as `hang_` is set.
          hanging_ = true;
          while (hang_) Sleep(5);
          hanging_ = false;
          continue;
        }
        DispatchMessageA(&msg);
      }
      DestroyWindow(owned_);
      DestroyWindow(main_);
    });
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!created_ && Clock::now() < deadline) std::this_thread::yield();
  }
  ~TestWindows() {
    hang_ = false;
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND main() const { return main_; }
  HWND owned() const { return owned_; }
  // Returns once the window's thread has stopped answering.
  bool Hang() {
    hang_ = true;
    PostThreadMessageA(threadId_, WM_APP, 0, 0);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!hanging_ && Clock::now() < deadline) std::this_thread::yield();
    return hanging_;
  }
  void Release() { hang_ = false; }
  static std::atomic<int> imeChars;

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_IME_CHAR) {
      ++imeChars;
      return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
  std::thread thread_;
  std::atomic<bool> created_{false};
  std::atomic<bool> hang_{false};
  std::atomic<bool> hanging_{false};
  HWND main_ = nullptr;
  HWND owned_ = nullptr;
  DWORD threadId_ = 0;
};
std::atomic<int> TestWindows::imeChars{0};

WindowHandle Handle(HWND h) {
  return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(h));
}

TEST(Win32Windows, EnumerationSeesOurWindowsWithTitleOwnerAndProcess) {
  TestWindows windows;
  ASSERT_TRUE(windows.main());
  auto desktop = MakeDesktop();
  auto list = desktop->EnumTopLevelWindows();
  const TopLevelWindow* mainEntry = nullptr;
  const TopLevelWindow* ownedEntry = nullptr;
  for (const auto& w : list) {
    if (w.window == Handle(windows.main())) mainEntry = &w;
    if (w.window == Handle(windows.owned())) ownedEntry = &w;
  }
  ASSERT_NE(mainEntry, nullptr);
  ASSERT_NE(ownedEntry, nullptr) << [&] {
    std::string all;
    for (const auto& w : list) all += w.title + "|" + std::to_string(w.window) + " ";
    return all + " owned=" + std::to_string(Handle(windows.owned()));
  }();
  EXPECT_TRUE(mainEntry->visible);
  EXPECT_FALSE(mainEntry->hasParentOrOwner);
  EXPECT_EQ(mainEntry->title, "zt enum test");
  EXPECT_EQ(mainEntry->processId, GetCurrentProcessId());
  EXPECT_TRUE(ownedEntry->hasParentOrOwner);

  // The process's image in device form, and a drive whose device begins it.
  std::string image = desktop->GetProcessImagePath(GetCurrentProcessId());
  ASSERT_FALSE(image.empty());
  EXPECT_NE(image.find("zt_windows_tests.exe"), std::string::npos) << image;
  auto devices = desktop->GetDosDevices();
  ASSERT_TRUE(devices.has_value());
  bool matched = false;
  for (const auto& d : *devices) {
    EXPECT_EQ(d.root.size(), 3u) << d.root;
    matched = matched || (!d.device.empty() &&
                          _strnicmp(image.c_str(), d.device.c_str(), d.device.size()) == 0);
  }
  EXPECT_TRUE(matched) << image;

  ShowWindow(windows.main(), SW_MINIMIZE);
  EXPECT_TRUE(desktop->IsIconic(Handle(windows.main())));
  desktop->RestoreWindow(Handle(windows.main()));
  EXPECT_FALSE(desktop->IsIconic(Handle(windows.main())));
}

TEST(Win32Text, AHungWindowEndsTheBatchAtTheFirstTimeOut) {
  TestWindows windows;
  ASSERT_TRUE(windows.main());
  auto desktop = MakeDesktop(300);
  FocusTarget target{Handle(windows.main()), true};

  TestWindows::imeChars = 0;
  desktop->SendImeChars(target, {0x61, 0x62, 0x4E2D});
  EXPECT_EQ(TestWindows::imeChars.load(), 3);

  TestWindows::imeChars = 0;
  ASSERT_TRUE(windows.Hang());
  auto start = Clock::now();
  desktop->SendImeChars(target, {0x61, 0x62, 0x63, 0x64});
  auto took = Clock::now() - start;
  windows.Release();
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(900));
  // The message that timed out may still be delivered once the window answers; the rest of
  // the batch was never sent.
  SendMessageA(windows.main(), WM_NULL, 0, 0);
  EXPECT_LE(TestWindows::imeChars.load(), 1);
}

TEST(Win32Icons, ProgramIconHasItsBitmapsAndAMissingFileNone) {
  auto desktop = MakeDesktop();
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  auto icon = desktop->GetFileIcon(self);
  ASSERT_TRUE(icon.has_value());
  for (const IconBitmap* b : {&icon->colour, &icon->mask}) {
    if (b->bits.empty()) continue;  // a monochrome icon has no colour bitmap
    EXPECT_GT(b->width, 0);
    EXPECT_GT(b->height, 0);
    EXPECT_EQ(b->widthBytes % 2, 0);
    EXPECT_EQ(b->bits.size(), static_cast<size_t>(b->widthBytes) * b->height);
  }
  EXPECT_FALSE(icon->mask.bits.empty());
  EXPECT_FALSE(desktop->GetFileIcon("C:\\zt\\no such\\program.exe").has_value());
}

TEST(Win32Shell, DesktopFolderIsAnAbsolutePath) {
  auto desktop = MakeDesktop();
  std::string folder = desktop->DesktopFolder();
  ASSERT_GE(folder.size(), 3u);
  EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
}

}  // namespace
}  // namespace zt::platform
