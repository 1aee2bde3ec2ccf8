// The control dispatcher: one frame of a logged-in phone to its command handler.
#pragma once

#include <array>
#include <cstdint>

#include "core/core.h"

namespace zt::control {

// A handler gets the frame just read: fb.channel, fb.head/headLength, fb.body/bodyLength.
using ControlHandler = void (*)(core::Core& core, net::FrameBuffer& fb);

struct ControlCommand {
  int32_t command;  // a SvrCmd value
  ControlHandler handler;
};

// The 17 commands served on a control channel, searched in this order.
extern const std::array<ControlCommand, 17> ControlCommandTable;

// Desktop thread (core.desktopActions). `fb` holds one frame read from a logged-in channel. A
// head that does not decode, or a command without a row, is dropped without any answer;
// ReqHead.service is not looked at.
void DispatchControlFrame(core::Core& core, net::FrameBuffer& fb);

}  // namespace zt::control
