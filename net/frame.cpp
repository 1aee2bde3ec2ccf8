#include "net/frame.h"

#include <chrono>
#include <cstring>
#include <new>

#include "net/channel.h"

namespace zt::net {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t ReadBe32(const uint8_t* p) {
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
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

FrameBuffer::FrameBuffer(uint32_t initialCapacity) {
  if (initialCapacity == 0) return;
  data.reset(new (std::nothrow) uint8_t[initialCapacity]);
  if (data) capacity = initialCapacity;
}

void FrameBuffer::SetHead(const std::string& bytes) {
  head = reinterpret_cast<const uint8_t*>(bytes.data());
  headLength = static_cast<uint32_t>(bytes.size());
}

void FrameBuffer::SetBody(const std::string& bytes) {
  body = reinterpret_cast<const uint8_t*>(bytes.data());
  bodyLength = static_cast<uint32_t>(bytes.size());
}

void FrameBuffer::ClearBody() {
  body = nullptr;
  bodyLength = 0;
}

int ReceiveExactly(SocketHandle s, uint8_t* dst, uint32_t count, int deadlineMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs < 0 ? 0 : deadlineMs);
  uint32_t got = 0;
  while (got < count) {
    int r = kNothingYet;
    if (deadlineMs >= 0) {
      // Pipelined frames are usually there already: take them without a wait first.
      r = ReceiveIfReady(s, dst + got, count - got);
      if (r == kNothingYet) {
        if (WaitReadable(s, RemainingMs(deadline)) <= 0) return -1;
        r = Receive(s, dst + got, count - got);
      }
    } else {
      r = Receive(s, dst + got, count - got);
    }
    if (r <= 0) return r;
    got += static_cast<uint32_t>(r);
  }
  return static_cast<int>(count);
}

void DrainSocket(SocketHandle s) {
  uint8_t scratch[256];
  for (;;) {
    int pending = PendingBytes(s);
    if (pending <= 0) return;
    int r = Receive(s, scratch, sizeof scratch);
    if (r < static_cast<int>(sizeof scratch)) return;
  }
}

int ReadFrameFromSocket(FrameBuffer& fb, SocketHandle s, int completionMs) {
  fb.headLength = fb.bodyLength = 0;
  fb.head = fb.body = nullptr;
  fb.total = 0;
  if (!fb.data || fb.capacity < kFrameOverhead) return -1;

  // The first byte may take as long as the peer likes; the rest of the frame is bounded. The
  // header is asked for whole (it is what is missing of the frame), so a frame that has arrived
  // is read with two receives.
  int r = Receive(s, fb.data.get(), kFrameHeaderSize);
  if (r == 0) return 0;
  if (r < 0) {
    DrainSocket(s);
    return -1;
  }
  auto started = Clock::now();
  if (static_cast<uint32_t>(r) < kFrameHeaderSize) {
    uint32_t have = static_cast<uint32_t>(r);
    r = ReceiveExactly(s, fb.data.get() + have, kFrameHeaderSize - have, completionMs);
    if (r == 0) return 0;
    if (r < 0) {
      DrainSocket(s);
      return -1;
    }
  }
  const uint8_t* d = fb.data.get();
  uint32_t h = ReadBe32(d + 1);
  uint32_t b = ReadBe32(d + 5);
  if (d[0] != kFrameStart) {
    DrainSocket(s);
    return -1;
  }
  uint64_t need = uint64_t{h} + b + kFrameOverhead;
  if (need > fb.capacity) {
    // A frame larger than this reader's buffer is refused rather than grown without bound.
    DrainSocket(s);
    return -1;
  }
  int left = completionMs;
  if (completionMs >= 0) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    left = completionMs - static_cast<int>(spent.count());
    if (left < 0) left = 0;
  }
  uint32_t rest = h + b + 1;
  r = ReceiveExactly(s, fb.data.get() + kFrameHeaderSize, rest, left);
  if (r == 0) return 0;
  if (r < 0 || static_cast<uint32_t>(r) != rest) {
    DrainSocket(s);
    return -1;
  }
  fb.headLength = h;
  fb.bodyLength = b;
  fb.head = fb.data.get() + kFrameHeaderSize;
  fb.body = fb.head + h;
  if (fb.data[kFrameHeaderSize + h + b] != kFrameEnd) {
    fb.headLength = fb.bodyLength = 0;
    fb.head = fb.body = nullptr;
    DrainSocket(s);
    return -1;
  }
  fb.total = static_cast<uint32_t>(need);
  return static_cast<int>(fb.total);
}

