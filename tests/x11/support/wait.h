// Bounded waits on real events for the X11 tests: X events, files appearing. No fixed sleeps.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>

namespace zt::test {

inline constexpr std::chrono::milliseconds kWaitLimit{5000};

// True once `condition` holds. It is checked at once and again after every X event that arrives
// on `display` (the caller selects the events that announce the change it waits for); false when
// the limit passes first. Events are consumed.
bool WaitForX(Display* display, const std::function<bool()>& condition,
              std::chrono::milliseconds limit = kWaitLimit);

// True once `path` exists (it must appear by a rename or a finished write in its folder).
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace zt::test
