/*
 * Frames consist of a start byte, two big-endian 32-bit lengths (head, then body), the head and
 * body bytes, and an end byte. FrameInput keeps received bytes between begin_ and end_. Fill
 * receives into that buffer, and Next copies one complete frame into a FrameBuffer and points head
 * and body into the copy. ReadFrameWaiting adds blocking reads with idle and completion deadlines
 * on top of these. BuildFrame, SendFrame and EncodeFrame do the reverse and lay a frame out from
 * head and body bytes.
 */
#include "net/frame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "net/channel.h"

namespace zt::net {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t ReadBe32(const uint8_t* p) {
  // Big-endian: the bytes 00 00 01 02 give 258.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already passed gives a wait of 0, not a negative one.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

FrameBuffer::FrameBuffer(uint32_t initialCapacity) {
  if (initialCapacity == 0) return;
  // If the allocation fails, capacity stays 0 and Next refuses every frame.
  data.reset(new (std::nothrow) uint8_t[initialCapacity]);
  if (data) capacity = initialCapacity;
}

void FrameBuffer::SetHead(const std::string& bytes) {
  // Only pointers are stored: the string must outlive the buffer's use up to BuildFrame.
  head = reinterpret_cast<const uint8_t*>(bytes.data());
  headLength = static_cast<uint32_t>(bytes.size());
  command = -1;
}

void FrameBuffer::SetBody(const std::string& bytes) {
  body = reinterpret_cast<const uint8_t*>(bytes.data());
  bodyLength = static_cast<uint32_t>(bytes.size());
}

void FrameBuffer::ClearBody() {
  body = nullptr;
  bodyLength = 0;
}

// Discards what has already arrived, 256 bytes per receive, until nothing is pending or a receive
// returns short. It runs after a malformed or timed-out frame.
void DrainSocket(SocketHandle s) {
  uint8_t scratch[256];
  for (;;) {
    int pending = PendingBytes(s);
    if (pending <= 0) return;
    int r = Receive(s, scratch, sizeof scratch);
    if (r < static_cast<int>(sizeof scratch)) return;
  }
}

uint32_t FrameInput::Missing() const {
  size_t have = end_ - begin_;
  if (have < kFrameHeaderSize) return static_cast<uint32_t>(kFrameHeaderSize - have);
  const uint8_t* d = buffer_.data() + begin_;
  // need is computed in 64 bits so that two lengths near 4 GiB cannot wrap. The result is capped
  // at 0x7FFFFFFF.
  uint64_t need = uint64_t{ReadBe32(d + 1)} + ReadBe32(d + 5) + kFrameOverhead;
  return need > have ? static_cast<uint32_t>(std::min<uint64_t>(need - have, 0x7FFFFFFF)) : 0;
}

bool FrameInput::HasFrame() const {
  if (end_ == begin_) return false;
  // A wrong start byte counts as a frame, so that Next is called and reports it at once.
  return buffer_[begin_] != kFrameStart || Missing() == 0;
}

int FrameInput::Next(FrameBuffer& fb) {
  // fb is cleared first, so a return of 0 or -1 leaves no stale frame in it.
  fb.headLength = fb.bodyLength = 0;
  fb.head = fb.body = nullptr;
  fb.command = -1;
  fb.total = 0;
  size_t have = end_ - begin_;
  if (have == 0) return 0;
  const uint8_t* d = buffer_.data() + begin_;
  // A wrong start byte is known from the first byte: no need to wait for the header.
  if (d[0] != kFrameStart) return -1;
  if (have < kFrameHeaderSize) return 0;
  uint64_t need = uint64_t{ReadBe32(d + 1)} + ReadBe32(d + 5) + kFrameOverhead;
  // A frame larger than the reader's buffer is refused rather than grown without bound.
  if (!fb.data || need > fb.capacity) return -1;
  if (have < need) return 0;
  if (d[need - 1] != kFrameEnd) return -1;
  std::memcpy(fb.data.get(), d, need);
  begin_ += need;
  // Resetting the offsets when the buffer is empty lets the next receive start at the front
  // without a move.
  if (begin_ == end_) begin_ = end_ = 0;
  // head and body point into fb.data and stay valid until fb is reused.
  fb.headLength = ReadBe32(d + 1);
  fb.bodyLength = ReadBe32(d + 5);
  fb.head = fb.data.get() + kFrameHeaderSize;
  fb.body = fb.head + fb.headLength;
  fb.total = static_cast<uint32_t>(need);
  return static_cast<int>(fb.total);
}

void FrameInput::Append(const uint8_t* bytes, size_t n) {
  if (begin_ > 0 && begin_ == end_) begin_ = end_ = 0;
  if (buffer_.size() < end_ + n) buffer_.resize(end_ + n);
  std::memcpy(buffer_.data() + end_, bytes, n);
  end_ += n;
}

int FrameInput::Fill(SocketHandle s, uint32_t maxFrame) {
  // The buffer never needs more than the larger of the read-ahead and the largest frame: a
  // frame beyond maxFrame is refused by Next as soon as its header is here.
  const size_t cap = std::max<size_t>({readAhead_, maxFrame, kFrameHeaderSize});
  const size_t have = end_ - begin_;
  // When cap bytes are already held, nothing is received and the rest waits in the socket.
  if (have >= cap) return kNothingYet;
  size_t want = cap - have;
  // With no read-ahead, only the rest of the current frame is asked for, so later bytes stay in
  // the socket. With 20 bytes of a 50-byte frame held, want becomes 30.
  if (readAhead_ == 0) want = std::min<size_t>(want, Missing());
  if (want == 0) return kNothingYet;
  // The held bytes are moved to the front only when the room left at the tail is too small.
  if (begin_ > 0 && buffer_.size() - end_ < want) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, have);
    begin_ = 0;
    end_ = have;
  }
  // Grown to what this receive may bring, not at once to the largest frame: a reader of one
  // frame at a time would otherwise clear that much memory for every small frame it reads.
  if (buffer_.size() - end_ < want) buffer_.resize(end_ + want);
  int r = Receive(s, buffer_.data() + end_, want);
  if (r > 0) end_ += static_cast<size_t>(r);
  // 0 (the peer closed) and negative results go back to the caller unchanged.
  return r;
}

