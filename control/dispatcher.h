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
// ReqHead.service is not looked at. A head IsQuickAction decoded is not decoded again.
void DispatchControlFrame(core::Core& core, net::FrameBuffer& fb);

// Any thread: whether the frame is a pointer or key event or the window list, which never wait on
// another program (the list reads what the window system itself holds; see
// DesktopActions::Flush). Texts, phrases and switching are not. Records the head's command in
// fb.command for DispatchControlFrame.
bool IsQuickAction(net::FrameBuffer& fb);

}  // namespace zt::control
