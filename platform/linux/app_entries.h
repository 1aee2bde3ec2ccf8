// Programs known by the application id a Wayland compositor reports for a window: the id's
// desktop entry (found in the XDG data folders by file name, else by StartupWMClass), its
// program and its icon.
//
// Threads: any; the desktop entries are read on every call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace zt::platform::linux_desktop {

// The absolute path of the program that `appId`'s desktop entry runs; without an entry (or when
// its program is not found), the program of that name on PATH; else "/" followed by the id's
// last dot-separated part, so that the window is still listed under a name of its own. Empty
// for an empty id.
std::string ProgramForAppId(const std::string& appId);

// The program file a process runs (its /proc link); empty when it is gone or not ours to see.
std::string ProgramOfProcess(uint32_t processId);

// The `Icon=` value of `appId`'s desktop entry; empty without one.
std::string IconNameForAppId(const std::string& appId);

// The icon named `iconName` (an absolute file, or a name looked up in the icon theme of the GTK
// settings files, then hicolor, then the pixmaps folder), as a 32x32 icon: of the PNG files the one
// whose size is nearest 32 (the larger on a tie), scaled. nullopt when none is found or none
// decodes.
std::optional<IconImage> IconForName(const std::string& iconName);

// The app id last seen on a window of each program, for the program's icon: the window listing
// records them, icon threads look them up. Threads: any (it holds its own lock).
class AppIdsOfPrograms {
 public:
  // `program`: a UTF-8 path. Pairs with an empty side are not kept.
  void Remember(const std::string& program, const std::string& appId);
  // The icon of the desktop entry of `program`'s app id; nullopt when no id or icon is known.
  std::optional<IconImage> IconOf(const std::string& program) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> appIds_;
};

}  // namespace zt::platform::linux_desktop
