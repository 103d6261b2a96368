// How long the wait for a decoding pipeline to preroll goes on: while the pipeline moves (a buffer
// or an event crosses one of its pads, its file is read), up to kPrerollLimitUs in all; once
// nothing has moved for kPrerollStallLimitUs it has stalled, and will not preroll. A pipeline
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
  // A wait that starts at `nowUs`, the pipeline having moved `moved` times so far.
  PrerollWatch(std::int64_t nowUs, std::uint64_t moved)
      : start_(nowUs), lastMove_(nowUs), moved_(moved) {}
  // What the wait does at `nowUs`, the pipeline having moved `moved` times in all.
  PrerollWait At(std::int64_t nowUs, std::uint64_t moved) {
    if (moved != moved_) {
      moved_ = moved;
      lastMove_ = nowUs;
    }
    if (nowUs - start_ >= kPrerollLimitUs) return PrerollWait::kPastLimit;
    if (nowUs - lastMove_ >= kPrerollStallLimitUs) return PrerollWait::kStalled;
    return PrerollWait::kMoving;
  }

 private:
  std::int64_t start_;
  std::int64_t lastMove_;
  std::uint64_t moved_;
};
