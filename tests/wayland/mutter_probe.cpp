// Drives mutter's remote desktop service on the session bus, the way the GNOME side of the
// Wayland backend will: one session (it lives as long as this program's bus connection, so every
// call goes through one connection), then a relative pointer motion and the keysyms given, each
// pressed and released. Prints one line per step ("session <path>", "started", "motion",
// "keysym <hex>"); on a failure the failing call and mutter's error on standard error, exit 1.
// Usage: zt-mutter-probe [KEYSYM-HEX...]
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// Calls METHOD and returns its reply (owned by the caller), or nullptr after printing the error.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "zt-mutter-probe: %s: %s\n", method, error->message);
    g_error_free(error);
  }
  return reply;
}

bool session_call(GDBusConnection* bus, const std::string& session, const char* method,
                  GVariant* args) {
  GVariant* reply = call(bus, session.c_str(), kSessionInterface, method, args);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "zt-mutter-probe: no session bus: %s\n", error->message);
    return 1;
  }
  GVariant* created =
      call(bus, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr);
  if (!created) return 1;
  const char* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(created);
  std::printf("session %s\n", session.c_str());

  if (!session_call(bus, session, "Start", nullptr)) return 1;
  std::printf("started\n");
  if (!session_call(bus, session, "NotifyPointerMotionRelative", g_variant_new("(dd)", 5.0, 3.0)))
    return 1;
  std::printf("motion\n");
  for (int i = 1; i < argc; ++i) {
    const auto keysym = static_cast<guint32>(std::strtoul(argv[i], nullptr, 16));
    for (const gboolean pressed : {gboolean{TRUE}, gboolean{FALSE}}) {
      if (!session_call(bus, session, "NotifyKeyboardKeysym",
                        g_variant_new("(ub)", keysym, pressed)))
        return 1;
    }
    std::printf("keysym %x\n", keysym);
  }
  const bool stopped = session_call(bus, session, "Stop", nullptr);
  g_object_unref(bus);
  return stopped ? 0 : 1;
}
