/*
 * Carries out the server's shell requests on a Linux desktop: starting tools, opening files and
 * addresses, locking the session, scheduling power actions, and answering a few classes-root keys.
 * Execute is the dispatcher. It strips quotes, then routes absolute paths, addresses and table
 * names (reduced by ProgramKey) to Spawn, OpenWithDefault, OpenLocation, StartTool or Power.
 * Session actions go to logind on the system bus through CallLogind, and each falls back to a
 * command-line program when the bus call yields no reply. Launches pass the stored display name as
 * DISPLAY when it is not empty.
 */
#include "platform/linux/desktop_shell.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <sstream>
#include <vector>

namespace zt::platform::linux_desktop {
namespace {

// The desktop's equivalents of the programs the phrase commands name, best known first; the
// first one installed is started. An entry's second field is a fixed first argument.
struct Tool {
  const char* program;
  const char* firstArg;
};
// windowsName is compared exactly with ProgramKey's output, so it must be lower case and without
// ".exe".
struct ProgramKind {
  const char* windowsName;  // lower case, without ".exe" and without a leading ".\"
  std::vector<Tool> tools;
};
// Built once on first use (function-local static initialisation is thread-safe); the order within
// each tool list is the search order.
const std::vector<ProgramKind>& Programs() {
  static const std::vector<ProgramKind> programs = {
      {"calc",
       {{"gnome-calculator", nullptr},
        {"kcalc", nullptr},
        {"galculator", nullptr},
        {"mate-calc", nullptr},
        {"qalculate-gtk", nullptr},
        {"xcalc", nullptr}}},
      {"notepad",
       {{"gnome-text-editor", nullptr},
        {"gedit", nullptr},
        {"kate", nullptr},
        {"kwrite", nullptr},
        {"mousepad", nullptr},
        {"pluma", nullptr},
        {"xed", nullptr},
        {"featherpad", nullptr},
        {"leafpad", nullptr},
        {"xedit", nullptr}}},
      {"explorer",
       {{"nautilus", nullptr},
        {"dolphin", nullptr},
        {"thunar", nullptr},
        {"nemo", nullptr},
        {"caja", nullptr},
        {"pcmanfm", nullptr},
        {"pcmanfm-qt", nullptr}}},
      {"mspaint",
       {{"pinta", nullptr},
        {"kolourpaint", nullptr},
        {"drawing", nullptr},
        {"mtpaint", nullptr},
        {"gimp", nullptr}}},
      {"snapshot",
       {{"gnome-screenshot", "--interactive"},
        {"spectacle", nullptr},
        {"xfce4-screenshooter", nullptr},
        {"mate-screenshot", "--interactive"},
        {"flameshot", "gui"},
        {"ksnip", nullptr}}},
  };
  return programs;
}

// File types of the emulated classes root: extension, type name, MIME type.
struct FileType {
  const char* extension;
  const char* typeName;
  const char* mimeType;
};
// ".html" and ".htm" share one type name, so one open-command key answers for both.
constexpr FileType kFileTypes[] = {
    {".html", "ztserver.html", "text/html"},
    {".htm", "ztserver.html", "text/html"},
    {".mp3", "ztserver.mp3", "audio/mpeg"},
};
// Appended to a type name to form its command key, e.g. "ztserver.html\shell\open\command".
constexpr const char* kOpenCommand = "\\shell\\open\\command";

// Bounds each synchronous logind call, so an unresponsive bus cannot hold the caller for long.
constexpr int kBusTimeoutMs = 3000;

std::string Lower(std::string text) {
  // Casting to unsigned char first matters: std::tolower on a negative char, such as a UTF-8 byte,
  // is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "C:\x\calc.exe"-style names as the phrase table writes them, reduced to the table's keys.
std::string ProgramKey(const std::string& file) {
  // Example: ".\Calc.EXE" becomes "calc". Only a leading ".\" or "./" is removed, and a name that
  // is exactly ".exe" is kept as it is.
  std::string key = Lower(file);
  if (key.rfind(".\\", 0) == 0 || key.rfind("./", 0) == 0) key.erase(0, 2);
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".exe") == 0) key.resize(key.size() - 4);
  return key;
}

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFree>;
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GUnref>;

std::string FindProgram(const char* name) {
  GString path(g_find_program_in_path(name));
  return path ? std::string(path.get()) : std::string();
}

GRef<GAppInfo> DefaultAppForType(const char* mimeType) {
  // FALSE: the default program need not support URIs.
  return GRef<GAppInfo>(g_app_info_get_default_for_type(mimeType, FALSE));
}

// Calls a logind method on the system bus; the reply or nullptr.
GVariant* CallLogind(const char* path, const char* interface, const char* method, GVariant* args,
                     const GVariantType* replyType) {
  // args is a floating reference that the bus call would consume; on the early return it is sunk
  // and dropped here so it is not leaked. Errors are discarded, and callers see only nullptr.
  GError* error = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
  if (!bus) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    g_clear_error(&error);
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.login1", path, interface, method, args, replyType,
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

// The logind object of the session this process runs in; empty when there is none.
std::string SessionPath() {
  // Asks logind which session this process belongs to; the pid is passed as the "u" argument.
  GVariant* reply =
      CallLogind("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
                 g_variant_new("(u)", getpid()), G_VARIANT_TYPE("(o)"));
  if (!reply) {
    // A server started outside the session (a user service) still belongs to the user's seat.
    const char* id = g_getenv("XDG_SESSION_ID");
    if (!id || !*id) return {};
    reply = CallLogind("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                       g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"));
    if (!reply) return {};
  }
  const gchar* path = nullptr;
  // "&o" borrows the path from the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&o)", &path);
  std::string result = path ? path : "";
  g_variant_unref(reply);
  return result;
}

}  // namespace

