// The wait for a pipeline to preroll, on plain numbers: it goes on while the pipeline moves or
// works, up to its limit however much moves, and ends once nothing has moved for the stall limit
// while the program idled.
#include "platform/costs/preroll_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t kStart = 5'000'000;

// The pipeline's moves and the program's CPU so far at a time after the start, and what the wait
// does then.
struct Look {
  std::int64_t afterUs;
  std::uint64_t moved;
  PrerollWait wait;
  std::int64_t cpuUs = 0;
};

struct WaitCase {
  const char* name;
  std::vector<Look> looks;
};

TEST(PrerollWatch, GoesOnWhileThePipelineMovesAndEndsOnceItStallsOrPastItsLimit) {
  constexpr std::int64_t kStall = kPrerollStallLimitUs, kLimit = kPrerollLimitUs;
  const WaitCase cases[] = {
      {"nothing moves from the start",
       {{0, 7, PrerollWait::kMoving},
        {kStall - 1, 7, PrerollWait::kMoving},
        {kStall, 7, PrerollWait::kStalled}}},
      {"nothing moves after a while of moving",
       {{kStall - 1, 8, PrerollWait::kMoving},
        {2 * kStall - 2, 8, PrerollWait::kMoving},
        {2 * kStall - 1, 8, PrerollWait::kStalled}}},
      {"a move now and then within the stall limit goes on up to the limit",
       {{kStall / 2, 8, PrerollWait::kMoving},
        {kStall, 9, PrerollWait::kMoving},
        {kStall * 3 / 2, 10, PrerollWait::kMoving},
        {kLimit - 1, 11, PrerollWait::kMoving},
        {kLimit, 12, PrerollWait::kPastLimit}}},
      {"looks without a move in between are no moves",
       {{kStall / 2, 7, PrerollWait::kMoving},
        {kStall - 1, 7, PrerollWait::kMoving},
        {kStall, 7, PrerollWait::kStalled}}},
      {"a frame worked on for longer than the stall limit goes on up to the limit",
       {{kStall, 7, PrerollWait::kMoving, kStall / 4},
        {2 * kStall, 7, PrerollWait::kMoving, kStall / 2},
        {kLimit - 1, 7, PrerollWait::kMoving, kLimit / 4},
        {kLimit, 7, PrerollWait::kPastLimit, kLimit / 4}}},
      {"a program that works too little while nothing moves has stalled",
       {{kStall, 7, PrerollWait::kStalled, kStall / 4 - 1}}},
      {"work, then none, stalls a stall limit after the work was seen",
       {{kStall, 7, PrerollWait::kMoving, kStall},
        {2 * kStall - 1, 7, PrerollWait::kMoving, kStall},
        {2 * kStall, 7, PrerollWait::kStalled, kStall}}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    PrerollWatch watch(kStart, 7, 0);
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.afterUs);
      EXPECT_EQ(watch.At(kStart + look.afterUs, look.moved, look.cpuUs), look.wait);
    }
  }
}

}  // namespace
