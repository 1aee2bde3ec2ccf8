// The tray icon, its balloons, and the two page handles the program's messages are posted to.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/core.h"
#include "ui/win32/framework.h"  // <windows.h> with <shellapi.h>

namespace zt::win32ui {

// Devices page (target of WM_DEVICES_CHANGED) and options page (target of WM_SETTINGS_CHANGED);
// null until the main window publishes them, then unchanged. Read from any thread.
extern std::atomic<HWND> gDevicesPage;
extern std::atomic<HWND> gOptionsPage;
// The main window while it runs (target of message boxes asked for by other threads).
extern std::atomic<HWND> gMainWindow;

class CSystemIcon : public CObject {
 public:
  CSystemIcon();
  ~CSystemIcon() override;  // removes the icon if it is there

  // Adds the icon (id 143, callback WM_TRAY_NOTIFY to `owner`). UI thread, once. The shell's
  // answer: false leaves the program without icon, menu and balloons.
  bool CreateTrayIcon(HWND owner, HICON icon);
  // Removes the icon; later calls of any operation do nothing. UI thread.
  void Remove();
  bool enabled() const { return enabled_.load(); }

  // A balloon with the program's title; replaces one still showing. `ansiText` is in the ANSI
  // code page, cut to 255 bytes. Any thread; calls are serialised.
  void ShowNotification(const std::string& ansiText);

  // The tray icon's mouse events, forwarded by the main window. 0 when `iconId` is not ours,
  // else 1. UI thread.
  LRESULT OnTrayNotification(core::Core& core, HWND mainWindow, WPARAM iconId, LPARAM mouseMessage);

 private:
  std::mutex lock_;
  std::atomic<bool> enabled_{false};
  NOTIFYICONDATAA data_{};
};

// The one tray object of the process.
CSystemIcon& TheSystemIcon();

}  // namespace zt::win32ui
