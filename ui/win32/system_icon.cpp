/*
 * Keeps the process's one tray icon in a single NOTIFYICONDATAA record guarded by a mutex.
 * CreateTrayIcon fills the record, ShowNotification reuses it with NIF_INFO for balloons, and
 * Remove deletes the icon. The enabled flag holds the shell's answer, so balloons and removal do
 * nothing before the icon is accepted or after it is gone. The main window forwards mouse events
 * to OnTrayNotification, which builds the tray menu on right-click and restores the window on
 * double-click.
 */
#include "ui/win32/system_icon.h"

#include <cstring>

#include "base/textconv.h"
#include "ui/model/pages.h"
#include "ui/win32/resource.h"

namespace zt::win32ui {

std::atomic<HWND> gDevicesPage{nullptr};
std::atomic<HWND> gOptionsPage{nullptr};
std::atomic<HWND> gMainWindow{nullptr};

namespace {

// Copies at most size-1 bytes and always terminates.
void CopyText(char* to, size_t size, const std::string& from) {
  // Example: a 300-byte text into a 256-byte field copies 255 bytes and puts the terminator at
  // index 255. size must be at least 1, or size - 1 wraps.
  size_t n = from.size() < size - 1 ? from.size() : size - 1;
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

}  // namespace

// A function-local static, built on the first call; its destructor removes the icon.
CSystemIcon& TheSystemIcon() {
  static CSystemIcon icon;
  return icon;
}

CSystemIcon::CSystemIcon() {
  data_.cbSize = sizeof(data_);
}

CSystemIcon::~CSystemIcon() {
  Remove();
}

bool CSystemIcon::CreateTrayIcon(HWND owner, HICON icon) {
  std::lock_guard<std::mutex> hold(lock_);
  data_.cbSize = sizeof(data_);
  data_.hWnd = owner;
  // The icon's id is the tray menu's resource number, and OnTrayNotification checks wParam against
  // this same value.
  data_.uID = IDR_TRAY_MENU;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data_.uCallbackMessage = WM_TRAY_NOTIFY;
  data_.hIcon = icon;
  CopyText(data_.szTip, sizeof(data_.szTip), ui::kAppTitle);
  data_.uTimeout = ui::kBalloonTimeoutMs;
  data_.dwInfoFlags = NIIF_INFO;
  // A refused add leaves enabled_ false, so ShowNotification and Remove then return at once.
  enabled_ = Shell_NotifyIconA(NIM_ADD, &data_) != FALSE;
  return enabled_;
}

void CSystemIcon::Remove() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!enabled_) return;
  // NIM_DELETE needs only hWnd and uID, so no other field is marked valid.
  data_.uFlags = 0;
  Shell_NotifyIconA(NIM_DELETE, &data_);
  enabled_ = false;
}

void CSystemIcon::ShowNotification(const std::string& ansiText) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!enabled_) return;
  // Only NIF_INFO is set, so NIM_MODIFY changes the balloon and leaves the icon, tip and callback
  // as they were added.
  data_.uFlags = NIF_INFO;
  // The title is the program's own UTF-8 text; the record is ANSI. The system's code page is
  // the one the core converts with, so this gives the same bytes as every other ANSI text.
  CopyText(data_.szInfoTitle, sizeof(data_.szInfoTitle),
           base::Utf8ToAnsi(ui::kBalloonTitle, static_cast<int>(GetACP())));
  CopyText(data_.szInfo, sizeof(data_.szInfo), ansiText);
  data_.dwInfoFlags = NIIF_INFO;
  data_.uTimeout = ui::kBalloonTimeoutMs;
  Shell_NotifyIconA(NIM_MODIFY, &data_);
}

LRESULT CSystemIcon::OnTrayNotification(core::Core& core, HWND mainWindow, WPARAM iconId,
                                        LPARAM mouseMessage) {
  // Any other id returns 0 so that the caller can tell the message was not this icon's.
  if (iconId != IDR_TRAY_MENU) return 0;
  switch (static_cast<UINT>(mouseMessage)) {
    case WM_RBUTTONUP: {
      HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
      if (!menu) return 1;
      HMENU popup = GetSubMenu(menu, 0);
      // Position 0 becomes the bold default item, and its check mark follows the autorun setting,
      // which is read under the core's config lock.
      SetMenuDefaultItem(popup, 0, TRUE);
      bool bootRun = false;
      {
        std::lock_guard<std::mutex> hold(core.configLock);
        bootRun = core.theConfig.isbootrun();
      }
      CheckMenuItem(popup, 0, MF_BYPOSITION | (bootRun ? MF_CHECKED : MF_UNCHECKED));
      POINT at{};
      GetCursorPos(&at);
      // Without the foreground the menu would not close when the user clicks elsewhere.
      SetForegroundWindow(mainWindow);
      TrackPopupMenu(popup, TPM_LEFTBUTTON, at.x, at.y, 0, mainWindow, nullptr);
      // The posted WM_NULL gives the window a message to process after the menu returns, so that
      // the next tray menu opens and closes correctly.
      PostMessageW(mainWindow, WM_NULL, 0, 0);
      // The chosen command has already gone to mainWindow as WM_COMMAND, so the loaded menu can be
      // freed here.
      DestroyMenu(menu);
      return 1;
    }
    case WM_LBUTTONDBLCLK:
      ShowWindow(mainWindow, SW_SHOWNORMAL);
      SetForegroundWindow(mainWindow);
      return 1;
    // Every other mouse message of this icon is handled by doing nothing.
    default:
      return 1;
  }
}

}  // namespace zt::win32ui
