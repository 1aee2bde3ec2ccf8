#include "core/desktop_actions.h"

#include "net/channel_io.h"

namespace zt::core {

void DesktopActions::Batch::Clear() {
  bytes.clear();
  actions.clear();
  channels.clear();
  counts.clear();
}

void DesktopActions::Batch::Append(Batch& other) {
  if (actions.empty()) {
    // The usual case: the desktop thread has taken everything before.
    std::swap(*this, other);
    other.Clear();
    return;
  }
  const auto byteBase = static_cast<uint32_t>(bytes.size());
  const auto channelBase = static_cast<uint32_t>(channels.size());
  bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
  for (Action a : other.actions) {
    a.offset += byteBase;
    a.channel += channelBase;
    actions.push_back(a);
  }
  for (auto& c : other.channels) channels.push_back(std::move(c));
  counts.insert(counts.end(), other.counts.begin(), other.counts.end());
  other.Clear();
}

DesktopActions::~DesktopActions() {
  Stop();
}

void DesktopActions::SetRunner(Runner run) {
  Stop();
  run_ = std::move(run);
}

bool DesktopActions::Start(Runner run) {
  SetRunner(std::move(run));
  {
    base::MutexLock g(lock_);
    stopping_ = false;
    idle_ = false;
  }
  stopRequested_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void DesktopActions::Stop() {
  if (!thread_.joinable()) return;
  {
    base::MutexLock g(lock_);
    stopping_ = true;
  }
  stopRequested_ = true;
  wake_.notify_all();
  thread_.join();
  Batch dropped;
  {
    base::MutexLock g(lock_);
    std::swap(dropped, queued_);
  }
  for (size_t i = 0; i < dropped.channels.size(); ++i) {
    dropped.channels[i]->pendingActions -= dropped.counts[i];
  }
  base::MutexLock g(mailLock_);
  mail_.clear();
  hasMail_ = false;
}

void DesktopActions::Add(const std::shared_ptr<net::Channel>& channel, const net::FrameBuffer& fb,
                         bool quick) {
  Batch& b = collecting_;
  collectingQuick_ = collectingQuick_ && quick;
  // A turn of the loop serves one channel's frames in a row: one entry per run of them.
  if (b.channels.empty() || b.channels.back() != channel) {
    b.channels.push_back(channel);
    b.counts.push_back(0);
  }
  ++b.counts.back();
  Batch::Action a{static_cast<uint32_t>(b.channels.size() - 1),
                  static_cast<uint32_t>(b.bytes.size()), fb.head ? fb.headLength : 0,
                  fb.body ? fb.bodyLength : 0, fb.command};
  if (a.headLength) b.bytes.insert(b.bytes.end(), fb.head, fb.head + a.headLength);
  if (a.bodyLength) b.bytes.insert(b.bytes.end(), fb.body, fb.body + a.bodyLength);
  b.actions.push_back(a);
}

void DesktopActions::Flush() {
  Batch& b = collecting_;
  if (b.actions.empty()) return;
  for (size_t i = 0; i < b.channels.size(); ++i) b.channels[i]->pendingActions += b.counts[i];
  const bool quick = collectingQuick_;
  collectingQuick_ = true;
  bool here = !thread_.joinable();
  bool wake = false;
  if (!here) {
    base::MutexLock g(lock_);
    // Idle with nothing queued: the desktop thread starts nothing until this thread queues.
    here = quick && idle_ && queued_.actions.empty();
    if (!here) {
      queued_.Append(b);
      wake = idle_;
    }
  }
  if (here) {
    // Replies then go out at once (Reply): this thread owns the outputs.
    RunBatch(b);
    b.Clear();
    return;
  }
  // Busy, the thread takes the queue when it is done; only a waiting thread needs the call.
  if (wake) wake_.notify_one();
}

void DesktopActions::Run() {
  threadId_ = std::this_thread::get_id();
  Batch running;
  for (;;) {
    {
      base::MutexLock g(lock_);
      while (!stopping_ && queued_.actions.empty()) {
        idle_ = true;
        wake_.wait(lock_);
        idle_ = false;
      }
      if (stopping_) break;
      std::swap(running, queued_);
    }
    RunBatch(running);
    running.Clear();
  }
  running.Clear();
  threadId_ = std::thread::id();
}

void DesktopActions::RunBatch(Batch& batch) {
  net::FrameBuffer fb(0);
  for (const Batch::Action& a : batch.actions) RunOne(batch, a, fb);
}

void DesktopActions::RunOne(Batch& batch, const Batch::Action& a, net::FrameBuffer& fb) {
  const std::shared_ptr<net::Channel>& channel = batch.channels[a.channel];
  // What a phone sent before it went is carried out, as when the network thread did it (its
  // reply is dropped); after a stop nothing is.
  if (!stopRequested_.load(std::memory_order_relaxed)) {
    fb.channel = channel.get();
    fb.headLength = a.headLength;
    fb.bodyLength = a.bodyLength;
    fb.command = a.command;
    fb.head = a.headLength ? batch.bytes.data() + a.offset : nullptr;
    fb.body = a.bodyLength ? batch.bytes.data() + a.offset + a.headLength : nullptr;
    // A pointer to the batch's own holder: copying the shared pointer costs two atomic
    // operations an action, a tenth of the time of a mouse move.
    current_ = &channel;
    run_(fb);
    current_ = nullptr;
  }
  net::ActionsDone(net_, *channel, 1);
}

void DesktopActions::Reply(net::Channel& channel, const std::string& body) {
  if (threadId_.load() != std::this_thread::get_id()) {
    net::SendReply(channel, RET_CODE_SUCC, "", "", &body);
    return;
  }
  // Only the channel whose action is being carried out is known to be alive here.
  if (!current_ || current_->get() != &channel) return;
  {
    base::MutexLock g(mailLock_);
    mail_.push_back({*current_, body});
    hasMail_ = true;
  }
  net_.waker.Signal();
}

void DesktopActions::DeliverReplies(const std::function<void(net::SocketHandle)>& close) {
  if (!hasMail_.load()) return;
  {
    base::MutexLock g(mailLock_);
    std::swap(delivering_, mail_);
    hasMail_ = false;
  }
  for (PendingReply& r : delivering_) {
    net::Channel& ch = *r.channel;
    // The very channel the request came on: its record is ours while we hold it, so a new
    // connection that took its socket number since can never get the reply.
    if (ch.closed) continue;
    if (net::SendReply(ch, RET_CODE_SUCC, "", "", &r.body) != 0 && ch.output.failed) {
      close(ch.socket);
    }
  }
  delivering_.clear();
}

}  // namespace zt::core
