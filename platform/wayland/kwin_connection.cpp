#include "platform/wayland/kwin_connection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "fake-input-client.h"
#include "plasma-window-management-client.h"
#include "platform/wayland/session_keymap.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace zt::platform::wayland {
namespace {

KwinConnection* Conn(void* data) {
  return static_cast<KwinConnection*>(data);
}

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      Conn(data)->OnGlobal(registry, name, interface, version);
    },
    [](void*, wl_registry*, uint32_t) {},
};

const org_kde_plasma_window_management_listener kManagementListener = {
    // show_desktop_changed
    [](void* data, org_kde_plasma_window_management*, uint32_t state) {
      Conn(data)->OnShowDesktop(state == ORG_KDE_PLASMA_WINDOW_MANAGEMENT_SHOW_DESKTOP_ENABLED);
    },
    // window (before version 13; later ones come as window_with_uuid)
    [](void* data, org_kde_plasma_window_management*, uint32_t id) {
      Conn(data)->OnWindow(id, nullptr);
    },
    [](void*, org_kde_plasma_window_management*, wl_array*) {},  // stacking_order_changed
    // stacking_order_uuid_changed
    [](void* data, org_kde_plasma_window_management*, const char* uuids) {
      Conn(data)->OnStackingOrder(uuids ? uuids : "");
    },
    // window_with_uuid
    [](void* data, org_kde_plasma_window_management*, uint32_t id, const char* uuid) {
      Conn(data)->OnWindow(id, uuid ? uuid : "");
    },
};

PlasmaWindow* W(void* data, org_kde_plasma_window* handle) {
  return Conn(data)->WindowOf(handle);
}

const org_kde_plasma_window_listener kWindowListener = {
    // title_changed
    [](void* data, org_kde_plasma_window* h, const char* title) {
      if (PlasmaWindow* w = W(data, h)) w->title = title ? title : "";
    },
    // app_id_changed
    [](void* data, org_kde_plasma_window* h, const char* appId) {
      if (PlasmaWindow* w = W(data, h)) w->appId = appId ? appId : "";
    },
    // state_changed
    [](void* data, org_kde_plasma_window* h, uint32_t flags) {
      if (PlasmaWindow* w = W(data, h)) Conn(data)->OnState(*w, flags);
    },
    [](void*, org_kde_plasma_window*, int32_t) {},  // virtual_desktop_changed
    // themed_icon_name_changed
    [](void* data, org_kde_plasma_window* h, const char* name) {
      if (PlasmaWindow* w = W(data, h)) w->iconName = name ? name : "";
    },
    // unmapped
    [](void* data, org_kde_plasma_window* h) {
      if (PlasmaWindow* w = W(data, h)) Conn(data)->OnUnmapped(*w);
    },
    // initial_state
    [](void* data, org_kde_plasma_window* h) {
      if (PlasmaWindow* w = W(data, h)) w->ready = true;
    },
    // parent_window
    [](void* data, org_kde_plasma_window* h, org_kde_plasma_window* parent) {
      if (PlasmaWindow* w = W(data, h)) w->parent = parent;
    },
    [](void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {},  // geometry
    [](void*, org_kde_plasma_window*) {},                                        // icon_changed
    // pid_changed
    [](void* data, org_kde_plasma_window* h, uint32_t pid) {
      if (PlasmaWindow* w = W(data, h)) w->pid = pid;
    },
    [](void*, org_kde_plasma_window*, const char*) {},               // virtual_desktop_entered
    [](void*, org_kde_plasma_window*, const char*) {},               // virtual_desktop_left
    [](void*, org_kde_plasma_window*, const char*, const char*) {},  // application_menu
    [](void*, org_kde_plasma_window*, const char*) {},               // activity_entered
    [](void*, org_kde_plasma_window*, const char*) {},               // activity_left
    [](void*, org_kde_plasma_window*, const char*) {},               // resource_name_changed
};

}  // namespace

std::unique_ptr<KwinConnection> KwinConnection::Open(const std::string& name, std::string* error) {
  std::unique_ptr<KwinConnection> conn(new KwinConnection());
  conn->display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!conn->display_) {
    if (error) {
      *error = "no Wayland compositor answers at " + (name.empty() ? "$WAYLAND_DISPLAY" : name);
    }
    return nullptr;
  }
  conn->events_ = std::make_unique<DisplayEvents>(conn->display_);
  conn->registry_ = wl_display_get_registry(conn->display_);
  wl_registry_add_listener(conn->registry_, &kRegistryListener, conn.get());
  // The globals; then what was bound tells its state (windows, keymap); then the windows theirs.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(conn->display_) < 0) {
      if (error) *error = "the Wayland compositor failed";
      return nullptr;
    }
  }
  if (!conn->seat_ || !conn->fakeInput_) {
    if (error) {
      *error =
          "KWin does not offer this program its fake input: it offers it only to a program whose "
          "path is the Exec= of an installed desktop entry that lists org_kde_kwin_fake_input in "
          "X-KDE-Wayland-Interfaces";
    }
    return nullptr;
  }
  if (!conn->events_->Start(error)) return nullptr;
  return conn;
}