// Example: "/S -t 10" gives kPowerOff after 10 seconds. A later action overrides an earlier one,
// so "-s -r" reboots, and a stray word like "now" clears everything to kNone.
PowerRequest ParseShutdownOptions(const std::string& params) {
  PowerRequest request;
  std::istringstream words(params);
  std::string word;
  bool valid = true;
  while (words >> word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) {
      valid = false;
      break;
    }
    std::string option = Lower(word.substr(1));
    if (option == "s") {
      request.action = PowerRequest::Action::kPowerOff;
    } else if (option == "r") {
      request.action = PowerRequest::Action::kReboot;
    } else if (option == "a") {
      request.action = PowerRequest::Action::kCancel;
    } else if (option == "t") {
      // At most six digits, so stoi cannot overflow; the largest delay is 999999 seconds.
      std::string value;
      if (!(words >> value) || value.empty() || value.size() > 6 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        valid = false;
        break;
      }
      request.delaySeconds = std::stoi(value);
    } else if (option == "f") {
      // Forcing programs to close: logind's power-off ends every session anyway.
    } else {
      valid = false;
      break;
    }
  }
  // A bad word also discards the actions parsed before it.
  if (!valid) request.action = PowerRequest::Action::kNone;
  return request;
}

DesktopShell::DesktopShell(std::string displayName) : displayName_(std::move(displayName)) {}

// argv points into the given strings, which outlive this synchronous call. The environment is a
// copy with DISPLAY replaced when a display name was given. The result says whether the child
// started, not how it ended.
bool DesktopShell::Spawn(const std::string& program, const std::vector<std::string>& args) const {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  if (!displayName_.empty()) env = g_environ_setenv(env, "DISPLAY", displayName_.c_str(), TRUE);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is reaped for us; stdin is /dev/null by default.
  gboolean ok = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                              nullptr, nullptr, &error);
  g_clear_error(&error);
  g_strfreev(env);
  return ok;
}

