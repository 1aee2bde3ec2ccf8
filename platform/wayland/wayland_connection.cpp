#include "platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace zt::platform::wayland {
namespace {

WaylandConnection* Conn(void* data) {
  return static_cast<WaylandConnection*>(data);
}

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      Conn(data)->OnGlobal(registry, name, interface, version);
    },
    [](void*, wl_registry*, uint32_t) {},
};

Toplevel* TL(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  return Conn(data)->ToplevelOf(handle);
}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    // title
    [](void* data, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
      if (Toplevel* t = TL(data, h)) t->pendingTitle = title ? title : "";
    },
    // app_id
    [](void* data, zwlr_foreign_toplevel_handle_v1* h, const char* appId) {
      if (Toplevel* t = TL(data, h)) t->pendingAppId = appId ? appId : "";
    },
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_enter
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_leave
    // state: an array of uint32 states
    [](void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
      Toplevel* t = TL(data, h);
      if (!t) return;
      t->pendingMinimised = t->pendingActivated = false;
      const auto* s = static_cast<const uint32_t*>(states->data);
      for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
        if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) t->pendingMinimised = true;
        if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->pendingActivated = true;
      }
    },
    // done
    [](void* data, zwlr_foreign_toplevel_handle_v1* h) {
      if (Toplevel* t = TL(data, h)) Conn(data)->OnToplevelDone(*t);
    },
    // closed
    [](void* data, zwlr_foreign_toplevel_handle_v1* h) {
      if (Toplevel* t = TL(data, h)) Conn(data)->OnToplevelClosed(*t);
    },
    // parent
    [](void* data, zwlr_foreign_toplevel_handle_v1* h, zwlr_foreign_toplevel_handle_v1* parent) {
      if (Toplevel* t = TL(data, h)) t->pendingParent = parent;
    },
};

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
      Conn(data)->OnToplevel(handle);
    },
    [](void*, zwlr_foreign_toplevel_manager_v1*) {},  // finished
};

}  // namespace

std::string Offer::Describe() const {
  auto item = [](const char* name, uint32_t version) {
    return std::string(name) + (version ? "" : " (missing)");
  };
  std::string text = "Wayland display " + display + ": " + (seat ? "seat" : "seat (missing)") +
                     ", " + item("virtual pointer", pointerVersion) + ", " +
                     item("virtual keyboard", keyboardVersion) + ", " +
                     item("foreign toplevels", toplevelVersion);
  // KDE's own protocols are named only where the compositor is KDE's: it offers the first two
  // to programs named by a desktop entry, and data control to every client.
  if (kdeFakeInputVersion || plasmaWindowsVersion) {
    text += ", KDE fake input, " + item("Plasma window management", plasmaWindowsVersion);
  }
  if (dataControlVersion) text += ", data control";
  return text;
}

std::unique_ptr<WaylandConnection> WaylandConnection::Open(const std::string& name, Offer* offer,
                                                           std::string* error) {
  std::unique_ptr<WaylandConnection> conn(new WaylandConnection());
  conn->display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!conn->display_) {
    if (error)
      *error = "no Wayland compositor answers at " + (name.empty() ? "$WAYLAND_DISPLAY" : name);
    return nullptr;
  }
  conn->events_ = std::make_unique<DisplayEvents>(conn->display_);
  const char* env = getenv("WAYLAND_DISPLAY");
  conn->offer_.display = !name.empty() ? name : (env && *env ? env : "wayland-0");
  conn->registry_ = wl_display_get_registry(conn->display_);
  wl_registry_add_listener(conn->registry_, &kRegistryListener, conn.get());
  // The globals, then the events of what was bound (the toplevels there are).
  if (wl_display_roundtrip(conn->display_) < 0 || wl_display_roundtrip(conn->display_) < 0) {
    if (error) *error = "the Wayland compositor at " + conn->offer_.display + " failed";
    return nullptr;
  }
  if (offer) *offer = conn->offer_;
  return conn;
}

void WaylandConnection::OnGlobal(wl_registry* registry, uint32_t name, const char* interface,
                                 uint32_t version) {
  if (std::strcmp(interface, "org_kde_kwin_fake_input") == 0) {
    offer_.kdeFakeInputVersion = version;
  } else if (std::strcmp(interface, "org_kde_plasma_window_management") == 0) {
    offer_.plasmaWindowsVersion = version;
  } else if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0) {
    offer_.dataControlVersion = version;
  }
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    offer_.seat = true;
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    offer_.pointerVersion = std::min(version, 2u);
    pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, offer_.pointerVersion));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    offer_.keyboardVersion = 1;
    keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
    offer_.toplevelVersion = std::min(version, 3u);
    toplevelManager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, offer_.toplevelVersion));
    zwlr_foreign_toplevel_manager_v1_add_listener(toplevelManager_, &kManagerListener, this);
  }
}

void WaylandConnection::OnToplevel(zwlr_foreign_toplevel_handle_v1* handle) {
  Toplevel& t = toplevels_.emplace_back();
  t.handle = handle;
  t.id = nextId_++;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, this);
}

Toplevel* WaylandConnection::ToplevelOf(zwlr_foreign_toplevel_handle_v1* handle) {
  for (Toplevel& t : toplevels_) {
    if (t.handle == handle) return &t;
  }
  return nullptr;
}

void WaylandConnection::OnToplevelDone(Toplevel& t) {
  if (t.pendingActivated && (!t.activated || !t.reported)) t.activatedAt = ++activations_;
  t.title = t.pendingTitle;
  t.appId = t.pendingAppId;
  t.minimised = t.pendingMinimised;
  t.activated = t.pendingActivated;
  t.parent = t.pendingParent;
  t.reported = true;
}

void WaylandConnection::OnToplevelClosed(Toplevel& t) {
  zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
  for (Toplevel& other : toplevels_) {
    if (other.parent == t.handle) other.parent = nullptr;
    if (other.pendingParent == t.handle) other.pendingParent = nullptr;
  }
  toplevels_.remove_if([&t](const Toplevel& x) { return &x == &t; });
}

std::vector<const Toplevel*> WaylandConnection::Toplevels() const {
  std::vector<const Toplevel*> list;
  for (const Toplevel& t : toplevels_) {
    if (t.reported) list.push_back(&t);
  }
  // Stacking order is not told; the most recently activated is the nearest thing to the top.
  std::stable_sort(list.begin(), list.end(), [](const Toplevel* a, const Toplevel* b) {
    return a->activatedAt > b->activatedAt;
  });
  return list;
}

const Toplevel* WaylandConnection::FindToplevel(uint64_t id) const {
  for (const Toplevel& t : toplevels_) {
    if (t.id == id && t.reported) return &t;
  }
  return nullptr;
}

bool WaylandConnection::Start(std::string* error) {
  if (!offer_.usable()) {
    if (error) *error = "the compositor lacks what input needs: " + offer_.Describe();
    return false;
  }
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager_, seat_);
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_, seat_);
  if (wl_display_roundtrip(display_) < 0) {
    if (error) *error = "the compositor refused the virtual input devices";
    return false;
  }
  return events_->Start(error);
}

WaylandConnection::~WaylandConnection() {
  events_.reset();
  if (display_) {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    for (Toplevel& t : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
    if (toplevelManager_) {
      zwlr_foreign_toplevel_manager_v1_stop(toplevelManager_);
      // stop asks the compositor to end the list; the proxy is freed here.
      zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager_);
    }
    if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
    if (pointerManager_) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
    // Proxies are the client's memory: disconnecting does not free them.
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
}

}  // namespace zt::platform::wayland
