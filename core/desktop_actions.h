// The desktop thread: every phone's desktop actions (mouse, keys, texts, phrases, window list,
// switching) carried out one at a time, strictly in the order the network thread read them
// across all phones, so that the network thread never waits on the desktop.
//
// Why a thread of its own: one action can take long. Typing a text on X11 waits after every
// batch of characters until the target has caught up (up to 1 s for a window that advertises
// _NET_WM_PING and never answers), so one text frame can take seconds; on the network thread that
// held every other phone's login, heartbeat and replies for as long.
//
// Back-pressure: the network thread counts each channel's actions handed over and not yet carried
// out (net::Channel::pendingActions); the loop stops reading a channel whose count reaches
// net::kPendingActionsHigh and reads it again once the desktop thread has brought it down to
// net::kPendingActionsLow (the desktop thread wakes the loop then). Other phones are unaffected:
// only that phone's socket fills and TCP holds it back.
//
// Replies (the window list): the desktop thread cannot queue bytes on a channel (the network
// thread alone owns the output queues), so it leaves each reply in a mailbox and wakes the loop,
// which queues it on the channel if that very channel (not merely its socket number) is still
// served, else drops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "net/channel.h"
#include "net/frame.h"

namespace zt::core {

class DesktopActions {
 public:
  // Carries out one action: fb.head/headLength, fb.body/bodyLength and fb.channel are set.
  using Runner = std::function<void(net::FrameBuffer& fb)>;

  explicit DesktopActions(net::Network& net) : net_(net) {}
  ~DesktopActions();
  DesktopActions(const DesktopActions&) = delete;
  DesktopActions& operator=(const DesktopActions&) = delete;

  // UI thread, with the service: starts the desktop thread, which carries actions out with
  // `run`. false when the thread could not be started (actions then run on the network thread,
  // as Flush says).
  bool Start(Runner run);
  // Before any reader runs: how actions are carried out, without a desktop thread (Flush then
  // runs them on the calling thread). For a caller that drives the readers itself, such as a
  // fuzzer; Start sets it too.
  void SetRunner(Runner run);
  // UI thread, at stop, restart and destruction: actions not yet begun are dropped, and the
  // call waits for the one being carried out. That wait is bounded by the backend's own bound on
  // one action (X11 typing: 1 s for each batch of characters whose target does not answer its
  // ping, so a few seconds for the longest text frame; the mouse, keys and the window list
  // return at once). Nothing when not started.
  void Stop();

  // Network thread: collects one action (copied out of fb) of `channel` for the next Flush.
  // `quick`: an action that never waits on another program (pointer and key events).
  void Add(const std::shared_ptr<net::Channel>& channel, const net::FrameBuffer& fb, bool quick);
  // Network thread: hands every collected action to the desktop thread under one lock with one
  // wake-up, and counts them in their channels' pendingActions. When all of them are quick and
  // the desktop thread has nothing to do, they are carried out here and now instead: the order is
  // the same (only this thread hands actions over), and a pointer stream is spared a thread
  // switch for every turn of the loop. Likewise without a running desktop thread (the service is
  // stopped, or a test or fuzzer drives the readers itself), replies included.
  void Flush();

  // Whoever carries an action out, for its reply (body of RspHead{RET_CODE_SUCC}): from the
  // desktop thread the reply goes through the mailbox to the network thread; from any other
  // thread (which then owns the channel's output) it is queued at once.
  void Reply(net::Channel& channel, const std::string& body);
  // Network thread, whenever the loop wakes: queues the replies left in the mailbox on their
  // channels, in order; a reply whose channel has left the table is dropped. A channel whose
  // output fails is handed to `close`.
  void DeliverReplies(const std::function<void(net::SocketHandle)>& close);

 private:
  // Frames in one buffer: no allocation per action once the buffers have grown.
  struct Batch {
    struct Action {
      uint32_t channel;  // index into channels
      uint32_t offset;   // head, then body, in bytes
      uint32_t headLength;
      uint32_t bodyLength;
      int32_t command;  // the frame's, as its reader decoded it (-1: not decoded)
    };
    std::vector<uint8_t> bytes;
    std::vector<Action> actions;
    std::vector<std::shared_ptr<net::Channel>> channels;
    std::vector<int> counts;  // actions per entry of channels
    void Clear();
    // Moves `other`'s actions behind these (other is left cleared).
    void Append(Batch& other);
  };
  struct PendingReply {
    std::shared_ptr<net::Channel> channel;
    std::string body;
  };

  void Run();
  void RunBatch(Batch& batch);
  void RunOne(Batch& batch, const Batch::Action& action, net::FrameBuffer& fb);

  net::Network& net_;
  Runner run_;  // set before the thread starts; read by it

  Batch collecting_;             // network thread only
  bool collectingQuick_ = true;  // every action in collecting_ is quick

  base::Mutex lock_;
  std::condition_variable_any wake_;
  Batch queued_ ZT_GUARDED_BY(lock_);
  bool stopping_ ZT_GUARDED_BY(lock_) = false;
  bool idle_ ZT_GUARDED_BY(lock_) = false;  // the thread waits on wake_
  std::atomic<bool> stopRequested_{false};  // what is left of a batch is dropped
  std::thread thread_;                      // UI thread only (Start, Stop)
  std::atomic<std::thread::id> threadId_{};

  // The channel of the action being carried out: its holder in the running batch, null between
  // actions (whichever thread runs the batch; Reply reads it on the desktop thread only).
  const std::shared_ptr<net::Channel>* current_ = nullptr;

  base::Mutex mailLock_;
  std::vector<PendingReply> mail_ ZT_GUARDED_BY(mailLock_);
  std::atomic<bool> hasMail_{false};
  std::vector<PendingReply> delivering_;  // network thread only
};

}  // namespace zt::core
