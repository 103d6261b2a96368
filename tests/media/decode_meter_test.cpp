// The work meters of the engine's own decoding. Driven by a clock of the test's own that charges a
// fixed cost each time a thread reads it: a sound decoded whole within its budget loads the PCM a
// decode with the thread's real clock gives, and one past it is refused with its line, in every
// format the decoder reads; a looping stream that earns more than it spends plays, stops and
// resumes for minutes, and one that spends more ends, its line written once, and stays ended; a
// Theora movie within its budget plays on, and past it its thread ends with its line; the filter
// graph's thread charges the sound it decodes for. With the thread's real clock, a chain of links
// each of whose set-ups costs hundreds of times what its sound earns stops looping, while a genuine
// chain of as many links loops on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compressed_fixtures.h"
#include "files/file_table.h"
#include "media/media.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "media/theora_decoder.h"
#include "media/theora_fixtures.h"
#include "platform/costs/vorbis_setup_cost.h"
#include "platform/costs/work_meter.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/sysinfo.h"
#include "sound_fixtures.h"
#include "system/log_fixture.h"
#include "system/system_info.h"
#include "system/tracked_memory.h"
#include "temp_folder.h"
#include "vorbis_headers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every reading of a thread's clock moves that thread's clock on by the cost: a span of work costs
// exactly it, on whichever thread it runs; or, told so, on every thread but the test's own.
std::atomic<std::int64_t> costPerReading{0};
thread_local std::int64_t threadCpuNs = 0;
thread_local bool freeOnThisThread = false;
std::int64_t FixedCostReading() {
  return freeOnThisThread ? threadCpuNs : threadCpuNs += costPerReading.load();
}

struct FixedCostClock {
  explicit FixedCostClock(std::int64_t ns, bool elsewhereOnly = false) {
    costPerReading = ns;
    freeOnThisThread = elsewhereOnly;
    SetThreadCpuClock(FixedCostReading);
  }
  ~FixedCostClock() {
    SetThreadCpuClock(nullptr);
    freeOnThisThread = false;
  }
  FixedCostClock(const FixedCostClock&) = delete;
  FixedCostClock& operator=(const FixedCostClock&) = delete;
};

constexpr std::int64_t kMicrosecond = 1'000;
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class DecodeMeterTest : public LogFixture {
 protected:
  // One processor: no sound thread, the test's own thread refills the streams as the pump does.
  void SetUp() override {
    LogFixture::SetUp();
    blocksBefore_ = GetTrackedBlockCount();
    SetPlatformProcessorCount(1);
    DetectSystemInformation();
    SetDirectSoundOutput(DirectSoundOutputManual);
    ASSERT_EQ(StartSoundSystem(), 0);
    ASSERT_EQ(GetSoundThreadId(), 0u);
  }
  void TearDown() override {
    SetSoundLoadType(0);
    SetSoundDecoderDisableMask(0);
    EXPECT_EQ(EndSoundSystem(), 0);
    SetDirectSoundOutput(DirectSoundOutputDevice);
    SetPlatformProcessorCount(0);
    DetectSystemInformation();
    EXPECT_EQ(CountDirectSoundBuffers(), 0);
    EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_) << "the leak report is empty";
    LogFixture::TearDown();
  }
  int SpentLines() const { return Count(ReadLog(), kSoundWorkSpentLine); }
  int blocksBefore_ = 0;
};

// The PCM of a sound loaded decoded, or nothing when the load is refused.
Bytes LoadDecoded(const Bytes& file) {
  const int sound = LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
  if (sound == -1) return {};
  const SoundRecord* record = GetSoundRecord(sound);
  const auto* pcm = static_cast<const std::uint8_t*>(record->pcmData);
  Bytes out(pcm, pcm + (record->kind == kNormalSound ? record->pcmSize : 0));
  EXPECT_EQ(DeleteSoundData(sound), 0);
  return out;
}

struct SoundFormat {
  const char* name;
  Bytes (*make)();
  int disableMask;  // the decoders skipped, to reach the one meant
};

constexpr int kRate = 22050;
constexpr int kSeconds = 3;

