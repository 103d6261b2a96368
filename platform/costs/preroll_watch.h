// How long the wait for a decoding pipeline to preroll goes on: while the pipeline moves (a buffer
// or an event crosses one of its pads, its file is read) or works (its threads spend CPU: a
// decoder or a converter on a frame of the largest picture may take longer than the stall limit
// between two moves on a busy machine), up to kPrerollLimitUs in all; once nothing has moved for
// kPrerollStallLimitUs, the program spending less than a quarter of that time's CPU meanwhile, it
// has stalled, and will not preroll. A pipeline
// stalls with no error to tell of it when decodebin drops the error of a demuxer that fails while
// it is still starting the demuxer (it keeps an element's errors while it tries the element, and
// lets them go once the element has started). Plain numbers in, so that each end can be shown
// without a pipeline.
#pragma once

#include <cstdint>

constexpr std::int64_t kPrerollLimitUs = 10'000'000;
constexpr std::int64_t kPrerollStallLimitUs = 1'000'000;

enum class PrerollWait {
  kMoving,     // the pipeline moved within the stall limit, and the wait is within its limit
  kStalled,    // nothing moved for kPrerollStallLimitUs
  kPastLimit,  // the pipeline kept moving for kPrerollLimitUs without prerolling
};

class PrerollWatch {
 public:
  // A wait that starts at `nowUs`, the pipeline having moved `moved` times so far and the program
  // having spent `cpuUs` of CPU.
  PrerollWatch(std::int64_t nowUs, std::uint64_t moved, std::int64_t cpuUs)
      : start_(nowUs), lastMove_(nowUs), moved_(moved), cpuAtMove_(cpuUs) {}
  // What the wait does at `nowUs`, the pipeline having moved `moved` times in all and the program
  // having spent `cpuUs`.
  PrerollWait At(std::int64_t nowUs, std::uint64_t moved, std::int64_t cpuUs) {
    if (nowUs - start_ >= kPrerollLimitUs) return PrerollWait::kPastLimit;
    const std::int64_t still = nowUs - lastMove_;
    if (moved != moved_ || (still >= kPrerollStallLimitUs && (cpuUs - cpuAtMove_) * 4 >= still)) {
      moved_ = moved;
      lastMove_ = nowUs;
      cpuAtMove_ = cpuUs;
      return PrerollWait::kMoving;
    }
    return still >= kPrerollStallLimitUs ? PrerollWait::kStalled : PrerollWait::kMoving;
  }

 private:
  std::int64_t start_;
  std::int64_t lastMove_;
  std::uint64_t moved_;
  std::int64_t cpuAtMove_;
};
