// The user's folders and the session's autostart entries as the XDG conventions place them.
// The environment is read on every call. Thread-safe.
#pragma once

#include <string>

namespace zt::platform::linux_desktop {

// $HOME, or the home folder of the user's account when it is unset. Empty when neither is known.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigFolder();

// XDG_DESKTOP_DIR from user-dirs.dirs in the config folder ("$HOME/..." or an absolute path).
// The home folder when that entry is missing or names no existing folder: files sent to the PC
// must land somewhere the user can find them.
std::string DesktopFolder();

// Writes (enable) or removes <config>/autostart/ztserver.desktop starting `program --tray`. The
// file is written to a temporary name and renamed. Returns false on failure.
bool SetAutostart(bool enable, const std::string& program);

// `program` as one argument of a desktop entry's Exec key: quoted, with the escapes of the
// quoting rules and of string values applied.
std::string DesktopExecArgument(const std::string& program);

}  // namespace zt::platform::linux_desktop
