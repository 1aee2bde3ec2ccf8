// The main window and its pages: thin views over ui/model. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "ui/model/pages.h"
#include "ui/win32/framework.h"

namespace zt::win32ui {

// The page logic's UTF-16 text and Win32's wide strings: the same 16-bit units on Windows.
inline std::wstring W(const std::u16string& s) {
  return std::wstring(s.begin(), s.end());
}
inline std::u16string U16(const std::wstring& s) {
  return std::u16string(s.begin(), s.end());
}

// Page 0: service status, address and the logged-in phones.
class CHomeDlg : public CDialogEx {
 public:
  CHomeDlg(core::Core& core, const ui::DeviceCommands& commands);
  // Rewrites both status lines and the whole list.
  void RefreshDeviceList();
  // Column 0 of the first selected row; empty when none is selected.
  std::string GetSelectedDeviceCode() const;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code, HWND control) override;
  bool OnNotify(NMHDR* header, LRESULT* result) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void SendFile();

  core::Core& core_;
  const ui::DeviceCommands& commands_;
  // The codes of the rows as the phones sent them: the list shows them converted, and a code
  // that does not survive the conversion back must still find its phone.
  std::vector<std::string> codes_;
};

// Page 1: the settings record in check boxes and edits; every change goes in at once.
class COptionDlg : public CDialogEx {
 public:
  // `restart` asks the user and restarts the service, with the given owner for its box.
  COptionDlg(core::Core& core, std::function<void(HWND owner)> restart);
  void UpdateControls();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code, HWND control) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  std::string EditAnsi(int id) const;
  void SetEditAnsi(int id, const std::string& ansi);
  void EditLostFocus(int id);
  void KeepWithinLimit(int id);
  void Browse();

  core::Core& core_;
  std::function<void(HWND)> restart_;
  // The last text of each limited edit that fit its byte limit.
  std::wstring lastUser_, lastPassword_, lastWebsite_;
  bool updating_ = false;
};

// Page 2.
class CAboutDlg : public CDialogEx {
 public:
  explicit CAboutDlg(core::Core& core);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code, HWND control) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  core::Core& core_;
};

class CHelpDlg : public CDialogEx {
 public:
  explicit CHelpDlg(HWND parent);
};

class CIpaddrDlg : public CDialogEx {
 public:
  explicit CIpaddrDlg(HWND parent);

 protected:
  BOOL OnInitDialog() override;
};

// The main window: tab control with the three pages, the tray icon, the tray menu's commands.
class CZTServerDlg : public CDialogEx {
 public:
  CZTServerDlg(core::Core& core, const ui::DeviceCommands& commands);
  ~CZTServerDlg() override;
  // The exit command has run: the next close message ends the modal run.
  void SetExiting() { exiting_ = true; }
  void ShowPage(int index);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code, HWND control) override;
  bool OnNotify(NMHDR* header, LRESULT* result) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // Enter and Escape would end the program without saving: they hide the window like close.
  void OnOK() override { HideWindow(); }
  void OnCancel() override { HideWindow(); }

 private:
  void HideWindow();
  void RestartCommand(HWND owner);
  void DrawLinkButton(const DRAWITEMSTRUCT& item);

  core::Core& core_;
  const ui::DeviceCommands& commands_;
  HICON icon_ = nullptr;
  HWND tab_ = nullptr;
  HWND tooltip_ = nullptr;
  int page_ = 0;
  CHomeDlg home_;
  COptionDlg option_;
  CAboutDlg about_;
  CDialogEx* pages_[3];
  bool exiting_ = false;
};

// Asks for a message box over the main window (posted; the caller never waits).
inline constexpr UINT kShowMessage = WM_APP + 1;

}  // namespace zt::win32ui
