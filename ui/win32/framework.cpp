/*
 * Supplies the application object and the dialog base that every window class here derives from.
 * Run calls InitInstance, pumps messages when asked to, and returns ExitInstance. Create and
 * DoModal both route the dialog through DialogProc, which ties the window to its CDialogEx.
 * Dispatch then sorts each message into OnInitDialog, OnCommand, OnNotify or OnMessage and hands
 * back the answer in the form Win32 expects.
 */
#include "ui/win32/framework.h"

// After <windows.h>, which the line above brings in.
#include <commctrl.h>

namespace zt::win32ui {
namespace {

// Set by the CWinApp constructor and read by AfxGetApp; holds null while no application object
// exists.
CWinApp* gApp = nullptr;

}  // namespace

CWinApp::CWinApp() {
  gApp = this;
}

CWinApp::~CWinApp() {
  // Cleared only when it still names this object, so destroying an older application object cannot
  // erase a newer one.
  if (gApp == this) gApp = nullptr;
}

CWinApp* CWinApp::AfxGetApp() {
  return gApp;
}

int CWinApp::Run() {
  if (InitInstance()) {
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Also reached when InitInstance declines, so the exit code always comes from ExitInstance.
  return ExitInstance();
}

CDialogEx::CDialogEx(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

CDialogEx::~CDialogEx() {
  // The system destroys a modal window before DoModal returns, so only a modeless window that is
  // still open is destroyed here.
  if (m_hWnd && !modal_) DestroyWindow(m_hWnd);
}

bool CDialogEx::Create(HWND parent) {
  parent_ = parent;
  modal_ = false;
  HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), parent,
                                   &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
  return window != nullptr;
}

INT_PTR CDialogEx::DoModal() {
  // Set before the window exists because EndDialog, called from handlers inside the modal loop,
  // tests it.
  modal_ = true;
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), parent_,
                         &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialogEx::EndDialog(INT_PTR result) {
  if (m_hWnd && modal_) ::EndDialog(m_hWnd, result);
}

void CDialogEx::OnOK() {
  EndDialog(IDOK);
}
void CDialogEx::OnCancel() {
  EndDialog(IDCANCEL);
}

bool CDialogEx::OnCommand(UINT id, UINT code, HWND control) {
  (void)control;
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialogEx* self = nullptr;
  // WM_INITDIALOG is the first message that carries the object pointer. Earlier messages find
  // DWLP_USER still zero, return FALSE at the null check, and get default handling.
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialogEx*>(lParam);
    self->m_hWnd = window;
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (!self) return FALSE;
  INT_PTR handled = self->Dispatch(message, wParam, lParam);
  // After WM_NCDESTROY the handle is dead, so clearing it stops the destructor from destroying it
  // again.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    self->m_hWnd = nullptr;
  }
  return handled;
}

INT_PTR CDialogEx::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND: {
      UINT id = LOWORD(wParam);
      if (OnCommand(id, HIWORD(wParam), reinterpret_cast<HWND>(lParam))) return TRUE;
      // Commands the main window leaves go on to the application object.
      CWinApp* app = CWinApp::AfxGetApp();
      // Only the main window passes its unhandled commands on to the application object.
      if (app && app->m_pMainWnd == this && app->OnCmdMsg(id)) return TRUE;
      return FALSE;
    }
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (!OnNotify(reinterpret_cast<NMHDR*>(lParam), &result)) return FALSE;
      // A dialog procedure answers WM_NOTIFY through DWLP_MSGRESULT and returns TRUE to mark it
      // handled.
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
      return TRUE;
    }
    default: {
      LRESULT result = 0;
      if (!OnMessage(message, wParam, lParam, &result)) return FALSE;
      // Messages whose answer is the dialog procedure's own return value.
      switch (message) {
        // Win32 reads these messages' answers (brushes, indexes, an icon) from the dialog
        // procedure's return value, not from DWLP_MSGRESULT.
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
          return static_cast<INT_PTR>(result);
        default:
          SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
          return TRUE;
      }
    }
  }
}

}  // namespace zt::win32ui
