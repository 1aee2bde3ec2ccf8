/*
 * Starts the server as a ChildProcess with a built command line and waits for its first "ready "
 * or "failed:" line, which OnLine stores along with the ports it reports. Sync and Quit then talk
 * to it through its console on standard input. RunCommand is a separate runner that polls both
 * output pipes of a short-lived program until they close or a deadline passes. FreeTcpPort asks
 * the kernel for an unused loopback port.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace zt::test {

bool ServerProcess::Start(const std::string& dataDir, const std::vector<std::string>& extra,
                          bool defaultPorts) {
  std::vector<std::string> argv;
  // The variable is split on whitespace only, with no quoting, so a path holding a space cannot be
  // given.
  const char* cmd = getenv("ZT_SERVER_CMD");
  if (cmd && *cmd) {
    std::istringstream words(cmd);
    std::string w;
    while (words >> w) argv.push_back(w);
  } else {
    argv.push_back(ZT_SERVER_BIN);
  }
  argv.insert(argv.end(), {"--headless", "--data-dir", dataDir});
  bool hasBackend = false;
  // Only the exact word "--backend" is detected; any other spelling still gets "--backend sim"
  // added.
  for (const auto& e : extra) hasBackend = hasBackend || e == "--backend";
  if (!hasBackend) argv.insert(argv.end(), {"--backend", "sim"});
  if (defaultPorts) {
    argv.insert(argv.end(),
                {"--port", "0", "--discovery-port", "0", "--listen-address", "127.0.0.1"});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!ChildProcess::Start(argv)) return false;
  // Also true when a "failed:" line arrives; the caller tells the cases apart with readyLine().
  return WaitFor(
             [](const std::string& l) {
               return l.rfind("ready ", 0) == 0 || l.rfind("failed:", 0) == 0;
             },
             std::chrono::seconds(30))
      .has_value();
}

void ServerProcess::OnLine(const std::string& line) {
  // A "failed:" line replaces readyLine_ but leaves the ports from any earlier "ready" line.
  if (line.rfind("failed:", 0) == 0) readyLine_ = line;
  if (line.rfind("ready ", 0) != 0) return;
  readyLine_ = line;
  unsigned tcp = 0, udp = 0;
  // "ready tcp=4000 udp=5000" sets the ports to 4000 and 5000; a line without both fields leaves
  // them unchanged.
  if (sscanf(line.c_str(), "ready tcp=%u udp=%u", &tcp, &udp) == 2) {
    tcpPort_ = static_cast<uint16_t>(tcp);
    udpPort_ = static_cast<uint16_t>(udp);
  }
}

bool ServerProcess::Sync(std::chrono::milliseconds timeout) {
  // The counter makes each word unique, so a reply to an earlier Sync cannot satisfy this one.
  std::string word = "sync-" + std::to_string(++syncs_);
  Send(word);
  return WaitForPrefix("error: unknown command: " + word, timeout).has_value();
}

std::optional<int> ServerProcess::Quit(std::chrono::milliseconds timeout) {
  Send("quit");
  return WaitExit(timeout);
}

CommandResult RunPhone(uint16_t port, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {ZT_PHONE_BIN, "--port", std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, timeout);
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // Standard input comes from /dev/null, so a program that reads it sees end of input instead of
    // sharing ours.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  // Counts pipes not yet at end of output; the loop ends when both report end.
  int open_ = 2;
  while (open_ > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // After the kill the loop stops at once; the pipes are closed below and waitpid collects the
    // status 137.
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A poll time-out or interruption only loops back to recheck the deadline.
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is included so a pipe whose writer closed with no data left still gets the read
      // that returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return result;
}

// Binding port 0 lets the kernel pick a port; the socket is closed at once, so another process can
// take it before the caller uses it.
uint16_t FreeTcpPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  close(s);
  return ntohs(sa.sin_port);
}

}  // namespace zt::test
