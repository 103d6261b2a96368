// Long sounds in every compressed format: a sound past the longest decoded length, or at a high
// rate past the bytes that length holds at 48 kHz stereo, becomes a stream without its PCM ever
// being made, however it is loaded (from memory, by its name from a file or from inside an
// archive, with each load type, as a stream entry asked decoded); one at that length stays a
// normal sound, and a file that states less than it holds is decoded no further than the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "compressed_fixtures.h"
#include "files/archive_file.h"
#include "manual_sound_test.h"
#include "media/media.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "platform/dsound/dsound.h"
#include "sound_fixtures.h"
#include "system/tracked_memory.h"
#include "temp_folder.h"
#include "tools/archive_writer.h"
#include "vorbis_headers.h"

namespace {

constexpr int kRate = 22050;
constexpr int kPcmBytesPerSecond = kRate * 2;  // every file here decodes to 16-bit mono

struct Format {
  const char* name;
  int rate;
  std::vector<std::uint8_t> (*make)(int rate, int seconds);
  int disableMask;  // the decoders skipped, to reach the one meant
  int PcmBytesPerSecond() const { return rate * 2; }
};

std::vector<std::uint8_t> Ogg(int rate, int seconds) {
  return sound_fixtures::EncodeSilentOggVorbis(1, rate, seconds);
}

template <std::uint16_t kTag>
std::vector<std::uint8_t> Wave(int rate, int seconds) {
  return compressed_fixtures::SilentWaveFile(kTag, rate, seconds);
}

std::vector<std::uint8_t> Mp3(int rate, int seconds) {
  return compressed_fixtures::EncodeMp3({1, rate, rate * seconds, false, 8, true});
}

// MPEG-2.5 (11,025 Hz) is read by the filter graph alone: the MP3 decoder takes MPEG-1 and 2.
const Format kFormats[] = {
    {"Ogg Vorbis", kRate, Ogg, 0},
    {"IMA ADPCM WAV", kRate, Wave<0x11>, 0},
    {"MS ADPCM WAV", kRate, Wave<0x02>, 0},
    {"A-law WAV", kRate, Wave<0x06>, 0},
    {"MP3", kRate, Mp3, 0},
    {"MP3 through the filter graph", kRate, Mp3, kSoundDecoderSkipMp3Acm},
    {"MPEG-2.5 MP3", 11025, Mp3, 0},
};

// No block as large as the sound's `pcmBytes`, or as an eighth of them, unless the file itself is
// larger.
std::size_t SmallerThanThePcm(std::size_t fileBytes, std::int64_t pcmBytes) {
  return std::max<std::size_t>(fileBytes + 4096, static_cast<std::size_t>(pcmBytes / 8));
}

std::size_t SmallerThanThePcm(std::size_t fileBytes, int seconds, const Format& format) {
  return SmallerThanThePcm(fileBytes, std::int64_t{seconds} * format.PcmBytesPerSecond());
}

// What `load` returns, and the largest block asked for while it ran.
template <class Load>
int Watched(Load load, std::size_t* largest) {
  LargestAllocationWatch watch;
  const int result = load();
  *largest = watch.Largest();
  return result;
}

bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  return static_cast<bool>(out.write(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<std::streamsize>(bytes.size())));
}

int LoadImage(const std::vector<std::uint8_t>& file) {
  return LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 3, -1);
}

class LongSoundTest : public ManualSoundTest {
 protected:
  void TearDown() override {
    SetSoundDecoderDisableMask(0);
    SetSoundLoadType(0);
    ManualSoundTest::TearDown();
    EXPECT_EQ(CountDirectSoundBuffers(), 0);
  }
  // A tenth of a second of `sound` played to the manual output: all of it renders, and the sound
  // goes on.
  static void ExpectItPlays(int sound) {
    ASSERT_EQ(PlaySoundData(sound, SoundPlayBack, 1), 0);
    std::vector<std::int16_t> out(2 * 4410);
    EXPECT_EQ(RenderDirectSoundOutput(out.data(), 4410), 4410);
    EXPECT_EQ(IsSoundDataPlaying(sound), 1);
  }
};

TEST_F(LongSoundTest, PastTheBoundEachFormatStreamsWithoutItsPcmMade) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(format.rate, 181);
    SetSoundDecoderDisableMask(format.disableMask);
    std::size_t largest = 0;
    const int sound = Watched([&] { return LoadImage(file); }, &largest);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
    EXPECT_EQ(GetSoundTotalTime(sound) / 1000, 181);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(largest, SmallerThanThePcm(file.size(), 181, format));
    }
    ExpectItPlays(sound);
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

