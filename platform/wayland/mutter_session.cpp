#include "platform/wayland/mutter_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zt::platform::wayland {

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kServicePath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr int kCallTimeoutMs = 5000;
// A clipboard transfer that takes longer than this is given up: the other end is stuck.
constexpr int kTransferTimeoutMs = 3000;

std::string TakeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Writes all of `data` to a pipe the reader drains, giving up after the transfer time-out.
bool WriteAll(int fd, const std::string& data) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

// Reads a pipe to its end: nullopt when it holds more than `maxBytes` or stays silent too long.
std::optional<std::string> ReadAll(int fd, size_t maxBytes) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return data;
    if (n > 0) {
      if (data.size() + static_cast<size_t>(n) > maxBytes) return std::nullopt;
      data.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// X11 selection targets that describe the selection rather than hold it.
bool Restorable(const std::string& type) {
  return type.find('/') != std::string::npos || type == "UTF8_STRING" || type == "STRING" ||
         type == "TEXT";
}

}  // namespace

GDBusConnection* OpenSessionBus(std::string* error) {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
  }
  if (!bus) *error = "no session bus: " + TakeError(err);
  return bus;
}

struct MutterSession::State {
  GDBusConnection* bus = nullptr;
  std::string path;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint closedSignal = 0, transferSignal = 0, ownerSignal = 0;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  bool closed = false;
  ClipboardContent offered;  // what the session offers on the clipboard
  int served = 0;
  std::vector<std::string> ownerTypes;  // the types the clipboard's owner offers
  bool sessionOwns = false;

  ~State() {
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (bus) {
      for (guint id : {closedSignal, transferSignal, ownerSignal}) {
        if (id) g_dbus_connection_signal_unsubscribe(bus, id);
      }
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (context) g_main_context_unref(context);
  }

  GVariant* Call(const char* method, GVariant* args, std::string* error,
                 GUnixFDList** fds = nullptr) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kService, path.c_str(), kSessionInterface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, fds, nullptr, &err);
    if (!reply && error) *error = std::string(method) + ": " + TakeError(err);
    if (!reply && !error) g_clear_error(&err);
    return reply;
  }

  // A descriptor the reply to `method` carries; -1 on failure.
  int CallForFd(const char* method, GVariant* args) {
    GUnixFDList* fds = nullptr;
    GVariant* reply = Call(method, args, nullptr, &fds);
    int fd = -1;
    if (reply && fds) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      fd = g_unix_fd_list_get(fds, index, nullptr);
    }
    if (reply) g_variant_unref(reply);
    if (fds) g_object_unref(fds);
    return fd;
  }

  void MarkClosed() {
    std::lock_guard<std::mutex> held(lock);
    closed = true;
    changed.notify_all();
  }

  // On the signal thread: a reader wants what the session offers as `type`.
  void Serve(const std::string& type, guint32 serial) {
    std::optional<std::string> data;
    {
      std::lock_guard<std::mutex> held(lock);
      auto it = offered.find(type);
      if (it != offered.end()) data = it->second;
    }
    bool ok = false;
    if (data) {
      int fd = CallForFd("SelectionWrite", g_variant_new("(u)", serial));
      if (fd >= 0) {
        ok = WriteAll(fd, *data);
        close(fd);
      }
    }
    GVariant* reply = Call("SelectionWriteDone", g_variant_new("(ub)", serial, ok), nullptr);
    if (reply) g_variant_unref(reply);
    if (ok) {
      std::lock_guard<std::mutex> held(lock);
      ++served;
      changed.notify_all();
    }
  }

  void OnOwnerChanged(GVariant* options) {
    std::vector<std::string> types;
    // mutter 43 sends the list inside a tuple.
    GVariant* value = g_variant_lookup_value(options, "mime-types", nullptr);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("(as)"))) {
      GVariant* inner = g_variant_get_child_value(value, 0);
      g_variant_unref(value);
      value = inner;
    }
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("as"))) {
      const gchar** list = g_variant_get_strv(value, nullptr);
      for (const gchar** t = list; *t; ++t) types.emplace_back(*t);
      g_free(list);
    }
    if (value) g_variant_unref(value);
    gboolean ours = FALSE;
    g_variant_lookup(options, "session-is-owner", "b", &ours);
    std::lock_guard<std::mutex> held(lock);
    ownerTypes = std::move(types);
    sessionOwns = ours;
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (g_strcmp0(name, "Closed") == 0) {
      self->MarkClosed();
    } else if (g_strcmp0(name, "SelectionTransfer") == 0) {
      const gchar* type = nullptr;
      guint32 serial = 0;
      g_variant_get(parameters, "(&su)", &type, &serial);
      self->Serve(type, serial);
    } else if (g_strcmp0(name, "SelectionOwnerChanged") == 0) {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      self->OnOwnerChanged(options);
      g_variant_unref(options);
    }
  }

  static void OnConnectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<State*>(data)->MarkClosed();
  }
};

