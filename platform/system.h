// Process-level facts and hooks that differ between operating systems.
#pragma once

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

// The settings folder: $XDG_CONFIG_HOME/ztserver (or ~/.config/ztserver) on Linux, .\data on
// Windows.
std::string DefaultDataDir();

}  // namespace zt::platform
