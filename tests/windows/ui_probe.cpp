// Drives the desktop program's windows from another process, as a user would see them: finds
// the main window by its caption, reads the device list and the transfer bars, switches pages,
// works the options page's controls, answers message boxes and the folder browser, and chooses
// tray menu entries. Used by run-tests and scripts/screenshots-windows under Wine.
//
//   zt_ui_probe wait-row CODE TIMEOUT_MS   until a row's first column is CODE; prints the rows
//   zt_ui_probe wait-no-row CODE TIMEOUT_MS
//   zt_ui_probe status                     prints the status and address lines
//   zt_ui_probe page N                     clicks tab N
//   zt_ui_probe click ID                   posts a click of main-window button ID
//   zt_ui_probe exit TIMEOUT_MS            the tray menu's exit command; waits for the window to go
//   zt_ui_probe wait-bar MIN MAX TIMEOUT_MS
//                                          until a transfer bar stands at MIN..MAX; prints the bars
//   zt_ui_probe opt-state ID [WANT [TIMEOUT_MS]]
//                                          prints an options page control's state line; with
//                                          WANT waits until the line contains it
//   zt_ui_probe opt-click ID               clicks an options page button or check box
//   zt_ui_probe opt-focus ID               clicks into an options page edit
//   zt_ui_probe opt-type ID TEXT           clicks into the edit, selects all and types TEXT
//   zt_ui_probe focus                      prints the control that has the keyboard focus
//   zt_ui_probe box BUTTON_ID              prints the open message box and presses its button
//   zt_ui_probe browse PATH|-              chooses PATH in the open folder browser ("-": cancel)
//   zt_ui_probe tray N                     opens the tray menu, chooses its Nth command (from 0,
//                                          separators not counted)
//   zt_ui_probe hide                       the caption's close command
//   zt_ui_probe shown [WANT]               prints whether the main window shows, and its page;
//                                          with WANT waits until that line is WANT
//
// The commands that act print "box: CAPTION | TEXT" when the action left a message box open.
// Output is UTF-8, one item a line. Exit status 0 on success, 1 on failure or time-out.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After <windows.h>.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t kCaption[] = L"Zentap服务器";
constexpr int kTabId = 1000;
constexpr int kListId = 1002;
constexpr int kBootRunId = 1003;  // marks the options page
constexpr int kStatusId = 1013;
constexpr int kAddressId = 1014;
constexpr UINT kExitCommand = 57665;
constexpr UINT kTrayNotify = WM_USER + 10;
constexpr WPARAM kTrayIconId = 143;
constexpr DWORD kActionTimeoutMs = 20000;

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

// An argument as the system passed it: argv holds the arguments in the ANSI code page, which
// lacks many characters.
std::wstring Arg(int index) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring arg = args && index < count ? args[index] : L"";
  LocalFree(args);
  return arg;
}
// Polls `read` (the program updates its windows asynchronously) until it reports the wanted
// state or the time-out; prints the lines it read last, each after `prefix`.
template <typename Read>
int PollLines(const std::wstring& prefix, DWORD timeoutMs, Read read) {
  DWORD start = GetTickCount();
  std::vector<std::wstring> lines;
  bool found = false;
  for (;;) {
    lines.clear();
    found = read(lines);
    if (found || GetTickCount() - start > timeoutMs) break;
    Sleep(50);
  }
  if (!found) PrintLine(L"timed out:");
  for (const std::wstring& line : lines) PrintLine(prefix + line);
  return found ? 0 : 1;
}

int WaitRow(const std::wstring& code, DWORD timeoutMs, bool present) {
  return PollLines(L"row: ", timeoutMs, [&](std::vector<std::wstring>& rows) {
    HWND main = FindMain();
    HWND list = main ? FindControl(main, kListId, WC_LISTVIEWW) : nullptr;
    if (!list) return false;
    rows = ReadRows(list);
    bool found = false;
    for (const std::wstring& row : rows) {
      if (row.compare(0, code.size() + 3, code + L" | ") == 0) found = true;
    }
    return found == present;
  });
}

std::wstring ControlText(HWND main, int id) {
  HWND control = FindControl(main, id, L"Static");
  wchar_t text[256] = {};
  if (control) SendMessageW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                      nullptr);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Waits until the program's UI thread is back in its message loop (or in a modal loop): a sent
// message is handled only there, after the message in hand.
void Settle(HWND main) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, kActionTimeoutMs, &answer);
}

struct TopSearch {
  DWORD thread;
  HWND main;
  const wchar_t* className;
  bool wantTree;  // the folder browser has a tree; message boxes have none
  HWND found;
};

