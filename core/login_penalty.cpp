/*
 * Keeps a record of refusals per source plus a global leaky bucket. Refused charges the bucket
 * first, then gets the source's record through RecordFor, which resets forgotten records and makes
 * room when the table is full. WaitLeftMs only reads the records.
 */
#include "core/login_penalty.h"

#include <algorithm>

namespace zt::core {

int64_t LoginPenalties::WaitLeftMs(LoginSource source, int64_t nowMs) const {
  auto it = records_.find(source);
  if (it == records_.end()) return 0;
  return std::max<int64_t>(0, it->second.waitUntilMs - nowMs);
}

bool LoginPenalties::GlobalRateExceeded(int64_t nowMs) {
  // Thousandths of a refusal drained per millisecond = refusals per minute / 60.
  int64_t drained = std::max<int64_t>(0, nowMs - bucketAtMs_) * rules_.globalRefusalsPerMinute / 60;
  // With the default 60 a minute, one millisecond drains one thousandth, so a second drains one
  // whole refusal.
  bucket_ = std::max<int64_t>(0, bucket_ - drained) + 1000;
  bucketAtMs_ = nowMs;
  return bucket_ > int64_t{rules_.globalRefusalsPerMinute} * 1000;
}

bool LoginPenalties::Forgotten(const Record& r, int64_t nowMs) const {
  return nowMs >= r.waitUntilMs && nowMs - r.lastRefusalMs > rules_.forgetAfterMs;
}

LoginPenalties::Record& LoginPenalties::RecordFor(LoginSource source, int64_t nowMs) {
  auto it = records_.find(source);
  if (it != records_.end()) {
    if (Forgotten(it->second, nowMs)) it->second = Record{};
    return it->second;
  }
  if (records_.size() >= rules_.maxAddresses) {
    std::erase_if(records_, [&](const auto& kv) { return Forgotten(kv.second, nowMs); });
  }
  // If nothing was forgotten, the source refused longest ago makes room.
  if (!records_.empty() && records_.size() >= rules_.maxAddresses) {
    auto oldest = std::min_element(records_.begin(), records_.end(), [](auto& a, auto& b) {
      return a.second.lastRefusalMs < b.second.lastRefusalMs;
    });
    records_.erase(oldest);
  }
  return records_[source];
}

bool LoginPenalties::Refused(LoginSource source, int64_t nowMs) {
  bool crowded = GlobalRateExceeded(nowMs);
  Record& r = RecordFor(source, nowMs);
  // Counting restarts on the first refusal, or once the window has passed, but only before any
  // wait is given.
  if (r.waits == 0 && (r.refusals == 0 || nowMs - r.firstRefusalMs > rules_.countingWindowMs)) {
    r.refusals = 0;
    r.firstRefusalMs = nowMs;
  }
  ++r.refusals;
  r.lastRefusalMs = nowMs;
  if (r.waits == 0 && r.refusals < rules_.refusalsBeforeWait && !crowded) return false;
  int64_t wait = rules_.maxWaitMs;
  // Past 2^40 the cap holds anyway; the shift stays defined.
  if (r.waits < 40) wait = std::min(wait, rules_.firstWaitMs << r.waits);
  r.waitUntilMs = nowMs + wait;
  return ++r.waits == 1;
}

}  // namespace zt::core
