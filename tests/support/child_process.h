// A child program for tests and benchmarks: its standard input and output on pipes, the output
// read line by line with bounded waits, the process killed when the object goes. Linux only.
// One thread uses an object at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

class ChildProcess {
 public:
  struct Options {
    bool mergeStderr = false;  // standard error into the same pipe as standard output
    bool pipeStdin = true;     // else the child shares ours
  };

  ChildProcess() = default;
  virtual ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (looked up on PATH when it holds no '/'). false when it could not be started;
  // a program that cannot be run ends at once with status 127.
  bool Start(const std::vector<std::string>& argv, const Options& options);
  bool Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }

  // The next output line (after those already taken) that satisfies `match`, waiting at most
  // `timeout`; nullopt on time-out or at the end of the output. Lines passed over stay in lines().
  std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<std::string> WaitForPrefix(
      const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether a line satisfying `match` is already in the output (without waiting).
  bool Saw(const std::function<bool(const std::string&)>& match) const;

  // One line to the child's standard input.
  void Send(const std::string& line);
  void CloseStdin();
  // Waits for the process to end, reading its output meanwhile; its exit status (128 + signal
  // when killed), or nullopt on time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int sig);
  // SIGTERM, a bounded wait for the end, then SIGKILL. Nothing when not running.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // Every line read so far, each ended by '\n', then any unfinished last line.
  std::string output() const;

  // Kills every child still running: for a program about to give up and exit.
  static void StopAll();

 protected:
  // Called for every complete output line as it is read.
  virtual void OnLine(const std::string&) {}

 private:
  bool ReadMore(std::chrono::steady_clock::time_point deadline);
  bool Reap(int options);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  size_t taken_ = 0;
  std::optional<int> exitStatus_;
};

}  // namespace zt::test