BOOL CALLBACK MatchTree(HWND window, LPARAM param) {
  if (ClassOf(window) == WC_TREEVIEWW) {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

// The tree view among the window's children, or null.
HWND FindTree(HWND window) {
  HWND tree = nullptr;
  EnumChildWindows(window, MatchTree, reinterpret_cast<LPARAM>(&tree));
  return tree;
}

BOOL CALLBACK MatchTop(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TopSearch*>(param);
  if (window == search->main || !IsWindowVisible(window) ||
      GetWindowThreadProcessId(window, nullptr) != search->thread ||
      ClassOf(window) != search->className) {
    return TRUE;
  }
  if ((FindTree(window) != nullptr) != search->wantTree) return TRUE;
  search->found = window;
  return FALSE;
}

// A visible top-level window of the program's UI thread: a dialog (a message box, or with
// `wantTree` the folder browser) or, with className "#32768", a popup menu.
HWND FindTop(HWND main, const wchar_t* className, bool wantTree) {
  TopSearch search{GetWindowThreadProcessId(main, nullptr), main, className, wantTree, nullptr};
  EnumWindows(MatchTop, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindBox(HWND main) {
  return FindTop(main, L"#32770", false);
}

BOOL CALLBACK CollectStatics(HWND window, LPARAM param) {
  if (ClassOf(window) == L"Static") {
    std::wstring text = WindowText(window);
    if (!text.empty()) {
      auto* out = reinterpret_cast<std::wstring*>(param);
      if (!out->empty()) *out += L" / ";
      *out += text;
    }
  }
  return TRUE;
}

void PrintBox(HWND box) {
  std::wstring text;
  EnumChildWindows(box, CollectStatics, reinterpret_cast<LPARAM>(&text));
  PrintLine(L"box: " + WindowText(box) + L" | " + text);
}

// Runs `action` (window messages sent to the program) on a thread of its own and waits until it
// is done or has left a message box or the folder browser open (a modal window holds a sent
// message until it closes); then prints the box if there is one. 0, or 1 on time-out.
template <typename Action>
int Act(HWND main, Action action) {
  struct Call {
    Action action;
    static DWORD WINAPI Run(void* self) {
      static_cast<Call*>(self)->action();
      return 0;
    }
  };
  // Leaked on a time-out: the thread may still use it while the process ends.
  auto* call = new Call{action};
  HANDLE thread = CreateThread(nullptr, 0, &Call::Run, call, 0, nullptr);
  if (!thread) return 1;
  DWORD start = GetTickCount();
  bool done = false;
  while (!(done = WaitForSingleObject(thread, 50) == WAIT_OBJECT_0) && !FindBox(main) &&
         !FindTop(main, L"#32770", true)) {
    if (GetTickCount() - start > kActionTimeoutMs) return 1;
  }
  CloseHandle(thread);
  if (done) delete call;
  Settle(main);
  if (HWND box = FindBox(main)) PrintBox(box);
  return 0;
}

HWND OptionsPage(HWND main) {
  HWND box = FindControl(main, kBootRunId, L"Button");
  return box ? GetParent(box) : nullptr;
}

// enabled, checked (buttons), password style (edits) and the text of an options page control.
std::wstring StateLine(HWND control) {
  std::wstring line = L"enabled=" + std::to_wstring(IsWindowEnabled(control) ? 1 : 0);
  LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  if (ClassOf(control) == L"Button") {
    LRESULT check = SendMessageW(control, BM_GETCHECK, 0, 0);
    line += L" checked=" + std::to_wstring(check == BST_CHECKED ? 1 : 0);
  } else {
    line += L" password=" + std::to_wstring((style & ES_PASSWORD) ? 1 : 0);
  }
  return line + L" text=" + WindowText(control);
}

int OptionState(HWND control, const std::wstring& want, DWORD timeoutMs) {
  return PollLines(L"", timeoutMs, [&](std::vector<std::wstring>& lines) {
    lines.push_back(StateLine(control));
    return lines[0].find(want) != std::wstring::npos;
  });
}

// A click into a control as the mouse gives it (the control takes the focus).
void ClickInto(HWND control) {
  SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

int TypeInto(HWND main, HWND edit, const std::wstring& text) {
  return Act(main, [edit, text] {
    ClickInto(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
  });
}

int FocusedControl(HWND main) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return 1;
  PrintLine(L"focus: " + std::to_wstring(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0));
  return 0;
}

// Polls until the window is there (the program opens it asynchronously to our command).
template <typename Find>
HWND WaitFor(Find find, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start <= timeoutMs) {
    if (HWND found = find()) return found;
    Sleep(50);
  }
  return nullptr;
}

int AnswerBox(HWND main, int button) {
  HWND box = WaitFor([main] { return FindBox(main); }, kActionTimeoutMs);
  if (!box) {
    PrintLine(L"no message box");
    return 1;
  }
  PrintBox(box);
  HWND control = GetDlgItem(box, button);
  if (!control) return 1;
  // The box ends while the click is handled; what the program does next runs after it.
  SendMessageW(control, BM_CLICK, 0, 0);
  if (!WaitFor([box] { return IsWindow(box) ? nullptr : box; }, kActionTimeoutMs)) return 1;
  Settle(main);
  return 0;
}

// The text of the folder browser's selected item.
std::wstring SelectedTreeText(HWND tree) {
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  constexpr int kTextChars = 260;
  RemoteBuffer remote(tree, sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
  if (!item || !remote.ok()) return L"";
  TVITEMW request{};
  request.mask = TVIF_TEXT;
  request.hItem = item;
  request.pszText = reinterpret_cast<wchar_t*>(remote.at(sizeof(TVITEMW)));
  request.cchTextMax = kTextChars;
  wchar_t text[kTextChars + 1] = {};
  if (!remote.Write(0, &request, sizeof(request)) ||
      !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.at(0))) ||
      !remote.Read(sizeof(TVITEMW), text, kTextChars * sizeof(wchar_t))) {
    return L"";
  }
  return text;
}

int Browse(HWND main, const std::wstring& path) {
  HWND dialog = WaitFor([main] { return FindTop(main, L"#32770", true); }, kActionTimeoutMs);
  if (!dialog) {
    PrintLine(L"no folder browser");
    return 1;
  }
  std::wstring texts;
  EnumChildWindows(dialog, CollectStatics, reinterpret_cast<LPARAM>(&texts));
  PrintLine(L"browser: " + WindowText(dialog) + L" | " + texts);
  if (path != L"-") {
    size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    RemoteBuffer remote(dialog, bytes);
    if (!remote.ok() || !remote.Write(0, path.c_str(), bytes)) return 1;
    // The browser fills and selects in its tree as it opens: asked again, each time after the
    // browser has handled what it had queued, until the folder stays the selected item.
    HWND tree = FindTree(dialog);
    std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    int stable = 0;
    DWORD start = GetTickCount();
    while (stable < 3) {
      if (GetTickCount() - start > kActionTimeoutMs) {
        PrintLine(L"the browser did not select " + path);
        return 1;
      }
      Settle(dialog);
      if (SelectedTreeText(tree) == name) {
        ++stable;
        continue;
      }
      stable = 0;
      SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote.at(0)));
      Sleep(50);
    }
  }
  HWND button = GetDlgItem(dialog, path == L"-" ? IDCANCEL : IDOK);
  if (!button) return 1;
  return Act(main, [button] { SendMessageW(button, BM_CLICK, 0, 0); });
}

// The tray icon's right click as the shell reports it, then the keyboard in the open menu.
int ChooseTrayCommand(HWND main, int index) {
  PostMessageW(main, kTrayNotify, kTrayIconId, WM_RBUTTONUP);
  HWND menu = WaitFor([main] { return FindTop(main, L"#32768", false); }, kActionTimeoutMs);
  if (!menu) {
    PrintLine(L"no tray menu");
    return 1;
  }
  PrintLine(L"menu: open");
  for (int i = 0; i <= index; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 1);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 1);
  if (!WaitFor([menu] { return IsWindowVisible(menu) ? nullptr : menu; }, kActionTimeoutMs)) {
    return 1;
  }
  return 0;
}