TEST_F(LongSoundTest, AtOneHundredAndEightyWholeSecondsEachFormatStaysANormalSound) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(format.rate, 180);
    SetSoundDecoderDisableMask(format.disableMask);
    LargestAllocationWatch watch;
    const int sound = LoadImage(file);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, kNormalSound);
    EXPECT_EQ(GetSoundRecord(sound)->pcmSize / format.PcmBytesPerSecond(), 180);
    // The PCM and the buffer's samples, and pieces besides: never a third copy of the sound.
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(watch.PeakGrowth(), file.size() + 2 * 180 * format.PcmBytesPerSecond() + (4 << 20));
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

// By its name, from a file of its own or from inside an archive (which stands for its folder),
// with each load type: a stream read from the file keeps no PCM of its own, and a sound loaded
// decoded or streamed from memory holds the file, never its PCM.
TEST_F(LongSoundTest, LoadedByItsNameFromAFileOrAnArchiveEachLoadTypeStreamsWithoutItsPcmMade) {
  const TempFolder folder("long-sound", TempFolder::kEnter);
  const struct {
    const char* name;
    int type;
  } loadTypes[] = {{"decoded", kLoadDecoded},
                   {"streamed from memory", kLoadStreamFromMemory},
                   {"streamed from its file", kLoadStreamFromFile}};
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(format.rate, 181);
    ArchiveWriterFile entry;
    entry.path = "long.snd";
    entry.bytes = file;
    const auto archive = WriteArchive({entry}, ArchiveWriterOptions{});
    ASSERT_TRUE(WriteFile("long.snd", file));
    ASSERT_TRUE(WriteFile("sounds.kva", archive));
    SetSoundDecoderDisableMask(format.disableMask);
    for (const char* path : {"long.snd", "sounds\\long.snd"}) {
      for (const auto& loadType : loadTypes) {
        SCOPED_TRACE(std::string(path) + ", " + loadType.name);
        ASSERT_EQ(SetSoundLoadType(loadType.type), 0);
        std::size_t largest = 0;
        const int sound = Watched([&] { return LoadSoundDataFile(path, 3, -1); }, &largest);
        ASSERT_NE(sound, -1);
        EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
        EXPECT_EQ(GetSoundTotalTime(sound) / 1000, 181);
        if (LargestAllocationWatch::Available()) {
          EXPECT_LE(largest, SmallerThanThePcm(file.size(), 181, format));
        }
        EXPECT_EQ(DeleteSoundData(sound), 0);
        FlushArchiveCache();
      }
    }
  }
}

TEST_F(LongSoundTest, AStreamEntryAskedDecodedIsKeptCompressedPastTheBound) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto file = format.make(format.rate, 181);
    SetSoundDecoderDisableMask(format.disableMask);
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
      EXPECT_LE(largest, SmallerThanThePcm(file.size(), 181, format));
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

