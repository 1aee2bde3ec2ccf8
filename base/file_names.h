// File names crossing between a phone and the PC's file system.
//
// Paths the core keeps are in the system's ANSI code page (what the original platform's narrow
// calls take); they reach the file system only through AnsiPath, which goes by UTF-16 so that
// the same bytes name the same file on every platform. Thread-safe, no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zt::base {

// The text after the last '\' or '/' of a phone's UTF-8 file name (the whole name when it has
// neither). Phones may send names of their own file system or of a Windows one.
std::string FinalComponent(const std::string& utf8Name);

// Whether `name` (one path component) may be created as a file. The phone cannot know the PC's
// operating system, so names Windows reads specially are refused everywhere: empty, "." and
// "..", device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$; with or without an
// extension), any ':' (alternate streams, drive prefixes) and a trailing dot or blank.
bool IsCreatableName(const std::u16string& name);

// The name a received file gets: the final component of `utf8Name` in the ANSI code page.
// nullopt when it names no creatable file.
std::optional<std::string> ReceivedFileName(const std::string& utf8Name, int codePage);

// An ANSI code page path as a file system path.
std::filesystem::path AnsiPath(const std::string& ansi, int codePage);

// The name announced for a file sent from the PC: the text after the path's last separator
// ('/' everywhere, '\' too where the platform uses it), in UTF-8. The cut is made on the UTF-16
// form because a double-byte character's second byte may equal '\'.
std::string SendFileName(const std::string& ansiPath, int codePage);

}  // namespace zt::base
