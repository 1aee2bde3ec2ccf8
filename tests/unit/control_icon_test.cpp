// Icon pieces as the phone receives them: sizes, ICO directory and bitmap header, row order and
// padding, and the answers without an icon.
#include <gtest/gtest.h>

#include "control/icon_channel.h"
#include "net/socket.h"
#include "tests/support/control_fixture.h"

namespace zt::test {
namespace {

using nlohmann::json;

struct Piece {
  int flags = 0;
  int length = 0;
  bool hasBody = false;
  std::string data;
};

// The server end sends with an IconSender; the client end reads what the phone would get.
class IconLink {
 public:
  IconLink() {
    net::SocketHandle listener = net::TcpSocket();
    // Binds the loopback address with port 0. It then reads the chosen port back with LocalPort,
    // so the client connects to whatever port the system assigned.
    net::BindSocket(listener, 0, 0x7F000001);
    net::ListenSocket(listener, 1);
    client_ = net::TcpSocket();
    net::ConnectSocket(client_, {0x7F000001, net::LocalPort(listener)}, 3000);
    net::Ipv4Endpoint peer;
    server_ = net::AcceptSocket(listener, &peer);
    // Only one connection is ever accepted, so the listener is closed as soon as the server end
    // exists.
    net::CloseSocket(listener);
    // Whatever the sender writes goes out on server_, and ReadAnswer reads it from client_.
    sender = std::make_unique<control::IconSender>(server_);
  }
  ~IconLink() {
    net::CloseSocket(client_);
    net::CloseSocket(server_);
  }

  // Pieces up to and including the first XFINI or ABORT.
  std::vector<Piece> ReadAnswer() {
    // Each frame is waited for for at most 5000. On a timeout or a failed read the loop stops and
    // returns the pieces read so far, so a missing end frame shows up as a short list rather than
    // a hang.
    std::vector<Piece> out;
    net::FrameBuffer fb(1 << 16);
    for (;;) {
      if (net::WaitReadable(client_, 5000) != 1) break;
      if (net::ReadFrameFromSocket(fb, client_) <= 0) break;
      XFileHead h;
      EXPECT_TRUE(h.ParseFromArray(fb.head, static_cast<int>(fb.headLength)));
      Piece p{h.flags(), h.length(), fb.bodyLength != 0, {}};
      if (p.hasBody) {
        XFileBody b;
        EXPECT_TRUE(b.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength)));
        // Every body must carry xseq 0 and must not carry a name or a size.
        EXPECT_TRUE(b.has_xseq() && b.xseq() == 0);
        EXPECT_FALSE(b.has_name() || b.has_size());
        p.data = b.data();
      }
      out.push_back(p);
      // The loop stops at the first piece whose flags are not XDATA.
      if (p.flags != XFILE_FLAGS_XDATA) break;
    }
    return out;
  }

  std::unique_ptr<control::IconSender> sender;

 private:
  net::SocketHandle server_ = net::kInvalidSocket;
  net::SocketHandle client_ = net::kInvalidSocket;
};

// Builds a rig whose simulated desktop gives C:\p.exe the icon described by spec, then fetches
// that icon. The image is returned by value, so it outlives the rig.
platform::IconImage SimIcon(const json& spec) {
  ControlRig rig(json{{"icons", {{"C:\\p.exe", spec}}}});
  auto icon = rig.core().desktop.GetFileIcon("C:\\p.exe");
  EXPECT_TRUE(icon);
  return *icon;
}

// Little-endian read. Each byte goes through uint8_t so that bytes of 0x80 and above do not
// sign-extend. For example, bytes A8 10 00 00 give 4264.
uint32_t Le32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<uint8_t>(s[at + i])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

// Checks that every piece's length equals its data size, which the XFINI piece with length 0 and
// no body also meets. Only XDATA lengths are returned.
std::vector<int> Sizes(const std::vector<Piece>& pieces) {
  std::vector<int> out;
  for (const auto& p : pieces) {
    EXPECT_EQ(p.length, static_cast<int>(p.data.size()));
    if (p.flags == XFILE_FLAGS_XDATA) out.push_back(p.length);
  }
  return out;
}

