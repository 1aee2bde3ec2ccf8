// The keymap of the user's session, as the compositor hands it to every client: which of its keys
// types a character, so that text can be typed with the user's own layout where it has the
// character (the compositors without virtual keyboards type through that layout).
//
// Threads: a SessionKeymap is read-only once made and may be read from any thread. A
// SeatKeymapWatch belongs to the connection whose event thread dispatches it (see below).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct wl_keyboard;
struct wl_seat;
struct xkb_context;
struct xkb_keymap;

namespace zt::platform::wayland {

// One press that types a character with the session's own layout. The modifier keys to hold are
// the keymap's own: KeyFor(XKB_KEY_Shift_L) and KeyFor(XKB_KEY_ISO_Level3_Shift).
struct KeyStroke {
  uint32_t key = 0;  // evdev code
  bool shift = false;
  bool altGr = false;
};

class SessionKeymap {
 public:
  // Compiles a keymap in xkbcommon's text form; nullptr with *error set when it does not compile.
  static std::unique_ptr<SessionKeymap> FromText(const std::string& text, std::string* error);
  ~SessionKeymap();
  SessionKeymap(const SessionKeymap&) = delete;
  SessionKeymap& operator=(const SessionKeymap&) = delete;

  // How the first layout types c, at levels 1-4 (none, Shift, AltGr, both) with the keys of a
  // real keyboard; nullopt when none types it there. '\n' and '\r' are Return, '\t' is Tab. Keys
  // of the main block come before the keypad's.
  std::optional<KeyStroke> StrokeFor(char32_t c) const;
  // The key that gives keysym at its first level (named keys, modifiers); 0 when there is none.
  uint32_t KeyFor(uint32_t keysym) const;

 private:
  SessionKeymap() = default;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

// Keeps the latest keymap a seat's keyboard was given (the compositor sends it again when the user
// switches layout). It takes the seat's listener, asks for the keyboard once the seat has one, and
// ignores everything else the keyboard reports. The listeners run on the thread that dispatches
// the display's default queue; Current() needs the same serialisation as that dispatch (the
// connection's lock). The seat must outlive the watch.
class SeatKeymapWatch {
 public:
  explicit SeatKeymapWatch(wl_seat* seat);
  ~SeatKeymapWatch();
  SeatKeymapWatch(const SeatKeymapWatch&) = delete;
  SeatKeymapWatch& operator=(const SeatKeymapWatch&) = delete;

  // nullptr until the first keymap has arrived (a round trip after the seat's capabilities).
  const SessionKeymap* Current() const { return current_.get(); }

  // Listener bodies.
  void OnCapabilities(uint32_t capabilities);
  void OnKeymap(uint32_t format, int fd, uint32_t size);

 private:
  wl_seat* seat_;
  wl_keyboard* keyboard_ = nullptr;
  std::unique_ptr<SessionKeymap> current_;
};

}  // namespace zt::platform::wayland