// A WAV file whose "fmt " chunk comes first, with another byte rate stated.
std::vector<std::uint8_t> StatingByteRate(std::vector<std::uint8_t> file, std::uint32_t rate) {
  for (int i = 0; i < 4; ++i) file[28 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
  return file;
}

std::vector<std::uint8_t> SilentPcmWave(int channels, int bits, int rate, int seconds) {
  const int block = channels * bits / 8;
  const sound_fixtures::WaveFields fields{1,
                                          static_cast<std::uint16_t>(channels),
                                          static_cast<std::uint32_t>(rate),
                                          static_cast<std::uint32_t>(rate * block),
                                          static_cast<std::uint16_t>(block),
                                          static_cast<std::uint16_t>(bits),
                                          true};
  return sound_fixtures::Wave(
      fields, std::vector<std::uint8_t>(static_cast<std::size_t>(rate) * block * seconds,
                                        bits == 8 ? 0x80 : 0));
}

// The byte rate a WAV file states is only a claim: whether it is kept or streamed, and its
// stream's ring of one second, follow from the rate and block of the PCM its decoder hands out.
TEST_F(LongSoundTest, AWaveIsKeptOrStreamedByTheRateItPlaysAtWhateverByteRateItStates) {
  constexpr int kWaveRate = 8000;
  const struct {
    const char* name;
    std::vector<std::uint8_t> (*make)(int seconds);
    int pcmBlock;  // of the PCM decoded
  } formats[] = {
      {"8-bit mono PCM", [](int s) { return SilentPcmWave(1, 8, kWaveRate, s); }, 1},
      {"16-bit stereo PCM", [](int s) { return SilentPcmWave(2, 16, kWaveRate, s); }, 4},
      {"IMA ADPCM", [](int s) { return compressed_fixtures::SilentWaveFile(0x11, kWaveRate, s); },
       2},
      {"MS ADPCM", [](int s) { return compressed_fixtures::SilentWaveFile(0x02, kWaveRate, s); },
       2},
      {"A-law", [](int s) { return compressed_fixtures::SilentWaveFile(0x06, kWaveRate, s); }, 2},
      {"mu-law", [](int s) { return compressed_fixtures::SilentWaveFile(0x07, kWaveRate, s); }, 2},
  };
  const std::uint32_t statedRates[] = {0xFFFFFFFF, 0, 1};
  for (const auto& format : formats) {
    const int second = kWaveRate * format.pcmBlock;
    for (const int seconds : {180, 181}) {
      const auto genuine = format.make(seconds);
      for (const std::uint32_t stated : statedRates) {
        SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(seconds) + " s, stating " +
                     std::to_string(stated) + " bytes a second");
        const int sound = LoadImage(StatingByteRate(genuine, stated));
        ASSERT_NE(sound, -1);
        const SoundRecord* record = GetSoundRecord(sound);
        if (seconds == 180) {
          EXPECT_EQ(record->kind, kNormalSound);
          EXPECT_EQ(record->pcmSize / second, 180);
        } else {
          ASSERT_EQ(record->kind, kStreamSound);
          EXPECT_EQ(GetSoundTotalTime(sound) / 1000, 181);
          EXPECT_EQ(record->ringSize, second);
          ExpectItPlays(sound);
        }
        EXPECT_EQ(DeleteSoundData(sound), 0);
      }
    }
  }
}

// Blocks of 8192 samples at `rate` in stereo whose every packet is one byte of silence, at least
// `seconds` of them: a few kilobytes of Ogg Vorbis that decode to `rate` × 4 bytes a second.
std::vector<std::uint8_t> SilentPacketsOgg(int rate, int seconds) {
  constexpr int kHalfBlock = 4096;
  const std::int64_t frames = static_cast<std::int64_t>(rate) * seconds;
  const int packets = static_cast<int>((frames + kHalfBlock - 1) / kHalfBlock) + 1;
  return vorbis_headers::OggFile({vorbis_headers::IdentificationHeader(2, rate, 13, 13),
                                  vorbis_headers::CommentHeader(), vorbis_headers::SetupHeader({})},
                                 packets, 0xB0B, kHalfBlock);
}

// Past what 181 seconds of 48 kHz stereo hold, a sound of fewer seconds at a higher rate streams
// as a long one does, from a file of a few kilobytes or megabytes: its PCM is never made.
TEST_F(LongSoundTest, AHundredSecondsAt192kHzPastTheBytesOf181SecondsAt48kHzStereoStream) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    int pcmBytesPerSecond;
  } sounds[] = {
      {"stereo Ogg Vorbis of one-byte packets", SilentPacketsOgg(192000, 100), 192000 * 4},
      {"mono IMA ADPCM WAV", compressed_fixtures::SilentWaveFile(0x11, 192000, 100), 192000 * 2},
  };
  for (const auto& sound : sounds) {
    SCOPED_TRACE(sound.name);
    const std::int64_t pcmBytes = 100LL * sound.pcmBytesPerSecond;
    std::size_t largest = 0;
    const int loaded = Watched([&] { return LoadImage(sound.file); }, &largest);
    ASSERT_NE(loaded, -1);
    EXPECT_EQ(GetSoundRecord(loaded)->kind, kStreamSound);
    EXPECT_EQ(GetSoundTotalTime(loaded) / 1000, 100);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(largest, SmallerThanThePcm(sound.file.size(), pcmBytes));
    }
    ExpectItPlays(loaded);
    EXPECT_EQ(DeleteSoundData(loaded), 0);
    // A stream entry asked decoded keeps it compressed.
    const int entry = AddSoundData(-1);
    ASSERT_NE(entry, -1);
    ASSERT_EQ(Watched(
                  [&] {
                    return AddStreamSoundFileImage(sound.file.data(),
                                                   static_cast<int>(sound.file.size()), 0, entry,
                                                   kStreamEntryDecoded, -1);
                  },
                  &largest),
              0);
    EXPECT_EQ(GetSoundRecord(entry)->entries[0].type, kStreamEntryCompressed);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(largest, SmallerThanThePcm(sound.file.size(), pcmBytes));
    }
    EXPECT_EQ(DeleteSoundData(entry), 0);
  }
}

