// The wait for a pipeline to preroll, on plain numbers: it goes on while the pipeline moves or its
// threads work (run, or wait for a core to run on), however long that takes on the clock, up to its
// limit of the program's CPU; it ends once nothing has moved for the stall limit while the threads
// idled.
#include "platform/costs/preroll_watch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kStart = 5'000'000;

// The pipeline's moves, the program's CPU and the time its threads but the waiting one ran or
// waited to run, so far at a time after the start, and what the wait does then.
struct Look {
  std::int64_t afterUs;
  std::uint64_t moved;
  PrerollWait wait;
  std::int64_t cpuUs = 0;
  std::int64_t othersUs = 0;
};

struct WaitCase {
  const char* name;
  std::vector<Look> looks;
};

TEST(PrerollWatch, GoesOnWhileThePipelineMovesOrWorksAndEndsOnceItStallsOrPastItsCpu) {
  constexpr std::int64_t kStall = kPrerollStallLimitUs, kCpu = kPrerollCpuLimitUs;
  const WaitCase cases[] = {
      {"nothing moves from the start",
       {{0, 7, PrerollWait::kMoving},
        {kStall - 1, 7, PrerollWait::kMoving},
        {kStall, 7, PrerollWait::kStalled}}},
      {"nothing moves after a while of moving",
       {{kStall - 1, 8, PrerollWait::kMoving},
        {2 * kStall - 2, 8, PrerollWait::kMoving},
        {2 * kStall - 1, 8, PrerollWait::kStalled}}},
      {"a move now and then within the stall limit goes on, however long on the clock",
       {{kStall / 2, 8, PrerollWait::kMoving},
        {kStall, 9, PrerollWait::kMoving},
        {kStall * 3 / 2, 10, PrerollWait::kMoving},
        {100 * kStall, 11, PrerollWait::kMoving},
        {100 * kStall + kStall / 2, 12, PrerollWait::kMoving}}},
      {"looks without a move in between are no moves",
       {{kStall / 2, 7, PrerollWait::kMoving},
        {kStall - 1, 7, PrerollWait::kMoving},
        {kStall, 7, PrerollWait::kStalled}}},
      {"a frame worked on for longer than the stall limit goes on up to the CPU limit",
       {{kStall, 7, PrerollWait::kMoving, kStall / 4, kStall / 4},
        {2 * kStall, 7, PrerollWait::kMoving, kStall / 2, kStall / 2},
        {4 * kStall, 7, PrerollWait::kMoving, kStall, kStall},
        {kCpu, 7, PrerollWait::kMoving, kCpu - 1, kCpu - 1},
        {kCpu + kStall, 7, PrerollWait::kPastLimit, kCpu, kCpu}}},
      {"threads that wait for a core on a busy machine are working, though they get little CPU",
       {{kStall, 7, PrerollWait::kMoving, kStall / 100, kStall / 4},
        {10 * kStall, 7, PrerollWait::kMoving, kStall / 10, 9 * kStall},
        {30 * kStall, 7, PrerollWait::kMoving, kStall / 5, 30 * kStall}}},
      {"threads that neither run nor wait to run while nothing moves have stalled, whatever the "
       "waiting thread spends",
       {{kStall, 7, PrerollWait::kStalled, 4 * kStall, kStall / 4 - 1}}},
      {"work, then none, stalls a stall limit after the work was seen",
       {{kStall, 7, PrerollWait::kMoving, kStall / 2, kStall / 2},
        {2 * kStall - 1, 7, PrerollWait::kMoving, kStall / 2, kStall / 2},
        {2 * kStall, 7, PrerollWait::kStalled, kStall / 2, kStall / 2}}},
      {"a pipeline that keeps moving ends once it has spent the CPU limit",
       {{kStall / 2, 8, PrerollWait::kMoving, kCpu / 2},
        {kStall, 9, PrerollWait::kMoving, kCpu - 1},
        {kStall * 3 / 2, 10, PrerollWait::kPastLimit, kCpu}}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    PrerollWatch watch(kStart, 7, ThreadsTime{});
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.afterUs);
      EXPECT_EQ(watch.At(kStart + look.afterUs, look.moved, {look.cpuUs, look.othersUs}),
                look.wait);
    }
  }
}

// The program's own readings: a thread that spins is seen working, the waiting thread's own work
// is not, and the program's CPU counts every thread's.
TEST(PrerollWatch, ReadsWhatTheOtherThreadsDid) {
  std::atomic<bool> started{false}, stop{false};
  std::thread spinning([&] {
    started = true;
    volatile std::uint64_t spin = 0;
    while (!stop) spin = spin + 1;
  });
  // Waits for the spinner to start (a bound only a fault reaches).
  for (int i = 0; i < 10'000 && !started; ++i) usleep(1'000);
  const ThreadsTime before = ReadThreadsTime();
  // Until the spinner has run or waited to run for 200 ms (10 s of looks bound it).
  ThreadsTime after = before;
  for (int i = 0; i < 10'000 && after.othersUs - before.othersUs < 200'000; ++i) {
    usleep(1'000);
    after = ReadThreadsTime();
  }
  stop = true;
  spinning.join();
  EXPECT_GE(after.othersUs - before.othersUs, 200'000);
  EXPECT_GE(after.cpuUs, before.cpuUs);
  // This thread spins alone now: its CPU is the program's, and no other thread's work.
  const ThreadsTime alone = ReadThreadsTime();
  volatile std::uint64_t spin = 0;
  ThreadsTime spun = alone;
  for (int round = 0; round < 100'000 && spun.cpuUs - alone.cpuUs < 200'000; ++round) {
    for (int i = 0; i < 100'000; ++i) spin = spin + static_cast<std::uint64_t>(i);
    spun = ReadThreadsTime();
  }
  EXPECT_GE(spun.cpuUs - alone.cpuUs, 200'000);
  EXPECT_LT(spun.othersUs - alone.othersUs, 100'000);
}

}  // namespace
