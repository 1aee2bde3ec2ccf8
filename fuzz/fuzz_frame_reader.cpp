// The frame reader over an arbitrary byte stream that arrives in pieces of random sizes.
//
// Input: byte 0 picks the reader's capacity, bytes 1-2 seed the piece sizes, the rest is the
// stream. A writer thread sends the pieces through a real socket pair and then closes its end;
// every result of ReadFrameFromSocket, and of the read-ahead reader over the same stream, is
// checked against a plain decoder, so the target finds wrong results and bytes taken from the
// next frame or lost between reads, not only crashes.
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "net/frame.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What one read must return for the stream starting at `at`.
int64_t Expected(const uint8_t* s, size_t n, size_t at, uint32_t capacity) {
  size_t rest = n - at;
  if (rest < zt::net::kFrameHeaderSize) return 0;
  const uint8_t* f = s + at;
  if (f[0] != zt::net::kFrameStart) return -1;
  uint64_t total = uint64_t{zt::net::kFrameOverhead} + BigEndian32(f + 1) + BigEndian32(f + 5);
  if (total > capacity) return -1;
  if (rest < total) return 0;
  if (f[total - 1] != zt::net::kFrameEnd) return -1;
  return static_cast<int64_t>(total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint32_t kCapacities[] = {10, 14, 128, 1024, 2048};
  const uint32_t capacity = kCapacities[data[0] % 5];
  zt::fuzz::Splitter split(uint32_t{data[1]} << 8 | data[2], (data[0] >> 3) + 1);
  const uint8_t* stream = data + 3;
  const size_t n = size - 3;

  // The read-ahead buffer is at least the frame capacity; a little more moves where it cuts.
  const uint32_t aheadCapacity = capacity + data[1] % 64;
  for (bool ahead : {false, true}) {
    zt::fuzz::SocketPair pair;
    std::thread writer([&] {
      zt::fuzz::WriteInPieces(pair.fd[0], stream, n, split);
      shutdown(pair.fd[0], SHUT_WR);
    });

    zt::net::FrameBuffer fb(capacity);
    zt::net::FrameReadAhead reader(aheadCapacity);
    size_t at = 0;
    for (;;) {
      int got = ahead ? reader.Read(fb, pair.fd[1], 5000)
                      : zt::net::ReadFrameFromSocket(fb, pair.fd[1], 5000);
      int64_t want = Expected(stream, n, at, capacity);
      if (got != want) __builtin_trap();
      if (got <= 0) break;
      if (fb.total != static_cast<uint32_t>(got) || fb.total > fb.capacity) __builtin_trap();
      if (std::memcmp(fb.data.get(), stream + at, fb.total) != 0) __builtin_trap();
      if (fb.head != fb.data.get() + 9 || fb.body != fb.head + fb.headLength) __builtin_trap();
      at += fb.total;
    }
    if (ahead && reader.Buffered() != 0) __builtin_trap();
    // The writer may still be sending the rest of a stream the reader gave up on; once the
    // socket's buffer is full it would wait for ever. Read to its end so that it can finish.
    uint8_t rest[4096];
    while (recv(pair.fd[1], rest, sizeof rest, 0) > 0) {
    }
    writer.join();
  }
  return 0;
}