// "visible=0|1 page=N"; with WANT waits until the line is WANT (the menu's command is posted).
// A mouse click on the tab item, as a user makes it (the system does not carry the tab
// control's notification across processes). The program prints its ready line before its window
// is up, so this first waits for the window and the tab's items. Should the click not reach the
// tab (another window over the spot, the window not yet in front), the same button press goes to
// the tab control as its own messages. Every failure says why on one line.
int SelectPage(int index) {
  HWND main = nullptr;
  HWND tab = nullptr;
  WaitFor(
      [&]() -> HWND {
        main = FindMain();
        tab = main ? FindControl(main, kTabId, WC_TABCONTROLW) : nullptr;
        bool ready =
            tab && IsWindowVisible(main) && SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0) > index;
        return ready ? tab : nullptr;
      },
      kActionTimeoutMs);
  if (!main || !tab) {
    PrintLine(main ? L"page: no tab control" : L"page: no main window");
    return 1;
  }
  RemoteBuffer remote(tab, sizeof(RECT));
  RECT item{};
  if (!remote.ok() ||
      !SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote.at(0))) ||
      !remote.Read(0, &item, sizeof(item))) {
    PrintLine(L"page: no rectangle for tab item " + std::to_wstring(index) + L" (visible=" +
              std::to_wstring(IsWindowVisible(main) ? 1 : 0) + L")");
    return 1;
  }
  POINT inTab{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
  auto taken = [&](DWORD timeoutMs) {
    return WaitFor(
               [&]() -> HWND {
                 return SendMessageW(tab, TCM_GETCURSEL, 0, 0) == index ? tab : nullptr;
               },
               timeoutMs) != nullptr;
  };
  POINT at = inTab;
  ClientToScreen(tab, &at);
  SetForegroundWindow(main);
  SetCursorPos(at.x, at.y);
  INPUT clicks[2] = {};
  clicks[0].type = clicks[1].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, clicks, sizeof(INPUT));
  if (taken(3000)) return 0;
  HWND over = WindowFromPoint(at);
  LPARAM point = MAKELPARAM(inTab.x, inTab.y);
  PostMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageW(tab, WM_LBUTTONUP, 0, point);
  if (taken(kActionTimeoutMs)) return 0;
  PrintLine(L"page: the click was not taken: selected " +
            std::to_wstring(SendMessageW(tab, TCM_GETCURSEL, 0, 0)) + L", under the pointer " +
            (over ? ClassOf(over) : std::wstring(L"nothing")) + L", in front " +
            (GetForegroundWindow() == main ? L"the main window" : L"another window"));
  return 1;
}

