/*
 * Runs the main window. A tab control holds the three pages, created as modeless children, and
 * their handles are published through gDevicesPage, gOptionsPage and gMainWindow, which the
 * destructor clears again. Tray commands, the two owner-drawn link buttons and the restart prompt
 * are handled here. Close and minimise hide the window when a tray icon exists. Exiting sets
 * exiting_ and then a WM_CLOSE, which ends the modal run and closes any popup first.
 */
#include "ui/win32/dialogs.h"

// After <windows.h>, which the line above brings in.
#include <commctrl.h>

#include <memory>

#include "base/textconv.h"
#include "service/service.h"
#include "ui/win32/resource.h"
#include "ui/win32/system_icon.h"
#include "web/remote.h"

namespace zt::win32ui {
namespace {

// Converts the UTF-8 text constants to Win32 wide strings.
std::wstring FromUtf8(const char* text) {
  std::u16string w = base::Utf8ToWide(text);
  return std::wstring(w.begin(), w.end());
}

}  // namespace

CZTServerDlg::CZTServerDlg(core::Core& core, const ui::DeviceCommands& commands,
                           web::WebRemote* web)
    : CDialogEx(IDD_MAIN),
      core_(core),
      commands_(commands),
      home_(core, commands),
      option_(core, [this](HWND owner) { RestartCommand(owner); }),
      about_(core),
      pages_{&home_, &option_, &about_},
      web_(web) {}

CZTServerDlg::~CZTServerDlg() {
  // Withdraws the handles that OnInitDialog published.
  gDevicesPage = nullptr;
  gOptionsPage = nullptr;
  gMainWindow = nullptr;
}

BOOL CZTServerDlg::OnInitDialog() {
  icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP));
  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

  tab_ = GetDlgItem(IDC_TAB);
  const wchar_t* titles[] = {L"主  页", L"选  项", L"关  于"};
  for (int i = 0; i < 3; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(titles[i]);
    SendMessageW(tab_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  // The pages are children of the tab control, so the MoveWindow coordinates below are in the
  // tab's client space.
  home_.Create(tab_);
  option_.Create(tab_);
  about_.Create(tab_);
  // Published only after Create has set each m_hWnd.
  gDevicesPage = home_.m_hWnd;
  gOptionsPage = option_.m_hWnd;
  gMainWindow = m_hWnd;

  RECT client{};
  GetClientRect(tab_, &client);
  // Each page sits 20 pixels below the tab strip; for example, a 400×300 tab client gives pages at
  // (0,20) sized 400×280.
  for (CDialogEx* page : pages_) {
    MoveWindow(page->m_hWnd, client.left, client.top + 20, client.right - client.left,
               client.bottom - client.top - 20, TRUE);
  }
  ShowWindow(home_.m_hWnd, SW_SHOW);
  ShowWindow(option_.m_hWnd, SW_HIDE);
  ShowWindow(about_.m_hWnd, SW_HIDE);
  page_ = 0;

  // The two text buttons name themselves in a tooltip.
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  for (int id : {IDC_ALL_ADDRESSES, IDC_HELP_BUTTON}) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // TTF_IDISHWND makes uId the button's handle, and TTF_SUBCLASS lets the tooltip watch the
    // mouse itself. LPSTR_TEXTCALLBACKW defers the text to TTN_GETDISPINFOW in OnNotify.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(id));
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }

  TheSystemIcon().CreateTrayIcon(m_hWnd, icon_);
  // Whatever changed between the page's own first refresh and the handle being published.
  home_.RefreshDeviceList();
  return TRUE;
}

void CZTServerDlg::ShowPage(int index) {
  // Hides every page, shows the chosen one, then restores and raises the whole window, so a hidden
  // or minimised window comes back on that page.
  page_ = index;
  SendMessageW(tab_, TCM_SETCURSEL, index, 0);
  for (CDialogEx* page : pages_) ShowWindow(page->m_hWnd, SW_HIDE);
  ShowWindow(pages_[index]->m_hWnd, SW_SHOW);
  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  SetForegroundWindow(m_hWnd);
}

