// How long the wait for a decoding pipeline to preroll goes on: judged by the work it does and the
// progress it makes, never by the time on the clock, so that a genuine movie prerolls however busy
// the machine is. It goes on while the pipeline moves (a buffer or an event crosses one of its
// pads, its file is read) or works (the program's other threads run, or wait to run: a decoder or
// a converter on a frame of the largest picture may take longer than the stall limit between two
// moves, and on a busy machine most of that waiting for a core), up to kPrerollCpuLimitUs of the
// program's CPU spent in all; once nothing has moved for kPrerollStallLimitUs while the other
// threads ran and waited to run for less than a quarter of that time, it has stalled, and will not
// preroll. (The waiting thread is not counted: woken every look, it waits for a core too.) A
// pipeline stalls with no error to tell of it when decodebin drops the error of a demuxer that
// fails while it is still starting the demuxer (it keeps an element's errors while it tries the
// element, and lets them go once the element has started). The meters of what the pipeline delivers
// and works (stream_flow.h, work_meter.h) end a costly preroll long before the CPU limit, which
// bounds what they miss. Plain numbers in, so that each end can be shown without a pipeline.
#pragma once

#include <cstdint>

// A genuine 4096 x 4096 VP8 movie prerolls in under 3 s of CPU; 30 s leaves ten times that.
constexpr std::int64_t kPrerollCpuLimitUs = 30'000'000;
constexpr std::int64_t kPrerollStallLimitUs = 1'000'000;

enum class PrerollWait {
  kMoving,     // the pipeline moved or worked within the stall limit, within its CPU limit
  kStalled,    // nothing moved, nor ran nor waited to run, for kPrerollStallLimitUs
  kPastLimit,  // the program spent kPrerollCpuLimitUs of CPU without prerolling
};

// What the program has done so far, in microseconds: the CPU all its threads spent, and the time
// its threads but the waiting one ran or waited for a core while they could run (the kernel's
// schedstat).
struct ThreadsTime {
  std::int64_t cpuUs = 0;
  std::int64_t othersUs = 0;
};

class PrerollWatch {
 public:
  // A wait that starts at `nowUs`, the pipeline having moved `moved` times so far and the
  // program's threads having done `done`.
  PrerollWatch(std::int64_t nowUs, std::uint64_t moved, ThreadsTime done)
      : lastMove_(nowUs), moved_(moved), cpuAtStart_(done.cpuUs), wantedAtMove_(Wanted(done)) {}
  // What the wait does at `nowUs`, the pipeline having moved `moved` times in all and the program
  // having done `done`.
  PrerollWait At(std::int64_t nowUs, std::uint64_t moved, ThreadsTime done) {
    if (done.cpuUs - cpuAtStart_ >= kPrerollCpuLimitUs) return PrerollWait::kPastLimit;
    const std::int64_t still = nowUs - lastMove_;
    const bool worked =
        still >= kPrerollStallLimitUs && (Wanted(done) - wantedAtMove_) * 4 >= still;
    if (moved != moved_ || worked) {
      moved_ = moved;
      lastMove_ = nowUs;
      wantedAtMove_ = Wanted(done);
      return PrerollWait::kMoving;
    }
    return still >= kPrerollStallLimitUs ? PrerollWait::kStalled : PrerollWait::kMoving;
  }

 private:
  static std::int64_t Wanted(ThreadsTime done) { return done.othersUs; }

  std::int64_t lastMove_;
  std::uint64_t moved_;
  std::int64_t cpuAtStart_;
  std::int64_t wantedAtMove_;
};

// What the calling process has done: its CPU clock, and the schedstat of its threads but the
// calling one, from /proc/self/task/*/schedstat (a thread that has ended counts no more; 0 where
// the kernel keeps none).
ThreadsTime ReadThreadsTime();
