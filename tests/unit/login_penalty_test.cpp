#include "core/login_penalty.h"

#include <gtest/gtest.h>

namespace zt::core {
namespace {

constexpr int64_t kSecond = 1000, kMinute = 60 * kSecond;

// Refuses `count` logins from `source` at `nowMs`; how many of them started a penalty period.
int RefuseMany(LoginPenalties& p, LoginSource source, int count, int64_t nowMs) {
  int periods = 0;
  for (int i = 0; i < count; ++i) periods += p.Refused(source, nowMs);
  return periods;
}

TEST(LoginPenalties, WaitStartsAtTheFifthRefusalAndDoublesUpToTenMinutes) {
  LoginPenalties p;
  int64_t now = 1000;
  EXPECT_EQ(RefuseMany(p, 7, 4, now), 0);
  EXPECT_EQ(p.WaitLeftMs(7, now), 0);
  EXPECT_TRUE(p.Refused(7, now)) << "the fifth refusal starts the period";
  const int64_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600, 600};
  for (int64_t seconds : expected) {
    ASSERT_EQ(p.WaitLeftMs(7, now), seconds * kSecond);
    EXPECT_EQ(p.WaitLeftMs(7, now + seconds * kSecond - 1), 1);
    now += seconds * kSecond;  // the guesser comes back the moment its wait ends
    EXPECT_EQ(p.WaitLeftMs(7, now), 0);
    EXPECT_FALSE(p.Refused(7, now)) << "one balloon per period, not per wait";
  }
  EXPECT_EQ(p.WaitLeftMs(8, now), 0) << "other addresses are not touched";
}

TEST(LoginPenalties, RefusalsCountOnlyWithinTenMinutes) {
  LoginPenalties p;
  RefuseMany(p, 7, 4, 0);
  EXPECT_FALSE(p.Refused(7, 10 * kMinute + 1));
  EXPECT_EQ(p.WaitLeftMs(7, 10 * kMinute + 1), 0) << "the old four no longer count";
  RefuseMany(p, 7, 3, 11 * kMinute);
  EXPECT_TRUE(p.Refused(7, 12 * kMinute));
  EXPECT_EQ(p.WaitLeftMs(7, 12 * kMinute), 2 * kSecond);
}

TEST(LoginPenalties, SuccessOrAnHourWithoutRefusalsStartsAfresh) {
  for (bool byLogin : {true, false}) {
    SCOPED_TRACE(byLogin ? "success" : "an hour without refusals");
    LoginPenalties p;
    int64_t now = 0;
    RefuseMany(p, 7, 8, now);  // the period has grown past its first wait
    now += 30 * kMinute;
    if (byLogin) {
      p.Succeeded(7);
      EXPECT_EQ(p.Size(), 0u);
    } else {
      EXPECT_FALSE(p.Refused(7, now)) << "half an hour after: still the same period";
      EXPECT_EQ(p.WaitLeftMs(7, now), 32 * kSecond);
      now += 60 * kMinute + 1;
    }
    EXPECT_EQ(RefuseMany(p, 7, 4, now), 0);
    EXPECT_EQ(p.WaitLeftMs(7, now), 0);
    EXPECT_TRUE(p.Refused(7, now)) << "a new period, so a new balloon";
    EXPECT_EQ(p.WaitLeftMs(7, now), 2 * kSecond);
  }
}

TEST(LoginPenalties, PastTheGlobalRateEveryAddressWaitsFromItsFirstRefusal) {
  LoginPenalties p;
  int64_t now = 0;
  // 60 a minute from ever new addresses stays within the rate: nobody waits.
  for (LoginSource a = 1; a <= 600; ++a, now += kSecond) {
    ASSERT_FALSE(p.Refused(a, now)) << a;
    ASSERT_EQ(p.WaitLeftMs(a, now), 0) << a;
  }
  // A burst of 70 within a second passes it: the first ones still go free, the later ones wait.
  int waiting = 0;
  for (int i = 0; i < 70; ++i) waiting += p.Refused(1000 + i, now + i * 10);
  EXPECT_EQ(waiting, 10);
  EXPECT_EQ(p.WaitLeftMs(1069, now + 690), 2 * kSecond);
  EXPECT_EQ(p.WaitLeftMs(5000, now + kSecond), 0) << "an address without refusals never waits";
  // Once the refusals have stopped for a minute, a first refusal is free again.
  EXPECT_FALSE(p.Refused(5001, now + 2 * kMinute));
  EXPECT_EQ(p.WaitLeftMs(5001, now + 2 * kMinute), 0);
}

TEST(LoginPenalties, TableKeepsTheMostRecentlyRefusedAddresses) {
  LoginPenaltyRules rules;
  rules.maxAddresses = 3;
  LoginPenalties p(rules);
  RefuseMany(p, 1, 5, 0);  // waits, but is the oldest
  RefuseMany(p, 2, 5, 1);
  RefuseMany(p, 3, 5, 2);
  RefuseMany(p, 4, 1, 3);
  EXPECT_EQ(p.Size(), 3u);
  EXPECT_EQ(p.WaitLeftMs(1, 4), 0) << "the oldest record was dropped";
  EXPECT_GT(p.WaitLeftMs(2, 4), 0);
  EXPECT_GT(p.WaitLeftMs(3, 4), 0);
}

}  // namespace
}  // namespace zt::core
