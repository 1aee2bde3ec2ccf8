// The desktop of a Windows session: input through SendInput, text as WM_IME_CHAR messages to
// the focused control, programs through the shell, windows through the window manager's own
// enumeration, icons through the shell's file information, the password at rest through the
// per-user data protection, autorun through the machine's Run key.
//
// Threads: every call may come from any thread (see platform/desktop.h). Calls that need the
// component library initialise it on the calling thread for the duration of the call.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace zt::platform {

struct Win32Options {
  // How long one WM_IME_CHAR may take the focused window; the batch stops at the first message
  // that is not taken in time, so a hung window holds the network thread for this long at most.
  unsigned imeCharTimeoutMs = 2000;
};

std::unique_ptr<Desktop> CreateWin32Desktop(const Win32Options& options);

// The marker that begins a password protected for storage; a value without it is clear text.
inline constexpr const char* kProtectedSecretMarker = "ztdp1:";

}  // namespace zt::platform
