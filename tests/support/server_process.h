// Runs `ztserver --headless` as a real child process and talks to it through its console, and
// other programs to their end. Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zt::test {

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

  // Returns once every line the server printed before the call has been read: a word it
  // answers with an error, and the wait for that answer. false on time-out.
  bool Sync(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The console's "quit", then the wait for the end: the exit status, nullopt on time-out.
  std::optional<int> Quit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 protected:
  void OnLine(const std::string& line) override;

 private:
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  std::string readyLine_;
  int syncs_ = 0;
};

struct CommandResult {
  int status = -1;  // exit status, 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
  std::string all() const { return out + err; }
};

// Runs a program to its end (at most `timeout`, then it is killed) and collects its output.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs ZT_PHONE_BIN with `--port port` and `args` (see RunCommand).
CommandResult RunPhone(uint16_t port, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP port that is free at the moment of the call (bound and released).
uint16_t FreeTcpPort();

}  // namespace zt::test
