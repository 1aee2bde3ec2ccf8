#include "platform/wayland/mutter_windows.h"

#include <gio/gio.h>

#include "platform/wayland/mutter_session.h"

namespace zt::platform::wayland {

namespace {

constexpr const char* kName = "com.example.zentap.Windows";
constexpr const char* kPath = "/com/example/zentap/Windows";
constexpr const char* kInterface = "com.example.zentap.Windows";
// The shell answers from its main loop: a busy shell is waited for a while, a missing
// extension fails at once (the name has no owner).
constexpr int kTimeoutMs = 2000;

}  // namespace

ShellWindows::ShellWindows() {
  std::string error;
  bus_ = OpenSessionBus(&error);
}

ShellWindows::~ShellWindows() {
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::optional<std::vector<ShellWindow>> ShellWindows::List() {
  if (!bus_) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kName, kPath, kInterface, "List", nullptr, G_VARIANT_TYPE("(a(tssubbb))"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  std::vector<ShellWindow> list;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(tssubbb))", &iter);
  guint64 id = 0;
  const gchar *title = nullptr, *appId = nullptr;
  guint32 pid = 0;
  gboolean focused = FALSE, minimised = FALSE, hasParent = FALSE;
  while (g_variant_iter_next(iter, "(t&s&subbb)", &id, &title, &appId, &pid, &focused, &minimised,
                             &hasParent)) {
    list.push_back(
        {id, title, appId, pid, focused != FALSE, minimised != FALSE, hasParent != FALSE});
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return list;
}

bool ShellWindows::Call(const char* method, uint64_t id) {
  if (!bus_) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kName, kPath, kInterface, method, g_variant_new("(t)", static_cast<guint64>(id)),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean found = FALSE;
  g_variant_get(reply, "(b)", &found);
  g_variant_unref(reply);
  return found != FALSE;
}

bool ShellWindows::Activate(uint64_t id) {
  return Call("Activate", id);
}

bool ShellWindows::Unminimize(uint64_t id) {
  return Call("Unminimize", id);
}

bool ShellWindows::Minimize(uint64_t id) {
  return Call("Minimize", id);
}

}  // namespace zt::platform::wayland