int ReadFrameWaiting(FrameInput& in, FrameBuffer& fb, SocketHandle s, int idleMs,
                     int completionMs) {
  using std::chrono::milliseconds;
  // The completion bound counts from the first byte of the frame, also when it came earlier.
  bool started = in.Buffered() > 0;
  auto deadline = Clock::now() + milliseconds(started ? completionMs : idleMs);
  for (;;) {
    int r = in.Next(fb);
    if (r != 0) {
      if (r < 0) DrainSocket(s);
      return r;
    }
    int limit = started ? completionMs : idleMs;
    // With a negative limit there is no WaitReadable call, and the receive itself does the
    // waiting.
    if (limit >= 0) {
      int w = WaitReadable(s, RemainingMs(deadline));
      if (w <= 0) {
        DrainSocket(s);
        return -1;
      }
    }
    r = in.Fill(s, fb.capacity);
    // Returns 0 when the peer has closed.
    if (r == 0) return 0;
    if (r < 0) {
      DrainSocket(s);
      return -1;
    }
    if (!started) {
      started = true;
      // Once the first bytes are in, the deadline switches to completionMs counted from now.
      deadline = Clock::now() + milliseconds(completionMs);
    }
  }
}

int ReadFrameFromSocket(FrameBuffer& fb, SocketHandle s, int completionMs) {
  // Uses a local FrameInput with no idle bound: only the completion of a frame is timed.
  FrameInput in;
  return ReadFrameWaiting(in, fb, s, -1, completionMs);
}

int ReadFrame(FrameBuffer& fb, Channel* channel, int completionMs) {
  fb.headLength = fb.bodyLength = 0;
  fb.head = fb.body = nullptr;
  fb.command = -1;
  fb.total = 0;
  if (!channel) return -1;
  fb.channel = channel;
  // The channel's own input is used, so the bytes read ahead carry over between calls.
  return ReadFrameWaiting(channel->input, fb, channel->socket, -1, completionMs);
}

int BuildFrame(FrameBuffer& fb) {
  if (fb.headLength == 0 || !fb.head) return -1;
  if (fb.bodyLength != 0 && !fb.body) return -1;
  uint64_t total = uint64_t{fb.headLength} + fb.bodyLength + kFrameOverhead;
  // The cap keeps total within an int, so the byte counts fit int results.
  if (total > 0x7FFFFFFF) return -1;
  fb.total = static_cast<uint32_t>(total);
  if (fb.capacity < fb.total || !fb.data) {
    // The caller's head/body may not point into the old block (writers use their own bytes).
    fb.data.reset();
    fb.capacity = 0;
    // The new block is exactly the frame's size.
    fb.data.reset(new (std::nothrow) uint8_t[fb.total]);
    if (!fb.data) return -1;
    fb.capacity = fb.total;
  }
  uint8_t* p = fb.data.get();
  p[0] = kFrameStart;
  WriteBe32(p + 1, fb.headLength);
  WriteBe32(p + 5, fb.bodyLength);
  std::memcpy(p + kFrameHeaderSize, fb.head, fb.headLength);
  if (fb.bodyLength) std::memcpy(p + kFrameHeaderSize + fb.headLength, fb.body, fb.bodyLength);
  p[fb.total - 1] = kFrameEnd;
  return 0;
}

int SendFrame(Channel* channel, FrameBuffer& fb) {
  if (!channel) return -1;
  if (BuildFrame(fb) != 0) return -1;
  return Send(channel->socket, fb.data.get(), fb.total);
}

std::string EncodeFrame(const std::string& head, const std::string& body) {
  std::string out;
  out.resize(kFrameOverhead + head.size() + body.size());
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = kFrameStart;
  WriteBe32(p + 1, static_cast<uint32_t>(head.size()));
  WriteBe32(p + 5, static_cast<uint32_t>(body.size()));
  std::memcpy(p + kFrameHeaderSize, head.data(), head.size());
  std::memcpy(p + kFrameHeaderSize + head.size(), body.data(), body.size());
  p[out.size() - 1] = kFrameEnd;
  return out;
}

}  // namespace zt::net