std::unique_ptr<MutterSession> MutterSession::Open(std::string* error) {
  auto state = std::make_shared<State>();
  state->context = g_main_context_new();
  // Signals and the connection's own "closed" are dispatched in the context that is the thread's
  // default when they are set up: the session's thread runs that one.
  g_main_context_push_thread_default(state->context);
  state->bus = OpenSessionBus(error);
  if (!state->bus) {
    g_main_context_pop_thread_default(state->context);
    return nullptr;
  }
  GError* err = nullptr;
  g_signal_connect(state->bus, "closed", G_CALLBACK(State::OnConnectionClosed), state.get());
  GVariant* created = g_dbus_connection_call_sync(
      state->bus, kService, kServicePath, kService, "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
  if (!created) {
    g_main_context_pop_thread_default(state->context);
    *error = "mutter's remote desktop: CreateSession: " + TakeError(err);
    return nullptr;
  }
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  state->path = path;
  g_variant_unref(created);
  for (auto [name, id] : {std::pair{"Closed", &state->closedSignal},
                          {"SelectionTransfer", &state->transferSignal},
                          {"SelectionOwnerChanged", &state->ownerSignal}}) {
    *id = g_dbus_connection_signal_subscribe(state->bus, kService, kSessionInterface, name,
                                             state->path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                             State::OnSignal, state.get(), nullptr);
  }
  g_main_context_pop_thread_default(state->context);
  state->loop = g_main_loop_new(state->context, FALSE);
  state->thread = std::thread([s = state.get()] {
    g_main_context_push_thread_default(s->context);
    g_main_loop_run(s->loop);
    g_main_context_pop_thread_default(s->context);
  });

  std::string why;
  for (const char* method : {"Start", "EnableClipboard"}) {
    GVariant* args =
        std::string(method) == "EnableClipboard"
            ? g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0))
            : nullptr;
    GVariant* reply = state->Call(method, args, &why);
    if (!reply) {
      *error = "mutter's remote desktop: " + why;
      return nullptr;
    }
    g_variant_unref(reply);
  }
  auto session = std::unique_ptr<MutterSession>(new MutterSession());
  session->state_ = std::move(state);
  return session;
}

MutterSession::~MutterSession() {
  if (state_ && alive()) {
    GVariant* reply = state_->Call("Stop", nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
}

bool MutterSession::alive() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return !state_->closed;
}

bool MutterSession::Notify(const char* method, void* args) {
  if (!alive()) {
    g_variant_unref(g_variant_ref_sink(static_cast<GVariant*>(args)));
    return false;
  }
  // No callback: sent with "no reply expected"; the order on the connection is kept.
  g_dbus_connection_call(state_->bus, kService, state_->path.c_str(), kSessionInterface, method,
                         static_cast<GVariant*>(args), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         nullptr, nullptr, nullptr);
  return true;
}

bool MutterSession::Keysym(uint32_t keysym, bool down) {
  return Notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down));
}

bool MutterSession::Keycode(uint32_t evdevKey, bool down) {
  return Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdevKey, down));
}

bool MutterSession::Motion(double dx, double dy) {
  return Notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

bool MutterSession::Button(uint32_t evdevButton, bool down) {
  return Notify("NotifyPointerButton",
                g_variant_new("(ib)", static_cast<gint32>(evdevButton), down));
}

bool MutterSession::WheelSteps(int32_t steps) {
  // Axis 0 is the vertical one.
  return Notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, steps));
}

bool MutterSession::Sync() {
  if (!alive()) return false;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, kService, state_->path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kSessionInterface, "SessionId"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::optional<ClipboardContent> MutterSession::ReadClipboard(size_t maxBytes) {
  std::vector<std::string> types;
  {
    std::lock_guard<std::mutex> held(state_->lock);
    if (state_->sessionOwns) return state_->offered;
    types = state_->ownerTypes;
  }
  ClipboardContent content;
  size_t total = 0;
  for (const std::string& type : types) {
    if (!Restorable(type)) continue;
    int fd = state_->CallForFd("SelectionRead", g_variant_new("(s)", type.c_str()));
    if (fd < 0) return std::nullopt;
    auto data = ReadAll(fd, maxBytes - total);
    close(fd);
    if (!data) return std::nullopt;
    total += data->size();
    content[type] = std::move(*data);
  }
  return content;
}

bool MutterSession::OfferClipboard(const ClipboardContent& content) {
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& entry : content) g_variant_builder_add(&types, "s", entry.first.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  if (!content.empty()) {
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
  } else {
    g_variant_builder_clear(&types);
  }
  {
    std::lock_guard<std::mutex> held(state_->lock);
    state_->offered = content;
    state_->served = 0;
  }
  GVariant* reply = state_->Call(
      "SetSelection", g_variant_new("(@a{sv})", g_variant_builder_end(&options)), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

int MutterSession::TransfersServed() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->served;
}

bool MutterSession::WaitForTransfers(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> held(state_->lock);
  return state_->changed.wait_for(held, timeout, [&] {
    return state_->served >= n || state_->closed;
  }) && state_->served >= n;
}

}  // namespace zt::platform::wayland
