// The two clocks of the program. Thread-safe.
#pragma once

#include <cstdint>

namespace zt::base {

// Seconds since 1970 UTC (connection times, shown in local time).
int64_t NowSeconds();
// A steady millisecond clock for deadlines; never goes back.
int64_t SteadyMs();

}  // namespace zt::base