TEST(ControlIcon, ThirtyTwoPixelIconPiecesAndHeaders) {
  IconLink link;
  auto icon = SimIcon({{"width", 32}, {"height", 32}, {"bpp", 32}, {"mask_bpr", 4}});
  EXPECT_EQ(control::SendIconImage(*link.sender, icon), 0);
  auto pieces = link.ReadAnswer();

  // The 6-byte directory, 16-byte entry and 40-byte header come first. Then come 4096 colour bytes
  // (32 rows of 128) in pieces of 384, which is three rows each: 10 × 384 = 3840, leaving 256,
  // which is two rows. Last come 32 mask rows of 4 bytes, 128 bytes in one piece.
  std::vector<int> expected = {6, 16, 40};
  for (int i = 0; i < 10; ++i) expected.push_back(384);
  expected.push_back(256);
  expected.push_back(128);
  EXPECT_EQ(Sizes(pieces), expected);
  // The one extra piece is the closing XFINI.
  ASSERT_EQ(pieces.size(), expected.size() + 1);
  EXPECT_EQ(pieces.back().flags, XFILE_FLAGS_XFINI);
  EXPECT_EQ(pieces.back().length, 0);
  EXPECT_FALSE(pieces.back().hasBody);

  // Reserved 0, type 1, image count 1.
  EXPECT_EQ(pieces[0].data, std::string("\0\0\1\0\1\0", 6));
  const std::string& e = pieces[1].data;
  EXPECT_EQ(static_cast<uint8_t>(e[0]), 32);
  EXPECT_EQ(static_cast<uint8_t>(e[1]), 32);
  EXPECT_EQ(e[2], 0);
  EXPECT_EQ(e[3], 0);
  EXPECT_EQ(Le16(e, 4), 1);
  EXPECT_EQ(Le16(e, 6), 32);
  // 4264 = 40 + 4096 + 128, the image size. The offset of 22 is 6 + 16.
  EXPECT_EQ(Le32(e, 8), 4264u);
  EXPECT_EQ(Le32(e, 12), 22u);
  const std::string& h = pieces[2].data;
  EXPECT_EQ(Le32(h, 0), 40u);
  EXPECT_EQ(Le32(h, 4), 32u);
  // The height is doubled, 64 = 32 colour rows plus 32 mask rows.
  EXPECT_EQ(Le32(h, 8), 64u);
  EXPECT_EQ(Le16(h, 12), 1);
  EXPECT_EQ(Le16(h, 14), 32);
  EXPECT_EQ(Le32(h, 16), 0u);
  // 4224 = 4096 + 128.
  EXPECT_EQ(Le32(h, 20), 4224u);
  EXPECT_EQ(h.substr(24), std::string(16, '\0'));

  // Colour rows bottom first: the first piece starts with the last row's bytes.
  EXPECT_EQ(pieces[3].data.substr(0, 128),
            std::string(reinterpret_cast<const char*>(icon.colour.bits.data()) + 31 * 128, 128));
}

TEST(ControlIcon, MaskRowsArePaddedToFourBytes) {
  for (int width : {16, 48}) {
    IconLink link;
    // A mask width of 16 gives 2 bytes per row, padded to 4. A width of 48 gives 6 bytes per row,
    // padded to 8.
    int bpr = width == 16 ? 2 : 6;
    auto icon = SimIcon({{"width", width}, {"height", width}, {"bpp", 32}, {"mask_bpr", bpr}});
    control::SendBitmapRows(*link.sender, icon.mask);
    // The empty piece closes the answer, and its empty data adds nothing to rows.
    control::SendIconPiece(*link.sender, nullptr, 0);
    auto pieces = link.ReadAnswer();
    std::string rows;
    for (const auto& p : pieces) rows += p.data;
    int padded = width == 16 ? 4 : 8;
    ASSERT_EQ(rows.size(), size_t(padded * width)) << width;
    for (int r = 0; r < width; ++r) {
      // Output row r comes from source row width-1-r, because rows go out bottom first.
      const auto* src = icon.mask.bits.data() + size_t(width - 1 - r) * bpr;
      std::string want(reinterpret_cast<const char*>(src), size_t(bpr));
      want.resize(size_t(padded), '\0');
      EXPECT_EQ(rows.substr(size_t(r * padded), size_t(padded)), want) << width << " row " << r;
    }
    for (const auto& p : pieces) EXPECT_EQ(p.length % padded, 0) << "rows are never split";
  }
}

// One row of 200 × 4 = 800 bytes is bigger than the 384-byte pieces seen above, so each row goes
// as a piece of its own.
TEST(ControlIcon, RowsWiderThanAPieceGoOneEach) {
  IconLink link;
  auto icon = SimIcon({{"width", 200}, {"height", 3}, {"bpp", 32}});
  control::SendBitmapRows(*link.sender, icon.colour);
  control::SendIconPiece(*link.sender, nullptr, 0);
  EXPECT_EQ(Sizes(link.ReadAnswer()), (std::vector<int>{800, 800, 800}));
}

TEST(ControlIcon, UnreadableBitmapsEndWithXfiniMinusOne) {
  IconLink link;
  auto icon = SimIcon({{"unreadable", true}});
  EXPECT_EQ(control::SendIconImage(*link.sender, icon), -1);
  // Only the 6-byte directory goes out before the failing end frame.
  auto pieces = link.ReadAnswer();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].length, 6);
  EXPECT_EQ(pieces[1].flags, XFILE_FLAGS_XFINI);
  EXPECT_EQ(pieces[1].length, -1);
  EXPECT_FALSE(pieces[1].hasBody);

  // Bits that do not cover every row are unreadable too, never read past.
  auto shortBits = SimIcon({{"width", 32}, {"height", 32}});
  // Ten bytes cannot hold 32 mask rows of 4 bytes.
  shortBits.mask.bits.resize(10);
  EXPECT_EQ(control::SendIconImage(*link.sender, shortBits), -1);
  // The same link is reused, and this reads only the second answer.
  EXPECT_EQ(link.ReadAnswer().back().length, -1);
}

TEST(ControlIcon, NoIconIsOneAbortFrame) {
  IconLink link;
  control::SendNoIcon(*link.sender);
  auto pieces = link.ReadAnswer();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].flags, XFILE_FLAGS_ABORT);
  EXPECT_EQ(pieces[0].length, -1);
  EXPECT_FALSE(pieces[0].hasBody);
}

}  // namespace
}  // namespace zt::test