// 16-bit PCM WAV files at the edges: a sound is kept while its PCM is fewer bytes than 181 seconds
// of 48 kHz stereo hold and it is no longer than 180 whole seconds. At 48 kHz stereo the two edges
// are one; at 96 kHz the bytes come first, at 48 kHz mono the seconds.
TEST_F(LongSoundTest, AWaveIsKeptBelowTheBytesOf181SecondsOf48kHzStereoAndStreamedFromThem) {
  const struct {
    int channels;
    int rate;
    std::int64_t pcmBytes;
    bool kept;
  } cases[] = {
      {2, 48000, 180LL * 48000 * 4, true},  {2, 48000, 34751996, true},
      {2, 48000, 34752000, false},          {2, 96000, 34751996, true},
      {2, 96000, 34752000, false},          {1, 48000, 180LL * 48000 * 2, true},
      {1, 48000, 181LL * 48000 * 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channel(s) at " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.pcmBytes) + " bytes");
    const int block = c.channels * 2;
    const sound_fixtures::WaveFields fields{1,
                                            static_cast<std::uint16_t>(c.channels),
                                            static_cast<std::uint32_t>(c.rate),
                                            static_cast<std::uint32_t>(c.rate * block),
                                            static_cast<std::uint16_t>(block),
                                            16,
                                            true};
    const auto file = sound_fixtures::Wave(
        fields, std::vector<std::uint8_t>(static_cast<std::size_t>(c.pcmBytes), 0));
    LargestAllocationWatch watch;
    const int sound = LoadImage(file);
    ASSERT_NE(sound, -1);
    const SoundRecord* record = GetSoundRecord(sound);
    if (c.kept) {
      EXPECT_EQ(record->kind, kNormalSound);
      EXPECT_EQ(record->pcmSize, c.pcmBytes);
    } else {
      EXPECT_EQ(record->kind, kStreamSound);
      EXPECT_EQ(GetSoundTotalSamples(sound), c.pcmBytes / block);
      // The stream's copy of the file and its ring: never the PCM beside them.
      if (LargestAllocationWatch::Available()) {
        EXPECT_LE(watch.PeakGrowth(), file.size() + (2 << 20));
      }
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

// An hour of each compressed WAV format at 8 kHz, as memory-check makes them (14 to 29 MB), and of
// 8 kbit/s MP3 (3.6 MB) that the MP3 decoder or the filter graph reads, loaded every way: the
// stream holds the file once, taken over from the load, copied from the caller's memory or read
// from the file, beside its buffers' second or so of PCM (the graph's parser reads the file where
// it lies). A packed archive entry is unpacked whole while it is open, which costs it once more.
TEST_F(LongSoundTest, AnHourOfEachCompressedWaveIsHeldOnceHoweverItIsLoaded) {
  const TempFolder folder("long-sound", TempFolder::kEnter);
  // MP3 at 16 kHz, the lowest rate of MPEG-2: the MP3 decoder takes no MPEG-2.5. ThreadSanitizer
  // follows every byte each load copies, and the hours take it a quarter of an hour: under it each
  // file is only as long as keeps it past the longest decoded sound and larger than the buffers'
  // allowance below (1.2 MB or more), so that a second copy still shows.
  const struct {
    const char* name;
    int rate;
    std::vector<std::uint8_t> (*make)(int rate, int seconds);
    int disableMask;
    int secondsUnderThreadSanitizer;
  } waves[] = {{"IMA ADPCM", 8000, Wave<0x11>, 0, 300},
               {"MS ADPCM", 8000, Wave<0x02>, 0, 300},
               {"A-law", 8000, Wave<0x06>, 0, 300},
               {"mu-law", 8000, Wave<0x07>, 0, 300},
               {"MP3", 16000, Mp3, 0, 1200},
               {"MP3 through the filter graph", 16000, Mp3, kSoundDecoderSkipMp3Acm, 1200}};
  const struct {
    const char* path;
    int copies;
  } places[] = {{"hour.wav", 1}, {"stored\\hour.wav", 1}, {"packed\\hour.wav", 2}};
  // The ring, the decoders' blocks and the file reader's: well under a megabyte at 8 kHz.
  constexpr std::size_t kBuffers = 1 << 20;
  for (const auto& wave : waves) {
    SCOPED_TRACE(wave.name);
#if defined(__SANITIZE_THREAD__)
    const int seconds = wave.secondsUnderThreadSanitizer;
#else
    const int seconds = 3600;
#endif
    const auto file = wave.make(wave.rate, seconds);
    ArchiveWriterFile entry;
    entry.path = "hour.wav";
    entry.bytes = file;
    ArchiveWriterOptions stored;
    stored.pack = false;
    ASSERT_TRUE(WriteFile("hour.wav", file));
    ASSERT_TRUE(WriteFile("stored.kva", WriteArchive({entry}, stored)));
    ASSERT_TRUE(WriteFile("packed.kva", WriteArchive({entry}, ArchiveWriterOptions{})));
    SetSoundDecoderDisableMask(wave.disableMask);
    for (const auto& place : places) {
      for (const int type : {kLoadDecoded, kLoadStreamFromMemory, kLoadStreamFromFile}) {
        SCOPED_TRACE(std::string(place.path) + ", load type " + std::to_string(type));
        ASSERT_EQ(SetSoundLoadType(type), 0);
        LargestAllocationWatch watch;
        const int sound = LoadSoundDataFile(place.path, 3, -1);
        ASSERT_NE(sound, -1);
        EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
        EXPECT_EQ(GetSoundTotalTime(sound) / 1000, seconds);
        if (LargestAllocationWatch::Available()) {
          EXPECT_LE(watch.PeakGrowth(), place.copies * file.size() + kBuffers);
        }
        EXPECT_EQ(DeleteSoundData(sound), 0);
        FlushArchiveCache();
      }
    }
    ASSERT_EQ(SetSoundLoadType(kLoadDecoded), 0);
    // The caller's image stays the caller's: the stream holds a copy, which outlives it.
    int sound = -1;
    {
      auto callers = file;
      LargestAllocationWatch watch;
      sound = LoadImage(callers);
      ASSERT_NE(sound, -1);
      if (LargestAllocationWatch::Available()) {
        EXPECT_LE(watch.PeakGrowth(), file.size() + kBuffers);
      }
      std::fill(callers.begin(), callers.end(), 0x01);
    }
    ASSERT_EQ(PlaySoundData(sound, SoundPlayBack, 1), 0);
    std::vector<std::int16_t> out(2 * 4000);
    ASSERT_EQ(RenderDirectSoundOutput(out.data(), 4000), 4000);
    // A-law's quietest code is 8 either side of 0; what the image was overwritten with is loud.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) {
      return std::abs(v) <= 8;
    })) << "the silence is heard as it was loaded";
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

TEST_F(LongSoundTest, AnOggStatingLessThanItHoldsDecodesNoFurtherThanTheBoundAndStreams) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    std::size_t bound;  // of its PCM
  } cases[] = {
      {"200 s at 22,050 Hz mono whose last page says 100 s",
       sound_fixtures::ClaimOggVorbisFrames(sound_fixtures::EncodeSilentOggVorbis(1, kRate, 200),
                                            kRate * 100LL),
       static_cast<std::size_t>(181) * kPcmBytesPerSecond},
      {"60 s at 192 kHz stereo whose last page says 10 s",
       sound_fixtures::ClaimOggVorbisFrames(SilentPacketsOgg(192000, 60), 192000 * 10LL), 34752000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t largest = 0;
    const int sound = Watched([&] { return LoadImage(c.file); }, &largest);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
    // The bound, and the tracked block's own header.
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(largest, c.bound + 4096);
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

// Past 2 GiB of PCM (here 14,000 s of 44.1 kHz stereo, as the last page of 20 seconds of sound
// states it) the length that fits the sound code's byte counts is still far too long to keep in
// memory: the sound streams, from memory and by its name.
TEST_F(LongSoundTest, AnOggOfMoreThan2GiBOfPcmIsFoundTooLongAndStreams) {
  const auto file = sound_fixtures::ClaimOggVorbisFrames(
      sound_fixtures::EncodeSilentOggVorbis(2, 44100, 20), 14000LL * 44100);
  const TempFolder folder("long-sound", TempFolder::kEnter);
  ASSERT_TRUE(WriteFile("hours.ogg", file));
  for (const bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "by its name" : "from memory");
    std::size_t largest = 0;
    const int sound = Watched(
        [&] { return byName ? LoadSoundDataFile("hours.ogg", 3, -1) : LoadImage(file); }, &largest);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
    EXPECT_GT(GetSoundTotalTime(sound) / 1000, 12000);
    // A whole decode would begin with a block of a megabyte.
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(largest, std::size_t{1} << 20);
    }
    ExpectItPlays(sound);
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

}  // namespace