void CZTServerDlg::HideWindow() {
  if (TheSystemIcon().enabled()) {
    ShowWindow(m_hWnd, SW_HIDE);
  } else {
    // Without a tray icon a hidden window could never come back: minimise instead.
    ShowWindow(m_hWnd, SW_MINIMIZE);
  }
}

void CZTServerDlg::RestartCommand(HWND owner) {
  // Only OK goes on. Cancel or closing the box leaves the service as it is.
  int answer = MessageBoxW(owner, FromUtf8(ui::kRestartQuestion).c_str(),
                           FromUtf8(ui::kRestartCaption).c_str(), MB_OKCANCEL | MB_ICONWARNING);
  if (answer != IDOK) return;
  service::RestartService(core_);
  // The browser sessions log in to the service again, on its new port.
  if (web_) web_->SetServicePort(core_.boundServicePort);
}

bool CZTServerDlg::OnCommand(UINT id, UINT code, HWND control) {
  switch (id) {
    case ID_TRAY_AUTORUN:
      ui::ToggleAutoRun(core_);
      return true;
    case ID_TRAY_RESTART:
      RestartCommand(m_hWnd);
      return true;
    case ID_TRAY_OPEN_PANEL:
      ShowPage(0);
      return true;
    case ID_TRAY_WEB_REMOTE:
      // With no web remote given, the command is ignored.
      if (!web_) return true;
      // Created on first use and kept, so later commands reopen the same dialog.
      if (!webDialog_) webDialog_ = std::make_unique<CWebRemoteDlg>(*web_, m_hWnd);
      webDialog_->Open();
      return true;
    case ID_APP_ABOUT:
      ShowPage(2);
      return true;
    case ID_TRAY_WEBSITE:
      ui::OpenProductAddress(core_, ui::TrayCommand::kWebsite, commands_);
      return true;
    case ID_TRAY_HELP_PAGE:
      ui::OpenProductAddress(core_, ui::TrayCommand::kHelpPage, commands_);
      return true;
    case IDC_ALL_ADDRESSES: {
      // Modal: this handler returns only after the dialog closes.
      CIpaddrDlg dialog(m_hWnd);
      dialog.DoModal();
      return true;
    }
    case IDC_HELP_BUTTON: {
      CHelpDlg dialog(m_hWnd);
      dialog.DoModal();
      return true;
    }
    default:
      return CDialogEx::OnCommand(id, code, control);
  }
}

bool CZTServerDlg::OnNotify(NMHDR* header, LRESULT* result) {
  if (header->idFrom == IDC_TAB && header->code == static_cast<UINT>(TCN_SELCHANGE)) {
    // The old page is hidden first. An out-of-range selection keeps page_ unchanged, so that page
    // is shown again.
    ShowWindow(pages_[page_]->m_hWnd, SW_HIDE);
    int selected = static_cast<int>(SendMessageW(tab_, TCM_GETCURSEL, 0, 0));
    if (selected >= 0 && selected < 3) page_ = selected;
    ShowWindow(pages_[page_]->m_hWnd, SW_SHOW);
    *result = 0;
    return true;
  }
  if (header->code == static_cast<UINT>(TTN_GETDISPINFOW) && header->hwndFrom == tooltip_) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    // Static, so the pointer handed to the tooltip stays valid after this returns. Button texts
    // longer than 63 characters are cut off.
    static wchar_t text[64];
    GetWindowTextW(reinterpret_cast<HWND>(info->hdr.idFrom), text, 64);
    info->lpszText = text;
    *result = 0;
    return true;
  }
  return false;
}

