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

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zttest-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool ServerProcess::Start(const std::string& dataDir, const std::vector<std::string>& extra,
                          bool defaultPorts) {
  std::vector<std::string> argv;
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
  for (const auto& e : extra) hasBackend = hasBackend || e == "--backend";
  if (!hasBackend) argv.insert(argv.end(), {"--backend", "sim"});
  if (defaultPorts) {
    argv.insert(argv.end(),
                {"--port", "0", "--discovery-port", "0", "--listen-address", "127.0.0.1"});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());

  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  auto line = WaitFor(
      [](const std::string& l) { return l.rfind("ready ", 0) == 0 || l.rfind("failed:", 0) == 0; },
      std::chrono::seconds(30));
  if (!line) return false;
  ParseReady(*line);
  return true;
}

void ServerProcess::ParseReady(const std::string& line) {
  readyLine_ = line;
  unsigned tcp = 0, udp = 0;
  if (sscanf(line.c_str(), "ready tcp=%u udp=%u", &tcp, &udp) == 2) {
    tcpPort_ = static_cast<uint16_t>(tcp);
    udpPort_ = static_cast<uint16_t>(udp);
  }
}

bool ServerProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
  if (out_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  if (left < 0) left = 0;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return false;
  }
  pending_.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    pending_.erase(0, nl + 1);
    if (line.rfind("ready ", 0) == 0) ParseReady(line);
  }
  return true;
}

std::optional<std::string> ServerProcess::WaitFor(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (taken_ < lines_.size()) {
      const std::string& l = lines_[taken_++];
      if (match(l)) return l;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!ReadMore(deadline) && out_ < 0) return std::nullopt;
  }
}

std::optional<std::string> ServerProcess::WaitForPrefix(const std::string& prefix,
                                                        std::chrono::milliseconds timeout) {
  return WaitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
}

bool ServerProcess::Saw(const std::function<bool(const std::string&)>& match) const {
  for (const auto& l : lines_) {
    if (match(l)) return true;
  }
  return false;
}

void ServerProcess::Send(const std::string& line) {
  if (in_ < 0) return;
  std::string l = line + "\n";
  [[maybe_unused]] ssize_t r = write(in_, l.data(), l.size());
}

void ServerProcess::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return exitStatus_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Keep draining the output so that the child never blocks on a full pipe.
    if (!ReadMore(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))) {
      if (out_ < 0) {
        // Output closed: the child is ending; wait for it.
        r = waitpid(pid_, &st, 0);
        if (r == pid_) {
          exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return exitStatus_;
        }
      }
    }
  }
}

void ServerProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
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
  int open_ = 2;
  while (open_ > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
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
