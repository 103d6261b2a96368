// A test of movies the filter graph opens: real time, a movie record closed at the end, and no
// framework object left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "media/dshow_framework.h"
#include "media/movie.h"
#include "media/movie_directshow.h"
#include "platform/clock.h"
#include "platform/dsound/dsound.h"
#include "system/log_fixture.h"

class MovieGraphFixture : public LogFixture {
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
