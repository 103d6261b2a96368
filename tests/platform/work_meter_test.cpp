/*
 * Checks that work stays allowed while its charged nanoseconds fit a fixed allowance plus a
 * per-unit amount for what it produced, and that a meter once past stays exhausted. ChargeWork
 * adds time and units directly; a WorkSpan reads the thread CPU clock when made and charges the
 * difference on End.
 */
#include "platform/costs/work_meter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

std::int64_t fakeNow = 0;
std::int64_t FakeClock() { return fakeNow; }

// Resets the fake time to 0 and installs it for the scope's life, so spans read fakeNow.
struct FakeClockScope {
  FakeClockScope() {
    fakeNow = 0;
    SetThreadCpuClock(FakeClock);
  }
  ~FakeClockScope() { SetThreadCpuClock(nullptr); }
};

// From the cases: 1,000 ns allowed plus 10 ns per unit, so ten units allow 1,100 ns.
constexpr WorkBudget kBudget{1'000, 10};

TEST(WorkMeterTest, WorkWithinTheAllowanceAndWhatItProducedGoesOnAndPastItStopsForGood) {
  struct Case {
    const char* name;
    std::int64_t spentNs;
    std::int64_t units;
    bool within;
  };
  constexpr Case kCases[] = {
      {"the allowance alone, nothing made", 1'000, 0, true},
      {"a nanosecond past the allowance", 1'001, 0, false},
      {"the allowance and ten units' worth", 1'100, 10, true},
      {"past the allowance and ten units", 1'101, 10, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WorkMeter meter{kBudget};
    EXPECT_EQ(ChargeWork(&meter, c.spentNs, c.units), c.within);
    // Once past, output that would have earned the work afterwards does not bring it back.
    if (!c.within) {
      EXPECT_FALSE(ChargeWork(&meter, 0, 1'000'000));
    }
  }
}

TEST(WorkMeterTest, ASpanChargesTheThreadCpuBetweenItsStartAndItsEnd) {
  const FakeClockScope clock;
  WorkMeter meter{kBudget};
  fakeNow = 5'000;
  const WorkSpan setUp;
  fakeNow += 900;
  EXPECT_TRUE(setUp.End(&meter, 0));
  EXPECT_EQ(meter.spentNs, 900);
  // A decode of 50 units that costs 600 ns: 1,500 spent against 1,000 + 500.
  const WorkSpan decode;
  fakeNow += 600;
  EXPECT_TRUE(decode.End(&meter, 50));
  // One more nanosecond makes 1,501 against 1,500, which exhausts the meter.
  const WorkSpan costly;
  fakeNow += 1;
  EXPECT_FALSE(costly.End(&meter, 0));
  EXPECT_TRUE(meter.exhausted);
}

TEST(WorkMeterTest, HugeChargesSaturateRatherThanWrapBackWithinTheBudget) {
  WorkMeter meter{kBudget};
  EXPECT_TRUE(ChargeWork(&meter, 0, LLONG_MAX));
  // The allowance saturates instead of overflowing, so spending half of LLONG_MAX still fits.
  EXPECT_TRUE(ChargeWork(&meter, LLONG_MAX / 2, LLONG_MAX));
  WorkMeter spent{kBudget};
  EXPECT_FALSE(ChargeWork(&spent, LLONG_MAX, 0));
  EXPECT_FALSE(ChargeWork(&spent, LLONG_MAX, 0));
  // A clock that went backwards (another thread's reading) charges nothing.
  WorkMeter backwards{kBudget};
  EXPECT_TRUE(ChargeWork(&backwards, -5'000, 0));
  EXPECT_EQ(backwards.spentNs, 0);
}

TEST(WorkMeterTest, TheThreadClockCountsThisThreadsWork) {
  const std::int64_t before = ThreadCpuNs();
  // volatile keeps the loop from being optimized away, so it burns this thread's CPU time.
  volatile std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < 20'000'000; ++i) sum = sum + i;
  EXPECT_GT(ThreadCpuNs(), before);
}

}  // namespace