int Shown(HWND main, const std::wstring& want) {
  HWND tab = FindControl(main, kTabId, WC_TABCONTROLW);
  return PollLines(L"", kActionTimeoutMs, [&](std::vector<std::wstring>& lines) {
    int page = tab ? static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0)) : -1;
    lines.push_back(L"visible=" + std::to_wstring(IsWindowVisible(main) ? 1 : 0) + L" page=" +
                    std::to_wstring(page));
    return want.empty() || lines[0] == want;
  });
}

BOOL CALLBACK CollectBars(HWND window, LPARAM param) {
  if (ClassOf(window) == PROGRESS_CLASSW)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

// Every transfer row: "POSITION | LABEL" (the label is the control before the bar).
int WaitBar(int low, int high, DWORD timeoutMs) {
  return PollLines(L"bar: ", timeoutMs, [&](std::vector<std::wstring>& lines) {
    HWND main = FindMain();
    if (!main) return false;
    std::vector<HWND> bars;
    EnumChildWindows(main, CollectBars, reinterpret_cast<LPARAM>(&bars));
    bool found = false;
    for (HWND bar : bars) {
      int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
      HWND label = GetDlgItem(GetParent(bar), GetDlgCtrlID(bar) - 1);
      lines.push_back(std::to_wstring(position) + L" | " + (label ? WindowText(label) : L""));
      if (position >= low && position <= high) found = true;
    }
    return found;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: zt_ui_probe wait-row|wait-no-row|wait-bar|status|page|click|opt-state|opt-click|"
        "opt-focus|opt-type|focus|box|browse|tray|hide|shown|end-session|exit ...\n");
    return 2;
  }
  std::string command = argv[1];
  if ((command == "wait-row" || command == "wait-no-row") && argc == 4) {
    return WaitRow(Arg(2), static_cast<DWORD>(std::atol(argv[3])), command == "wait-row");
  }
  if (command == "wait-bar" && argc == 5) {
    return WaitBar(std::atoi(argv[2]), std::atoi(argv[3]), static_cast<DWORD>(std::atol(argv[4])));
  }
  if (command == "page" && argc == 3) return SelectPage(std::atoi(argv[2]));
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
  if (command.rfind("opt-", 0) == 0 && argc >= 3) {
    HWND page = OptionsPage(main);
    HWND control = page ? GetDlgItem(page, std::atoi(argv[2])) : nullptr;
    if (!control) {
      std::fprintf(stderr, "zt_ui_probe: no control %s on the options page\n", argv[2]);
      return 1;
    }
    if (command == "opt-state") {
      return OptionState(control, argc > 3 ? Arg(3) : L"",
                         argc > 4 ? static_cast<DWORD>(std::atol(argv[4])) : kActionTimeoutMs);
    }
    if (command == "opt-click") {
      return Act(main, [control] { SendMessageW(control, BM_CLICK, 0, 0); });
    }
    if (command == "opt-focus") return Act(main, [control] { ClickInto(control); });
    if (command == "opt-type" && argc == 4) return TypeInto(main, control, Arg(3));
  }
  if (command == "focus") return FocusedControl(main);
  if (command == "box" && argc == 3) return AnswerBox(main, std::atoi(argv[2]));
  if (command == "browse" && argc == 3) return Browse(main, Arg(2));
  if (command == "tray" && argc == 3) return ChooseTrayCommand(main, std::atoi(argv[2]));
  if (command == "hide") {
    SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    return IsWindowVisible(main) ? 1 : 0;
  }
  if (command == "shown") return Shown(main, argc > 2 ? Arg(2) : L"");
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
