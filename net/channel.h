// The channel table: every socket the service serves, in insertion order, and the event loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/frame.h"
#include "net/socket.h"
#include "transfer/file_transfer.h"

namespace zt::net {

struct Core;
struct Channel;

enum ChannelState : uint8_t {
  CHANNEL_STATE_ACCEPTED = 0,
  CHANNEL_STATE_LISTENING = 1,
  CHANNEL_STATE_DISCOVERY = 2,
  CHANNEL_STATE_LOGGED_IN = 3,
  CHANNEL_STATE_DETACHED = 4,
};

enum LoopState : int { LOOP_STOPPED = 0, LOOP_RUNNING = 1, LOOP_FAILED = 2 };

// Called by the event loop on the network thread when the channel's socket is readable.
using ChannelHandler = void (*)(Core&, Channel&);

// Bytes queued for a non-blocking socket, sent as it takes them.
struct FrameOutput {
  std::vector<uint8_t> bytes;
  size_t sent = 0;
  // Steady-clock milliseconds of the last byte the socket took (or of the first queued).
  int64_t lastProgressMs = 0;
  size_t Pending() const { return bytes.size() - sent; }
};

// One logged-in phone. Shared by its control channel and the outgoing channels made from it.
// Immutable once filled at login.
struct DeviceInfo {
  int32_t port = 0;  // xport: where the phone accepts connections from the PC
  std::string code;
  std::string name;
  std::string model;
  int32_t platform = 0;
};

// A socket with its state. Shared (shared_ptr) by the table and by whichever thread serves it;
// the socket handle is closed only when the last share is released, so that its number can
// never be taken by a new connection while any thread still uses the old one. Closing a channel
// only shuts the socket down, which ends every wait and receive on it at once.
//
// state, handler and device change only under the table lock (SetChannelRole).
struct Channel {
  Channel() = default;
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int64_t connectTime = 0;  // seconds since 1970 UTC
  SocketHandle socket = kInvalidSocket;
  Ipv4Endpoint address;
  std::string peerText;
  ChannelState state = CHANNEL_STATE_ACCEPTED;
  ChannelHandler handler = nullptr;
  std::shared_ptr<const DeviceInfo> device;
  std::unique_ptr<transfer::FileTransfer> transfer;

  // Steady-clock milliseconds when the channel entered the table (bounds on pre-login time).
  int64_t admittedAtMs = 0;
  // Logins refused on this connection (network thread only).
  int refusedLogins = 0;
  // What has arrived and not yet been served, and the replies not yet sent. The network thread
  // alone uses them while the loop serves the channel; after a hand-off, the worker alone.
  FrameInput input;
  FrameOutput output;
  // Steady-clock milliseconds when the first byte of the frame still incomplete in `input`
  // arrived; -1 when none is.
  int64_t frameStartedMs = -1;
  // Set once the channel has left the table: frames still buffered are not served.
  std::atomic<bool> closed{false};

  // Hand-off: a worker started for a detached channel waits until the network thread has sent
  // its one reply on the socket.
  void MarkReplySent();
  void WaitReplySent();

 private:
  std::mutex replyLock_;
  bool replySent_ = false;
  std::condition_variable replyCv_;
};

class ChannelTable {
 public:
  // The table lock. Held only for a table operation or while fields are copied; never across a
  // socket call, a wait, a handler call, a notification or a post.
  std::mutex& Lock() const { return lock_; }
  // Requires Lock().
  const std::vector<std::shared_ptr<Channel>>& ChannelsLocked() const { return channels_; }
  std::vector<std::shared_ptr<Channel>>& ChannelsLocked() { return channels_; }

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Channel>> channels_;
};

// Stamps connectTime and appends the channel. Any thread.
void AddChannel(Core& core, std::shared_ptr<Channel> channel);
// Under the table lock: the first channel with this socket / this device code, or nullptr.
std::shared_ptr<Channel> FindChannelBySocket(Core& core, SocketHandle s);
std::shared_ptr<Channel> FindChannelByDeviceCode(Core& core, const std::string& code);
// Changes a channel's role under the table lock.
void SetChannelRole(Core& core, Channel& channel, ChannelState state, ChannelHandler handler);
void SetChannelDevice(Core& core, Channel& channel, std::shared_ptr<const DeviceInfo> device,
                      int64_t connectTime);
// Closes the channel that has this socket: removes it, shows the disconnect balloon for a
// logged-in phone, shuts the socket down and posts a device-list change. Nothing when absent.
void CloseChannel(Core& core, SocketHandle s);
// Closes every channel without any balloon or post.
void CloseAllChannels(Core& core);
// The body of the network thread.
void RunEventLoop(Core& core);

// Serves at most this many sockets per pass.
inline constexpr size_t kMaxWatchedSockets = 64;

// Bounds on connections that have neither logged in nor been handed off, so that idle or hostile
// peers cannot fill the 64 watched sockets: past a bound the oldest such connection (of the same
// address first) is closed. A connection is closed after this many refused logins.
inline constexpr size_t kMaxPreLogin = 16;
inline constexpr size_t kMaxPreLoginPerAddress = 4;
inline constexpr int kMaxRefusedLogins = 6;
// Replies waiting for a phone that does not read: past this many bytes, or without a byte taken
// for kOutputStallMs, the phone counts as gone. A window list is at most a few KiB; a phone that
// reads its replies never has more than a handful queued.
inline constexpr size_t kOutputLimit = 256 * 1024;
inline constexpr int kOutputStallMs = 10000;
// What one receive of the loop takes in for a connection.
inline constexpr uint32_t kLoopReadAhead = 8192;
// Connection attempts the system queues until the loop accepts them. A queue of 5 fills the
// moment one peer opens idle connections faster than the loop accepts (and then closes) them;
// a full queue drops everyone else's attempts, which then wait a second or more for the retry.
inline constexpr int kListenBacklog = 64;

}  // namespace zt::net
