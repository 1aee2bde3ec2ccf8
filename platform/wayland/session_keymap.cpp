#include "platform/wayland/session_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

namespace zt::platform::wayland {
namespace {

// xkb key codes are evdev codes plus 8 (the X11 convention every Wayland keymap keeps).
constexpr uint32_t kEvdevOffset = 8;
// Characters are typed only with the keys of a real keyboard (evdev codes below 128): layouts put
// symbols on multimedia key codes too (the US layout's EuroSign), which programs may take for
// those keys.
constexpr uint32_t kKeyboardKeys = 128;
// A keymap text far larger than any real one is not taken.
constexpr uint32_t kMaxKeymapBytes = 4u << 20;

SeatKeymapWatch* Watch(void* data) {
  return static_cast<SeatKeymapWatch*>(data);
}

const wl_seat_listener kSeatListener = {
    [](void* data, wl_seat*, uint32_t caps) { Watch(data)->OnCapabilities(caps); },
    [](void*, wl_seat*, const char*) {},  // name
};

const wl_keyboard_listener kKeyboardListener = {
    [](void* data, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
      Watch(data)->OnKeymap(format, fd, size);
    },
    [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},                  // enter
    [](void*, wl_keyboard*, uint32_t, wl_surface*) {},                             // leave
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},            // key
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},  // modifiers
    [](void*, wl_keyboard*, int32_t, int32_t) {},                                  // repeat_info
};

}  // namespace

std::unique_ptr<SessionKeymap> SessionKeymap::FromText(const std::string& text,
                                                       std::string* error) {
  std::unique_ptr<SessionKeymap> map(new SessionKeymap());
  map->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (map->context_) {
    map->keymap_ = xkb_keymap_new_from_string(
        map->context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (!map->keymap_) {
    if (error) *error = "the session's keymap does not compile";
    return nullptr;
  }
  return map;
}

SessionKeymap::~SessionKeymap() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

std::optional<KeyStroke> SessionKeymap::StrokeFor(char32_t c) const {
  if (c == U'\n' || c == U'\r' || c == U'\t') {
    uint32_t key = KeyFor(c == U'\t' ? XKB_KEY_Tab : XKB_KEY_Return);
    if (key == 0) return std::nullopt;
    return KeyStroke{key, false, false};
  }
  xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  // AltGr selects the third level through the real modifier Mod5 in every keymap xkeyboard-config
  // makes.
  xkb_mod_index_t level3Index = xkb_keymap_mod_get_index(keymap_, "Mod5");
  auto bit = [](xkb_mod_index_t index) -> xkb_mod_mask_t {
    return index == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << index);
  };
  // A level is reachable only when the layout has the key that selects it.
  const xkb_mod_mask_t shift = KeyFor(XKB_KEY_Shift_L) ? bit(shiftIndex) : 0;
  const xkb_mod_mask_t level3 = KeyFor(XKB_KEY_ISO_Level3_Shift) ? bit(level3Index) : 0;
  std::optional<KeyStroke> best;
  int bestLevel = 4;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_);
       code <= xkb_keymap_max_keycode(keymap_) && code < kKeyboardKeys + kEvdevOffset &&
       bestLevel > 0;
       ++code) {
    if (code < kEvdevOffset) continue;
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, 0);
    for (xkb_level_index_t level = 0; level < levels && static_cast<int>(level) < bestLevel;
         ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms) != 1) continue;
      if (xkb_keysym_to_utf32(syms[0]) != static_cast<uint32_t>(c)) continue;
      // The modifiers that select this level: only Shift and AltGr are held for typing.
      xkb_mod_mask_t masks[16];
      size_t n = xkb_keymap_key_get_mods_for_level(keymap_, code, 0, level, masks, 16);
      for (size_t i = 0; i < n; ++i) {
        // Only the modifiers the layout can set (masks[i] 0 is the first level).
        if ((masks[i] & ~(shift | level3)) != 0) continue;
        best = KeyStroke{code - kEvdevOffset, (masks[i] & shift) != 0, (masks[i] & level3) != 0};
        bestLevel = static_cast<int>(level);
        break;
      }
    }
  }
  return best;
}

uint32_t SessionKeymap::KeyFor(uint32_t keysym) const {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_);
       code <= xkb_keymap_max_keycode(keymap_); ++code) {
    if (code < kEvdevOffset) continue;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms) == 1 && syms[0] == keysym) {
      return code - kEvdevOffset;
    }
  }
  return 0;
}

SeatKeymapWatch::SeatKeymapWatch(wl_seat* seat) : seat_(seat) {
  wl_seat_add_listener(seat_, &kSeatListener, this);
}

SeatKeymapWatch::~SeatKeymapWatch() {
  if (keyboard_) {
    if (wl_keyboard_get_version(keyboard_) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard_);
    } else {
      wl_keyboard_destroy(keyboard_);
    }
  }
}

void SeatKeymapWatch::OnCapabilities(uint32_t capabilities) {
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard_) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
  }
}

void SeatKeymapWatch::OnKeymap(uint32_t format, int fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // The text ends with a zero within size; a keymap without one is cut at size.
      const char* text = static_cast<const char*>(map);
      std::string keymap(text, strnlen(text, size));
      munmap(map, size);
      // A keymap that does not compile leaves the last good one in use.
      if (auto compiled = SessionKeymap::FromText(keymap, nullptr)) current_ = std::move(compiled);
    }
  }
  close(fd);
}

}  // namespace zt::platform::wayland
