// The icon channel: a connection of its own on which a phone fetches program icons as ICO files
// cut into file-transfer frames.
#pragma once

#include <cstdint>
#include <memory>

#include "core/core.h"
#include "platform/desktop.h"

namespace zt::control {

// Largest piece of rows that are narrower than it; a row wider than this goes alone.
inline constexpr uint32_t kIconPieceBytes = 512;

// The answer side of one icon channel: its socket and the frame buffer the pieces are built in.
// Used by the channel's own thread only.
struct IconSender {
  explicit IconSender(net::SocketHandle s) : socket(s) {}
  net::SocketHandle socket;
  net::FrameBuffer out{1024};
  // A send failed (the phone stopped taking bytes): the channel ends.
  bool failed = false;
};

// Network thread: first frame of a connection with SVR_TYPE_XFILE / SVR_CMD_ICON. Detaches the
// channel, starts its worker and answers RspHead{0 or RET_CODE_CREATE_CHANNEL}.
void HandOffIconChannel(core::Core& core, net::FrameBuffer& fb);

// Worker body: answers icon requests one at a time until the phone closes the connection, stays
// silent or stops taking the answer for the worker bound, then closes the channel.
void ServeIconChannel(core::Core& core, const std::shared_ptr<net::Channel>& channel);

// All pieces of one icon: directory, entry, bitmap header, colour rows, mask rows, end. An icon
// whose bitmaps cannot be read gets the directory and then XFINI with length -1. 0 or -1.
int SendIconImage(IconSender& sender, const platform::IconImage& icon);
// The rows of one bitmap, bottom first, each padded to 4 bytes, whole rows per piece.
void SendBitmapRows(IconSender& sender, const platform::IconBitmap& bitmap);
// One piece: XDATA with the bytes, or XFINI without a body when data is null or n is 0/-1.
// n, or -1 when nothing could be sent.
int SendIconPiece(IconSender& sender, const uint8_t* data, int32_t n);
// XFileHead{ABORT, -1} without a body.
void SendNoIcon(IconSender& sender);

// Whether a bitmap's description and bits can be used (the bits cover every row).
bool IconBitmapReadable(const platform::IconBitmap& bitmap);

}  // namespace zt::control
