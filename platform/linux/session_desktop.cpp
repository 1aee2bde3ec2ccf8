#include "platform/linux/session_desktop.h"

#include "base/codepage.h"
#include "platform/linux/ansi_text.h"
#include "platform/linux/xdg_paths.h"
#include "platform/system.h"

namespace zt::platform::linux_desktop {

SessionDesktop::SessionDesktop(int codePage, const std::string& displayName,
                               const std::string& dataDir)
    : codePage_(codePage != 0 ? codePage : base::LocaleCodePage()),
      shell_(displayName),
      secrets_(dataDir.empty() ? DefaultDataDir() : dataDir) {}

void SessionDesktop::ShellExecute(const std::string&, const std::string& file,
                                  const std::string& params, int) {
  shell_.Execute(AnsiToUtf8(codePage_, file), AnsiToUtf8(codePage_, params));
}

void SessionDesktop::LockWorkStation() {
  shell_.Lock();
}

std::optional<std::string> SessionDesktop::ReadClassesRootDefault(const std::string& key,
                                                                  size_t maxBytes) {
  auto value = shell_.ClassesRootDefault(AnsiToUtf8(codePage_, key));
  if (!value) return std::nullopt;
  std::string ansi = Utf8ToAnsi(codePage_, *value);
  if (ansi.size() > maxBytes) return std::nullopt;
  return ansi;
}

std::optional<std::vector<DosDevice>> SessionDesktop::GetDosDevices() {
  return std::vector<DosDevice>{{"/", "/"}};
}

std::string SessionDesktop::DesktopFolder() {
  return Utf8ToAnsi(codePage_, linux_desktop::DesktopFolder());
}

std::string SessionDesktop::ProtectSecret(const std::string& clear) {
  return secrets_.Protect(clear);
}

std::optional<std::string> SessionDesktop::UnprotectSecret(const std::string& stored) {
  return secrets_.Unprotect(stored);
}

void SessionDesktop::SetAutoRun(bool enable) {
  SetAutostart(enable, ExecutablePath());
}

}  // namespace zt::platform::linux_desktop
