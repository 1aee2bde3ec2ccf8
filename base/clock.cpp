/*
 * Both clocks read the standard chrono clocks truncated to whole units; only the steady one suits
 * measuring intervals.
 */
#include "base/clock.h"

#include <chrono>

namespace zt::base {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zt::base
