// A Wayland window that reports what it receives, one line each on standard output:
//   ready                      the window is mapped
//   focus in|out               keyboard focus
//   text <hex>                 the UTF-8 a key press types (Return as 0a)
//   chord <mods> <keysym>      a key pressed with Ctrl, Alt or Super held (mods like "ctrl")
//   key <keysym>               a key press that types nothing
//   enter <x> <y> / motion <x> <y>    pointer position in the window (whole surface units)
//   button <code> down|up
//   wheel <axis> <steps>       discrete wheel steps (vertical axis 0; positive is down)
//   paste <hex>                the clipboard's text, read on the paste chord (Ctrl+V; with
//                              --terminal Ctrl+Shift+V), after its "chord" line
//   paste-empty                the paste chord with nothing on the clipboard
// Options: --app-id ID, --title TEXT, --terminal. Used by the Wayland tests and the typing
// benchmark.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "xdg-shell-client.h"

namespace {

// Holds every object the probe binds or creates, plus the clipboard bookkeeping, and is handed as
// the user data to each listener, so all Wayland callbacks read and change this one instance on
// the single dispatch thread in main.
struct Probe {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_seat* seat = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  wl_data_device_manager* dataManager = nullptr;
  wl_data_device* dataDevice = nullptr;
  // Filled by kDataDevice's data_offer event with an empty set, then by kOffer with each MIME type
  // the source announces; an entry is erased when its offer stops being the selection.
  std::map<wl_data_offer*, std::set<std::string>> offers;  // offer -> its types
  // The offer the last selection event named, or nullptr when the clipboard is empty; Paste reads
  // only this one.
  wl_data_offer* selection = nullptr;
  bool terminal = false;  // pastes with Ctrl+Shift+V, as terminals do
  // Used for the first buffer and kept whenever the compositor configures the toplevel with a zero
  // width or height.
  int width = 640, height = 480;
  // Set by the first xdg_surface configure so that "ready" is printed once even though each later
  // configure repaints.
  bool ready = false;
};

// Flushes after each line so a test reading the pipe sees the event at once rather than when the
// stdio buffer fills.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Two lowercase digits per byte, high nibble first, so "Hi" becomes "4869" and a newline byte
// becomes "0a".
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A white buffer of the window's size in shared memory.
wl_buffer* Paint(Probe& p) {
  // XRGB8888 takes four bytes per pixel; at the default 640x480 the stride is 2560 and the pool
  // 1228800 bytes.
  int stride = p.width * 4, size = stride * p.height;
  int fd = memfd_create("zt-probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data != MAP_FAILED) {
    // Every byte 0xFF gives white, since the X byte is ignored.
    std::memset(data, 0xFF, size);
    munmap(data, size);
  }
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, p.width, p.height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps its own hold on the pool's memory, so the pool object and the fd can go right
  // after the buffer is made.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Reads the clipboard's text as a client pasting it does, bounded by a few seconds.
void Paste(Probe& p) {
  if (!p.selection) {
    Say("paste-empty");
    return;
  }
  // Falls back to UTF-8 text when the offer lists none of the preferred types; the loop takes the
  // first one listed that the offer has.
  std::string type = "text/plain;charset=utf-8";
  const auto& types = p.offers[p.selection];
  for (const char* t : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
    if (types.count(t)) {
      type = t;
      break;
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  wl_data_offer_receive(p.selection, type.c_str(), fds[1]);
  // The write end is closed here so that the read below sees end of file once the source closes
  // its copy.
  close(fds[1]);
  // The receive request has to reach the compositor before this thread blocks in poll, because no
  // dispatch runs until Paste returns.
  wl_display_flush(p.display);
  std::string text;
  char buffer[4096];
  pollfd waiting = {fds[0], POLLIN, 0};
  // Each poll waits up to 5000 ms for more data; a timeout, end of file or a read error ends the
  // loop, and whatever arrived is still reported.
  while (poll(&waiting, 1, 5000) > 0) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  Say("paste " + Hex(text));
}

const wl_data_offer_listener kOffer = {
    [](void* data, wl_data_offer* offer, const char* type) {
      // Types arrive one event at a time after the offer is introduced, so they accumulate into
      // the set made in kDataDevice.
      static_cast<Probe*>(data)->offers[offer].insert(type);
    },
    [](void*, wl_data_offer*, uint32_t) {},  // source_actions
    [](void*, wl_data_offer*, uint32_t) {},  // action
};

const wl_data_device_listener kDataDevice = {
    [](void* data, wl_data_device*, wl_data_offer* offer) {
      auto* p = static_cast<Probe*>(data);
      // Creates the empty type set before the listener is attached, so an offer with no types
      // still has an entry.
      p->offers[offer];
      wl_data_offer_add_listener(offer, &kOffer, p);
    },
    [](void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer*) {},
    [](void*, wl_data_device*) {},                                    // leave
    [](void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {},  // motion
    [](void*, wl_data_device*) {},                                    // drop
    // selection: the clipboard's offer from now on (nullptr: empty)
    [](void* data, wl_data_device*, wl_data_offer* offer) {
      auto* p = static_cast<Probe*>(data);
      // The old offer is destroyed only when a different one replaces it; a repeated selection of
      // the same offer keeps it and its types.
      if (p->selection && p->selection != offer) {
        p->offers.erase(p->selection);
        wl_data_offer_destroy(p->selection);
      }
      p->selection = offer;
    },
};

const wl_keyboard_listener kKeyboard = {
    // keymap
    [](void* data, wl_keyboard*, uint32_t, int fd, uint32_t size) {
      auto* p = static_cast<Probe*>(data);
      // The keymap arrives as a file descriptor; it is mapped read-only and private, and the
      // descriptor is closed right after mapping because only the mapping is needed.
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);
      if (map == MAP_FAILED) return;
      xkb_keymap* keymap =
          xkb_keymap_new_from_string(p->xkb, static_cast<const char*>(map),
                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(map, size);
      if (!keymap) {
        Say("keymap-error");
        return;
      }
      // A new keymap replaces the old one together with its state, so modifier state starts
      // cleared until the next modifiers event.
      if (p->state) xkb_state_unref(p->state);
      if (p->keymap) xkb_keymap_unref(p->keymap);
      p->keymap = keymap;
      p->state = xkb_state_new(keymap);
    },
    [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { Say("focus in"); },
    [](void*, wl_keyboard*, uint32_t, wl_surface*) { Say("focus out"); },
    // key
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
      auto* p = static_cast<Probe*>(data);
      // Releases are ignored, and so is any key before a keymap has been compiled.
      if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !p->state) return;
      // Wayland sends evdev codes, which XKB numbers 8 higher: evdev KEY_Q, 16, is XKB keycode 24.
      xkb_keycode_t code = key + 8;
      xkb_keysym_t sym = xkb_state_key_get_one_sym(p->state, code);
      char name[64] = "";
      xkb_keysym_get_name(sym, name, sizeof name);
      std::string mods;
      // Shift is left out of the mods on purpose: Shift+a is meant to appear as typed text, not as
      // a chord.
      for (const char* mod : {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT, XKB_MOD_NAME_LOGO}) {
        if (xkb_state_mod_name_is_active(p->state, mod, XKB_STATE_MODS_EFFECTIVE) > 0) {
          mods += mods.empty() ? "" : "+";
          mods += std::strcmp(mod, XKB_MOD_NAME_CTRL) == 0  ? "ctrl"
                  : std::strcmp(mod, XKB_MOD_NAME_ALT) == 0 ? "alt"
                                                            : "super";
        }
      }
      if (!mods.empty()) {
        Say("chord " + mods + " " + name);
        bool shift = xkb_state_mod_name_is_active(p->state, XKB_MOD_NAME_SHIFT,
                                                  XKB_STATE_MODS_EFFECTIVE) > 0;
        // Plain Ctrl+V pastes only without Shift and Ctrl+Shift+V only with --terminal; the sym is
        // V when Shift is held, so both cases are matched. Ctrl+Alt+V never pastes because mods
        // must be exactly "ctrl".
        if (mods == "ctrl" && (sym == XKB_KEY_v || sym == XKB_KEY_V) && shift == p->terminal) {
          Paste(*p);
        }
        return;
      }
      if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) {
        Say("text 0a");
        return;
      }
      char utf8[64] = "";
      int n = xkb_state_key_get_utf8(p->state, code, utf8, sizeof utf8);
      // A first byte below 0x20 is a control character (Tab, Backspace, Escape), which is reported
      // by keysym name instead.
      if (n > 0 && static_cast<unsigned char>(utf8[0]) >= 0x20) {
        Say("text " + Hex(std::string(utf8, n)));
      } else {
        Say(std::string("key ") + name);
      }
    },
    // modifiers
    [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
       uint32_t group) {
      auto* p = static_cast<Probe*>(data);
      // The two zeros are the latched and locked layout groups; only the locked group the
      // compositor sends is applied.
      if (p->state) xkb_state_update_mask(p->state, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, int32_t, int32_t) {},  // repeat_info
};

std::string Pos(wl_fixed_t x, wl_fixed_t y) {
  // Floors the fixed-point value toward minus infinity, so 12.75 prints 12 and -0.5 prints -1,
  // giving whole surface units even for positions left of or above the origin.
  return std::to_string(static_cast<long>(std::floor(wl_fixed_to_double(x)))) + " " +
         std::to_string(static_cast<long>(std::floor(wl_fixed_to_double(y))));
}

const wl_pointer_listener kPointer = {
    [](void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
      Say("enter " + Pos(x, y));
    },
    [](void*, wl_pointer*, uint32_t, wl_surface*) { Say("leave"); },
    [](void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) { Say("motion " + Pos(x, y)); },
    [](void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
      Say("button " + std::to_string(button) +
          (state == WL_POINTER_BUTTON_STATE_PRESSED ? " down" : " up"));
    },
    [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},  // axis
    [](void*, wl_pointer*) {},                                  // frame
    [](void*, wl_pointer*, uint32_t) {},                        // axis_source
    [](void*, wl_pointer*, uint32_t, uint32_t) {},              // axis_stop
    [](void*, wl_pointer*, uint32_t axis, int32_t steps) {
      Say("wheel " + std::to_string(axis) + " " + std::to_string(steps));
    },
    [](void*, wl_pointer*, uint32_t, int32_t) {},  // axis_value120 (not bound)
};

const wl_seat_listener kSeat = {
    [](void* data, wl_seat* seat, uint32_t caps) {
      auto* p = static_cast<Probe*>(data);
      // The capabilities event can repeat, and the null checks keep a second keyboard or pointer
      // from being created for it.
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !p->keyboard) {
        p->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(p->keyboard, &kKeyboard, p);
      }
      if ((caps & WL_SEAT_CAPABILITY_POINTER) && !p->pointer) {
        p->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(p->pointer, &kPointer, p);
      }
    },
    [](void*, wl_seat*, const char*) {},
};

const xdg_wm_base_listener kWm = {
    [](void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); },
};

const xdg_toplevel_listener kToplevel = {
    [](void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
      auto* p = static_cast<Probe*>(data);
      // A zero width or height means the client chooses, so the current size is kept.
      if (w > 0 && h > 0) {
        p->width = w;
        p->height = h;
      }
    },
    [](void*, xdg_toplevel*) { std::_Exit(0); },    // close
    [](void*, xdg_toplevel*, int32_t, int32_t) {},  // configure_bounds (not bound)
    [](void*, xdg_toplevel*, wl_array*) {},         // wm_capabilities (not bound)
};

const xdg_surface_listener kXdgSurface = {
    [](void* data, xdg_surface* xs, uint32_t serial) {
      auto* p = static_cast<Probe*>(data);
      // The configure must be acknowledged before the buffer is attached and committed, so the
      // commit applies to that configure's size.
      xdg_surface_ack_configure(xs, serial);
      wl_buffer* buffer = Paint(*p);
      wl_surface_attach(p->surface, buffer, 0, 0);
      wl_surface_damage(p->surface, 0, 0, p->width, p->height);
      wl_surface_commit(p->surface);
      if (!p->ready) {
        p->ready = true;
        Say("ready");
      }
    },
};

const wl_registry_listener kRegistry = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      auto* p = static_cast<Probe*>(data);
      // Binds at the lower of the advertised version and the one this code was written for, so an
      // older compositor still works.
      auto bind = [&](const wl_interface* i, uint32_t v) {
        return wl_registry_bind(registry, name, i, version < v ? version : v);
      };
      if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        p->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
      } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        p->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
      } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        p->wm = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(p->wm, &kWm, p);
      } else if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0) {
        p->dataManager =
            static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
      } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !p->seat) {
        p->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        wl_seat_add_listener(p->seat, &kSeat, p);
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

int main(int argc, char** argv) {
  std::string appId = "zt-probe", title = "zt probe";
  Probe p;
  // A value option given as the last argument, and any unknown argument, is ignored.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--terminal") == 0) {
      p.terminal = true;
    } else if (i + 1 < argc && std::strcmp(argv[i], "--app-id") == 0) {
      appId = argv[++i];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--title") == 0) {
      title = argv[++i];
    }
  }
  p.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  p.display = wl_display_connect(nullptr);
  if (!p.display) {
    std::fprintf(stderr, "zt-wl-probe: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(p.display);
  wl_registry_add_listener(registry, &kRegistry, &p);
  // One roundtrip delivers every global announced so far, so the required interfaces are known
  // before the check below.
  wl_display_roundtrip(p.display);
  if (!p.compositor || !p.shm || !p.wm || !p.seat) {
    std::fprintf(stderr, "zt-wl-probe: the compositor lacks a needed global\n");
    return 1;
  }
  // Without a data device manager the probe still runs, but no selection event ever arrives and
  // every paste reports paste-empty.
  if (p.dataManager) {
    p.dataDevice = wl_data_device_manager_get_data_device(p.dataManager, p.seat);
    wl_data_device_add_listener(p.dataDevice, &kDataDevice, &p);
  }
  p.surface = wl_compositor_create_surface(p.compositor);
  p.xsurface = xdg_wm_base_get_xdg_surface(p.wm, p.surface);
  xdg_surface_add_listener(p.xsurface, &kXdgSurface, &p);
  p.toplevel = xdg_surface_get_toplevel(p.xsurface);
  xdg_toplevel_add_listener(p.toplevel, &kToplevel, &p);
  xdg_toplevel_set_app_id(p.toplevel, appId.c_str());
  xdg_toplevel_set_title(p.toplevel, title.c_str());
  // The first commit, made without a buffer, asks for the initial configure; painting happens only
  // in kXdgSurface's handler.
  wl_surface_commit(p.surface);
  // Dispatches until the connection fails, such as when the compositor exits, and then returns 0.
  while (wl_display_dispatch(p.display) >= 0) {
  }
  return 0;
}
