// The seam's mouse records in the terms of a Wayland pointer: which buttons a record presses or
// releases, and its wheel turn in whole notches.
//
// Threads: a WheelNotches is used by one thread at a time (its backend's connection lock).
#pragma once

#include <linux/input-event-codes.h>

#include <cstdint>
#include <vector>

#include "platform/desktop.h"

namespace zt::platform::wayland {

// The axis distance of one wheel notch in surface units, what wheel mice report through libinput.
inline constexpr double kAxisPerNotch = 15.0;

struct ButtonStep {
  uint32_t button;  // evdev BTN_*
  bool press;
};

// The button presses and releases that a record's flags ask for, in a fixed order.
inline std::vector<ButtonStep> ButtonSteps(uint32_t flags) {
  static constexpr struct {
    uint32_t flag;
    ButtonStep step;
  } kButtons[] = {
      {MOUSEEVENTF_LEFTDOWN, {BTN_LEFT, true}},     {MOUSEEVENTF_LEFTUP, {BTN_LEFT, false}},
      {MOUSEEVENTF_RIGHTDOWN, {BTN_RIGHT, true}},   {MOUSEEVENTF_RIGHTUP, {BTN_RIGHT, false}},
      {MOUSEEVENTF_MIDDLEDOWN, {BTN_MIDDLE, true}}, {MOUSEEVENTF_MIDDLEUP, {BTN_MIDDLE, false}},
  };
  std::vector<ButtonStep> steps;
  for (const auto& b : kButtons) {
    if (flags & b.flag) steps.push_back(b.step);
  }
  return steps;
}

// Wheel turns (120 units a notch) as whole notches, the way a wheel mouse sends them: a part of
// a notch is kept for the next turn; a remainder from turning the other way is dropped, so that
// reversing does not first have to undo half a notch.
class WheelNotches {
 public:
  // The whole notches that `delta` completes; positive is forward (scrolling up).
  int64_t Turn(int32_t delta) {
    if ((delta > 0 && remainder_ < 0) || (delta < 0 && remainder_ > 0)) remainder_ = 0;
    int64_t total = static_cast<int64_t>(remainder_) + delta;
    remainder_ = static_cast<int32_t>(total % kNotch);
    return total / kNotch;
  }

 private:
  static constexpr int32_t kNotch = 120;
  int32_t remainder_ = 0;
};

}  // namespace zt::platform::wayland
