// The action trace: one JSON object a line for every action a backend carries out.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop.h"

namespace zt::platform {

// Appends lines to a file; thread-safe; every line is flushed at once so that a reader sees it as
// soon as the action was done.
class TraceSink {
 public:
  // Opens `path` for appending; ok() is false when that fails.
  explicit TraceSink(const std::string& path);
  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  bool ok() const { return file_ != nullptr; }
  // `json` is one complete JSON object without the line end.
  void Write(const std::string& json);

 private:
  std::mutex lock_;
  FILE* file_ = nullptr;
};

// Wraps any backend: forwards every call and records the actions in the trace. Texts are
// recorded in UTF-8, converted from the backend's ANSI code page.
class TracingDesktop : public Desktop {
 public:
  // Neither is owned; both must outlive this object.
  TracingDesktop(Desktop& inner, TraceSink& sink);

  uint16_t MapVirtualKeyToScanCode(uint16_t vk) override;
  void SendKeyboardInput(uint16_t vk, uint16_t scan, uint32_t flags) override;
  void SendMouseInput(int32_t dx, int32_t dy, uint32_t mouseData, uint32_t flags) override;
  FocusTarget GetFocusTarget() override;
  void SendImeChars(const FocusTarget& target, const std::vector<uint32_t>& params) override;
  size_t LastTextPasted() override { return inner_.LastTextPasted(); }
  void ShellExecute(const std::string& verb, const std::string& file, const std::string& params,
                    int show) override;
  void LockWorkStation() override;
  void ToggleDesktop() override;
  std::optional<std::string> ReadClassesRootDefault(const std::string& key,
                                                    size_t maxBytes) override;
  std::vector<TopLevelWindow> EnumTopLevelWindows() override;
  std::string GetProcessImagePath(uint32_t processId) override;
  std::optional<std::vector<DosDevice>> GetDosDevices() override;
  bool IsIconic(WindowHandle window) override;
  void RestoreWindow(WindowHandle window) override;
  void SetForegroundWindow(WindowHandle window) override;
  std::optional<IconImage> GetFileIcon(const std::string& path) override;
  int AnsiCodePage() override;
  std::string DesktopFolder() override;
  std::string ProtectSecret(const std::string& clear) override;
  std::optional<std::string> UnprotectSecret(const std::string& stored) override;
  void SetAutoRun(bool enable) override;

  // A notification shown to the user (not a backend action, but part of what a run did).
  void RecordNotification(const std::string& ansiText);

 private:
  std::string ToUtf8(const std::string& ansi);

  Desktop& inner_;
  TraceSink& sink_;
  std::mutex restoredLock_;
  WindowHandle lastRestored_ = 0;
};

}  // namespace zt::platform
