#include "control/window_list.h"

#include <cctype>

#include "control/phrases.h"
#include "core/core.h"

namespace zt::control {
namespace {

using namespace platform;

constexpr size_t kPathBytes = 259;
constexpr size_t kNameBytes = 63;
constexpr const char* kShowDesktopUrl = "command://show_desktop";

// Process paths come from the backend in its own form: Windows separators, or '/' where the
// desktop's paths are already final.
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string NameOfPath(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSeparator(path[i])) last = i;
  }
  if (last == std::string::npos) return {};
  std::string name = path.substr(last + 1, kNameBytes);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

bool HasSeparator(const std::string& path) {
  for (char c : path) {
    if (IsSeparator(c)) return true;
  }
  return false;
}

}  // namespace

std::string DevicePathToDosPath(core::Core& core, const std::string& devicePath) {
  std::string input = devicePath.substr(0, devicePath.find('\0'));
  if (input.empty()) return {};
  auto devices = core.desktop.GetDosDevices();
  if (!devices) return {};
  for (const auto& d : *devices) {
    if (d.root.empty() || d.device.empty() || d.device.size() >= 260) continue;
    if (!StartsWithIgnoringCase(input, d.device)) continue;
    // Volume1 must not match Volume10: the device name ends at a separator or the path's end.
    size_t n = d.device.size();
    if (!IsSeparator(d.device.back()) && n < input.size() && !IsSeparator(input[n])) continue;
    // A root that is no drive letter is a backend whose paths are already final.
    bool driveLetter = d.root.size() >= 2 && d.root[1] == ':';
    std::string drive = driveLetter ? d.root.substr(0, 2) : d.device;
    return drive + input.substr(n);
  }
  return {};
}

std::string BuildWindowList(core::Core& core) {
  std::vector<AppEntry> entries;
  for (const auto& w : core.desktop.EnumTopLevelWindows()) {
    if (!w.visible || w.title.empty() || w.hasParentOrOwner) continue;
    if (w.title.substr(0, 127) == "Program Manager") continue;
    AppEntry e;
    e.window = w.window;
    e.processId = w.processId;
    std::string image = core.desktop.GetProcessImagePath(w.processId);
    e.path = DevicePathToDosPath(core, image).substr(0, kPathBytes);
    if (!HasSeparator(e.path)) continue;
    e.name = NameOfPath(e.path);
    bool known = false;
    for (const auto& other : entries) known = known || other.name == e.name;
    if (!known) entries.push_back(std::move(e));
  }

  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined.push_back(',');
    joined += e.name;
  }
  // Built outside the lock so that icon threads never wait on the desktop's enumeration; the
  // old list is replaced at once.
  core.windowList.Replace(std::move(entries));
  return joined;
}

std::optional<AppEntry> FindAppEntry(core::Core& core, const std::string& name) {
  return core.windowList.Find(name);
}

void SwitchToApp(core::Core& core, const std::string& name) {
  auto entry = FindAppEntry(core, name);
  if (!entry) return;
  if (core.desktop.IsIconic(entry->window)) core.desktop.RestoreWindow(entry->window);
  core.desktop.SetForegroundWindow(entry->window);
}

void ListApps(core::Core& core, net::FrameBuffer& fb) {
  std::string names = BuildWindowList(core);
  if (!fb.channel) return;
  AppBody body;
  body.set_app(names);
  std::string bodyBytes;
  if (!body.SerializeToString(&bodyBytes)) return;
  // After every action read before it: this runs where they ran, in their order.
  core.desktopActions.Reply(*fb.channel, bodyBytes);
}

void SwitchApp(core::Core& core, net::FrameBuffer& fb) {
  AppBody body;
  if (fb.body && fb.bodyLength && !body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) {
    body.Clear();
  }
  if (!body.app().empty()) {
    SwitchToApp(core, body.app());
    return;
  }
  if (body.url() == kShowDesktopUrl) {
    ShowDesktop(core);
    return;
  }
  std::string program = FindAssociatedProgram(core, ".html");
  if (program.empty()) return;
  // The address becomes the browser's command line: never an option, never more than one
  // argument.
  if (!IsSafeShellArgument(body.url())) return;
  core.desktop.ShellExecute("open", program, body.url(), SW_RESTORE);
}

}  // namespace zt::control
