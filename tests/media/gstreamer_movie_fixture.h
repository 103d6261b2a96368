// A test of movies the filter graph opens through GStreamer (skipped in a build without it): real
// time, a movie record closed at the end, and no framework object left behind.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/dshow_framework.h"
#include "media/movie.h"
#include "media/movie_directshow.h"
#include "platform/clock.h"
#include "platform/dsound/dsound.h"
#include "system/log_fixture.h"

class GStreamerMovieFixture : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    SetPlatformVirtualTime(false);
    std::memset(&movie_, 0, sizeof(movie_));
    baselineObjects_ = LiveFrameworkObjectCount();
#ifndef ENGINE_GSTREAMER
    GTEST_SKIP() << "built without GStreamer";
#endif
  }
  void TearDown() override {
    DeleteMovieGraph(&movie_);
    EXPECT_EQ(LiveFrameworkObjectCount(), baselineObjects_);
    SetDirectSoundOutput(DirectSoundOutputDevice);
    LogFixture::TearDown();
  }

  MovieRecord movie_;
  LONG baselineObjects_ = 0;
};

// How much of a stretch of 44.1 kHz stereo sound, its left channel, is a tone of `hz`: 1 for a pure
// tone, near 0 for anything else.
inline double ToneShare(const std::vector<std::int16_t>& stereo, std::size_t firstFrame,
                        std::size_t frames, int hz) {
  const double w = 2.0 * 3.14159265358979 * hz / 44100.0;
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = stereo[(firstFrame + i) * 2];
    const double s0 = x + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
  return energy > 0 ? power / (energy * frames / 2.0) : 0.0;
}
