#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/system.h"

namespace zt::platform {
namespace {

std::atomic<void (*)()> gTerminationCallback{nullptr};

// Called by the system on a thread of its own for each console event.
BOOL WINAPI ConsoleEvent(DWORD event) {
  void (*callback)() = gTerminationCallback.load();
  if (!callback) return FALSE;
  callback();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends as soon as this returns: give the exit command the time the system
    // allows (it ends the process itself when main returns first).
    Sleep(20000);
  }
  return TRUE;
}

}  // namespace

void OnTerminationRequest(void (*callback)()) {
  gTerminationCallback = callback;
  SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

std::string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
  // The program's own texts are in the ANSI code page.
  int len = WideCharToMultiByte(CP_ACP, 0, buf.data(), static_cast<int>(buf.size()), nullptr, 0,
                                nullptr, nullptr);
  if (len <= 0) return {};
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_ACP, 0, buf.data(), static_cast<int>(buf.size()), out.data(), len, nullptr,
                      nullptr);
  return out;
}

std::optional<std::string> GetEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// .\data under the working folder is where the settings have always been; it stays their place
// wherever a settings file already is: there, or beside the program (a copy that was once started
// from its own folder and now starts from the Run key or a shortcut with another working folder).
// Otherwise they go to the user's application data, %APPDATA%\ZtServer: a program installed under
// Program Files cannot write beside itself, and the working folder differs between the Start
// menu, the Run key and a command prompt, while that folder is writable and always the same.
std::string DefaultDataDir() {
  auto isFile = [](const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  };
  if (isFile(".\\data\\conf.dat")) return ".\\data";
  std::string program = ExecutablePath();
  size_t slash = program.find_last_of("\\/");
  if (slash != std::string::npos) {
    std::string beside = program.substr(0, slash) + "\\data";
    if (isFile(beside + "\\conf.dat")) return beside;
  }
  auto appData = GetEnvironment("APPDATA");
  if (appData && !appData->empty()) return *appData + "\\ZtServer";
  return ".\\data";
}

void ReleaseOwnConsole() {
  // A console shared with the command prompt that started us stays; a console only this process
  // is attached to was made for it.
  if (GetConsoleWindow() == nullptr) return;
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

bool RandomBytes(uint8_t* dst, size_t n) {
  while (n > 0) {
    ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (BCryptGenRandom(nullptr, dst, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    dst += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace zt::platform
