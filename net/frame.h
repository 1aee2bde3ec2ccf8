// The frame envelope: 0x28, head length, body length (32-bit big-endian), head, body, 0x29.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/socket.h"

namespace zt::net {

struct Channel;

inline constexpr uint8_t kFrameStart = 0x28;
inline constexpr uint8_t kFrameEnd = 0x29;
inline constexpr uint32_t kFrameHeaderSize = 9;
inline constexpr uint32_t kFrameOverhead = 10;
// Once the first byte of a frame has arrived the rest must follow within this time.
inline constexpr int kFrameCompletionMs = 5000;

// One frame being read or written. Owned by one thread at a time.
struct FrameBuffer {
  explicit FrameBuffer(uint32_t initialCapacity);
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  Channel* channel = nullptr;  // not owned: the channel the last frame was read from
  uint32_t headLength = 0;
  uint32_t bodyLength = 0;
  const uint8_t* head = nullptr;  // after a read: inside data; before a write: caller's bytes
  const uint8_t* body = nullptr;
  uint32_t total = 0;
  uint32_t capacity = 0;
  std::unique_ptr<uint8_t[]> data;

  // Convenience for writers: points head/body at the strings (which must outlive the build).
  void SetHead(const std::string& bytes);
  void SetBody(const std::string& bytes);
  void ClearBody();
};

// Reads exactly one frame from `s`. Returns 10 + H + B, 0 when the peer closed the connection,
// -1 on error, a malformed frame, a frame larger than the buffer, or a frame whose rest did not
// arrive within completionMs of its first byte. Never takes bytes of the next frame.
int ReadFrameFromSocket(FrameBuffer& fb, SocketHandle s, int completionMs = kFrameCompletionMs);
// The same on a channel's socket; sets fb.channel. -1 when the channel is missing.
int ReadFrame(FrameBuffer& fb, Channel* channel, int completionMs = kFrameCompletionMs);

// Reads the frames of a connection that one reader owns for good (a logged-in control
// connection, a receive worker's connection). A receive on an empty buffer takes whatever has
// arrived, up to the capacity, so pipelined frames cost no system call each; a frame cut off at
// the end of what arrived is completed with receives of exactly its missing bytes, so one call
// never takes in more than one buffer and one frame. Never for a connection whose bytes another
// reader may still need (before a hand-off): what was read ahead would be lost to it.
// One thread at a time.
class FrameReadAhead {
 public:
  // `capacity` must be at least the largest frame the readers' FrameBuffers take.
  explicit FrameReadAhead(uint32_t capacity);
  FrameReadAhead(const FrameReadAhead&) = delete;
  FrameReadAhead& operator=(const FrameReadAhead&) = delete;

  // The contract of ReadFrameFromSocket (the frame is copied into fb), except that bytes of the
  // following frames may be kept here for the next calls. Waits for the first byte of a frame
  // only when nothing is buffered. After an error or a close the buffer is empty.
  int Read(FrameBuffer& fb, SocketHandle s, int completionMs = kFrameCompletionMs);
  // Bytes read but not yet handed out: while non-zero, the next Read needs no readable socket.
  uint32_t Buffered() const { return end_ - begin_; }

 private:
  int Fail(SocketHandle s, int result);

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

// Writes the frame described by headLength/head/bodyLength/body into data. 0 or -1.
int BuildFrame(FrameBuffer& fb);
// BuildFrame, then one send of the whole frame on the channel's socket.
int SendFrame(Channel* channel, FrameBuffer& fb);

// Receives until count bytes arrived. count, or the result of the receive that ended early
// (0 closed, negative error). With deadlineMs >= 0, waits no longer than that in total (-1).
int ReceiveExactly(SocketHandle s, uint8_t* dst, uint32_t count, int deadlineMs = -1);
// Reads and discards what has already arrived, 256 bytes at a time, never waiting.
void DrainSocket(SocketHandle s);

// Serialises a head and an optional body into one frame in `out` (for tests and tools).
std::string EncodeFrame(const std::string& head, const std::string& body);

}  // namespace zt::net
