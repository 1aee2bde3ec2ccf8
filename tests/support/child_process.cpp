/*
 * Runs a program as a child with its standard output, and optionally its standard input and error,
 * on pipes, and splits the output into lines. ReadMore is the only reader: it waits on the pipe up
 * to a deadline, appends to pending_, and moves each complete line into lines_ and OnLine. WaitFor
 * consumes lines_ in order through the taken_ cursor, while lines_ keeps every line for Saw and
 * output. Reap records the exit status once and drops the object from a static list of started
 * children, which StopAll and the destructor rely on.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zt::test {
namespace {

using Clock = std::chrono::steady_clock;

// Children started and not yet reaped.
std::vector<ChildProcess*>& Running() {
  // A function-local static built on first use; it holds raw pointers, so every object must remove
  // itself through Forget before it is destroyed.
  static std::vector<ChildProcess*> running;
  return running;
}

void Forget(ChildProcess* child) {
  auto& r = Running();
  r.erase(std::remove(r.begin(), r.end(), child), r.end());
}

}  // namespace

ChildProcess::~ChildProcess() {
  // Kills only a started child that has not been reaped; the blocking Reap(0) then collects it so
  // no zombie is left.
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    Reap(0);
  }
  // Runs even when Reap already removed the object or Start never added it: erasing an absent
  // pointer changes nothing.
  Forget(this);
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
  // pid_ stays positive after the child ends, so an object can start a program only once.
  if (argv.empty() || pid_ > 0) return false;
  // inPipe starts at -1 so it is defined when no stdin pipe is made.
  int inPipe[2] = {-1, -1}, outPipe[2];
  // O_CLOEXEC keeps the unused pipe ends out of the executed program; the copies dup2 puts on 0, 1
  // and 2 do not carry the flag and survive exec.
  if (options.pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (options.pipeStdin) dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    if (options.mergeStderr) dup2(outPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed; _exit skips the copied parent's exit handlers and buffered
    // output.
    _exit(127);
  }
  Running().push_back(this);
  if (options.pipeStdin) {
    close(inPipe[0]);
    in_ = inPipe[1];
  }
  // The parent must drop its write end, or read would never return 0 once the child closes its
  // output.
  close(outPipe[1]);
  out_ = outPipe[0];
  return true;
}

bool ChildProcess::ReadMore(Clock::time_point deadline) {
  if (out_ < 0) return false;
  // A deadline already past gives a negative count, clamped to 0 below so poll only checks without
  // waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) return false;
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  // Zero means end of output: the descriptor is closed and every later call returns false at once.
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return false;
  }
  pending_.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, nl);
    // Strips one trailing carriage return, so "ok\r\n" yields "ok".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending_.erase(0, nl + 1);
    lines_.push_back(line);
    OnLine(lines_.back());
  }
  return true;
}

std::optional<std::string> ChildProcess::WaitFor(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // A line that fails `match` is still consumed by advancing taken_; a later WaitFor will not
    // see it again.
    while (taken_ < lines_.size()) {
      const std::string& l = lines_[taken_++];
      if (match(l)) return l;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // False with out_ still open means the poll timed out, and the loop rechecks the deadline;
    // with out_ closed the output has ended.
    if (!ReadMore(deadline) && out_ < 0) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::WaitForPrefix(const std::string& prefix,
                                                       std::chrono::milliseconds timeout) {
  // rfind from position 0 tests for a prefix; an empty prefix matches the first line available.
  return WaitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
}

bool ChildProcess::Saw(const std::function<bool(const std::string&)>& match) const {
  return std::any_of(lines_.begin(), lines_.end(), match);
}

void ChildProcess::Send(const std::string& line) {
  if (in_ < 0) return;
  std::string l = line + "\n";
  // A child that has ended fails the test that talks to it; it must not end the test program:
  // the write's SIGPIPE is held back on this thread and dropped.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t r = write(in_, l.data(), l.size());
  // The zero timeout makes sigtimedwait take the pending SIGPIPE without waiting, so restoring the
  // mask cannot deliver it.
  if (r < 0 && errno == EPIPE) {
    timespec none{};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ChildProcess::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool ChildProcess::Reap(int options) {
  // Once a status is stored the child was collected; calling waitpid again would fail.
  if (exitStatus_) return true;
  if (pid_ <= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, options) != pid_) return false;
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  Forget(this);
  return true;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep reading so that the child never blocks on a full pipe; when its output has closed it
    // is ending: wait for it.
    if (!ReadMore(std::min(deadline, Clock::now() + std::chrono::milliseconds(20))) && out_ < 0)
      Reap(0);
  }
  // What it wrote just before the end (a child of its own may keep the pipe open: no waiting).
  while (ReadMore(Clock::now())) {
  }
  return exitStatus_;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0 && !exitStatus_) kill(pid_, sig);
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || exitStatus_) return;
  kill(pid_, SIGTERM);
  if (!WaitExit(grace)) {
    kill(pid_, SIGKILL);
    Reap(0);
  }
}

std::string ChildProcess::output() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\n";
  return out + pending_;
}

void ChildProcess::StopAll() {
  // Iterates a copy because Reap erases from the list through Forget.
  for (ChildProcess* child : std::vector<ChildProcess*>(Running())) {
    kill(child->pid_, SIGKILL);
    child->Reap(0);
  }
}

}  // namespace zt::test
