// A test with the sound system started on the manual output, ended after it, and nothing left of
// what it tracked.
#pragma once

#include <gtest/gtest.h>

#include "media/sound_system.h"
#include "platform/dsound/dsound.h"
#include "system/tracked_memory.h"

class ManualSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocksBefore_ = GetTrackedBlockCount();
    SetDirectSoundOutput(DirectSoundOutputManual);
    ASSERT_EQ(StartSoundSystem(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(EndSoundSystem(), 0);
    SetDirectSoundOutput(DirectSoundOutputDevice);
    EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_) << "every tracked block is released";
  }
  int blocksBefore_ = 0;
};
