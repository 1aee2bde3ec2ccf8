// Runs `ztserver --headless` as a real child process and talks to it through its console.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server with `--headless --backend sim --port 0 --discovery-port 0
  // --listen-address 127.0.0.1 --data-dir <dataDir>` plus `extra`, and waits for its first
  // "ready"/"failed" line. The program is ZT_SERVER_BIN, or $ZT_SERVER_CMD (words separated by
  // blanks, e.g. "wine /path/ztserver.exe") when set. false when it did not start.
  bool Start(const std::string& dataDir, const std::vector<std::string>& extra = {},
             bool defaultPorts = true);

  // The next output line (after those already taken) that satisfies `match`, waiting at most
  // `timeout`. Lines passed over stay in lines().
  std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<std::string> WaitForPrefix(
      const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether a line satisfying `match` is already in the output (without waiting).
  bool Saw(const std::function<bool(const std::string&)>& match) const;

  // One console command.
  void Send(const std::string& line);
  void CloseStdin();
  // Waits for the process to end; its exit status, or nullopt on time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int sig);

  uint16_t tcpPort() const { return tcpPort_; }
  uint16_t udpPort() const { return udpPort_; }
  const std::string& readyLine() const { return readyLine_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool ReadMore(std::chrono::steady_clock::time_point deadline);
  void ParseReady(const std::string& line);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  size_t taken_ = 0;
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  std::string readyLine_;
  std::optional<int> exitStatus_;
};

struct CommandResult {
  int status = -1;  // exit status, 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program to its end (at most `timeout`, then it is killed) and collects its output.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP port that is free at the moment of the call (bound and released).
uint16_t FreeTcpPort();

}  // namespace zt::test
