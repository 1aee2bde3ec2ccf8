// A minimal dialog framework of our own over the Win32 API: an application object, dialogs made
// from dialog resources, and a common base. Only what the program's classes call on.
//
// Everything here runs on the UI thread (the thread that called CWinApp::Run).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zt::win32ui {

class CObject {
 public:
  virtual ~CObject() = default;
};

class CDialogEx;

class CWinApp : public CObject {
 public:
  // The one application object of the process; constructed on the UI thread.
  CWinApp();
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The start-up routine. false: no message loop is to run (the program's work is done).
  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return exitCode_; }
  // Commands the main window does not handle. true when handled.
  virtual bool OnCmdMsg(UINT id) {
    (void)id;
    return false;
  }
  // InitInstance, then (if asked for) the message loop; returns ExitInstance().
  int Run();

  void SetRegistryKey(const wchar_t* name) { registryKey_ = name; }
  static CWinApp* AfxGetApp();

  CDialogEx* m_pMainWnd = nullptr;  // set while the main window runs

 protected:
  int exitCode_ = 0;

 private:
  const wchar_t* registryKey_ = nullptr;
};

class CDialogEx : public CObject {
 public:
  // `templateId`: the dialog resource in this program file. The window does not exist until
  // Create or DoModal.
  explicit CDialogEx(UINT templateId, HWND parent = nullptr);
  ~CDialogEx() override;  // destroys a modeless window that is still open
  CDialogEx(const CDialogEx&) = delete;
  CDialogEx& operator=(const CDialogEx&) = delete;

  // A modeless window (a child page when the template has the child style). false on failure.
  bool Create(HWND parent);
  // Runs the dialog modally; the value given to EndDialog, or -1 when it could not be created.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result);

  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  void SetDlgItemText(int id, const wchar_t* text) const { ::SetDlgItemTextW(m_hWnd, id, text); }

  HWND m_hWnd = nullptr;

 protected:
  // Return TRUE to let the system set the focus.
  virtual BOOL OnInitDialog() { return TRUE; }
  // true when the command was handled.
  virtual bool OnCommand(UINT id, UINT code, HWND control);
  // true when handled; *result is what the dialog answers.
  virtual bool OnNotify(NMHDR* header, LRESULT* result) {
    (void)header;
    (void)result;
    return false;
  }
  // Every other message: true when handled, with *result the answer.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    (void)message;
    (void)wParam;
    (void)lParam;
    (void)result;
    return false;
  }
  // Enter and Escape: a modal dialog ends, a modeless one does nothing.
  virtual void OnOK();
  virtual void OnCancel();

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  UINT templateId_;
  HWND parent_;
  bool modal_ = false;
};

}  // namespace zt::win32ui