bool DesktopShell::OpenWithDefault(const std::string& uri) const {
  // A string without a scheme is refused; callers turn local paths into file URIs first.
  GString scheme(g_uri_parse_scheme(uri.c_str()));
  if (!scheme) return false;
  GRef<GAppInfo> app;
  if (g_ascii_strcasecmp(scheme.get(), "file") == 0) {
    GRef<GFile> file(g_file_new_for_uri(uri.c_str()));
    // A file URI uses the handler for the file's content type; any other scheme uses the scheme's
    // registered handler.
    app.reset(g_file_query_default_handler(file.get(), nullptr, nullptr));
  } else {
    app.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
  }
  if (!app) return false;
  GRef<GAppLaunchContext> context(g_app_launch_context_new());
  if (!displayName_.empty()) {
    g_app_launch_context_setenv(context.get(), "DISPLAY", displayName_.c_str());
  }
  // A one-element GList on the stack, valid only for the launch call.
  GList uris = {const_cast<gchar*>(uri.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  gboolean ok;
  if (G_IS_DESKTOP_APP_INFO(app.get())) {
    // Standard input and output go to /dev/null while standard error (-1) is inherited; if the
    // open fails, -1 is passed for all three.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(app.get()), &uris, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        nullptr, nullptr, devNull, devNull, -1, &error);
    if (devNull >= 0) close(devNull);
  } else {
    ok = g_app_info_launch_uris(app.get(), &uris, context.get(), &error);
  }
  g_clear_error(&error);
  return ok;
}

// Only the first installed tool is tried, and a failed spawn returns false without trying the
// next. Example: "snapshot" with gnome-screenshot installed runs "gnome-screenshot --interactive"
// followed by param, if any.
bool DesktopShell::StartTool(const std::string& kind, const std::string& param) const {
  for (const ProgramKind& entry : Programs()) {
    if (kind != entry.windowsName) continue;
    for (const Tool& tool : entry.tools) {
      std::string path = FindProgram(tool.program);
      if (path.empty()) continue;
      std::vector<std::string> args;
      if (tool.firstArg) args.emplace_back(tool.firstArg);
      if (!param.empty()) args.push_back(param);
      return Spawn(path, args);
    }
  }
  return false;
}

// A location with a scheme is used as is, and an absolute path becomes a file URI. A relative
// path, or a failed open, goes to the first installed file manager with the location as its
// argument.
void DesktopShell::OpenLocation(const std::string& location) const {
  GString scheme(g_uri_parse_scheme(location.c_str()));
  std::string uri;
  if (scheme) {
    uri = location;
  } else if (g_path_is_absolute(location.c_str())) {
    GString fileUri(g_filename_to_uri(location.c_str(), nullptr, nullptr));
    if (fileUri) uri = fileUri.get();
  }
  if (!uri.empty() && OpenWithDefault(uri)) return;
  StartTool("explorer", location);
}

void DesktopShell::Power(const PowerRequest& request) const {
  using Action = PowerRequest::Action;
  if (request.action == Action::kNone) return;
  GVariant* reply = nullptr;
  if (request.action == Action::kCancel) {
    reply = CallLogind("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "CancelScheduledShutdown", nullptr, nullptr);
  } else {
    // ScheduleShutdown takes microseconds since the epoch: now at 1000 s with a 30 s delay gives
    // 1030000000 plus now's microseconds.
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    guint64 at = static_cast<guint64>(now.tv_sec + request.delaySeconds) * 1000000u +
                 static_cast<guint64>(now.tv_nsec / 1000);
    const char* type = request.action == Action::kReboot ? "reboot" : "poweroff";
    reply = CallLogind("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "ScheduleShutdown", g_variant_new("(st)", type, at), nullptr);
  }
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // Without logind on the bus: the shutdown program, which counts in whole minutes.
  std::string program = FindProgram("shutdown");
  for (const char* fallback : {"/usr/sbin/shutdown", "/sbin/shutdown"}) {
    // The standard sbin paths are tried only when PATH has no shutdown.
    if (program.empty() && access(fallback, X_OK) == 0) program = fallback;
  }
  if (program.empty()) return;
  if (request.action == Action::kCancel) {
    Spawn(program, {"-c"});
  } else {
    // The delay in minutes, rounded up: 30 s gives "+1", 60 s "+1", 61 s "+2" and 0 s "+0".
    std::string when = "+" + std::to_string((request.delaySeconds + 59) / 60);
    Spawn(program, {request.action == Action::kReboot ? "-r" : "-P", when});
  }
}

void DesktopShell::Execute(const std::string& file, const std::string& params) const {
  std::string target = file;
  // Exactly one surrounding pair of quotes is removed.
  if (target.size() >= 2 && target.front() == '"' && target.back() == '"') {
    target = target.substr(1, target.size() - 2);
  }
  if (target.empty()) return;
  if (g_path_is_absolute(target.c_str())) {
    struct stat info;
    // A path that does not exist starts nothing.
    if (stat(target.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode) && access(target.c_str(), X_OK) == 0) {
      // params is passed as a single argument and is not split.
      Spawn(target, params.empty() ? std::vector<std::string>{} : std::vector{params});
      return;
    }
    // Non-executable files and folders open in their default program.
    GString uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
    if (uri) OpenWithDefault(uri.get());
    return;
  }
  // Any string containing "://" is treated as an address.
  if (target.find("://") != std::string::npos) {
    OpenWithDefault(target);
    return;
  }
  std::string key = ProgramKey(target);
  if (key == "shutdown") {
    Power(ParseShutdownOptions(params));
  } else if (key == "explorer" && !params.empty()) {
    OpenLocation(params);
  } else if (!StartTool(key, params) && key == "explorer") {
    // No file manager of the table: whatever opens folders, on the home folder.
    GString home(g_filename_to_uri(g_get_home_dir(), nullptr, nullptr));
    if (home) OpenWithDefault(home.get());
  }
}

void DesktopShell::Lock() const {
  std::string session = SessionPath();
  if (!session.empty()) {
    GVariant* reply =
        CallLogind(session.c_str(), "org.freedesktop.login1.Session", "Lock", nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
  }
  std::string screensaver = FindProgram("xdg-screensaver");
  if (!screensaver.empty()) Spawn(screensaver, {"lock"});
}

// GIO is asked again on each call, so the answers follow changes to the default programs.
std::optional<std::string> DesktopShell::ClassesRootDefault(const std::string& key) const {
  std::string wanted = Lower(key);
  for (const FileType& type : kFileTypes) {
    if (wanted == type.extension) {
      // The extension is only registered while a program opens the type.
      if (!DefaultAppForType(type.mimeType)) return std::nullopt;
      return std::string(type.typeName);
    }
    if (wanted == std::string(type.typeName) + kOpenCommand) {
      GRef<GAppInfo> app = DefaultAppForType(type.mimeType);
      if (!app) return std::nullopt;
      // The executable may be a bare name; it is resolved on PATH, and a program not found there
      // gives no value.
      const char* executable = g_app_info_get_executable(app.get());
      if (!executable) return std::nullopt;
      // The program alone, unquoted: the caller takes a value without ".exe" as it is.
      std::string path = FindProgram(executable);
      if (path.empty()) return std::nullopt;
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace zt::platform::linux_desktop
