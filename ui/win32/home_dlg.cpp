/*
 * Shows the devices page as a report list with one row per logged-in phone, plus two status lines,
 * all read from a fresh ui::ReadDevicesPage snapshot. codes_ is kept row for row beside the list,
 * so a selected row maps back to the phone's original ANSI code. Right-clicking a selected row
 * shows a menu whose commands arrive back in OnCommand. Disconnect runs directly, while file
 * sending and opening the phone are handed to ui::RunOffUiThread. WM_DEVICES_CHANGED rebuilds
 * everything.
 */
#include "ui/win32/dialogs.h"

// After <windows.h>, which the line above brings in.
#include <commctrl.h>
#include <commdlg.h>

#include "base/textconv.h"
#include "ui/win32/resource.h"

namespace zt::win32ui {
namespace {

// LVM_SETITEMTEXTW takes the row in wParam and the column from iSubItem; it fills a cell of a row
// that already exists.
void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

CHomeDlg::CHomeDlg(core::Core& core, const ui::DeviceCommands& commands)
    : CDialogEx(IDD_HOME), core_(core), commands_(commands) {}

BOOL CHomeDlg::OnInitDialog() {
  HWND list = GetDlgItem(IDC_DEVICE_LIST);
  // Clears only the view-type bits and sets report view, because columns and grid lines need it.
  SetWindowLongPtrW(list, GWL_STYLE,
                    (GetWindowLongPtrW(list, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_REPORT);
  DWORD extra = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extra, extra);

  RECT client{};
  GetClientRect(list, &client);
  struct Column {
    const wchar_t* heading;
    int format;
    int width;
  };
  // The first three columns take 250 pixels and the time column takes the rest; for example, a
  // 400-pixel-wide list gives it 400 - 250 = 150.
  const Column columns[] = {
      {L"手机ID", LVCFMT_CENTER, 50},
      {L"手机名称", LVCFMT_LEFT, 120},
      {L"手机系统", LVCFMT_LEFT, 80},
      {L"接入时间", LVCFMT_LEFT, (client.right - client.left) - 250},
  };
  for (int i = 0; i < 4; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = columns[i].format;
    column.cx = columns[i].width;
    column.pszText = const_cast<wchar_t*>(columns[i].heading);
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  RefreshDeviceList();
  return TRUE;
}

void CHomeDlg::RefreshDeviceList() {
  // Also called before the page window exists (for example, from a change notice) and does nothing
  // then.
  if (!m_hWnd) return;
  // The table is read under its lock inside the model; the window calls below use copies.
  ui::DevicesPageView view = ui::ReadDevicesPage(core_);
  int cp = core_.codePage;
  SetDlgItemText(IDC_STATUS, W(base::AnsiToWide(view.status, cp)).c_str());
  SetDlgItemText(IDC_ADDRESS, W(base::AnsiToWide(view.address, cp)).c_str());

  HWND list = GetDlgItem(IDC_DEVICE_LIST);
  // The list and codes_ are rebuilt from scratch each time, so they cannot drift apart.
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  codes_.clear();
  int index = 0;
  for (const ui::DeviceRow& row : view.rows) {  // top row first
    std::wstring code = W(base::AnsiToWide(row.code, cp));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(code.c_str());
    int at =
        static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // If the insert fails, the row is skipped without advancing index, and codes_ gains nothing
    // for it.
    if (at < 0) continue;
    SetCell(list, at, 1, W(base::AnsiToWide(row.nameModel, cp)));
    SetCell(list, at, 2, W(base::AnsiToWide(row.platform, cp)));
    SetCell(list, at, 3, W(base::AnsiToWide(row.time, cp)));
    // Stored at the position the list actually gave the row, so codes_[n] always belongs to list
    // row n.
    codes_.insert(codes_.begin() + at, row.code);
    ++index;
  }
}

std::string CHomeDlg::GetSelectedDeviceCode() const {
  HWND list = GetDlgItem(IDC_DEVICE_LIST);
  int row = static_cast<int>(
      SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
  // The bounds check on codes_ turns a row with no stored code into "nothing selected".
  if (row < 0 || static_cast<size_t>(row) >= codes_.size()) return {};
  return codes_[static_cast<size_t>(row)];
}

bool CHomeDlg::OnNotify(NMHDR* header, LRESULT* result) {
  if (header->idFrom != IDC_DEVICE_LIST || header->code != static_cast<UINT>(NM_RCLICK)) {
    return false;
  }
  *result = 0;
  // With no row selected there is nothing to act on, so no menu is shown.
  if (GetSelectedDeviceCode().empty()) return true;
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_DEVICE_MENU));
  if (!menu) return true;
  POINT at{};
  GetCursorPos(&at);
  // Without TPM_RETURNCMD, the chosen item comes back as a WM_COMMAND to this page and reaches
  // OnCommand.
  TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
  DestroyMenu(menu);
  return true;
}

bool CHomeDlg::OnCommand(UINT id, UINT code, HWND control) {
  switch (id) {
    case ID_DEVICE_DISCONNECT: {
      std::string device = GetSelectedDeviceCode();
      if (!device.empty()) ui::DisconnectDevice(core_, device);
      return true;
    }
    case ID_DEVICE_SEND_FILE:
      SendFile();
      return true;
    case ID_DEVICE_OPEN_PHONE: {
      std::string device = GetSelectedDeviceCode();
      if (device.empty() || !commands_.openPhone) return true;
      // The lambda captures copies of the callback and the code, plus the core by reference, and
      // does not touch the dialog.
      auto open = commands_.openPhone;
      core::Core& core = core_;
      ui::RunOffUiThread(core_, [open, &core, device] { open(core, device); });
      return true;
    }
    default:
      return CDialogEx::OnCommand(id, code, control);
  }
}

void CHomeDlg::SendFile() {
  std::string device = GetSelectedDeviceCode();
  if (device.empty() || !commands_.sendFile) return;
  wchar_t path[MAX_PATH] = {};
  OPENFILENAMEW choose{};
  choose.lStructSize = sizeof(choose);
  choose.hwndOwner = m_hWnd;
  choose.lpstrFilter = L"*.*\0*.*\0";
  choose.lpstrFile = path;
  choose.nMaxFile = MAX_PATH;
  choose.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
  // Returning false here means the user cancelled or the dialog failed, and nothing is sent.
  if (!GetOpenFileNameW(&choose)) return;
  // The transfer names the file in the ANSI code page; a name that has no ANSI form would
  // open another file or none, so it is not sent.
  std::u16string wide = U16(path);
  std::string ansi = base::WideToAnsi(wide, core_.codePage);
  // A path that converts to ANSI and back unchanged has an exact ANSI form. Any other path is
  // refused with a box that shows it.
  if (base::AnsiToWide(ansi, core_.codePage) != wide) {
    MessageBoxW(m_hWnd, path, L"ZtServer", MB_OK | MB_ICONWARNING);
    return;
  }
  auto send = commands_.sendFile;
  core::Core& core = core_;
  ui::RunOffUiThread(core_, [send, &core, device, ansi] { send(core, device, ansi); });
}

bool CHomeDlg::OnMessage(UINT message, WPARAM, LPARAM, LRESULT* result) {
  if (message != WM_DEVICES_CHANGED) return false;
  RefreshDeviceList();
  *result = 0;
  return true;
}

}  // namespace zt::win32ui
