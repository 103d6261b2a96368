// The bounds of what a demuxer's stream delivers, on plain numbers: genuine streams of every kind
// at their densest stay within them from start to end; empty buffers past the allowance for the
// media they cover, and media time well past the container's duration, are past them; a queue takes
// buffers up to its bound.
#include "platform/costs/stream_flow.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// `count` buffers of `bytes`, each `stepNs` after the last from `startNs` and lasting as long (or
// carrying no time at all with stepNs < 0): the first verdict that is not kFits, and the buffers
// counted by then.
struct Delivered {
  FlowVerdict verdict = FlowVerdict::kFits;
  std::int64_t buffers = 0;
};

Delivered Deliver(StreamFlow* flow, std::int64_t count, std::int64_t bytes, std::int64_t stepNs,
                  std::int64_t startNs = 0) {
  Delivered delivered;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t start = stepNs < 0 ? -1 : startNs + i * stepNs;
    delivered.verdict = CountFlowBuffer(flow, bytes, start, stepNs < 0 ? -1 : stepNs);
    delivered.buffers = flow->buffers;
    if (delivered.verdict != FlowVerdict::kFits) break;
  }
  return delivered;
}

TEST(StreamFlow, GenuineStreamsAtTheirDensestStayWithinTheBoundsThroughout) {
  const struct Case {
    const char* name;
    FlowRate rate;
    std::int64_t stepNs;
    std::int64_t bytes;
  } cases[] = {
      {"240 frames a second", kPictureFlowRate, kSecond / 240, 2'000},
      {"Theora repeating every frame at 120 a second (empty packets)", kPictureFlowRate,
       kSecond / 120, 0},
      {"Opus frames of 2.5 ms", kSoundFlowRate, kSecond / 400, 20},
      {"Vorbis short blocks at 192 kHz", kSoundFlowRate, kSecond * 32 / 192'000, 30},
      {"FLAC blocks of 16 samples at 192 kHz", kSoundFlowRate, kSecond * 16 / 192'000, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFlow flow;
    flow.rate = c.rate;
    flow.durationNs = 600 * kSecond;
    const std::int64_t count = 600 * kSecond / c.stepNs;
    const Delivered delivered = Deliver(&flow, count, c.bytes, c.stepNs);
    EXPECT_EQ(delivered.verdict, FlowVerdict::kFits);
    EXPECT_EQ(delivered.buffers, count);
  }
}

TEST(StreamFlow, BuffersPastTheAllowanceForTheMediaTheyCoverArePastTheBound) {
  const struct Case {
    const char* name;
    FlowRate rate;
    std::int64_t stepNs;  // -1: no time at all
    std::int64_t refusedAt;
  } cases[] = {
      {"empty laced frames of no time (pictures)", kPictureFlowRate, -1,
       kPictureFlowRate.allowance + 1},
      {"empty laced frames of no time (sound)", kSoundFlowRate, -1, kSoundFlowRate.allowance + 1},
      // Each buffer covers a microsecond: a million buffers a second of media.
      {"pictures a microsecond apart", kPictureFlowRate, 1'000, kPictureFlowRate.allowance + 2},
      {"sound a microsecond apart", kSoundFlowRate, 1'000, kSoundFlowRate.allowance + 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFlow flow;
    flow.rate = c.rate;
    const Delivered delivered = Deliver(&flow, 1'000'000, 0, c.stepNs);
    EXPECT_EQ(delivered.verdict, FlowVerdict::kTooManyBuffers);
    EXPECT_EQ(delivered.buffers, c.refusedAt);
    EXPECT_EQ(flow.emptyBuffers, c.refusedAt);
  }
}

TEST(StreamFlow, MediaTimeWellPastTheStatedDurationIsPastTheBoundAndEarnsNothing) {
  StreamFlow flow;
  flow.durationNs = 8 * kSecond;
  // A second's frames at 25 a second, then one at the furthest a genuine stream may reach.
  EXPECT_EQ(Deliver(&flow, 25, 100, kSecond / 25).verdict, FlowVerdict::kFits);
  const std::int64_t furthest = 8 * kSecond + 2 * kSecond + kFlowPastDurationNs;
  EXPECT_EQ(CountFlowBuffer(&flow, 100, furthest, -1), FlowVerdict::kFits);
  EXPECT_EQ(CountFlowBuffer(&flow, 100, furthest + 1, -1), FlowVerdict::kPastDuration);
  // Claimed centuries earn no more buffers than the duration allows.
  StreamFlow claiming;
  claiming.durationNs = kSecond;
  EXPECT_EQ(CountFlowBuffer(&claiming, 0, 0, INT64_MAX / 2), FlowVerdict::kFits);
  const std::int64_t earned =
      kPictureFlowRate.allowance +
      (kSecond + kSecond / 4 + kFlowPastDurationNs) * kPictureFlowRate.buffersPerSecond / kSecond;
  const Delivered delivered = Deliver(&claiming, 1'000'000, 0, -1);
  EXPECT_EQ(delivered.verdict, FlowVerdict::kTooManyBuffers);
  EXPECT_EQ(delivered.buffers, earned + 1);
  // Without a stated duration, timestamps are taken as they come, and may not overflow.
  StreamFlow unstated;
  EXPECT_EQ(CountFlowBuffer(&unstated, 0, INT64_MAX - 5, INT64_MAX), FlowVerdict::kFits);
  EXPECT_EQ(CountFlowBuffer(&unstated, 0, 0, -1), FlowVerdict::kFits);
}

TEST(StreamFlow, AQueueTakesBuffersUpToItsBound) {
  EXPECT_TRUE(QueueTakesMore(0));
  EXPECT_TRUE(QueueTakesMore(kQueuedBuffersMax - 1));
  EXPECT_FALSE(QueueTakesMore(kQueuedBuffersMax));
}

}  // namespace