const SoundFormat kSoundFormats[] = {
    {"PCM WAV",
     [] {
       return sound_fixtures::Wave({1, 1, kRate, kRate * 2, 2, 16, true},
                                   Bytes(kRate * kSeconds * 2, 0x11));
     },
     0},
    {"Ogg Vorbis", [] { return sound_fixtures::EncodeOggVorbis(1, kRate, kRate * kSeconds); }, 0},
    {"IMA ADPCM WAV", [] { return compressed_fixtures::SilentWaveFile(0x11, kRate, kSeconds); }, 0},
    {"MS ADPCM WAV", [] { return compressed_fixtures::SilentWaveFile(0x02, kRate, kSeconds); }, 0},
    {"A-law WAV", [] { return compressed_fixtures::SilentWaveFile(0x06, kRate, kSeconds); }, 0},
    {"mu-law WAV", [] { return compressed_fixtures::SilentWaveFile(0x07, kRate, kSeconds); }, 0},
    {"MP3",
     [] {
       return compressed_fixtures::EncodeMp3({1, kRate, kRate * kSeconds, false});
     },
     0},
    {"MP3 through the filter graph",
     [] {
       return compressed_fixtures::EncodeMp3({1, kRate, kRate * kSeconds, false});
     },
     kSoundDecoderSkipMp3Acm},
};

// Three seconds of sound earn 265 ms over the 1.5 s allowance. At 10 µs a span every format
// decodes whole, as it does with the real clock; at 1 s a span the opening is within the allowance
// and the first span after it (a refill, the read of a WAV's data, the graph's next sample) is past
// it, and the load is refused.
TEST_F(DecodeMeterTest, AWholeDecodeWithinItsBudgetLoadsAndOnePastItIsRefused) {
  int refused = 0;
  for (const SoundFormat& format : kSoundFormats) {
    SCOPED_TRACE(format.name);
    const Bytes file = format.make();
    SetSoundDecoderDisableMask(format.disableMask);
    const Bytes genuine = LoadDecoded(file);
    ASSERT_GE(genuine.size(), static_cast<std::size_t>(kRate * 2)) << ReadLog();
    {
      const FixedCostClock clock(10 * kMicrosecond);
      EXPECT_EQ(LoadDecoded(file), genuine);
    }
    EXPECT_EQ(SpentLines(), refused);
    {
      const FixedCostClock clock(kSecond);
      EXPECT_EQ(LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1), -1);
    }
    ++refused;
    const std::string log = ReadLog();
    EXPECT_EQ(Count(log, kSoundWorkSpentLine), refused) << "once for each refused load";
    EXPECT_EQ(Count(log, "音声ファイルのＰＣＭへの変換に失敗しました"), refused);
  }
}

// Mixes up to `tenths` tenths of a second of the manual output, refilling the streams after each
// as the pump does; the tenths mixed until the sound stopped, or all of them.
int PlayFor(int sound, int tenths, std::vector<std::int16_t>* last = nullptr) {
  const int chunk = GetDirectSoundMixRate() / 10;
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(chunk) * 2);
  int played = 0;
  for (; played < tenths && IsSoundDataPlaying(sound) == 1; ++played) {
    RenderDirectSoundOutput(buffer.data(), chunk);
    RefillAllStreamSoundBuffers();
  }
  if (last != nullptr) *last = buffer;
  return played;
}

bool Silent(const std::vector<std::int16_t>& samples) {
  for (const std::int16_t sample : samples)
    if (sample != 0) return false;
  return true;
}

