// The icon assembly from arbitrary bitmap descriptions: whatever the desktop reports for a
// program's icon (sizes, row widths, bit depths, bits that do not cover the rows), the pieces
// sent are well-formed frames, and a complete icon's directory names exactly the bytes that
// follow it.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "Zentap.pb.h"
#include "control/icon_channel.h"
#include "fuzz/fuzz_support.h"

namespace {

// Mostly small values, sometimes anything, so both the normal path and the bounds get inputs.
int32_t Dimension(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeIntegral<int32_t>();
  return in.ConsumeIntegralInRange<int32_t>(-2, 300);
}

zt::platform::IconBitmap Bitmap(FuzzedDataProvider& in) {
  zt::platform::IconBitmap b;
  b.width = Dimension(in);
  b.height = Dimension(in);
  b.widthBytes = Dimension(in);
  b.planes = in.ConsumeIntegral<uint16_t>();
  b.bitsPerPixel = in.ConsumeIntegral<uint16_t>();
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 64 * 1024);
  b.bits = in.ConsumeBytes<uint8_t>(n);
  // Short inputs still describe large bitmaps: pad with a pattern to the asked length.
  if (in.ConsumeBool()) b.bits.resize(n, 0x5A);
  return b;
}

uint32_t Le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zt::platform::IconImage icon;
  icon.colour = Bitmap(in);
  icon.mask = Bitmap(in);

  zt::fuzz::SocketPair pair;
  std::string ico;
  bool finished = false, aborted = false;
  std::thread reader([&] {
    zt::net::FrameBuffer fb(1 << 18);
    for (;;) {
      int got = zt::net::ReadFrameFromSocket(fb, pair.fd[0], 5000);
      if (got == 0) return;
      if (got < 0) __builtin_trap();  // the sender wrote a frame the reader cannot take
      XFileHead head;
      if (!head.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) __builtin_trap();
      if (finished || aborted) __builtin_trap();  // nothing follows the last piece
      if (head.flags() == XFILE_FLAGS_XDATA) {
        XFileBody body;
        if (!body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) __builtin_trap();
        if (body.data().size() != static_cast<size_t>(head.length())) __builtin_trap();
        ico += body.data();
      } else if (head.flags() == XFILE_FLAGS_XFINI) {
        finished = head.length() == 0;
        aborted = !finished;
      } else {
        aborted = true;
      }
    }
  });
  zt::control::IconSender sender(pair.fd[1]);
  int result = zt::control::SendIconImage(sender, icon);
  shutdown(pair.fd[1], SHUT_WR);
  reader.join();

  if (result == 0) {
    // ICONDIR (6) + one ICONDIRENTRY (16); dwBytesInRes at 6 + 8, dwImageOffset at 6 + 12.
    if (!finished || ico.size() < 22) __builtin_trap();
    if (Le32(ico, 14) != ico.size() - 22 || Le32(ico, 18) != 22) __builtin_trap();
  } else if (finished) {
    __builtin_trap();  // an icon that could not be read must not end like a complete one
  }
  return 0;
}
