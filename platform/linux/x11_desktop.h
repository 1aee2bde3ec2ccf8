// The desktop of a Linux session on X11: input through XTest, windows through EWMH, programs
// and file associations through GIO, the session lock and power-off through logind, the
// password at rest in a libsodium secret box.
//
// Threads: every call may come from any thread (see platform/desktop.h); the one connection to
// the display is serialised internally, so an icon look-up waits while text is being typed.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace zt::platform {

struct X11Options {
  std::string display;  // empty: $DISPLAY
  std::string dataDir;  // folder for the per-user secret key file
  int codePage = 0;     // 0: the locale's code page via base::LocaleCodePage()
};

// nullptr and *error set when the display cannot be opened (or lacks the XTest extension).
std::unique_ptr<Desktop> CreateX11Desktop(const X11Options& options, std::string* error);

}  // namespace zt::platform
