/*
 * Keeps the options page's controls in step with the settings held by the core. UpdateControls
 * reads ui::ReadOptionControls and writes every control, with updating_ set so its own edit
 * changes are not taken as typing. Check boxes are stored on click. Edit text is checked against
 * the ANSI byte limit on each change and stored only when the edit loses focus.
 * WM_SETTINGS_CHANGED, Restore and Browse all end by rereading the controls.
 */
#include "ui/win32/dialogs.h"

// After <windows.h>, which the line above brings in.
#include <shlobj.h>

#include "base/textconv.h"
#include "settings/config.h"
#include "ui/win32/resource.h"

namespace zt::win32ui {
namespace {

std::wstring FromUtf8(const char* text) {
  return W(base::Utf8ToWide(text));
}

std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  // Room for the terminator. The size is cut to what was actually copied, so a failure gives an
  // empty string.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace

COptionDlg::COptionDlg(core::Core& core, std::function<void(HWND owner)> restart)
    : CDialogEx(IDD_OPTION), core_(core), restart_(std::move(restart)) {}

BOOL COptionDlg::OnInitDialog() {
  // The byte limits are checked as the user types (KeepWithinLimit); these character limits
  // only stop the edits early.
  SendMessageW(GetDlgItem(IDC_USER), EM_SETLIMITTEXT, ui::kUserLimit, 0);
  SendMessageW(GetDlgItem(IDC_PASSWORD), EM_SETLIMITTEXT, ui::kPasswordLimit, 0);
  SendMessageW(GetDlgItem(IDC_WEBSITE), EM_SETLIMITTEXT, ui::kWebsiteLimit, 0);
  UpdateControls();
  // FALSE stops the system from moving the focus to this page's first control.
  return FALSE;
}

std::string COptionDlg::EditAnsi(int id) const {
  return base::WideToAnsi(U16(WindowText(GetDlgItem(id))), core_.codePage);
}

void COptionDlg::SetEditAnsi(int id, const std::string& ansi) {
  SetDlgItemText(id, W(base::AnsiToWide(ansi, core_.codePage)).c_str());
}

void COptionDlg::UpdateControls() {
  if (!m_hWnd) return;
  ui::OptionControls o = ui::ReadOptionControls(core_);
  // SetWindowText on the edits sends EN_CHANGE; the flag makes KeepWithinLimit ignore those
  // changes.
  updating_ = true;
  CheckDlgButton(m_hWnd, IDC_BOOT_RUN, o.bootRun ? BST_CHECKED : BST_UNCHECKED);
  SetEditAnsi(IDC_USER, o.user);
  SetEditAnsi(IDC_PASSWORD, o.password);
  CheckDlgButton(m_hWnd, IDC_AUTH, o.auth ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(IDC_USER), o.userEnabled);
  EnableWindow(GetDlgItem(IDC_PASSWORD), o.userEnabled);
  CheckDlgButton(m_hWnd, IDC_USE_PORT, o.usePort ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(IDC_PORT), o.portEnabled);
  SetEditAnsi(IDC_PORT, o.portText);
  SetEditAnsi(IDC_WEBSITE, o.website);
  SetEditAnsi(IDC_SAVE_PATH, o.savePath);
  // The texts just shown become the fallback for the byte-limit check.
  lastUser_ = WindowText(GetDlgItem(IDC_USER));
  lastPassword_ = WindowText(GetDlgItem(IDC_PASSWORD));
  lastWebsite_ = WindowText(GetDlgItem(IDC_WEBSITE));
  updating_ = false;
}

void COptionDlg::KeepWithinLimit(int id) {
  // Ignores changes this page makes itself, including the SetWindowTextW below, which would
  // otherwise re-enter here.
  if (updating_) return;
  // Only the user, password and website edits reach this method, so any id that is not user or
  // password means the website.
  std::wstring* last = id == IDC_USER       ? &lastUser_
                       : id == IDC_PASSWORD ? &lastPassword_
                                            : &lastWebsite_;
  size_t limit = id == IDC_USER       ? ui::kUserLimit
                 : id == IDC_PASSWORD ? ui::kPasswordLimit
                                      : ui::kWebsiteLimit;
  HWND edit = GetDlgItem(id);
  std::wstring text = WindowText(edit);
  // Counts the text's bytes in the ANSI code page; for example, with a limit of 4, "ab" plus one
  // two-byte character fits, while two such characters after "ab" take 6 bytes and are undone.
  if (ui::FitsAnsiLimit(base::WideToUtf8(U16(text)), core_.codePage, limit)) {
    *last = text;
    return;
  }
  // Too many bytes once in the ANSI code page (a Chinese character takes two): the last text
  // that fit comes back, with the caret at its end.
  updating_ = true;
  SetWindowTextW(edit, last->c_str());
  SendMessageW(edit, EM_SETSEL, last->size(), last->size());
  updating_ = false;
  MessageBeep(MB_OK);
}

void COptionDlg::EditLostFocus(int id) {
  ui::OptionEdit which = id == IDC_USER       ? ui::OptionEdit::kUser
                         : id == IDC_PASSWORD ? ui::OptionEdit::kPassword
                         : id == IDC_WEBSITE  ? ui::OptionEdit::kWebsite
                                              : ui::OptionEdit::kPort;
  // A nonzero result is answered with the port-range message, and the focus goes back to the port
  // edit.
  if (ui::StoreOptionEdit(core_, which, EditAnsi(id)) == 0) return;
  MessageBoxW(m_hWnd, FromUtf8(ui::kPortRangeMessage).c_str(), FromUtf8(ui::kAppTitle).c_str(),
              MB_OK);
  SetFocus(GetDlgItem(IDC_PORT));
}

void COptionDlg::Browse() {
  std::wstring title = FromUtf8(ui::kChooseFolderTitle);
  BROWSEINFOW info{};
  info.hwndOwner = m_hWnd;
  info.pidlRoot = nullptr;
  info.lpszTitle = title.c_str();
  std::optional<std::string> chosen;
  // Cancelling the folder box leaves chosen empty, which is passed on as well.
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(item, path)) {
      // A folder whose name has no ANSI form could not be written to by the transfers: refused
      // like a cancel.
      std::u16string wide = U16(path);
      std::string ansi = base::WideToAnsi(wide, core_.codePage);
      // Only a path that converts to ANSI and back unchanged is accepted.
      if (base::AnsiToWide(ansi, core_.codePage) == wide) chosen = ansi;
    }
    // The shell allocated the item list, so it is freed with CoTaskMemFree.
    CoTaskMemFree(item);
  }
  // A nonzero result shows the invalid-folder message. The controls are reread either way, so the
  // edit shows whatever path is stored.
  if (ui::StoreChosenFolder(core_, chosen) != 0) {
    MessageBoxW(m_hWnd, FromUtf8(ui::kInvalidFolderMessage).c_str(),
                FromUtf8(ui::kAppTitle).c_str(), MB_OK);
  }
  UpdateControls();
}

