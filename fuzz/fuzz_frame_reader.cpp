// The frame reader over an arbitrary byte stream that arrives in pieces of random sizes.
//
// Input: byte 0 picks the reader's capacity, bytes 1-2 seed the piece sizes, the rest is the
// stream. The incremental parser is fed the stream in those pieces directly, and the socket
// readers (one taking only each frame's bytes, one reading ahead) get it through a real socket
// pair from a writer thread that closes its end afterwards. Every result is checked against a
// plain decoder of the whole stream, so the target finds wrong results and bytes taken from the
// next frame or lost between pieces, not only crashes.
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "net/frame.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What reading the stream from `at` on must give once all of it has arrived and the writer has
// closed: a frame's length, 0 for the close (also inside a frame), -1 for a refusal.
int64_t Expected(const uint8_t* s, size_t n, size_t at, uint32_t capacity) {
  size_t rest = n - at;
  if (rest == 0) return 0;
  const uint8_t* f = s + at;
  if (f[0] != zt::net::kFrameStart) return -1;
  if (rest < zt::net::kFrameHeaderSize) return 0;
  uint64_t total = uint64_t{zt::net::kFrameOverhead} + BigEndian32(f + 1) + BigEndian32(f + 5);
  if (total > capacity) return -1;
  if (rest < total) return 0;
  if (f[total - 1] != zt::net::kFrameEnd) return -1;
  return static_cast<int64_t>(total);
}

void CheckFrame(const zt::net::FrameBuffer& fb, const uint8_t* stream, size_t at, int got) {
  if (fb.total != static_cast<uint32_t>(got) || fb.total > fb.capacity) __builtin_trap();
  if (std::memcmp(fb.data.get(), stream + at, fb.total) != 0) __builtin_trap();
  if (fb.head != fb.data.get() + 9 || fb.body != fb.head + fb.headLength) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint32_t kCapacities[] = {10, 14, 128, 1024, 2048};
  const uint32_t capacity = kCapacities[data[0] % 5];
  const uint32_t seed = uint32_t{data[1]} << 8 | data[2];
  const uint32_t maxPiece = (data[0] >> 3) + 1;
  const uint8_t* stream = data + 3;
  const size_t n = size - 3;

  // The parser alone: pieces appended one by one, every complete frame taken out after each.
  {
    zt::fuzz::Splitter split(seed, maxPiece);
    zt::net::FrameInput in;
    zt::net::FrameBuffer fb(capacity);
    size_t fed = 0, at = 0;
    int r = 0;
    while (fed < n && r >= 0) {
      size_t piece = std::min(split.Next(), n - fed);
      in.Append(stream + fed, piece);
      fed += piece;
      for (;;) {
        // The loop serves a connection again without a receive only when this holds: then the
        // parser must have an answer.
        bool has = in.HasFrame();
        r = in.Next(fb);
        if (has && r == 0) __builtin_trap();
        if (r <= 0) break;
        // A frame comes out only once all of it is here, and exactly as the decoder cuts it.
        if (Expected(stream, fed, at, capacity) != r) __builtin_trap();
        CheckFrame(fb, stream, at, r);
        at += fb.total;
      }
      // A refusal is made as soon as the bytes that show it are here, and never before.
      if (r < 0 && Expected(stream, fed, at, capacity) != -1) __builtin_trap();
    }
    if (r == 0 && Expected(stream, n, at, capacity) != 0) __builtin_trap();
    if (r == 0 && in.Buffered() != n - at) __builtin_trap();
  }

  // The socket readers: exact (taking no byte of the next frame) and reading ahead.
  const uint32_t aheadCapacity = capacity + data[1] % 64;
  for (bool ahead : {false, true}) {
    zt::fuzz::Splitter split(seed, maxPiece);
    zt::fuzz::SocketPair pair;
    std::thread writer([&] {
      zt::fuzz::WriteInPieces(pair.fd[0], stream, n, split);
      shutdown(pair.fd[0], SHUT_WR);
    });

    zt::net::FrameBuffer fb(capacity);
    zt::net::FrameInput reader(ahead ? aheadCapacity : 0);
    size_t at = 0;
    for (;;) {
      int got = ahead ? zt::net::ReadFrameWaiting(reader, fb, pair.fd[1], -1, 5000)
                      : zt::net::ReadFrameFromSocket(fb, pair.fd[1], 5000);
      if (got != Expected(stream, n, at, capacity)) __builtin_trap();
      if (got <= 0) break;
      CheckFrame(fb, stream, at, got);
      at += fb.total;
    }
    // The writer may still be sending the rest of a stream the reader gave up on; once the
    // socket's buffer is full it would wait for ever. Read to its end so that it can finish.
    uint8_t rest[4096];
    while (recv(pair.fd[1], rest, sizeof rest, 0) > 0) {
    }
    writer.join();
  }
  return 0;
}
