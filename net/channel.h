// The channel table: every socket the service serves, in insertion order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/file_transfer.h"
#include "net/frame.h"
#include "net/socket.h"

namespace zt::net {

struct Channel;

enum ChannelState : uint8_t {
  CHANNEL_STATE_ACCEPTED = 0,
  CHANNEL_STATE_LISTENING = 1,
  CHANNEL_STATE_DISCOVERY = 2,
  CHANNEL_STATE_LOGGED_IN = 3,
  CHANNEL_STATE_DETACHED = 4,
};

enum LoopState : int { LOOP_STOPPED = 0, LOOP_RUNNING = 1, LOOP_FAILED = 2 };

// Called by the event loop on the network thread when the channel's socket is readable. Set by
// the service above, which binds its own state into it.
using ChannelHandler = std::function<void(Channel&)>;

// Replies waiting for a phone that does not read: past this many bytes the phone counts as gone.
// A window list is at most a few KiB; a phone that reads its replies never has more than a
// handful queued.
inline constexpr size_t kOutputLimit = 256 * 1024;

// Desktop actions of one phone handed to the desktop thread and not yet carried out: at
// kPendingActionsHigh the loop stops reading the phone (TCP then holds it back, and it alone), and
// reads it again once they are down to kPendingActionsLow. One turn of the loop serves at most 32
// frames of a phone, so the count stays below 96 (96 KiB at most of 1 KiB frames), and two turns'
// worth keep the desktop thread busy while the loop reads on. A phone moving the pointer (about a
// hundred frames a second, microseconds each) never meets it; a phone whose texts are typed more
// slowly than it sends them does, and so does one that floods.
inline constexpr int kPendingActionsHigh = 64;
inline constexpr int kPendingActionsLow = 32;

// Bytes queued for a non-blocking socket, sent as it takes them.
struct FrameOutput {
  std::vector<uint8_t> bytes;
  size_t sent = 0;
  // Steady-clock milliseconds of the last byte the socket took (or of the first queued).
  int64_t lastProgressMs = 0;
  // A send failed or the queue passed its bound: the connection is to be closed, and nothing
  // more is queued or sent.
  bool failed = false;
  // More than this many bytes waiting fail the output.
  size_t limit = kOutputLimit;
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
struct Channel : std::enable_shared_from_this<Channel> {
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
  std::unique_ptr<net::FileTransfer> transfer;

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
  // Set by a frame's handler (network thread): the channel's turn ends after that frame, whatever
  // time is left of it. The control reader sets it once a turn has handed kFramesPerTurn slow
  // actions to the desktop thread, so that a backlog is checked between turns.
  bool endTurn = false;
  // Set once the channel has left the table: frames still buffered are not served.
  std::atomic<bool> closed{false};
  // Desktop actions handed to the desktop thread and not yet carried out (the network thread
  // adds, the desktop thread subtracts), and whether the loop leaves the input unread for them
  // (network thread; see InputPaused).
  std::atomic<int> pendingActions{0};
  std::atomic<bool> readPaused{false};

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

// The network side of one server: its channel table, the loop's waker and its run flag. The
// server's state derives from it; the table operations and the loop need nothing more.
struct Network {
  ChannelTable table;
  Waker waker;  // wakes the event loop whenever the watched set changes
  std::atomic<int> loopState{LOOP_STOPPED};
};

// Stamps connectTime and appends the channel. Any thread.
void AddChannel(Network& net, std::shared_ptr<Channel> channel);
// Under the table lock: the first channel with this socket / this device code, or nullptr.
std::shared_ptr<Channel> FindChannelBySocket(Network& net, SocketHandle s);
std::shared_ptr<Channel> FindChannelByDeviceCode(Network& net, const std::string& code);
// Changes a channel's role under the table lock.
void SetChannelRole(Network& net, Channel& channel, ChannelState state, ChannelHandler handler);
void SetChannelDevice(Network& net, Channel& channel, std::shared_ptr<const DeviceInfo> device,
                      int64_t connectTime);
// A channel taken out of the table, with its role as it was read under the table lock.
struct RemovedChannel {
  std::shared_ptr<Channel> channel;  // nullptr: no channel had the socket
  ChannelState state = CHANNEL_STATE_ACCEPTED;
  std::shared_ptr<const DeviceInfo> device;
};
// Takes the channel that has this socket out of the table and marks it closed. Its socket stays
// open until ShutdownChannel: the caller may still tell the user first.
RemovedChannel RemoveChannel(Network& net, SocketHandle s);
// Shuts a removed channel's socket down (every wait and receive on it ends) and wakes the loop.
void ShutdownChannel(Network& net, Channel& channel);
// Closes every channel without any balloon or post.
void CloseAllChannels(Network& net);

// Network thread, as the loop builds its watched set: whether the channel's input is left unread
// for now because of its pending desktop actions (see kPendingActionsHigh). When reading resumes,
// the bound for finishing a frame counts afresh: the wait was the server's, not the phone's.
bool InputPaused(Channel& channel);
// Desktop thread, after carrying out `n` of the channel's actions: wakes the loop when that lets
// it read the channel again.
void ActionsDone(Network& net, Channel& channel, int n);

// Connection attempts the system queues until the loop accepts them. A queue of 5 fills the
// moment one peer opens idle connections faster than the loop accepts (and then closes) them;
// a full queue drops everyone else's attempts, which then wait a second or more for the retry.
inline constexpr int kListenBacklog = 64;

}  // namespace zt::net
