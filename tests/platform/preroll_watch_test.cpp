// The wait for a pipeline to preroll, on plain numbers: it goes on while the pipeline moves or its
// streaming threads work (run, or wait for a core to run on), however long that takes on the clock,
// up to its limit of the program's CPU; it ends once nothing has moved for the stall limit while
// the streaming threads idled.
#include "platform/costs/preroll_watch.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kStart = 5'000'000;

// The pipeline's moves, the program's CPU and the time its streaming threads ran or waited to run,
// so far at a time after the start, and what the wait does then.
struct Look {
  std::int64_t afterUs;
  std::uint64_t moved;
  PrerollWait wait;
  std::int64_t cpuUs = 0;
  std::int64_t streamingUs = 0;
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
      {"streaming threads that neither run nor wait to run while nothing moves have stalled, "
       "whatever the rest of the program spends",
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
      EXPECT_EQ(watch.At(kStart + look.afterUs, look.moved, {look.cpuUs, look.streamingUs}),
                look.wait);
    }
  }
}

// The program's own readings: a streaming thread that spins is seen working, one that sleeps is
// not, and one that has ended counts no more; the program's CPU counts every thread's.
TEST(PrerollWatch, ReadsWhatTheStreamingThreadsDid) {
  std::atomic<long> spinner{0}, sleeper{0};
  std::atomic<bool> stop{false};
  std::thread spinning([&] {
    spinner = syscall(SYS_gettid);
    volatile std::uint64_t spin = 0;
    while (!stop) spin = spin + 1;
  });
  std::thread sleeping([&] {
    sleeper = syscall(SYS_gettid);
    while (!stop) usleep(50'000);
  });
  // Waits for both to say who they are (a bound only a fault reaches).
  for (int i = 0; i < 10'000 && (spinner == 0 || sleeper == 0); ++i) usleep(1'000);
  ASSERT_NE(spinner.load(), 0);
  ASSERT_NE(sleeper.load(), 0);
  const ThreadsTime before = ReadThreadsTime({spinner, sleeper});
  const ThreadsTime sleeperBefore = ReadThreadsTime({sleeper});
  // Until the spinner has run or waited to run for 200 ms (10 s of looks bound it).
  ThreadsTime after = before;
  for (int i = 0; i < 10'000 && after.streamingUs - before.streamingUs < 200'000; ++i) {
    usleep(1'000);
    after = ReadThreadsTime({spinner, sleeper});
  }
  const ThreadsTime sleeperAfter = ReadThreadsTime({sleeper});
  stop = true;
  spinning.join();
  sleeping.join();
  EXPECT_GE(after.streamingUs - before.streamingUs, 200'000);
  // The sleeper, woken a few times, did next to nothing meanwhile.
  EXPECT_LT(sleeperAfter.streamingUs - sleeperBefore.streamingUs, 100'000);
  EXPECT_GE(after.cpuUs, before.cpuUs);
  EXPECT_EQ(ReadThreadsTime({spinner}).streamingUs, 0);
}

}  // namespace
