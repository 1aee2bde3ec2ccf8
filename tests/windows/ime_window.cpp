// A test window: one edit control that has the focus in the foreground window and records the
// WM_IME_CHAR messages it receives.
//
//   zt_ime_window.exe unicode|ansi LOGFILE COUNT TIMEOUT_MS
//
// Writes "ready" to LOGFILE once the window is in the foreground with the edit control focused,
// then one line "ime <param in hex>" for each WM_IME_CHAR, and after COUNT of them (or the
// time-out) "text <edit control text as UTF-8 in hex>" and "end". Exit status 0 when COUNT
// messages arrived, 1 on time-out or failure.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

FILE* gLog = nullptr;
WNDPROC gEditProc = nullptr;
long gWanted = 0;
long gSeen = 0;
bool gUnicode = true;

void LogLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), gLog);
  std::fflush(gLog);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_IME_CHAR) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ime %04x", static_cast<unsigned>(wParam & 0xFFFF));
    LogLine(buf);
    if (++gSeen >= gWanted) PostQuitMessage(0);
  }
  return gUnicode ? CallWindowProcW(gEditProc, window, message, wParam, lParam)
                  : CallWindowProcA(gEditProc, window, message, wParam, lParam);
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

std::string EditTextUtf8(HWND edit) {
  wchar_t text[1024] = {};
  int n = GetWindowTextW(edit, text, 1024);
  int len = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, text, n, out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zt_ime_window unicode|ansi LOGFILE COUNT TIMEOUT_MS\n");
    return 2;
  }
  gUnicode = std::string(argv[1]) != "ansi";
  gLog = std::fopen(argv[2], "w");
  gWanted = std::atol(argv[3]);
  UINT timeoutMs = static_cast<UINT>(std::atol(argv[4]));
  if (!gLog) return 2;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = MainProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"ZtImeTestWindow";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  HWND main = CreateWindowExW(0, L"ZtImeTestWindow", L"zt ime test", WS_OVERLAPPEDWINDOW, 10, 10,
                              400, 120, nullptr, nullptr, instance, nullptr);
  // The edit control is a Unicode or an ANSI window depending on how it is created.
  HWND edit = gUnicode ? CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10,
                                         360, 24, main, nullptr, instance, nullptr)
                       : CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10,
                                         360, 24, main, nullptr, instance, nullptr);
  if (!main || !edit) return 2;
  gEditProc = reinterpret_cast<WNDPROC>(
      gUnicode ? SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc))
               : SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
  ShowWindow(main, SW_SHOWNORMAL);
  UpdateWindow(main);
  SetForegroundWindow(main);
  SetFocus(edit);
  SetTimer(main, 1, timeoutMs, nullptr);

  bool announced = false;
  MSG msg;
  for (;;) {
    if (!announced && GetForegroundWindow() == main && GetFocus() == edit) {
      LogLine(IsWindowUnicode(edit) ? "ready unicode" : "ready ansi");
      announced = true;
    }
    // Polled until announced: the foreground may arrive a moment after the window is shown.
    if (!announced) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_TIMER || msg.message == WM_QUIT) goto done;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0 || msg.message == WM_TIMER) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
done:
  // Messages the edit control posted to itself (DefWindowProc turns WM_IME_CHAR into WM_CHAR)
  // are handled before the text is read.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT || msg.message == WM_TIMER) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  LogLine("text " + Hex(EditTextUtf8(edit)));
  LogLine("end");
  std::fclose(gLog);
  return gSeen >= gWanted ? 0 : 1;
}