// A looping stream of two seconds, stopped and resumed every 30 s and started again from the top
// every 90 s. Its refills earn up to 4.1 ms each (a long block's 1,024 samples) and each
// span costs 300 µs: it spends more than its 1.5 s allowance over five minutes and plays on. At
// 10 ms a span it spends more than it earns, ends, writes its line once, and played again it ends
// at once.
TEST_F(DecodeMeterTest, ALoopingStreamPlaysOnWhileItEarnsWhatItSpendsAndEndsOnceItDoesNot) {
  const Bytes file = sound_fixtures::EncodeOggVorbis(1, kRate, kRate * 2);
  const struct {
    const char* name;
    std::int64_t cost;
    bool ends;
  } kCases[] = {{"300 us a span", 300 * kMicrosecond, false},
                {"10 ms a span", 10 * kMillisecond, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int linesBefore = SpentLines();
    const FixedCostClock clock(c.cost);
    ASSERT_EQ(SetSoundLoadType(kLoadStreamFromMemory), 0);
    const int sound = LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
    SetSoundLoadType(kLoadDecoded);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
    ASSERT_EQ(PlaySoundData(sound, SoundPlayLoop, 1), 0);
    int played = 0;
    std::vector<std::int16_t> last;
    for (int step = 1; step <= 10 && IsSoundDataPlaying(sound) == 1; ++step) {
      played += PlayFor(sound, 300, &last);
      if (IsSoundDataPlaying(sound) != 1) break;
      ASSERT_EQ(StopSoundData(sound), 0);
      ASSERT_EQ(PlaySoundData(sound, SoundPlayLoop, step % 3 == 0 ? 1 : 0), 0);
    }
    if (!c.ends) {
      EXPECT_EQ(IsSoundDataPlaying(sound), 1);
      EXPECT_EQ(played, 3000) << "five minutes, in tenths of a second";
      EXPECT_FALSE(Silent(last)) << "the tone still sounds";
      EXPECT_EQ(SpentLines(), linesBefore);
    } else {
      EXPECT_EQ(IsSoundDataPlaying(sound), 0);
      EXPECT_LT(played, 3000);
      EXPECT_EQ(SpentLines(), linesBefore + 1);
      // Played again, it has nothing to give: it drains its silence and stops.
      ASSERT_EQ(PlaySoundData(sound, SoundPlayLoop, 1), 0);
      EXPECT_LT(PlayFor(sound, 50, &last), 50);
      EXPECT_TRUE(Silent(last));
      EXPECT_EQ(IsSoundDataPlaying(sound), 0);
      EXPECT_EQ(SpentLines(), linesBefore + 1) << "the line is written once";
    }
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

// The filter graph decodes MP3 on a thread of its own, which charges the sound for what it spent
// between two samples it delivered. Here only readings off the test's thread cost: 1 ms each lets
// a sound collected whole load and one streamed from the running graph play on; 500 ms each (a
// sample of 8,192 samples earns 33 ms) refuses the first and ends the second, each with its line.
TEST_F(DecodeMeterTest, TheFilterGraphsThreadChargesTheSoundItDecodes) {
  const struct {
    const char* name;
    int seconds;  // 181 s is longer than a sound kept in memory: it streams from the graph
  } kSounds[] = {{"collected whole", kSeconds}, {"streamed from the running graph", 181}};
  const struct {
    const char* name;
    std::int64_t cost;
    bool refused;
  } kCosts[] = {{"1 ms a sample", kMillisecond, false},
                {"500 ms a sample", 500 * kMillisecond, true}};
  for (const auto& sound : kSounds) {
    const Bytes file =
        compressed_fixtures::EncodeMp3({1, kRate, kRate * sound.seconds, false, 8, true});
    for (const auto& cost : kCosts) {
      SCOPED_TRACE(std::string(sound.name) + ", " + cost.name);
      const int linesBefore = SpentLines();
      const FixedCostClock clock(cost.cost, true);
      SetSoundDecoderDisableMask(kSoundDecoderSkipMp3Acm);
      const int handle =
          LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
      if (sound.seconds == kSeconds) {
        EXPECT_EQ(handle == -1, cost.refused);
        EXPECT_EQ(SpentLines(), linesBefore + (cost.refused ? 1 : 0));
        if (handle != -1) {
          EXPECT_EQ(DeleteSoundData(handle), 0);
        }
        continue;
      }
      ASSERT_NE(handle, -1) << ReadLog();
      ASSERT_EQ(GetSoundRecord(handle)->entries[0].decoder.kind, kSoundDecoderGraphPcm);
      ASSERT_EQ(PlaySoundData(handle, SoundPlayLoop, 1), 0);
      // The graph decodes as fast as it can on its own thread: each tenth of a second mixed waits
      // a millisecond for it, up to 20 s of sound (and of waiting).
      int played = 0;
      for (; played < 200 && IsSoundDataPlaying(handle) == 1; ++played) {
        PlayFor(handle, 1);
        usleep(1000);
      }
      EXPECT_EQ(IsSoundDataPlaying(handle), cost.refused ? 0 : 1) << played;
      EXPECT_EQ(SpentLines(), linesBefore + (cost.refused ? 1 : 0));
      EXPECT_EQ(DeleteSoundData(handle), 0);
    }
  }
}

// A sound too long to keep in memory is opened once to judge its length and again to stream it;
// the stream's decoder goes on from what judging spent, so the sound has one allowance. At 800 ms
// a span, each opening is within the allowance and the two are past it: loaded by its length (from
// the caller's image, or from its file, whose image the stream takes over), or added as a stream
// entry to be decoded whole, the sound is refused with the line; streamed at once, it is opened
// once and loads.
TEST_F(DecodeMeterTest, ASoundJudgedTooLongToKeepStreamsOnWhatJudgingSpent) {
  constexpr std::int64_t kSpan = 800 * kMillisecond;
  static_assert(kSpan <= kWorkAllowanceNs && 2 * kSpan > kWorkAllowanceNs);
  constexpr std::uint32_t kLongRate = 8000;
  const Bytes file = sound_fixtures::Wave({1, 1, kLongRate, kLongRate, 1, 8, true},
                                          Bytes(kLongRate * (kLongestDecodedSeconds + 1), 0x80));
  const auto loadByLength = [&] {
    return LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
  };
  const TempFolder folder("decode-meter");
  const std::string path = folder.string() + "/long.wav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const auto loadFileByLength = [&] { return LoadSoundDataFile(path.c_str(), 1, -1); };
  const auto streamed = [&] {
    SetSoundLoadType(kLoadStreamFromMemory);
    const int sound = loadByLength();
    SetSoundLoadType(kLoadDecoded);
    return sound;
  };
  const auto addedToBeDecoded = [&] {
    const int sound = AddSoundData(-1);
    if (AddStreamSoundFileImage(file.data(), static_cast<int>(file.size()), 0, sound,
                                kStreamEntryDecoded, -1) == 0)
      return sound;
    DeleteSoundData(sound);
    return -1;
  };
  const struct {
    const char* name;
    std::function<int()> load;
    bool loads;
  } kCases[] = {
      {"loaded by its length", loadByLength, false},
      {"its file loaded by its length (the load's own image streamed)", loadFileByLength, false},
      {"added as an entry to be decoded whole", addedToBeDecoded, false},
      {"streamed at once", streamed, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int linesBefore = SpentLines();
    int sound = -1;
    {
      const FixedCostClock clock(kSpan);
      sound = c.load();
    }
    EXPECT_EQ(sound != -1, c.loads) << ReadLog();
    if (!c.loads) {
      EXPECT_EQ(SpentLines(), linesBefore + 1);
    }
    if (sound != -1) {
      EXPECT_EQ(DeleteSoundData(sound), 0);
    }
  }
}

// `links` links of the stream `headers`, each of two packets: 128 samples of sound.
Bytes ChainOf(const std::vector<Bytes>& headers, int links) {
  Bytes file;
  for (int i = 0; i < links; ++i) {
    const Bytes link = vorbis_headers::OggFile(headers, 2, 0x1000 + i);
    file.insert(file.end(), link.begin(), link.end());
  }
  return file;
}

// What setting up `links` links of `headers` costs libvorbis together, as the walk adds it up.
// Whether the counts let a chain of `links` links of these headers through: each link's set-up
// within the bounds of one stream, and all of them within the chain's.
bool ChainFits(const std::vector<Bytes>& headers, int links) {
  VorbisStreamHeaders stream;
  for (const Bytes& header : headers)
    if (CheckVorbisPacket(header, &stream) != VorbisHeaderVerdict::kFits) return false;
  VorbisSetupCost chain;
  for (int i = 0; i < links; ++i) chain = ChainVorbisSetupCosts(chain, stream.cost);
  return VorbisSetupFits(stream.cost) && VorbisChainFits(chain);
}

// With the thread's real clock. Each link of the costly chain has as many residues over a group
// book of 65,536 entries as the counts let through: libvorbis builds 65,536 partition words a
// residue each time it sets the link up, and a loop's restart sets every link up again, for 128
// samples a link. The chain holds as many links as fit the chain's bound (each pass costs a tenth
// of a second or more for sound that earns a millisecond or two); the stream ends once its
// allowance is spent, a few passes in, long before 20 s of sound. A genuine chain of as many
// links, half a second each, loops on.
TEST_F(DecodeMeterTest,
       AChainWhoseSetUpsCostFarMoreThanItsSoundEarnsStopsLoopingAndAGenuineOneLoops) {
  int residues = 10;
  while (residues > 1 && !ChainFits(vorbis_headers::Headers({{{4, 65536, 0}}, 1, residues, 16}), 1))
    --residues;
  const std::vector<Bytes> costly = vorbis_headers::Headers({{{4, 65536, 0}}, 1, residues, 16});
  int links = 13;
  while (links > 1 && !ChainFits(costly, links)) --links;
  ASSERT_GE(residues, 2) << "the counts let a link of several such residues through";
  ASSERT_GE(links, 4) << "the counts let a chain of several links through";
  Bytes genuine;
  for (int i = 0; i < links; ++i) {
    const Bytes link = sound_fixtures::EncodeOggVorbisOf(
        1, kRate, kRate / 2, 0.4f,
        [](int frame, int) { return sound_fixtures::TestTone(frame, 0, kRate); }, 0x2000 + i);
    genuine.insert(genuine.end(), link.begin(), link.end());
  }
  const struct {
    const char* name;
    Bytes file;
    bool ends;
  } kCases[] = {{"the costly chain", ChainOf(costly, links), true},
                {"a genuine chain", genuine, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int linesBefore = SpentLines();
    ASSERT_EQ(SetSoundLoadType(kLoadStreamFromMemory), 0);
    const int sound =
        LoadSoundDataFromFileImage(c.file.data(), static_cast<int>(c.file.size()), 1, -1);
    SetSoundLoadType(kLoadDecoded);
    ASSERT_NE(sound, -1) << ReadLog();
    ASSERT_EQ(PlaySoundData(sound, SoundPlayLoop, 1), 0);
    const int played = PlayFor(sound, 200);
    EXPECT_EQ(IsSoundDataPlaying(sound), c.ends ? 0 : 1) << played << " tenths of a second played";
    EXPECT_EQ(SpentLines(), linesBefore + (c.ends ? 1 : 0));
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

class MovieMeterTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    BuildYuvToRgbTables();
    blocksBefore_ = GetTrackedBlockCount();
  }
  void TearDown() override {
    EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_) << "leaked blocks";
    LogFixture::TearDown();
  }
  int blocksBefore_ = 0;
  TempFolder movies_{"movie-meter"};
};

// Frames of 64 x 48 pixels earn 7.7 ms each. At 100 µs a pass of the thread the movie plays two
// rounds of its 30 frames, each shown as it is reached; at 50 ms a pass (a frame is decoded in one
// pass and stored in the next) it shows its first frames, then the thread ends with its line and
// no frame after is shown; at 1.5 s a reading of the clock the opening, which reads the clock once
// for its headers and once for each chunk of the file it indexes, passes what reading the file's
// few kilobytes allows, and the movie is refused with the line.
TEST_F(MovieMeterTest, AMoviePlaysOnWithinItsBudgetAndPastItItsThreadEnds) {
  const std::string path = theora_fixtures::WriteTempFile(movies_.string(), "movie.ogv",
                                                          theora_fixtures::MakeTheoraMovie({}));
  const struct {
    const char* name;
    std::int64_t cost;
    bool opens;
    bool ends;
    bool showsFirst;
  } kCases[] = {{"100 us a pass", 100 * kMicrosecond, true, false, true},
                {"50 ms a pass", 50 * kMillisecond, true, true, true},
                {"1.5 s a reading", 1500 * kMillisecond, false, true, false}};
  int lines = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FixedCostClock clock(c.cost);
    const FileHandle file = fileFunctionTable.open(path.c_str(), 0, 1, 0);
    ASSERT_NE(file, 0);
    TheoraDecoderRecord* d = OpenTheoraDecoder(&fileFunctionTable, file, kMovieFrameStock);
    if (!c.opens) {
      EXPECT_EQ(d, nullptr);
      fileFunctionTable.close(file);
      EXPECT_EQ(Count(ReadLog(), kTheoraWorkSpentLine), ++lines);
      continue;
    }
    ASSERT_NE(d, nullptr);
    int shown = 0;
    for (int frame = 0; frame < 60; ++frame) {
      if (frame > 0) AdvanceTheoraFrame(d, 1);
      ConvertTheoraFrame(d, 1, 0);
      const StandardImage* image = GetTheoraFrameImage(d);
      if (d->imageCurrent == 0 ||
          theora_fixtures::ReadFrameNumber(image->pixels, image->pitch, image->width,
                                           image->height) != frame % 30)
        break;
      ++shown;
    }
    if (c.ends) {
      EXPECT_LT(shown, 60);
      // Waits at most ten seconds for the thread to have ended.
      for (int waited = 0; waited < 10000 && d->threadState.load() != kTheoraEnded; ++waited)
        usleep(1000);
      EXPECT_EQ(d->threadState.load(), kTheoraEnded);
      ++lines;
    } else {
      EXPECT_EQ(shown, 60);
      EXPECT_NE(d->threadState.load(), kTheoraEnded);
    }
    EXPECT_EQ(shown > 0, c.showsFirst) << shown << " frames shown";
    CloseTheoraDecoder(d);
    fileFunctionTable.close(file);
    EXPECT_EQ(Count(ReadLog(), kTheoraWorkSpentLine), lines);
  }
}

}  // namespace
