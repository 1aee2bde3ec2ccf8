// Process-level facts and hooks that differ between operating systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zt::platform {

// Runs `callback` on a thread of its own when the process is asked to end (SIGINT/SIGTERM on
// POSIX, console close/Ctrl+C on Windows). Must be called before any other thread is started so
// that the signals reach only the waiting thread. The callback may be called more than once.
void OnTerminationRequest(void (*callback)());

// Full path of the running program file; empty when it cannot be read.
std::string ExecutablePath();

std::optional<std::string> GetEnvironment(const char* name);

// The settings folder: $XDG_CONFIG_HOME/ztserver (or ~/.config/ztserver) on Linux. On Windows
// .\data where a settings file is already there or beside the program, else %APPDATA%\ZtServer.
std::string DefaultDataDir();

// For a desktop program: on Windows, closes the console window that was opened for this program
// alone (it was started from the desktop, not from a command prompt), leaving standard output
// that was redirected to a file or pipe working. Nothing elsewhere.
void ReleaseOwnConsole();

// Fills `dst` with `n` bytes from the system's cryptographic random source (libsodium on POSIX,
// the system-preferred RNG on Windows). false when the source failed; `dst` is then unusable.
// Any thread.
bool RandomBytes(uint8_t* dst, size_t n);

}  // namespace zt::platform
