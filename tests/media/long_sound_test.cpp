// Long sounds in every compressed format: a sound past the longest decoded length becomes a stream
// without its PCM ever being made, one at that length stays a normal sound, and a file that states
// less than it holds is decoded no further than the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "compressed_fixtures.h"
#include "media/media.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "platform/dsound/dsound.h"
#include "sound_fixtures.h"
#include "system/tracked_memory.h"

namespace {

constexpr int kRate = 22050;
constexpr int kPcmBytesPerSecond = kRate * 2;  // every file here decodes to 16-bit mono

struct Format {
  const char* name;
  std::vector<std::uint8_t> (*make)(int seconds);
  int disableMask;  // the decoders skipped, to reach the one meant
};

std::vector<std::uint8_t> Mp3(int seconds) {
  return compressed_fixtures::EncodeMp3({1, kRate, kRate * seconds, false, 8, true});
}

const Format kFormats[] = {
    {"Ogg Vorbis",
     [](int seconds) { return sound_fixtures::EncodeSilentOggVorbis(1, kRate, seconds); }, 0},
    {"IMA ADPCM WAV",
     [](int seconds) { return compressed_fixtures::SilentWaveFile(0x11, kRate, seconds); }, 0},
    {"MS ADPCM WAV",
     [](int seconds) { return compressed_fixtures::SilentWaveFile(0x02, kRate, seconds); }, 0},
    {"A-law WAV",
     [](int seconds) { return compressed_fixtures::SilentWaveFile(0x06, kRate, seconds); }, 0},
    {"MP3", Mp3, 0},
    {"MP3 through the filter graph", Mp3, kSoundDecoderSkipMp3Acm},
};

// No block as large as the sound's PCM, or as an eighth of it, unless the file itself is larger.
std::size_t SmallerThanThePcm(std::size_t fileBytes, int seconds) {
  return std::max<std::size_t>(fileBytes + 4096,
                               static_cast<std::size_t>(seconds) * kPcmBytesPerSecond / 8);
}

// What `load` returns, and the largest block asked for while it ran.
template <class Load>
int Watched(Load load, std::size_t* largest) {
  LargestAllocationWatch watch;
  const int result = load();
  *largest = watch.Largest();
  return result;
}

int LoadImage(const std::vector<std::uint8_t>& file) {
  return LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 3, -1);
}

class LongSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocksBefore_ = GetTrackedBlockCount();
    SetDirectSoundOutput(DirectSoundOutputManual);
    ASSERT_EQ(StartSoundSystem(), 0);
  }
  void TearDown() override {
    SetSoundDecoderDisableMask(0);
    SetSoundLoadType(0);
    EXPECT_EQ(EndSoundSystem(), 0);
    SetDirectSoundOutput(DirectSoundOutputDevice);
    EXPECT_EQ(CountDirectSoundBuffers(), 0);
    EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_) << "the leak report is empty";
  }
  int blocksBefore_ = 0;
};

TEST_F(LongSoundTest, PastTheBoundEachFormatStreamsWithoutItsPcmMade) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(181);
    SetSoundDecoderDisableMask(format.disableMask);
    std::size_t largest = 0;
    const int sound = Watched([&] { return LoadImage(file); }, &largest);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
    EXPECT_EQ(GetSoundTotalTime(sound) / 1000, 181);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(largest, SmallerThanThePcm(file.size(), 181));
    }
    ASSERT_EQ(PlaySoundData(sound, SoundPlayBack, 1), 0);
    std::vector<std::int16_t> out(2 * 4410);
    EXPECT_EQ(RenderDirectSoundOutput(out.data(), 4410), 4410);
    EXPECT_EQ(IsSoundDataPlaying(sound), 1);
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

TEST_F(LongSoundTest, AtOneHundredAndEightyWholeSecondsEachFormatStaysANormalSound) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(180);
    SetSoundDecoderDisableMask(format.disableMask);
    LargestAllocationWatch watch;
    const int sound = LoadImage(file);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, kNormalSound);
    EXPECT_EQ(GetSoundRecord(sound)->pcmSize / kPcmBytesPerSecond, 180);
    // The PCM and the buffer's samples, and pieces besides: never a third copy of the sound.
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(watch.PeakGrowth(), file.size() + 2 * 180 * kPcmBytesPerSecond + (4 << 20));
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

TEST_F(LongSoundTest, AStreamFromItsFileKeepsNoPcmOfItsOwn) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(181);
    const std::string path = compressed_fixtures::WriteTemporaryFile("long_sound", file);
    SetSoundDecoderDisableMask(format.disableMask);
    ASSERT_EQ(SetSoundLoadType(kLoadStreamFromFile), 0);
    std::size_t largest = 0;
    const int sound = Watched([&] { return LoadSoundDataFile(path.c_str(), 3, -1); }, &largest);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundTotalTime(sound) / 1000, 181);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(largest, SmallerThanThePcm(file.size(), 181));
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
    std::remove(path.c_str());
  }
}

TEST_F(LongSoundTest, AStreamEntryAskedDecodedIsKeptCompressedPastTheBound) {
  const auto file = sound_fixtures::EncodeSilentOggVorbis(1, kRate, 181);
  const int sound = AddSoundData(-1);
  ASSERT_NE(sound, -1);
  std::size_t largest = 0;
  ASSERT_EQ(Watched(
                [&] {
                  return AddStreamSoundFileImage(file.data(), static_cast<int>(file.size()), 0,
                                                 sound, kStreamEntryDecoded, -1);
                },
                &largest),
            0);
  EXPECT_EQ(GetSoundRecord(sound)->entries[0].type, kStreamEntryCompressed);
  EXPECT_EQ(GetSoundTotalTime(sound) / 1000, 181);
  if (LargestAllocationWatch::Available()) {
    EXPECT_LE(largest, SmallerThanThePcm(file.size(), 181));
  }
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

TEST_F(LongSoundTest, AnOggStatingLessThanItHoldsDecodesNoFurtherThanTheBoundAndStreams) {
  // 200 s of packets whose last page says 100 s.
  const auto file = sound_fixtures::ClaimOggVorbisFrames(
      sound_fixtures::EncodeSilentOggVorbis(1, kRate, 200), kRate * 100LL);
  std::size_t largest = 0;
  const int sound = Watched([&] { return LoadImage(file); }, &largest);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
  // 181 seconds, and the tracked block's own header.
  if (LargestAllocationWatch::Available()) {
    EXPECT_LE(largest, static_cast<std::size_t>(181) * kPcmBytesPerSecond + 4096);
  }
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

}  // namespace
