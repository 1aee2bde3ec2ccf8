#include "platform/wayland/wayland_keymaps.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/linux/x11_keys.h"

namespace zt::platform::wayland {
namespace {

// xkb key codes are evdev codes plus 8 (the X11 convention every Wayland keymap keeps).
constexpr uint32_t kEvdevOffset = 8;

std::string CompileToText(xkb_context* context, const std::string& source) {
  xkb_keymap* keymap = xkb_keymap_new_from_string(
      context, source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return {};
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string result = text ? text : "";
  free(text);
  xkb_keymap_unref(keymap);
  return result;
}

std::string KeysymName(uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  return name;
}

// A keymap of its own for one batch: position i of PrintablePositions() types characters[i].
std::string BatchSource(const std::vector<uint32_t>& keysyms) {
  const auto& positions = PrintablePositions();
  std::string codes, symbols;
  for (size_t i = 0; i < keysyms.size(); ++i) {
    std::string key = "<T" + std::to_string(i) + ">";
    codes += "  " + key + " = " + std::to_string(positions[i] + kEvdevOffset) + ";\n";
    symbols += "  key " + key + " { [ " + KeysymName(keysyms[i]) + " ] };\n";
  }
  return "xkb_keymap {\n"
         "xkb_keycodes \"zt\" {\n  minimum = 8;\n  maximum = 255;\n" +
         codes +
         "};\n"
         "xkb_types \"zt\" {\n"
         "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
         "};\n"
         "xkb_compat \"zt\" { };\n"
         "xkb_symbols \"zt\" {\n" +
         symbols + "};\n};\n";
}

}  // namespace

const std::vector<uint32_t>& PrintablePositions() {
  static const std::vector<uint32_t> positions = [] {
    std::vector<uint32_t> p;
    for (uint32_t code = 2; code <= 13; ++code) p.push_back(code);   // 1 .. =
    for (uint32_t code = 16; code <= 27; ++code) p.push_back(code);  // Q .. ]
    for (uint32_t code = 30; code <= 41; ++code) p.push_back(code);  // A .. `
    for (uint32_t code = 43; code <= 53; ++code) p.push_back(code);  // \ Z .. /
    p.push_back(57);                                                 // Space
    p.push_back(86);                                                 // the key left of Z
    return p;
  }();
  return positions;
}

std::unique_ptr<BaseKeymap> BaseKeymap::Create(std::string* error) {
  std::unique_ptr<BaseKeymap> map(new BaseKeymap());
  map->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!map->context_) {
    if (error) *error = "xkbcommon cannot be initialised";
    return nullptr;
  }
  xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  map->keymap_ = xkb_keymap_new_from_names(map->context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!map->keymap_) {
    if (error) *error = "xkbcommon cannot compile a US keymap (is xkb-data installed?)";
    return nullptr;
  }
  char* text = xkb_keymap_get_as_string(map->keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  map->text_ = text ? text : "";
  free(text);
  return map;
}

BaseKeymap::~BaseKeymap() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

uint32_t BaseKeymap::KeyFor(uint32_t keysym) const {
  xkb_keycode_t lo = xkb_keymap_min_keycode(keymap_), hi = xkb_keymap_max_keycode(keymap_);
  for (xkb_keycode_t code = std::max<xkb_keycode_t>(lo, kEvdevOffset); code <= hi; ++code) {
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i) {
      if (syms[i] == keysym) return code - kEvdevOffset;
    }
  }
  return 0;
}

uint32_t BaseKeymap::ModifierFor(uint32_t keysym) const {
  const char* name = nullptr;
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      name = XKB_MOD_NAME_SHIFT;
      break;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      name = XKB_MOD_NAME_CTRL;
      break;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
      name = XKB_MOD_NAME_ALT;
      break;
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
      name = XKB_MOD_NAME_LOGO;
      break;
    default:
      return 0;
  }
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
  return index == XKB_MOD_INVALID || index >= 32 ? 0 : 1u << index;
}

std::vector<TextBatch> PlanText(const std::u32string& text, std::string* error) {
  const size_t capacity = PrintablePositions().size();
  std::vector<TextBatch> batches;
  std::vector<std::vector<uint32_t>> keysyms;
  std::unordered_map<uint32_t, uint32_t> bound;  // keysym -> position index, current batch
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
    uint32_t keysym = static_cast<uint32_t>(linux_desktop::KeysymForCodePoint(c));
    if (keysym == 0) continue;
    if (batches.empty() || (!bound.count(keysym) && bound.size() == capacity)) {
      batches.emplace_back();
      keysyms.emplace_back();
      bound.clear();
    }
    auto it = bound.find(keysym);
    if (it == bound.end()) {
      it = bound.emplace(keysym, static_cast<uint32_t>(keysyms.back().size())).first;
      keysyms.back().push_back(keysym);
    }
    batches.back().keys.push_back(PrintablePositions()[it->second]);
  }
  if (batches.empty()) return batches;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (!context) {
    if (error) *error = "xkbcommon cannot be initialised";
    return {};
  }
  for (size_t b = 0; b < batches.size(); ++b) {
    batches[b].keymap = CompileToText(context, BatchSource(keysyms[b]));
    if (batches[b].keymap.empty()) {
      if (error) *error = "a keymap for the text does not compile";
      batches.clear();
      break;
    }
  }
  xkb_context_unref(context);
  return batches;
}

}  // namespace zt::platform::wayland
