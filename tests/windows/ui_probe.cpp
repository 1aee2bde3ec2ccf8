// Drives the desktop program's windows from another process, as a user would see them: finds
// the main window by its caption, reads the device list, switches pages, sends the tray menu's
// exit command. Used by run-tests and scripts/screenshots-windows under Wine.
//
//   zt_ui_probe wait-row CODE TIMEOUT_MS   until a row's first column is CODE; prints the rows
//   zt_ui_probe wait-no-row CODE TIMEOUT_MS
//   zt_ui_probe status                     prints the status and address lines
//   zt_ui_probe page N                     clicks tab N
//   zt_ui_probe click ID                   posts a click of main-window button ID
//   zt_ui_probe exit TIMEOUT_MS            the tray menu's exit command; waits for the window to go
//
// Output is UTF-8, one item a line. Exit status 0 on success, 1 on failure or time-out.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After <windows.h>.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t kCaption[] = L"Zentap服务器";
constexpr int kTabId = 1000;
constexpr int kListId = 1002;
constexpr int kStatusId = 1013;
constexpr int kAddressId = 1014;
constexpr UINT kExitCommand = 57665;

void PrintLine(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

HWND FindMain() {
  return FindWindowW(nullptr, kCaption);
}

struct Search {
  int id;
  const wchar_t* className;
  HWND found;
};

BOOL CALLBACK MatchChild(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (GetDlgCtrlID(window) == search->id &&
      (!search->className || lstrcmpiW(name, search->className) == 0)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Any descendant (the pages are children of the tab control).
HWND FindControl(HWND main, int id, const wchar_t* className) {
  Search search{id, className, nullptr};
  EnumChildWindows(main, MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Memory in the program's process: list view and notification records must live there.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) {
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteBuffer() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  bool ok() const { return address_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t n) const {
    return offset + n <= size_ && WriteProcessMemory(process_, at(offset), data, n, nullptr);
  }
  bool Read(size_t offset, void* data, size_t n) const {
    return offset + n <= size_ && ReadProcessMemory(process_, at(offset), data, n, nullptr);
  }

 private:
  size_t size_;
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

// Every row, columns joined by " | "; empty when the list cannot be read.
std::vector<std::wstring> ReadRows(HWND list) {
  std::vector<std::wstring> rows;
  constexpr size_t kTextChars = 256;
  RemoteBuffer remote(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
  if (!remote.ok()) return rows;
  int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) {
    std::wstring line;
    for (int column = 0; column < 4; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.cchTextMax = kTextChars;
      item.pszText = reinterpret_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
      wchar_t text[kTextChars] = {};
      if (!remote.Write(0, &item, sizeof(item))) return {};
      SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at(0)));
      remote.Read(sizeof(LVITEMW), text, sizeof(text) - sizeof(wchar_t));
      if (column) line += L" | ";
      line += text;
    }
    rows.push_back(line);
  }
  return rows;
}

std::wstring Utf8ToWide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// Polls (the program updates its list asynchronously) until the wanted state or the time-out.
int WaitRow(const std::wstring& code, DWORD timeoutMs, bool present) {
  DWORD start = GetTickCount();
  std::vector<std::wstring> rows;
  for (;;) {
    HWND main = FindMain();
    HWND list = main ? FindControl(main, kListId, WC_LISTVIEWW) : nullptr;
    if (list) {
      rows = ReadRows(list);
      bool found = false;
      for (const std::wstring& row : rows) {
        if (row.compare(0, code.size() + 3, code + L" | ") == 0) found = true;
      }
      if (found == present) {
        for (const std::wstring& row : rows) PrintLine(L"row: " + row);
        return 0;
      }
    }
    if (GetTickCount() - start > timeoutMs) break;
    Sleep(100);
  }
  PrintLine(L"timed out; rows:");
  for (const std::wstring& row : rows) PrintLine(L"row: " + row);
  return 1;
}

std::wstring ControlText(HWND main, int id) {
  HWND control = FindControl(main, id, L"Static");
  wchar_t text[256] = {};
  if (control) SendMessageW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

// A mouse click on the tab item, as a user makes it (the system does not carry the tab
// control's notification across processes).
int SelectPage(HWND main, int index) {
  HWND tab = FindControl(main, kTabId, WC_TABCONTROLW);
  if (!tab) return 1;
  RemoteBuffer remote(tab, sizeof(RECT));
  RECT item{};
  if (!remote.ok() ||
      !SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote.at(0))) ||
      !remote.Read(0, &item, sizeof(item))) {
    return 1;
  }
  POINT at{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
  ClientToScreen(tab, &at);
  SetForegroundWindow(main);
  SetCursorPos(at.x, at.y);
  INPUT clicks[2] = {};
  clicks[0].type = clicks[1].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, clicks, sizeof(INPUT));
  // Done once the program has taken the click.
  for (int i = 0; i < 50; ++i) {
    if (SendMessageW(tab, TCM_GETCURSEL, 0, 0) == index) return 0;
    Sleep(100);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr, "usage: zt_ui_probe wait-row|wait-no-row|status|page|click|end-session|exit ...\n");
    return 2;
  }
  std::string command = argv[1];
  if ((command == "wait-row" || command == "wait-no-row") && argc == 4) {
    return WaitRow(Utf8ToWide(argv[2]), static_cast<DWORD>(std::atol(argv[3])),
                   command == "wait-row");
  }
  HWND main = FindMain();
  if (!main) {
    std::fprintf(stderr, "zt_ui_probe: no main window\n");
    return 1;
  }
  if (command == "status") {
    PrintLine(L"status: " + ControlText(main, kStatusId));
    PrintLine(L"address: " + ControlText(main, kAddressId));
    return 0;
  }
  if (command == "page" && argc == 3) return SelectPage(main, std::atoi(argv[2]));
  if (command == "click" && argc == 3) {
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(std::atoi(argv[2]), BN_CLICKED), 0);
    return 0;
  }
  if (command == "end-session") {
    // As the system does at log off: both messages sent and answered, in order.
    LRESULT mayEnd = SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    PrintLine(mayEnd ? L"query: yes" : L"query: no");
    return 0;
  }
  if (command == "exit" && argc == 3) {
    DWORD timeoutMs = static_cast<DWORD>(std::atol(argv[2]));
    PostMessageW(main, WM_COMMAND, kExitCommand, 0);
    DWORD start = GetTickCount();
    while (IsWindow(main)) {
      if (GetTickCount() - start > timeoutMs) return 1;
      Sleep(100);
    }
    return 0;
  }
  std::fprintf(stderr, "zt_ui_probe: unknown command\n");
  return 2;
}
