// Keymaps for the virtual keyboard, compiled with xkbcommon into the text form a compositor
// accepts: the base keymap (a US layout) for named keys and chords, and the keymaps that make a
// batch of arbitrary characters typeable. No Wayland connection needed.
//
// Threads: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace zt::platform::wayland {

// Key positions (evdev codes) of the main block that every layout types characters with: the
// number row, the three letter rows, the key left of Z and Space. A batch of characters is put on
// these, so that no client mistakes one of them for a function, keypad or media key.
const std::vector<uint32_t>& PrintablePositions();

class BaseKeymap {
 public:
  // nullptr with *error set when xkbcommon cannot compile a US layout (no keyboard data).
  static std::unique_ptr<BaseKeymap> Create(std::string* error);
  ~BaseKeymap();
  BaseKeymap(const BaseKeymap&) = delete;
  BaseKeymap& operator=(const BaseKeymap&) = delete;

  // The keymap as uploaded (xkbcommon's text form, no includes left).
  const std::string& text() const { return text_; }
  // The evdev key code that types `keysym` without modifiers (first layout, first level); 0
  // when the keymap has none.
  uint32_t KeyFor(uint32_t keysym) const;
  // The modifier bits that holding `keysym` sets (Shift, Control, Alt, Super keys); 0 for others.
  uint32_t ModifierFor(uint32_t keysym) const;

 private:
  BaseKeymap() = default;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::string text_;
};

// One keymap upload and the keys to press with it, one press (down, up) per character.
struct TextBatch {
  std::string keymap;
  std::vector<uint32_t> keys;  // evdev codes
};

// The text cut into batches of at most PrintablePositions().size() distinct characters, each with
// a keymap putting its characters on those positions (one level each; newline, CR LF and CR as
// Return). Characters that no key can type (other control characters, surrogates) are left out.
// Empty with *error set when a keymap does not compile.
std::vector<TextBatch> PlanText(const std::u32string& text, std::string* error);

}  // namespace zt::platform::wayland
