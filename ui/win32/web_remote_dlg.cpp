/*
 * Shows the browser remote's window: a switch, the current link, an error line and a QR code of
 * the link. Each change (switch, new link, opening) goes to the WebRemote and is followed by
 * Refresh. Refresh reads a fresh view through DescribeWebRemote, copies it into the controls and
 * keeps the link for drawing. The code control is owner-drawn, so WM_DRAWITEM for it arrives
 * through OnMessage, and DrawCode encodes link_ on every paint. Closing only hides the window, so
 * Open reuses it.
 */
#include <algorithm>

#include "base/textconv.h"
#include "ui/model/web_remote.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/resource.h"

namespace zt::win32ui {
namespace {

// Example: "a\nb" becomes L"a\r\nb". Each UTF-16 unit is widened unchanged, so a surrogate pair
// stays two units.
std::wstring FromUtf8(const std::string& text) {
  // A static control breaks lines only at CR LF.
  std::wstring out;
  for (char16_t c : base::Utf8ToWide(text)) {
    if (c == u'\n') out += L'\r';
    out += static_cast<wchar_t>(c);
  }
  return out;
}

}  // namespace

CWebRemoteDlg::CWebRemoteDlg(web::WebRemote& remote, HWND parent)
    : CDialogEx(IDD_WEB_REMOTE, parent), remote_(remote), parent_(parent) {}

void CWebRemoteDlg::Open() {
  // The modeless window is created on first use only; if creation fails, nothing is shown.
  if (!m_hWnd && !Create(parent_)) return;
  // Refresh also runs for a window that already exists, because the remote may have changed while
  // the window was hidden.
  Refresh();
  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  SetForegroundWindow(m_hWnd);
}

BOOL CWebRemoteDlg::OnInitDialog() {
  SetWindowTextW(m_hWnd, FromUtf8(ui::kWebRemoteTitle).c_str());
  SetDlgItemText(IDC_WEB_SWITCH, FromUtf8(ui::kWebRemoteSwitch).c_str());
  SetDlgItemText(IDC_WEB_NOTE, FromUtf8(ui::kWebRemoteNote).c_str());
  SetDlgItemText(IDC_WEB_NEW_LINK, FromUtf8(ui::kWebRemoteNewLink).c_str());
  SetDlgItemText(IDCANCEL, FromUtf8(ui::kWebRemoteClose).c_str());
  Refresh();
  return TRUE;
}

void CWebRemoteDlg::Refresh() {
  ui::WebRemoteView view = ui::DescribeWebRemote(remote_);
  SendMessageW(GetDlgItem(IDC_WEB_SWITCH), BM_SETCHECK, view.on ? BST_CHECKED : BST_UNCHECKED, 0);
  SetDlgItemText(IDC_WEB_LINK, FromUtf8(view.address).c_str());
  SetDlgItemText(IDC_WEB_ERROR, FromUtf8(view.error).c_str());
  EnableWindow(GetDlgItem(IDC_WEB_NEW_LINK), view.on);
  // link_ must be set before the invalidation below, because the repaint draws from link_.
  link_ = view.link;
  ShowWindow(GetDlgItem(IDC_WEB_CODE), view.on ? SW_SHOW : SW_HIDE);
  // Erases and repaints the control so that DrawCode draws the new link, or nothing while hidden.
  InvalidateRect(GetDlgItem(IDC_WEB_CODE), nullptr, TRUE);
}

bool CWebRemoteDlg::OnCommand(UINT id, UINT code, HWND control) {
  if (id == IDC_WEB_SWITCH && code == BN_CLICKED) {
    // The box's state after the click is taken as the wish. Refresh then sets the box from the
    // view, so it shows what the remote reports.
    bool on = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    ui::SwitchWebRemote(remote_, on);
    Refresh();
    return true;
  }
  if (id == IDC_WEB_NEW_LINK && code == BN_CLICKED) {
    remote_.NewLink();
    Refresh();
    return true;
  }
  return CDialogEx::OnCommand(id, code, control);
}

void CWebRemoteDlg::OnCancel() {
  // Cancel hides the window instead of ending the dialog, so the window and its handle stay for
  // the next Open.
  ShowWindow(m_hWnd, SW_HIDE);
}

void CWebRemoteDlg::DrawCode(const DRAWITEMSTRUCT& item) {
  FillRect(item.hDC, &item.rcItem, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The code is encoded again on every paint. A size of 0 leaves only the white background.
  ui::QrMatrix code = ui::EncodeQr(link_);
  if (code.size == 0) return;
  const int quiet = 4;
  int side = std::min(item.rcItem.right - item.rcItem.left, item.rcItem.bottom - item.rcItem.top);
  // Example: a 200-pixel square and a 25-module code give 200 / (25 + 8) = 6 pixels per module,
  // and the 150-pixel code is centred 25 pixels from each side. The quiet zone only lowers the
  // scale; the centring uses code.size alone. A scale below 1 draws nothing.
  int scale = side / (code.size + 2 * quiet);
  if (scale < 1) return;
  int left = item.rcItem.left + (item.rcItem.right - item.rcItem.left - code.size * scale) / 2;
  int top = item.rcItem.top + (item.rcItem.bottom - item.rcItem.top - code.size * scale) / 2;
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (int y = 0; y < code.size; ++y) {
    for (int x = 0; x < code.size; ++x) {
      // Only dark modules are filled; light ones keep the white fill from above.
      if (!code.At(x, y)) continue;
      RECT module{left + x * scale, top + y * scale, left + (x + 1) * scale, top + (y + 1) * scale};
      FillRect(item.hDC, &module, black);
    }
  }
}

bool CWebRemoteDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  (void)wParam;
  if (message == WM_DRAWITEM) {
    auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    // Other owner-drawn controls return false and get the default handling.
    if (item->CtlID != IDC_WEB_CODE) return false;
    DrawCode(*item);
    *result = TRUE;
    return true;
  }
  return false;
}

}  // namespace zt::win32ui
