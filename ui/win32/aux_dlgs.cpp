#include "base/textconv.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/resource.h"

// The desktop seam's own names, not the system's macros.
#undef ShellExecute
#undef SW_SHOWNORMAL

namespace zt::win32ui {

CAboutDlg::CAboutDlg(core::Core& core) : CDialogEx(IDD_ABOUT), core_(core) {}

BOOL CAboutDlg::OnInitDialog() {
  return TRUE;
}

bool CAboutDlg::OnCommand(UINT id, UINT code, HWND control) {
  if (id == IDC_WEBSITE_LINK && code == STN_CLICKED) {
    // Through the desktop seam like every other launch (recorded in the action trace).
    core_.desktop.ShellExecute("", core::kWebsite, "", platform::SW_SHOWNORMAL);
    return true;
  }
  return CDialogEx::OnCommand(id, code, control);
}

bool CAboutDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_CTLCOLORSTATIC &&
      GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_WEBSITE_LINK) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, RGB(0, 102, 204));
    SetBkMode(dc, TRANSPARENT);
    *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    return true;
  }
  if (message == WM_SETCURSOR && GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) == IDC_WEBSITE_LINK) {
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    *result = TRUE;
    return true;
  }
  return false;
}

CHelpDlg::CHelpDlg(HWND parent) : CDialogEx(IDD_HELP, parent) {}

CIpaddrDlg::CIpaddrDlg(HWND parent) : CDialogEx(IDD_IPADDR, parent) {}

BOOL CIpaddrDlg::OnInitDialog() {
  std::u16string text = base::Utf8ToWide(ui::AllAddressesText());
  // A static control breaks lines only at CR LF.
  std::wstring shown;
  for (char16_t c : text) {
    if (c == u'\n') shown += L'\r';
    shown += static_cast<wchar_t>(c);
  }
  SetDlgItemText(IDC_ADDRESS, shown.c_str());
  return TRUE;
}

}  // namespace zt::win32ui
