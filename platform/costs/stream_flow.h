// What a demuxer's stream may deliver, against what a genuine stream of its kind can: buffers for
// each second of media they cover, media time no further than the container says the movie lasts,
// and buffers waiting in a queue. Each buffer costs the pipeline a few microseconds and a few
// hundred bytes wherever it waits, whatever it holds, and a buffer of no bytes carries neither
// bytes nor time by which a queue could bound it. Plain numbers in, so that each bound can be
// shown without a pipeline.
#pragma once

#include <cstdint>

enum class FlowKind { kPicture, kSound };

struct FlowRate {
  std::int64_t allowance;         // buffers at any time: headers, laced frames of no time
  std::int64_t buffersPerSecond;  // for each second of media covered
};

// Pictures: the most frames a second any genuine movie has, Theora's empty repeats of a frame
// included, is a few hundred; 1,000 leaves room over 240 frames a second.
constexpr FlowRate kPictureFlowRate{1'024, 1'000};
// Sound: Opus's shortest frames are 400 a second, Vorbis's shortest blocks at 192 kHz 6,000, FLAC's
// shortest 12,000; 16,000 leaves PCM in blocks of a dozen samples at 192 kHz.
constexpr FlowRate kSoundFlowRate{1'024, 16'000};

// Media time past the duration the container states, by more than a quarter of it and a second,
// is no part of the movie.
constexpr std::int64_t kFlowPastDurationNs = 1'000'000'000;

// Buffers one of decodebin's queues may hold for a stream: a badly interleaved genuine file needs
// its 8 MiB of bytes first (it holds under 8,192 only in buffers of under a kilobyte); 8,192 empty
// buffers hold about 3 MB.
constexpr std::int64_t kQueuedBuffersMax = 8'192;

enum class FlowVerdict {
  kFits,
  kTooManyBuffers,  // more buffers for the media they cover than a genuine stream delivers
  kPastDuration,    // media time past what the container states
};

struct StreamFlow {
  FlowRate rate = kPictureFlowRate;
  std::int64_t durationNs = -1;  // as the container states it; -1 when it does not
  std::int64_t buffers = 0;
  std::int64_t emptyBuffers = 0;
  std::int64_t bytes = 0;
  std::int64_t firstNs = -1;  // the earliest media time a buffer started at
  std::int64_t endNs = -1;    // the latest media time a buffer ended at
};

// Counts one buffer of `bytes` at media time `startNs` lasting `durationNs` (either -1 when the
// buffer does not say): kFits while the stream is within its bounds.
FlowVerdict CountFlowBuffer(StreamFlow* flow, std::int64_t bytes, std::int64_t startNs,
                            std::int64_t durationNs);
// The media time the stream's buffers have covered, up to the duration the container states.
std::int64_t FlowCoveredNs(const StreamFlow& flow);
// False once a queue holding `queued` buffers of a stream may take no more.
constexpr bool QueueTakesMore(std::int64_t queued) { return queued < kQueuedBuffersMax; }
