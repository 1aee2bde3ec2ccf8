#include "platform/linux/paste_chord.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zt::platform::linux_desktop {
namespace {

// The terminals of the common Linux desktops, by app id, class or the app id's last part.
constexpr std::array<std::string_view, 35> kTerminals = {
    "alacritty",
    "blackbox",
    "console",
    "cool-retro-term",
    "deepin-terminal",
    "eterm",
    "foot",
    "footclient",
    "ghostty",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "ptyxis",
    "qterminal",
    "rxvt",
    "sakura",
    "st",
    "st-256color",
    "terminal",
    "terminator",
    "terminology",
    "tilix",
    "urxvt",
    "uxterm",
    "wezterm",
    "wezterm-gui",
    "xfce4-terminal",
    "xterm",
    "yakuake",
    "zutty",
};

bool Known(std::string_view name) {
  return std::find(kTerminals.begin(), kTerminals.end(), name) != kTerminals.end();
}

}  // namespace

bool IsTerminalApp(std::string_view appIdOrClass) {
  std::string id(appIdOrClass);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Flatpak and desktop-entry style ids end in ".desktop" at times.
  constexpr std::string_view kSuffix = ".desktop";
  if (id.size() > kSuffix.size() && id.ends_with(kSuffix)) id.resize(id.size() - kSuffix.size());
  if (id.empty()) return false;
  if (Known(id)) return true;
  size_t dot = id.rfind('.');
  return dot != std::string::npos && Known(std::string_view(id).substr(dot + 1));
}

}  // namespace zt::platform::linux_desktop
