// The main window and its pages: thin views over ui/model. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/ui_seam.h"
#include "ui/model/pages.h"
#include "ui/win32/framework.h"

namespace zt::web {
class WebRemote;
}

namespace zt::win32ui {

// The page logic's UTF-16 text and Win32's wide strings: the same 16-bit units on Windows.
inline std::wstring W(const std::u16string& s) {
  return std::wstring(s.begin(), s.end());
}
inline std::u16string U16(const std::wstring& s) {
  return std::u16string(s.begin(), s.end());
}

// Page 0: service status, address, the logged-in phones and, below them, the transfers of the
// run with a progress bar each.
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
  void TransferChanged(const ui::TransferProgress& progress);
  // Makes one label and bar per shown transfer and gives the list the room that is left.
  void LayOutTransfers();

  struct TransferRow {
    HWND label = nullptr;
    HWND bar = nullptr;
  };

  core::Core& core_;
  const ui::DeviceCommands& commands_;
  // The codes of the rows as the phones sent them: the list shows them converted, and a code
  // that does not survive the conversion back must still find its phone.
  std::vector<std::string> codes_;
  ui::TransferList transfers_;
  std::vector<TransferRow> transferRows_;
  RECT listArea_{};  // the device list's place without transfers, in page coordinates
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

// "网页遥控" (modeless, owned by the main window): the switch, the link, its QR code and
// "换一个链接", over ui/model's web_remote page logic.
class CWebRemoteDlg : public CDialogEx {
 public:
  // `remote` must outlive the dialog.
  CWebRemoteDlg(web::WebRemote& remote, HWND parent);
  // Shows the dialog (creating it the first time) in front.
  void Open();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code, HWND control) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnOK() override {}
  void OnCancel() override;

 private:
  void Refresh();
  void DrawCode(const DRAWITEMSTRUCT& item);

  web::WebRemote& remote_;
  HWND parent_;
  std::string link_;  // what the QR code shows; empty while off
};

// The main window: tab control with the three pages, the tray icon, the tray menu's commands.
class CZTServerDlg : public CDialogEx {
 public:
  // `web`: the browser remote behind "网页遥控…" (may be null); it must outlive the window.
  CZTServerDlg(core::Core& core, const ui::DeviceCommands& commands, web::WebRemote* web = nullptr);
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
  web::WebRemote* web_ = nullptr;
  std::unique_ptr<CWebRemoteDlg> webDialog_;
};

// Asks for a message box over the main window (posted; the caller never waits).
inline constexpr UINT kShowMessage = WM_APP + 1;
// A transfer's progress for the devices page; lParam owns a heap ui::TransferProgress.
inline constexpr UINT kTransferChanged = WM_APP + 2;

}  // namespace zt::win32ui
