/*
 * POSIX versions of the process hooks: a signal-waiting thread for termination requests, the
 * executable path read from /proc, environment lookups, the default settings folder and random
 * bytes from libsodium.
 */
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/system.h"

namespace zt::platform {

void OnTerminationRequest(void (*callback)()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Every thread started later inherits this mask, so SIGINT and SIGTERM stay pending until the
  // sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that closes its end must not kill the process through SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::thread([set, callback] {
    for (;;) {
      int sig = 0;
      // The thread never leaves this loop, so every signal runs the callback again.
      if (sigwait(&set, &sig) == 0) callback();
    }
  }).detach();
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> GetEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string DefaultDataDir() {
  auto xdg = GetEnvironment("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg + "/ztserver";
  auto home = GetEnvironment("HOME");
  // Without HOME the path is relative: "./.config/ztserver".
  return (home ? *home : std::string(".")) + "/.config/ztserver";
}

void ReleaseOwnConsole() {}

bool RandomBytes(uint8_t* dst, size_t n) {
  // sodium_init may run on every call; once set up it returns 1, which passes this check.
  if (sodium_init() < 0) return false;
  randombytes_buf(dst, n);
  return true;
}

}  // namespace zt::platform