void CZTServerDlg::DrawLinkButton(const DRAWITEMSTRUCT& item) {
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  wchar_t text[64] = {};
  GetWindowTextW(item.hwndItem, text, 64);
  SetBkMode(item.hDC, TRANSPARENT);
  // A pressed button draws in a darker blue than the resting link colour.
  SetTextColor(item.hDC, (item.itemState & ODS_SELECTED) ? RGB(0, 51, 153) : RGB(0, 102, 204));
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  // The dialog's font is selected only when it has one, and the previous font is put back after
  // drawing.
  HGDIOBJ old = font ? SelectObject(item.hDC, font) : nullptr;
  RECT area = item.rcItem;
  DrawTextW(item.hDC, text, -1, &area, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
  if (old) SelectObject(item.hDC, old);
}

bool CZTServerDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_TRAY_NOTIFY:
      *result = TheSystemIcon().OnTrayNotification(core_, m_hWnd, wParam, lParam);
      return true;
    case WM_ENDSESSION:
      // Log off or shut down: the process is ended soon after this returns, so the exit command
      // (which saves the settings) runs now, not from the message queue.
      if (wParam) SendMessageW(m_hWnd, WM_COMMAND, ID_APP_EXIT, 0);
      *result = 0;
      return true;
    case WM_SYSCOMMAND: {
      // The low four bits of wParam are used by the system, so they are masked off before
      // comparing.
      UINT command = static_cast<UINT>(wParam & 0xFFF0);
      if (command == SC_CLOSE || command == SC_MINIMIZE) {
        // Without a tray icon, minimising gets default handling so the window can come back from
        // the taskbar.
        if (command == SC_MINIMIZE && !TheSystemIcon().enabled()) return false;
        if (command == SC_CLOSE && !TheSystemIcon().enabled()) {
          // No tray icon to come back from: closing is the exit command.
          PostMessageW(m_hWnd, WM_COMMAND, ID_APP_EXIT, 0);
          return true;
        }
        // With a tray icon, both close and minimise just hide the window.
        ShowWindow(m_hWnd, SW_HIDE);
        *result = 0;
        return true;
      }
      return false;
    }
    case WM_CLOSE:
      if (!exiting_) return false;  // reaches OnCancel: hidden
      // A modal box or dialog over the window (the exit command can come from the termination
      // handler while one is open) must end too, or its loop would keep the program running.
      if (HWND popup = GetWindow(m_hWnd, GW_ENABLEDPOPUP); popup && popup != m_hWnd) {
        PostMessageW(popup, WM_CLOSE, 0, 0);
      }
      CDialogEx::EndDialog(IDOK);
      return true;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != IDC_ALL_ADDRESSES && item->CtlID != IDC_HELP_BUTTON) return false;
      DrawLinkButton(*item);
      *result = TRUE;
      return true;
    }
    case WM_SETCURSOR: {
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(wParam));
      if (id != IDC_ALL_ADDRESSES && id != IDC_HELP_BUTTON) return false;
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      *result = TRUE;
      return true;
    }
    case WM_PAINT:
      // Custom painting happens only while minimised, with the icon centred; for example, a
      // 32-pixel icon in a 100-pixel client goes at (100 - 32 + 1) / 2 = 34.
      if (!IsIconic(m_hWnd)) return false;
      {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(m_hWnd, &paint);
        RECT client;
        GetClientRect(m_hWnd, &client);
        int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        DrawIcon(dc, (client.right - cx + 1) / 2, (client.bottom - cy + 1) / 2, icon_);
        EndPaint(m_hWnd, &paint);
      }
      *result = 0;
      return true;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(icon_);
      return true;
    case kShowMessage: {
      // The poster handed over a heap pair of message text and caption. The unique_ptr frees it
      // after the box closes.
      std::unique_ptr<std::pair<std::wstring, std::wstring>> texts(
          reinterpret_cast<std::pair<std::wstring, std::wstring>*>(lParam));
      MessageBoxW(m_hWnd, texts->first.c_str(), texts->second.c_str(), MB_OK | MB_ICONWARNING);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zt::win32ui
