// Runs `ztserver --headless` as a real child process and talks to it through its console.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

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

class ServerProcess : public ChildProcess {
 public:
  ServerProcess() = default;

  // Starts the server with `--headless --backend sim --port 0 --discovery-port 0
  // --listen-address 127.0.0.1 --data-dir <dataDir>` plus `extra`, and waits for its first
  // "ready"/"failed" line. The program is ZT_SERVER_BIN, or $ZT_SERVER_CMD (words separated by
  // blanks, e.g. "wine /path/ztserver.exe") when set. false when it did not start.
  bool Start(const std::string& dataDir, const std::vector<std::string>& extra = {},
             bool defaultPorts = true);

  // From the last "ready" line read (a restart prints a new one); readyLine() is the last
  // "failed:" line instead when that came later.
  uint16_t tcpPort() const { return tcpPort_; }
  uint16_t udpPort() const { return udpPort_; }
  const std::string& readyLine() const { return readyLine_; }

 protected:
  void OnLine(const std::string& line) override;

 private:
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  std::string readyLine_;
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
