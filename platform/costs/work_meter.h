// What a decoder spends, measured as it runs, against what it produces: the CPU time of the thread
// doing the work (its own thread CPU clock), charged to the sound or movie it works for. A meter
// allows a fixed allowance for set-up, and a budget for each unit of output after it (a sample of
// one channel of sound, a pixel of a picture); past that the work stops as it stops at a damaged
// file. The counts beside it (vorbis_decode_cost.h and the others) refuse most costly files before
// any work is done and bound what one library call costs; the meter does not depend on them, and
// bounds what they miss to its budget plus one library call.
#pragma once

#include <cstdint>

struct WorkBudget {
  std::int64_t allowanceNs;  // spent at any time, set-up and seeks included
  std::int64_t nsPerUnit;    // for each unit produced
};

// Every meter's allowance: 1.5 s of CPU. A hostile file may cost about 2 s in all; the rest is
// room for the one library call that passes the meter (the counts keep a call well under it) and
// for the work around the decoder that no meter sees (reading the file, mixing, drawing). Genuine
// files spend milliseconds of it: their set-ups are small, and what they make earns the rest.
constexpr std::int64_t kWorkAllowanceNs = 1'500'000'000;
// Sound: 4 µs of CPU for each sample of each channel, 0.38 s for a second of 48 kHz stereo. The
// costliest genuine sound (Opus in frames of 2.5 ms at its highest bit rate) costs about a
// thirtieth of that, genuine Vorbis about a seventieth (docs/file-costs.md): ten times their cost
// on a machine three times slower.
constexpr WorkBudget kSoundWorkBudget{kWorkAllowanceNs, 4'000};
// Pictures: 2.5 µs of CPU for each pixel of each frame made, some thirty times what the costliest
// genuine frames take (VP8 noise at its finest quantizer, converted).
constexpr WorkBudget kPictureWorkBudget{kWorkAllowanceNs, 2'500};
// Reading a file through once as it opens (a Theora movie's index pass): 200 ns for each byte
// read, some forty times what a genuine file takes, so that a long genuine movie opens however
// large.
constexpr WorkBudget kFileReadWorkBudget{kWorkAllowanceNs, 200};

struct WorkMeter {
  WorkBudget budget = kSoundWorkBudget;
  std::int64_t spentNs = 0;
  std::int64_t units = 0;
  bool exhausted = false;  // once past the budget, for good
};

// Adds `spentNs` of CPU and `units` of output to the meter: false once what it spent passes the
// allowance and the budget of what it produced, and ever after.
bool ChargeWork(WorkMeter* meter, std::int64_t spentNs, std::int64_t units);

// The calling thread's CPU time in nanoseconds (CLOCK_THREAD_CPUTIME_ID), or what a test has put
// in its place.
std::int64_t ThreadCpuNs();
// Tests drive the meters with a clock of their own; null restores the thread's own.
using ThreadCpuClock = std::int64_t (*)();
void SetThreadCpuClock(ThreadCpuClock clock);

// A span of work on the calling thread, charged to a meter when it ends.
class WorkSpan {
 public:
  WorkSpan() : startNs_(ThreadCpuNs()) {}
  // Charges the span's CPU and `units` of output: ChargeWork's result.
  bool End(WorkMeter* meter, std::int64_t units) const { return ChargeWork(meter, Spent(), units); }
  // The span's CPU so far, for a caller that charges it through a function of its own.
  std::int64_t Spent() const { return ThreadCpuNs() - startNs_; }

 private:
  std::int64_t startNs_;
};