void KwinConnection::OnGlobal(wl_registry* registry, uint32_t name, const char* interface,
                              uint32_t version) {
  auto is = [interface](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
  if (is(wl_seat_interface) && !seat_) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    keymap_ = std::make_unique<SeatKeymapWatch>(seat_);
  } else if (is(org_kde_kwin_fake_input_interface) && !fakeInput_) {
    fakeInput_ = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
        registry, name, &org_kde_kwin_fake_input_interface, std::min(version, 4u)));
    // KWin takes input only from a client that said who it is and why.
    org_kde_kwin_fake_input_authenticate(fakeInput_, "ZtServer",
                                         "Phones on the local network control this computer");
  } else if (is(org_kde_plasma_window_management_interface) && !windowManagement_) {
    windowManagementVersion_ = std::min(version, 16u);
    windowManagement_ = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
        registry, name, &org_kde_plasma_window_management_interface, windowManagementVersion_));
    org_kde_plasma_window_management_add_listener(windowManagement_, &kManagementListener, this);
  } else if (is(zwlr_data_control_manager_v1_interface) && !dataControl_) {
    dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void KwinConnection::OnWindow(uint32_t internalId, const char* uuid) {
  org_kde_plasma_window* handle =
      uuid && windowManagementVersion_ >= 12
          ? org_kde_plasma_window_management_get_window_by_uuid(windowManagement_, uuid)
          : org_kde_plasma_window_management_get_window(windowManagement_, internalId);
  PlasmaWindow& w = windows_.emplace_back();
  w.handle = handle;
  w.id = nextId_++;
  w.uuid = uuid ? uuid : std::to_string(internalId);
  org_kde_plasma_window_add_listener(handle, &kWindowListener, this);
}

PlasmaWindow* KwinConnection::WindowOf(org_kde_plasma_window* handle) {
  for (PlasmaWindow& w : windows_) {
    if (w.handle == handle) return &w;
  }
  return nullptr;
}

void KwinConnection::OnState(PlasmaWindow& w, uint32_t state) {
  bool active = state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
  if (active && !(w.state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE)) {
    w.activatedAt = ++activations_;
  }
  w.state = state;
}

void KwinConnection::OnUnmapped(PlasmaWindow& w) {
  if (windowManagementVersion_ >= 4) org_kde_plasma_window_destroy(w.handle);
  for (PlasmaWindow& other : windows_) {
    if (other.parent == w.handle) other.parent = nullptr;
  }
  windows_.remove_if([&w](const PlasmaWindow& x) { return &x == &w; });
}

std::vector<const PlasmaWindow*> KwinConnection::Windows() const {
  std::map<std::string, size_t> height;  // uuid -> position from the bottom
  size_t pos = 0;
  for (size_t start = 0; start <= stacking_.size();) {
    size_t end = stacking_.find(';', start);
    if (end == std::string::npos) end = stacking_.size();
    if (end > start) height[stacking_.substr(start, end - start)] = ++pos;
    start = end + 1;
  }
  std::vector<const PlasmaWindow*> list;
  for (const PlasmaWindow& w : windows_) {
    if (w.ready && !(w.state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_SKIPTASKBAR)) {
      list.push_back(&w);
    }
  }
  auto rank = [&](const PlasmaWindow* w) {
    auto it = height.find(w->uuid);
    return it == height.end() ? 0 : it->second;
  };
  std::stable_sort(list.begin(), list.end(), [&](const PlasmaWindow* a, const PlasmaWindow* b) {
    if (rank(a) != rank(b)) return rank(a) > rank(b);
    return a->activatedAt > b->activatedAt;
  });
  return list;
}

const PlasmaWindow* KwinConnection::FindWindow(uint64_t id) const {
  for (const PlasmaWindow& w : windows_) {
    if (w.id == id && w.ready) return &w;
  }
  return nullptr;
}

KwinConnection::~KwinConnection() {
  events_.reset();
  if (display_) {
    keymap_.reset();
    if (windowManagementVersion_ >= 4) {
      for (PlasmaWindow& w : windows_) org_kde_plasma_window_destroy(w.handle);
    }
    // Proxies are the client's memory: disconnecting does not free them. The globals are freed
    // without requests of their own; the connection's end tells the compositor.
    for (void* global : {static_cast<void*>(dataControl_), static_cast<void*>(windowManagement_),
                         static_cast<void*>(fakeInput_), static_cast<void*>(seat_),
                         static_cast<void*>(registry_)}) {
      if (global) wl_proxy_destroy(static_cast<wl_proxy*>(global));
    }
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
}

}  // namespace zt::platform::wayland
