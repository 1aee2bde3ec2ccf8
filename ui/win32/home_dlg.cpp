#include "ui/win32/dialogs.h"

// After <windows.h>, which the line above brings in.
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <memory>

#include "base/textconv.h"
#include "ui/win32/resource.h"

namespace zt::win32ui {
namespace {

void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Rows below the device list: more would leave the list no room. Running transfers keep their
// row before finished ones.
constexpr size_t kMaxTransferRows = 4;

std::vector<const ui::TransferProgress*> ShownTransfers(
    const std::vector<ui::TransferProgress>& items) {
  std::vector<const ui::TransferProgress*> shown;
  for (const ui::TransferProgress& p : items) shown.push_back(&p);
  while (shown.size() > kMaxTransferRows) {
    auto it = std::find_if(shown.begin(), shown.end(),
                           [](const ui::TransferProgress* p) { return ui::TransferFinished(*p); });
    shown.erase(it != shown.end() ? it : shown.begin());
  }
  return shown;
}

}  // namespace

CHomeDlg::CHomeDlg(core::Core& core, const ui::DeviceCommands& commands)
    : CDialogEx(IDD_HOME), core_(core), commands_(commands) {}

BOOL CHomeDlg::OnInitDialog() {
  HWND list = GetDlgItem(IDC_DEVICE_LIST);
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
  GetWindowRect(list, &listArea_);
  MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&listArea_), 2);
  RefreshDeviceList();
  return TRUE;
}

void CHomeDlg::RefreshDeviceList() {
  if (!m_hWnd) return;
  // The table is read under its lock inside the model; the window calls below use copies.
  ui::DevicesPageView view = ui::ReadDevicesPage(core_);
  int cp = core_.codePage;
  SetDlgItemText(IDC_STATUS, W(base::AnsiToWide(view.status, cp)).c_str());
  SetDlgItemText(IDC_ADDRESS, W(base::AnsiToWide(view.address, cp)).c_str());

  HWND list = GetDlgItem(IDC_DEVICE_LIST);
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
    if (at < 0) continue;
    SetCell(list, at, 1, W(base::AnsiToWide(row.nameModel, cp)));
    SetCell(list, at, 2, W(base::AnsiToWide(row.platform, cp)));
    SetCell(list, at, 3, W(base::AnsiToWide(row.time, cp)));
    codes_.insert(codes_.begin() + at, row.code);
    ++index;
  }
}

std::string CHomeDlg::GetSelectedDeviceCode() const {
  HWND list = GetDlgItem(IDC_DEVICE_LIST);
  int row = static_cast<int>(
      SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
  if (row < 0 || static_cast<size_t>(row) >= codes_.size()) return {};
  return codes_[static_cast<size_t>(row)];
}

bool CHomeDlg::OnNotify(NMHDR* header, LRESULT* result) {
  if (header->idFrom != IDC_DEVICE_LIST || header->code != static_cast<UINT>(NM_RCLICK)) {
    return false;
  }
  *result = 0;
  if (GetSelectedDeviceCode().empty()) return true;
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_DEVICE_MENU));
  if (!menu) return true;
  POINT at{};
  GetCursorPos(&at);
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
  if (!GetOpenFileNameW(&choose)) return;
  // The transfer names the file in the ANSI code page; a name that has no ANSI form would
  // open another file or none, so it is not sent.
  std::u16string wide = U16(path);
  std::string ansi = base::WideToAnsi(wide, core_.codePage);
  if (base::AnsiToWide(ansi, core_.codePage) != wide) {
    MessageBoxW(m_hWnd, path, L"ZtServer", MB_OK | MB_ICONWARNING);
    return;
  }
  auto send = commands_.sendFile;
  core::Core& core = core_;
  ui::RunOffUiThread(core_, [send, &core, device, ansi] { send(core, device, ansi); });
}

void CHomeDlg::TransferChanged(const ui::TransferProgress& progress) {
  transfers_.Apply(progress);
  LayOutTransfers();
}

void CHomeDlg::LayOutTransfers() {
  std::vector<const ui::TransferProgress*> shown = ShownTransfers(transfers_.Items());
  bool rowsChanged = transferRows_.size() != shown.size();
  while (transferRows_.size() > shown.size()) {
    DestroyWindow(transferRows_.back().label);
    DestroyWindow(transferRows_.back().bar);
    transferRows_.pop_back();
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto font = static_cast<WPARAM>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  while (transferRows_.size() < shown.size()) {
    auto id = static_cast<INT_PTR>(IDC_TRANSFER_FIRST + 2 * transferRows_.size());
    TransferRow row;
    row.label = CreateWindowExW(
        0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE,
        0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(id), instance, nullptr);
    row.bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0,
                              0, 0, m_hWnd, reinterpret_cast<HMENU>(id + 1), instance, nullptr);
    if (!row.label || !row.bar) {
      if (row.label) DestroyWindow(row.label);
      if (row.bar) DestroyWindow(row.bar);
      break;
    }
    SendMessageW(row.label, WM_SETFONT, font, FALSE);
    SendMessageW(row.bar, PBM_SETRANGE32, 0, 100);
    transferRows_.push_back(row);
  }

  // Each row takes its height from the bottom of the list.
  RECT units{0, 0, 80, 12};
  MapDialogRect(m_hWnd, &units);
  RECT gapUnits{0, 0, 2, 2};
  MapDialogRect(m_hWnd, &gapUnits);
  int barWidth = units.right, rowHeight = units.bottom, gap = gapUnits.bottom;
  int width = listArea_.right - listArea_.left;
  int listHeight =
      listArea_.bottom - listArea_.top - static_cast<int>(transferRows_.size()) * rowHeight;
  MoveWindow(GetDlgItem(IDC_DEVICE_LIST), listArea_.left, listArea_.top, width, listHeight, TRUE);
  for (size_t i = 0; i < transferRows_.size(); ++i) {
    const ui::TransferProgress& p = *shown[i];
    const TransferRow& row = transferRows_[i];
    int top = listArea_.top + listHeight + static_cast<int>(i) * rowHeight + gap;
    MoveWindow(row.label, listArea_.left, top, width - barWidth - gap, rowHeight - gap, TRUE);
    MoveWindow(row.bar, listArea_.right - barWidth, top, barWidth, rowHeight - gap, TRUE);
    SetWindowTextW(row.label, W(base::Utf8ToWide(ui::TransferLabel(p))).c_str());
    SendMessageW(row.bar, PBM_SETPOS, static_cast<WPARAM>(ui::TransferPercent(p)), 0);
    bool failed = p.phase == ui::TransferProgress::Phase::kFailed;
    SendMessageW(row.bar, PBM_SETSTATE, failed ? PBST_ERROR : PBST_NORMAL, 0);
  }
  // Rows that moved into the list's old place are drawn again over what the page erased there.
  if (rowsChanged) {
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

bool CHomeDlg::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
  if (message == kTransferChanged) {
    std::unique_ptr<ui::TransferProgress> progress(reinterpret_cast<ui::TransferProgress*>(lParam));
    if (progress) TransferChanged(*progress);
    *result = 0;
    return true;
  }
  if (message != WM_DEVICES_CHANGED) return false;
  RefreshDeviceList();
  *result = 0;
  return true;
}

}  // namespace zt::win32ui
