// The work meter: thread CPU charged against an allowance and a budget per unit produced.
#include "platform/costs/work_meter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>

namespace {

// Null means the thread's own clock is read; the acquire/release pair lets a test clock stored on
// one thread be seen by meters on others.
std::atomic<ThreadCpuClock> testClock{nullptr};

// Saturates upward, e.g. LLONG_MAX − 1 plus 5 gives LLONG_MAX instead of wrapping.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  return b > 0 && a > LLONG_MAX - b ? LLONG_MAX : a + b;
}

}  // namespace

bool ChargeWork(WorkMeter* meter, std::int64_t spentNs, std::int64_t units) {
  // Negative charges count as zero, so the totals never shrink.
  meter->spentNs = SaturatingAdd(meter->spentNs, std::max<std::int64_t>(spentNs, 0));
  meter->units = SaturatingAdd(meter->units, std::max<std::int64_t>(units, 0));
  // Dividing by at least 1 guards nsPerUnit ≤ 0, and an overflowing product pins at LLONG_MAX;
  // 48,000 units at 4,000 ns earn 192 ms.
  const std::int64_t earned =
      meter->units > LLONG_MAX / std::max<std::int64_t>(meter->budget.nsPerUnit, 1)
          ? LLONG_MAX
          : meter->units * meter->budget.nsPerUnit;
  // Nothing here clears the flag, so every later call returns false.
  if (meter->spentNs > SaturatingAdd(meter->budget.allowanceNs, earned)) meter->exhausted = true;
  return !meter->exhausted;
}

std::int64_t ThreadCpuNs() {
  if (const ThreadCpuClock clock = testClock.load(std::memory_order_acquire)) return clock();
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return static_cast<std::int64_t>(spent.tv_sec) * 1'000'000'000 + spent.tv_nsec;
}

void SetThreadCpuClock(ThreadCpuClock clock) { testClock.store(clock, std::memory_order_release); }
