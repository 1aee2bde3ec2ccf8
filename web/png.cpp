/*
 * Builds PNG files from the platform's icon bitmaps without any compression library. IconToPng
 * checks the colour bitmap and converts its BGR(A) rows to RGBA. It takes alpha from the bitmap's
 * own alpha bytes, else from the AND mask, else makes every pixel opaque. EncodePng then stores
 * the rows as filter-0 scanlines in a zlib stream of uncompressed deflate blocks, framed by IHDR,
 * IDAT and IEND chunks, each sealed by Crc32.
 */
#include "web/png.h"

#include <array>

namespace zt::web {

namespace {

// The standard CRC-32 that PNG uses, with reflected polynomial 0xEDB88320. The 256-entry table is
// built once, on the first call, and inverting before and after lets the default crc of 0 start a
// fresh checksum.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBe32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  // The chunk CRC covers the four type bytes and the data but not the length, which is why they
  // are joined before hashing.
  std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBe32(out, Crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
}

}  // namespace

std::string EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  // Scanlines with filter byte 0.
  std::string raw;
  // Each row is one filter byte plus four bytes a pixel, so rgba must hold at least width*height*4
  // bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + width * 4));
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<size_t>(y) * width * 4,
               width * 4);
  }
  // zlib stream of stored blocks (at most 65535 bytes each) and the Adler-32 of the data.
  std::string z = "\x78\x01";
  size_t at = 0;
  // The do-while always emits at least one block, so an image with no rows still ends with a final
  // empty block.
  do {
    size_t len = std::min<size_t>(65535, raw.size() - at);
    bool last = at + len == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(len & 0xFF);
    z += static_cast<char>(len >> 8);
    // Stored block header: BFINAL in bit 0, then LEN and its one's complement NLEN, both
    // little-endian. For len 300 this writes 2C 01 D3 FE.
    z += static_cast<char>(~len & 0xFF);
    z += static_cast<char>((~len >> 8) & 0xFF);
    z.append(raw, at, len);
    at += len;
  } while (at < raw.size());
  // Adler-32 of the uncompressed scanlines, which zlib appends big-endian after the blocks.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

std::optional<std::string> IconToPng(const platform::IconImage& icon) {
  const auto& c = icon.colour;
  // Only bitmaps up to 256×256 at 24 or 32 bits a pixel are accepted.
  if (c.width <= 0 || c.height <= 0 || c.width > 256 || c.height > 256) return std::nullopt;
  if (c.bitsPerPixel != 32 && c.bitsPerPixel != 24) return std::nullopt;
  const int bpp = c.bitsPerPixel / 8;
  if (c.widthBytes < c.width * bpp ||
      c.bits.size() < static_cast<size_t>(c.widthBytes) * static_cast<size_t>(c.height)) {
    return std::nullopt;
  }
  const auto& m = icon.mask;
  // The mask is used only when it covers the whole colour bitmap at one bit a pixel, with rows
  // widthBytes long.
  bool maskUsable =
      m.width >= c.width && m.height >= c.height && m.widthBytes * 8 >= c.width &&
      m.bits.size() >= static_cast<size_t>(m.widthBytes) * static_cast<size_t>(c.height);
  // A 32-bit bitmap whose alpha bytes are all zero counts as having no alpha, so the mask or full
  // opacity decides instead of making it invisible.
  bool anyAlpha = false;
  if (bpp == 4) {
    for (int y = 0; y < c.height && !anyAlpha; ++y) {
      for (int x = 0; x < c.width; ++x) {
        if (c.bits[static_cast<size_t>(y) * c.widthBytes + x * 4 + 3] != 0) {
          anyAlpha = true;
          break;
        }
      }
    }
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(c.width) * c.height * 4);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* s = &c.bits[static_cast<size_t>(y) * c.widthBytes + x * bpp];
      uint8_t* d = &rgba[(static_cast<size_t>(y) * c.width + x) * 4];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (anyAlpha) {
        d[3] = s[3];
      } else if (maskUsable) {
        bool transparent =
            (m.bits[static_cast<size_t>(y) * m.widthBytes + x / 8] >> (7 - x % 8)) & 1;
        d[3] = transparent ? 0 : 255;
      } else {
        d[3] = 255;
      }
    }
  }
  return EncodePng(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), rgba);
}

}  // namespace zt::web
