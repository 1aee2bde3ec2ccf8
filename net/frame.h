// The frame envelope: 0x28, head length, body length (32-bit big-endian), head, body, 0x29.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // The head's command once a reader has decoded the head, so that it is decoded once a frame;
  // -1: not decoded. Every read resets it.
  int32_t command = -1;
  uint32_t total = 0;
  uint32_t capacity = 0;
  std::unique_ptr<uint8_t[]> data;

  // Convenience for writers: points head/body at the strings (which must outlive the build).
  void SetHead(const std::string& bytes);
  void SetBody(const std::string& bytes);
  void ClearBody();
};

// The one frame reader of every connection: an input buffer and an incremental parser. Bytes
// go in as they arrive (Fill, or Append); Next hands out each complete frame and keeps the rest,
// so a frame split anywhere gives the same frames as one that arrived whole, and the bytes that
// follow a frame stay here for whoever reads next (a worker the connection is handed to).
// One thread at a time.
class FrameInput {
 public:
  // readAhead: what one Fill may take in at once; 0 takes only the bytes still missing of the
  // current frame, so that nothing of the next frame leaves the socket.
  explicit FrameInput(uint32_t readAhead = 0) : readAhead_(readAhead) {}
  FrameInput(const FrameInput&) = delete;
  FrameInput& operator=(const FrameInput&) = delete;

  // The next complete frame, copied into fb (head/body point into fb.data): its length; 0 when
  // more bytes are needed; -1 for a frame that does not start with 0x28, does not end with
  // 0x29 or is larger than fb.capacity (the bytes stay; the caller ends the connection).
  int Next(FrameBuffer& fb);
  // One receive into the buffer: bytes taken, 0 closed, -1 error, kNothingYet (non-blocking
  // socket) when nothing has arrived. `maxFrame`: the reader's buffer capacity, which bounds
  // what is kept.
  int Fill(SocketHandle s, uint32_t maxFrame);
  void Append(const uint8_t* bytes, size_t n);

  // Bytes read but not yet handed out (the start of a frame when non-zero after Next gave 0).
  uint32_t Buffered() const { return static_cast<uint32_t>(end_ - begin_); }
  // Whether Next has a result other than "more bytes needed" without another receive: a whole
  // frame, or a start byte that is wrong, is buffered.
  bool HasFrame() const;
  void SetReadAhead(uint32_t readAhead) { readAhead_ = readAhead; }

 private:
  // Bytes missing of the current frame: of its header, else of the frame it announces.
  uint32_t Missing() const;

  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint32_t readAhead_ = 0;
};

// For a blocking socket: reads until `in` holds a whole frame and hands it out (the contract of
// FrameInput::Next). Waits at most idleMs for a frame to start (< 0: no limit) and at most
// completionMs for the rest once its first byte is here. Returns the frame length, 0 when the
// peer closed (also in the middle of a frame), -1 on an error, a malformed or too large frame or
// a wait that ran out (what has arrived is then drained).
int ReadFrameWaiting(FrameInput& in, FrameBuffer& fb, SocketHandle s, int idleMs,
                     int completionMs = kFrameCompletionMs);
// One frame from `s` without taking bytes of the next (ReadFrameWaiting with no idle limit).
int ReadFrameFromSocket(FrameBuffer& fb, SocketHandle s, int completionMs = kFrameCompletionMs);
// The same on a channel's socket and through its input buffer; sets fb.channel. -1 when the
// channel is missing.
int ReadFrame(FrameBuffer& fb, Channel* channel, int completionMs = kFrameCompletionMs);

// Writes the frame described by headLength/head/bodyLength/body into data. 0 or -1.
int BuildFrame(FrameBuffer& fb);
// BuildFrame, then one send of the whole frame on the channel's socket.
int SendFrame(Channel* channel, FrameBuffer& fb);

// Reads and discards what has already arrived, 256 bytes at a time, never waiting.
void DrainSocket(SocketHandle s);

// Serialises a head and an optional body into one frame in `out` (for tests and tools).
std::string EncodeFrame(const std::string& head, const std::string& body);

}  // namespace zt::net