FrameReadAhead::FrameReadAhead(uint32_t capacity) {
  buffer_.reset(new (std::nothrow) uint8_t[capacity]);
  if (buffer_) capacity_ = capacity;
}

int FrameReadAhead::Fail(SocketHandle s, int result) {
  begin_ = end_ = 0;
  if (result < 0) DrainSocket(s);
  return result;
}

int FrameReadAhead::Read(FrameBuffer& fb, SocketHandle s, int completionMs) {
  fb.headLength = fb.bodyLength = 0;
  fb.head = fb.body = nullptr;
  fb.total = 0;
  if (!fb.data || fb.capacity < kFrameOverhead || capacity_ < fb.capacity) return -1;

  if (begin_ == end_) {
    // The first byte may take as long as the peer likes.
    begin_ = end_ = 0;
    int r = Receive(s, buffer_.get(), capacity_);
    if (r <= 0) return Fail(s, r);
    end_ = static_cast<uint32_t>(r);
  }
  // The rest of the frame is bounded, counted from here.
  auto deadline = Clock::now() + std::chrono::milliseconds(completionMs < 0 ? 0 : completionMs);
  auto completeTo = [&](uint32_t count) -> int {
    if (end_ - begin_ >= count) return 1;
    if (capacity_ - begin_ < count) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    int r = ReceiveExactly(s, buffer_.get() + end_, count - (end_ - begin_),
                           completionMs < 0 ? -1 : RemainingMs(deadline));
    if (r <= 0) return r;
    end_ += static_cast<uint32_t>(r);
    return 1;
  };

  int r = completeTo(kFrameHeaderSize);
  if (r <= 0) return Fail(s, r);
  const uint8_t* d = buffer_.get() + begin_;
  uint64_t need = uint64_t{ReadBe32(d + 1)} + ReadBe32(d + 5) + kFrameOverhead;
  if (d[0] != kFrameStart || need > fb.capacity) return Fail(s, -1);
  r = completeTo(static_cast<uint32_t>(need));
  if (r <= 0) return Fail(s, r);
  d = buffer_.get() + begin_;
  if (d[need - 1] != kFrameEnd) return Fail(s, -1);

  std::memcpy(fb.data.get(), d, need);
  begin_ += static_cast<uint32_t>(need);
  fb.headLength = ReadBe32(d + 1);
  fb.bodyLength = ReadBe32(d + 5);
  fb.head = fb.data.get() + kFrameHeaderSize;
  fb.body = fb.head + fb.headLength;
  fb.total = static_cast<uint32_t>(need);
  return static_cast<int>(fb.total);
}

int ReadFrame(FrameBuffer& fb, Channel* channel, int completionMs) {
  fb.headLength = fb.bodyLength = 0;
  fb.head = fb.body = nullptr;
  fb.total = 0;
  if (!channel) return -1;
  fb.channel = channel;
  return ReadFrameFromSocket(fb, channel->socket, completionMs);
}

int BuildFrame(FrameBuffer& fb) {
  if (fb.headLength == 0 || !fb.head) return -1;
  if (fb.bodyLength != 0 && !fb.body) return -1;
  uint64_t total = uint64_t{fb.headLength} + fb.bodyLength + kFrameOverhead;
  if (total > 0x7FFFFFFF) return -1;
  fb.total = static_cast<uint32_t>(total);
  if (fb.capacity < fb.total || !fb.data) {
    // The caller's head/body may not point into the old block (writers use their own bytes).
    fb.data.reset();
    fb.capacity = 0;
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
