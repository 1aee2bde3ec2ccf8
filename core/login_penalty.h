// Penalties for password guessing, counted per source address.
//
// With password login on, every refused login costs its source address: after a few refusals the
// address waits before its next login is looked at at all, and each further refusal doubles the
// wait up to a cap. While refusals from all addresses together run faster than a set rate, an
// address waits from its first refusal, so that many addresses cannot multiply the guessing speed
// by much. An address without refusals never waits, so that nobody can lock the owner's phones
// out; a successful login clears its address's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace zt::core {

struct LoginPenaltyRules {
  int refusalsBeforeWait = 5;                 // this many refusals of one address...
  int64_t countingWindowMs = 10 * 60 * 1000;  // ...within this time make it wait
  int64_t firstWaitMs = 2 * 1000;             // doubled by every further refusal...
  int64_t maxWaitMs = 10 * 60 * 1000;         // ...up to this
  // A waiting address that has not been refused for this long starts afresh. Longer than
  // maxWaitMs, so that a guesser who keeps to the longest wait stays at it.
  int64_t forgetAfterMs = 60 * 60 * 1000;
  // Past this many refusals a minute from all addresses together, every address waits from its
  // first refusal.
  int globalRefusalsPerMinute = 60;
  size_t maxAddresses = 1024;  // records kept; past it the longest unrefused goes
};

// The source a record is kept for: an IPv4 address is its own key; an IPv6 source would be keyed
// by its /64 prefix (the upper 64 bits), since one host may use any address of its /64.
using LoginSource = uint64_t;
inline LoginSource LoginSourceOfIpv4(uint32_t address) {
  return address;
}

// Not locked: the network thread alone uses it. Times are steady-clock milliseconds given by the
// caller, so that the table runs on any clock.
class LoginPenalties {
 public:
  explicit LoginPenalties(LoginPenaltyRules rules = {}) : rules_(rules) {}

  // Milliseconds `source` still waits at `nowMs` (0: its logins are checked). A login that comes
  // during the wait is refused without a check and costs nothing further.
  int64_t WaitLeftMs(LoginSource source, int64_t nowMs) const;
  // A checked login from `source` was refused at `nowMs`. true when this refusal starts the
  // source's penalty period: its first wait since its record was cleared or forgotten (the
  // moment to tell the user, once per period).
  bool Refused(LoginSource source, int64_t nowMs);
  // A login from `source` was accepted: its record goes.
  void Succeeded(LoginSource source) { records_.erase(source); }

  size_t Size() const { return records_.size(); }

 private:
  struct Record {
    int refusals = 0;  // before the first wait, within the counting window
    int64_t firstRefusalMs = 0;
    int64_t lastRefusalMs = 0;
    int waits = 0;  // waits given in this period
    int64_t waitUntilMs = 0;
  };

  // Counts one refusal in the global rate; true while the rate is passed.
  bool GlobalRateExceeded(int64_t nowMs);
  Record& RecordFor(LoginSource source, int64_t nowMs);
  bool Forgotten(const Record& r, int64_t nowMs) const;

  LoginPenaltyRules rules_;
  std::unordered_map<LoginSource, Record> records_;
  // The global rate as a leaky bucket in thousandths of a refusal: each refusal adds 1000, and
  // it drains by the allowed rate.
  int64_t bucket_ = 0;
  int64_t bucketAtMs_ = 0;
};

}  // namespace zt::core
