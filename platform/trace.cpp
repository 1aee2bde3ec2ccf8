/*
 * Records desktop actions as one JSON object per line. TracingDesktop forwards each call to the
 * wrapped Desktop first. For actions only (keys, mouse, IME text, launches, locking, show desktop,
 * activation and notifications) it then writes an event to TraceSink; queries pass through
 * unrecorded. TraceSink appends to a file and serialises writers with its mutex. Text in the
 * wrapped desktop's code page is converted to UTF-8 before it is written.
 */
#include "platform/trace.h"

#include <nlohmann/json.hpp>

#include "base/codepage.h"
#include "base/utf.h"

namespace zt::platform {

TraceSink::TraceSink(const std::string& path) {
  // The file is opened for appending, so earlier traces are kept. If opening fails, file_ stays
  // null and every Write is dropped.
  file_ = std::fopen(path.c_str(), "ab");
}

TraceSink::~TraceSink() {
  if (file_) std::fclose(file_);
}

void TraceSink::Write(const std::string& json) {
  std::lock_guard<std::mutex> g(lock_);
  if (!file_) return;
  std::fwrite(json.data(), 1, json.size(), file_);
  std::fputc('\n', file_);
  // Each line is flushed at once, so the file holds every event up to the last one written.
  std::fflush(file_);
}

TracingDesktop::TracingDesktop(Desktop& inner, TraceSink& sink) : inner_(inner), sink_(sink) {}

std::string TracingDesktop::ToUtf8(const std::string& ansi) {
  auto wide = base::DecodeCodePage(inner_.AnsiCodePage(), ansi);
  // Text the code page cannot decode is written as raw bytes. The replace handler used when
  // dumping then substitutes invalid UTF-8 instead of throwing.
  if (!wide) return ansi;
  return base::Utf16ToUtf8(*wide);
}

uint16_t TracingDesktop::MapVirtualKeyToScanCode(uint16_t vk) {
  return inner_.MapVirtualKeyToScanCode(vk);
}

void TracingDesktop::SendKeyboardInput(uint16_t vk, uint16_t scan, uint32_t flags) {
  inner_.SendKeyboardInput(vk, scan, flags);
  nlohmann::json j = {
      {"ev", "key"}, {"vk", vk}, {"scan", scan}, {"up", (flags & KEYEVENTF_KEYUP) != 0}};
  sink_.Write(j.dump());
}

void TracingDesktop::SendMouseInput(int32_t dx, int32_t dy, uint32_t mouseData, uint32_t flags) {
  inner_.SendMouseInput(dx, dy, mouseData, flags);
  nlohmann::json j = {{"ev", "mouse"},
                      {"dx", dx},
                      {"dy", dy},
                      {"data", static_cast<int32_t>(mouseData)},
                      {"flags", flags}};
  sink_.Write(j.dump());
}

FocusTarget TracingDesktop::GetFocusTarget() {
  return inner_.GetFocusTarget();
}

void TracingDesktop::SendImeChars(const FocusTarget& target, const std::vector<uint32_t>& params) {
  inner_.SendImeChars(target, params);
  // One event is written per parameter, in order.
  for (uint32_t p : params) {
    nlohmann::json j = {{"ev", "ime"}, {"unicode", target.unicode}, {"param", p}};
    sink_.Write(j.dump());
  }
  // A text that went (partly) through the clipboard: the user's clipboard was borrowed.
  if (size_t pasted = inner_.LastTextPasted()) {
    nlohmann::json j = {{"ev", "ime_pasted"}, {"chars", pasted}};
    sink_.Write(j.dump());
  }
}

void TracingDesktop::ShellExecute(const std::string& verb, const std::string& file,
                                  const std::string& params, int show) {
  inner_.ShellExecute(verb, file, params, show);
  nlohmann::json j = {
      {"ev", "launch"}, {"file", ToUtf8(file)}, {"params", ToUtf8(params)}, {"show", show}};
  sink_.Write(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TracingDesktop::LockWorkStation() {
  inner_.LockWorkStation();
  sink_.Write(R"({"ev":"lock"})");
}

void TracingDesktop::ToggleDesktop() {
  inner_.ToggleDesktop();
  sink_.Write(R"({"ev":"show_desktop"})");
}

std::optional<std::string> TracingDesktop::ReadClassesRootDefault(const std::string& key,
                                                                  size_t maxBytes) {
  return inner_.ReadClassesRootDefault(key, maxBytes);
}

std::vector<TopLevelWindow> TracingDesktop::EnumTopLevelWindows() {
  return inner_.EnumTopLevelWindows();
}

std::string TracingDesktop::GetProcessImagePath(uint32_t processId) {
  return inner_.GetProcessImagePath(processId);
}

std::optional<std::vector<DosDevice>> TracingDesktop::GetDosDevices() {
  return inner_.GetDosDevices();
}

bool TracingDesktop::IsIconic(WindowHandle window) {
  return inner_.IsIconic(window);
}

void TracingDesktop::RestoreWindow(WindowHandle window) {
  inner_.RestoreWindow(window);
  std::lock_guard<std::mutex> g(restoredLock_);
  // Remembered so that the next activation can report whether a restore came just before it.
  lastRestored_ = window;
}

void TracingDesktop::SetForegroundWindow(WindowHandle window) {
  inner_.SetForegroundWindow(window);
  bool restored = false;
  {
    std::lock_guard<std::mutex> g(restoredLock_);
    // Example: RestoreWindow(5) then SetForegroundWindow(5) logs restored true. A second
    // SetForegroundWindow(5) logs false, because the mark is cleared on each activation. Handle 0
    // never counts as restored.
    restored = lastRestored_ == window && window != 0;
    lastRestored_ = 0;
  }
  nlohmann::json j = {{"ev", "activate"}, {"window", window}, {"restored", restored}};
  sink_.Write(j.dump());
}

std::optional<IconImage> TracingDesktop::GetFileIcon(const std::string& path) {
  return inner_.GetFileIcon(path);
}

int TracingDesktop::AnsiCodePage() {
  return inner_.AnsiCodePage();
}

std::string TracingDesktop::DesktopFolder() {
  return inner_.DesktopFolder();
}

std::string TracingDesktop::ProtectSecret(const std::string& clear) {
  return inner_.ProtectSecret(clear);
}

std::optional<std::string> TracingDesktop::UnprotectSecret(const std::string& stored) {
  return inner_.UnprotectSecret(stored);
}

void TracingDesktop::SetAutoRun(bool enable) {
  inner_.SetAutoRun(enable);
}

void TracingDesktop::RecordNotification(const std::string& ansiText) {
  // Notifications make no inner call; only the event is written.
  nlohmann::json j = {{"ev", "notify"}, {"text", ToUtf8(ansiText)}};
  sink_.Write(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace zt::platform