bool COptionDlg::OnCommand(UINT id, UINT code, HWND control) {
  if (code == BN_CLICKED) {
    // Read for every clicked id but used only by the three check boxes.
    bool checked = IsDlgButtonChecked(m_hWnd, static_cast<int>(id)) == BST_CHECKED;
    switch (id) {
      case IDC_RESTORE:
        settings::RestoreDefaults(core_);
        UpdateControls();
        return true;
      case IDC_RESTART:
        if (restart_) restart_(m_hWnd);
        return true;
      case IDC_BOOT_RUN:
        ui::StoreOptionCheck(core_, ui::OptionCheck::kBootRun, checked);
        return true;
      case IDC_AUTH:
        // The user and password edits follow the check at once, before the setting is stored.
        EnableWindow(GetDlgItem(IDC_USER), checked);
        EnableWindow(GetDlgItem(IDC_PASSWORD), checked);
        ui::StoreOptionCheck(core_, ui::OptionCheck::kAuth, checked);
        return true;
      case IDC_USE_PORT:
        EnableWindow(GetDlgItem(IDC_PORT), checked);
        ui::StoreOptionCheck(core_, ui::OptionCheck::kUsePort, checked);
        return true;
      case IDC_BROWSE:
        Browse();
        return true;
      default:
        break;
    }
  }
  // Leaving an edit is when its text is stored; typing alone stores nothing.
  if (code == EN_KILLFOCUS &&
      (id == IDC_PORT || id == IDC_PASSWORD || id == IDC_WEBSITE || id == IDC_USER)) {
    EditLostFocus(static_cast<int>(id));
    return true;
  }
  if (code == EN_CHANGE && (id == IDC_USER || id == IDC_PASSWORD || id == IDC_WEBSITE)) {
    KeepWithinLimit(static_cast<int>(id));
    return true;
  }
  return CDialogEx::OnCommand(id, code, control);
}

bool COptionDlg::OnMessage(UINT message, WPARAM, LPARAM, LRESULT* result) {
  if (message != WM_SETTINGS_CHANGED) return false;
  UpdateControls();
  *result = 0;
  return true;
}

}  // namespace zt::win32ui
