// The filter-graph sound decoder: an MPEG audio file goes through Render, the sample grabber and
// the renderer swap to completion, and gives the same PCM as libmpg123 used directly; a sound
// longer than a decoded sound may be is read from the running graph instead.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "compressed_fixtures.h"
#include "dshow_test_filters.h"
#include "media/dshow_framework.h"
#include "media/dshow_transform.h"
#include "media/media.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/sysinfo.h"
#include "platform/winmm/winmm.h"
#include "system/host_call_table.h"
#include "system/log_fixture.h"
#include "system/system_info.h"
#include "system/tracked_memory.h"

namespace {

// MPEG-1 layer III frames at 44.1 kHz stereo, 128 kbit/s: 417 bytes each. Their side information
// is empty, so each decodes to 1152 silent sample frames.
std::vector<std::uint8_t> MpegAudioFrames(int count) {
  std::vector<std::uint8_t> bytes;
  for (int f = 0; f < count; ++f) {
    std::vector<std::uint8_t> frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    for (size_t i = 36; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13 + f);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

std::vector<std::uint8_t> DecodeWithLibmpg123(const std::vector<std::uint8_t>& data) {
  mpg123_init();
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_open_feed(handle);
  mpg123_feed(handle, data.data(), data.size());
  std::vector<std::uint8_t> pcm, block(65536);
  for (;;) {
    size_t done = 0;
    const int result = mpg123_read(handle, block.data(), block.size(), &done);
    pcm.insert(pcm.end(), block.begin(), block.begin() + static_cast<long>(done));
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
  }
  mpg123_delete(handle);
  return pcm;
}

class GraphAudioDecoder : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    SetPlatformVirtualTime(false);
    SetSoundDecoderDisableMask(kSoundDecoderSkipWavePcm | kSoundDecoderSkipWaveAcm |
                               kSoundDecoderSkipOggVorbis | kSoundDecoderSkipMp3Acm);
    objects_ = LiveFrameworkObjectCount();
  }
  void TearDown() override {
    SetSoundDecoderDisableMask(0);
    EXPECT_EQ(LiveFrameworkObjectCount(), objects_);
    LogFixture::TearDown();
  }
  int Open(const std::vector<std::uint8_t>& bytes) {
    memory_ = OpenMemoryStream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory_)};
    const int result = OpenSoundDecoder(&stream, &decoder_);
    return result;
  }
  // Open, with the largest block allocated meanwhile.
  int OpenWatched(const std::vector<std::uint8_t>& bytes, std::size_t* largest) {
    LargestAllocationWatch watch;
    const int opened = Open(bytes);
    *largest = watch.Largest();
    return opened;
  }
  void Close(int opened) {
    if (opened == 0) CloseSoundDecoder(&decoder_);
    CloseMemoryStream(reinterpret_cast<std::intptr_t>(memory_));
  }
  SoundDecoderRecord decoder_{};
  MemoryStreamRecord* memory_ = nullptr;
  LONG objects_ = 0;
};

TEST_F(GraphAudioDecoder, MpegAudioDecodesToTheSamePcmAsLibmpg123) {
  const auto file = MpegAudioFrames(12);
  const auto expected = DecodeWithLibmpg123(file);
  ASSERT_FALSE(expected.empty());
  const int opened = Open(file);
  ASSERT_EQ(opened, 0) << ReadLog();
  EXPECT_EQ(decoder_.kind, kSoundDecoderMemoryPcm);
  EXPECT_EQ(decoder_.outputFormat.nChannels, 2);
  EXPECT_EQ(decoder_.outputFormat.nSamplesPerSec, 44100u);
  EXPECT_EQ(decoder_.outputFormat.wBitsPerSample, 16);
  EXPECT_EQ(decoder_.outputBufferSize, 176400);
  ASSERT_EQ(decoder_.memoryPcm.size, static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(std::memcmp(decoder_.memoryPcm.data, expected.data(), expected.size()), 0);
  Close(opened);
}

TEST_F(GraphAudioDecoder, AFileNoFilterParsesFailsToBuildTheGraph) {
  std::vector<std::uint8_t> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const int opened = Open(noise);
  EXPECT_EQ(opened, -1);
  EXPECT_NE(ReadLog().find("グラフの構築に失敗しました"), std::string::npos);
  Close(opened);
}

TEST_F(GraphAudioDecoder, ASwapThatFindsNoRendererFailsWithoutConnectingANullPin) {
  dshow_test::GraphDetour detour;
  dshow_test::DetouredGraph::bends.renderNothing = true;  // nothing downstream to swap
  const int opened = Open(MpegAudioFrames(4));
  EXPECT_EQ(opened, -1);
  EXPECT_NE(ReadLog().find("既存レンダラーをNullレンダラーと交換する処理が失敗しました"),
            std::string::npos);
  EXPECT_EQ(dshow_test::DetouredGraph::bends.connectCalls, 0);
  Close(opened);
}

// Reads until `bytes` or the end: a decoder reading a running graph hands out what has come and
// never waits, and ends itself once the graph has given nothing for its stall limit.
int ReadFromGraph(SoundDecoderRecord* decoder, std::uint8_t* out, int bytes) {
  int got = 0;
  while (got < bytes && !decoder->endReached) {
    const int read = ReadSoundDecoder(decoder, out + got, bytes - got);
    if (read < 0) return read;
    got += read;
    if (got < bytes) Sleep(1);
  }
  return got;
}

// 182 seconds of the moving chord at 22,050 Hz mono, 32 kbit/s.
const std::vector<std::uint8_t>& LongMpegAudio() {
  static const auto file = compressed_fixtures::EncodeMp3({1, 22050, 22050 * 182, false, 32});
  return file;
}

TEST_F(GraphAudioDecoder, ALongSoundIsReadFromTheRunningGraphAsLibmpg123DecodesIt) {
  const auto& file = LongMpegAudio();
  const auto expected = DecodeWithLibmpg123(file);
  ASSERT_GT(expected.size(), 182u * 44100);
  std::size_t largest = 0;
  const int opened = OpenWatched(file, &largest);
  ASSERT_EQ(opened, 0) << ReadLog();
  EXPECT_EQ(decoder_.kind, kSoundDecoderGraphPcm);
  EXPECT_EQ(GetSoundDecoderTotalBytes(&decoder_), static_cast<int>(expected.size()));
  if (LargestAllocationWatch::Available()) {
    EXPECT_LT(largest, expected.size() / 8) << "the sound is not collected";
  }
  // From the start, from the start again after a seek back, and from the middle.
  const struct {
    int sample;
    int bytes;
  } reads[] = {{0, 3 * 44100}, {0, 44100}, {90 * 22050 + 7, 2 * 44100}};
  for (const auto& read : reads) {
    SCOPED_TRACE(read.sample);
    SeekSoundDecoder(&decoder_, read.sample);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(read.bytes));
    ASSERT_EQ(ReadFromGraph(&decoder_, got.data(), read.bytes), read.bytes);
    EXPECT_EQ(std::memcmp(got.data(), expected.data() + read.sample * 2, got.size()), 0);
  }
  // The last bytes, then the end.
  SeekSoundDecoder(&decoder_, static_cast<int>(expected.size() / 2) - 100);
  std::vector<std::uint8_t> tail(1000);
  ASSERT_EQ(ReadFromGraph(&decoder_, tail.data(), 1000), 200);
  EXPECT_EQ(std::memcmp(tail.data(), expected.data() + expected.size() - 200, 200), 0);
  Close(opened);
}

// Passes audio on untouched.
class AudioPassFilter : public K_CInPlaceTransformFilter {
 public:
  explicit AudioPassFilter(const char16_t* name)
      : K_CInPlaceTransformFilter(name, nullptr, GUID_NULL, false) {}
  HRESULT CheckInputType(const MediaTypeObject* type) override {
    return type->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Downstream gets the very type upstream gave.
  HRESULT CheckTransform(const MediaTypeObject* in, const MediaTypeObject* out) override {
    return MediaTypesEqual(*in, *out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT TransformInPlace(IMediaSample*) override { return S_OK; }
};

// Passes audio on untouched, but its output pin cannot tell the stream's duration.
class DurationHidingFilter final : public AudioPassFilter {
 public:
  DurationHidingFilter() : AudioPassFilter(u"Hides duration") {}

 protected:
  class OutputPin final : public K_CInPlaceTransformOutputPin {
   public:
    using K_CInPlaceTransformOutputPin::K_CInPlaceTransformOutputPin;
    HRESULT InnerQueryInterface(REFIID riid, void** object) override {
      if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      return K_CInPlaceTransformOutputPin::InnerQueryInterface(riid, object);
    }
  };
  K_CInPlaceTransformOutputPin* MakeOutputPin(HRESULT* result) override {
    return new (std::nothrow) OutputPin(u"Hiding output", this, result, u"Output");
  }
};

TEST_F(GraphAudioDecoder, AStreamWhoseLengthCannotBeToldIsCollectedNoFurtherThanTheBound) {
  dshow_test::GraphDetour detour;
  auto* hiding = new DurationHidingFilter;
  hiding->AsBaseFilter()->AddRef();
  dshow_test::DetouredGraph::bends.addFirst = hiding->AsBaseFilter();
  const auto& file = LongMpegAudio();
  std::size_t largest = 0;
  const int opened = OpenWatched(file, &largest);
  hiding->AsBaseFilter()->Release();
  ASSERT_EQ(opened, 0) << ReadLog();
  EXPECT_EQ(decoder_.kind, kSoundDecoderGraphPcm) << "it streams";
  EXPECT_EQ(GetSoundDecoderTotalBytes(&decoder_), 181 * 44100);
  // 181 seconds of PCM and the tracked block's header.
  if (LargestAllocationWatch::Available()) {
    EXPECT_LE(largest, 181u * 44100 + 4096);
  }
  std::vector<std::uint8_t> got(44100);
  EXPECT_EQ(ReadFromGraph(&decoder_, got.data(), 44100), 44100);
  Close(opened);
}

TEST(PcmCapacity, TenTimesTheFileThenMebibyteStepsNeverPastTwoGibibytes) {
  constexpr std::int64_t kMiB = 1048576;
  constexpr std::int64_t kLargest = 0x7fffffff;
  struct Case {
    const char* name;
    std::int64_t fileSize;  // -1: a growth case
    std::int64_t capacity, needed, expected;
  };
  const Case cases[] = {
      {"ten times a small file", 1000, 0, 0, 10000},
      {"ten times just fits", 214748364, 0, 0, 2147483640},
      {"ten times passes 2 GiB", 214748365, 0, 0, -1},
      {"ten times wraps to 4 in 32 bits", 429496730, 0, 0, -1},
      {"ten times wraps to a negative size in 32 bits", 300000000, 0, 0, -1},
      {"room left: unchanged", -1, 10000, 9000, 10000},
      {"one byte over: one step", -1, 10000, 10001, 10000 + kMiB},
      {"three steps exactly", -1, 10000, 10000 + 3 * kMiB, 10000 + 3 * kMiB},
      {"a step ending at 2 GiB - 1", -1, kLargest - kMiB, kLargest - kMiB + 1, kLargest},
      {"a step passing 2 GiB", -1, kLargest - 100, kLargest, -1},
      {"a need past 2 GiB", -1, 1000, kLargest + 1, -1},
      {"a need that wrapped in 32 bits", -1, 2147000000, 2147000000LL + 600000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fileSize >= 0) {
      EXPECT_EQ(InitialPcmCapacity(c.fileSize), c.expected);
    } else {
      EXPECT_EQ(GrownPcmCapacity(c.capacity, c.needed), c.expected);
    }
  }
}

// Passes the first `passOn` bytes of audio on untouched, then takes every sample in and passes
// nothing more on, not even the end of the stream: the graph neither delivers nor ends.
class StallingFilter final : public AudioPassFilter {
 public:
  explicit StallingFilter(std::int64_t passOn) : AudioPassFilter(u"Stalls"), left_(passOn) {}
  HRESULT Receive(IMediaSample* sample) override {
    if (left_ <= 0) {
      stalled = true;
      return S_OK;
    }
    left_ -= sample->GetActualDataLength();
    return K_CInPlaceTransformFilter::Receive(sample);
  }
  HRESULT EndOfStream() override { return S_OK; }

  std::atomic<bool> stalled{false};

 private:
  std::atomic<std::int64_t> left_;
};

// A genuine graph that is slow beside the platform clock: each sample is held until the clock has
// moved `clockGap` ms on since the last one went (or, should nothing move it, ten seconds of real
// time), so that on virtual time the clock passes any limit between two samples.
class ClockGapFilter final : public AudioPassFilter {
 public:
  explicit ClockGapFilter(DWORD clockGap) : AudioPassFilter(u"Clock gap"), gap_(clockGap) {}
  HRESULT Receive(IMediaSample* sample) override {
    const DWORD from = timeGetTime();
    for (int waited = 0; timeGetTime() - from < gap_ && waited < 10000; ++waited) usleep(1000);
    ++passed;
    if (timeGetTime() - from < gap_) ++early;
    return K_CInPlaceTransformFilter::Receive(sample);
  }

  std::atomic<int> passed{0};
  std::atomic<int> early{0};  // passed on before the clock had moved the gap on

 private:
  const DWORD gap_;
};

// Sounds loaded through a filter graph that a filter of the test's joins, on virtual time.
class GraphSound : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    objects_ = LiveFrameworkObjectCount();
  }
  void TearDown() override {
    SetSoundDecoderDisableMask(0);
    SetSoundLoadType(0);
    EXPECT_EQ(EndSoundSystem(), 0);
    SetDirectSoundOutput(DirectSoundOutputDevice);
    SetPlatformProcessorCount(0);
    DetectSystemInformation();
    if (filter_ != nullptr) filter_->AsBaseFilter()->Release();
    EXPECT_EQ(LiveFrameworkObjectCount(), objects_);
    LogFixture::TearDown();
  }
  // The filter joins the next graph made.
  template <class Filter>
  Filter* Insert(Filter* filter) {
    filter_ = filter;
    filter->AsBaseFilter()->AddRef();
    dshow_test::DetouredGraph::bends.addFirst = filter->AsBaseFilter();
    return filter;
  }
  // Starts the sound system as on a machine of `processors` (more than one runs the sound
  // thread).
  bool Start(int processors) {
    SetPlatformProcessorCount(static_cast<DWORD>(processors));
    DetectSystemInformation();
    SetDirectSoundOutput(DirectSoundOutputManual);
    return StartSoundSystem() == 0 && (GetSoundThreadId() != 0) == (processors > 1);
  }
  // Loads the file through the graph, as the load type says.
  static int Load(const std::vector<std::uint8_t>& file, int loadType) {
    SetSoundDecoderDisableMask(kSoundDecoderSkipMp3Acm);
    SetSoundLoadType(loadType);
    return LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
  }
  void ExpectTheStallLoggedOnce() {
    const std::string log = ReadLog();
    const std::size_t at = log.find(kStallLine);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(kStallLine, at + 1), std::string::npos) << "logged once";
  }
  static constexpr const char* kStallLine =
      "MP3変換のデータが5000ミリ秒届かなかったので、そこで音声を終わります";
  dshow_test::GraphDetour detour_;
  K_CInPlaceTransformFilter* filter_ = nullptr;
  LONG objects_ = 0;
};

// The long sound streamed from a filter graph whose filter stalls after three seconds of its PCM,
// on virtual time, the program's thread playing it 10 ms at a time.
class GraphSoundStall : public GraphSound {
 protected:
  void SetUp() override {
    GraphSound::SetUp();
    stalling_ = Insert(new StallingFilter(3 * 44100));
  }
  // Starts the sound system as on a machine of `processors` and loads the sound.
  int StartAndLoad(int processors) {
    if (!Start(processors)) return -1;
    const int sound = Load(LongMpegAudio(), kLoadStreamFromMemory);
    if (sound == -1 || GetSoundRecord(sound)->entries[0].decoder.kind != kSoundDecoderGraphPcm)
      return -1;
    return sound;
  }
  // Plays 10 ms: mixes them, lets the time pass, and waits in real time too, so that the graph's
  // threads and the sound thread (woken by the time that passed) run; the longer while the graph
  // still delivers, so that a busy machine cannot make it look stalled. When the stall is first
  // seen, `stalledAt` is the time.
  void PlayTenMilliseconds(std::vector<std::int16_t>& out, DWORD& stalledAt) {
    out.resize(2 * static_cast<std::size_t>(GetDirectSoundMixRate()) / 100);
    RenderDirectSoundOutput(out.data(), static_cast<int>(out.size() / 2));
    Sleep(10);
    usleep(stalling_->stalled ? 1000 : 3000);
    if (stalledAt == 0 && stalling_->stalled) stalledAt = timeGetTime();
  }
  StallingFilter* stalling_ = nullptr;
};

TEST_F(GraphSoundStall, IsWaitedOutWithoutTheSoundLockThenLoggedAndTheSoundEnds) {
  const int sound = StartAndLoad(2);
  ASSERT_NE(sound, -1) << ReadLog();
  ASSERT_EQ(PlaySoundData(sound, SoundPlayBack, 1), 0);
  // The sound thread refills the stream while the program's thread takes the SoundLock every
  // 10 ms. Once the reader has taken what the filter let through, the decoder waits for the graph
  // until it ends the sound.
  const DWORD start = timeGetTime();
  DWORD stalledAt = 0;
  DWORD lastTakeWhileWaiting = 0;
  std::vector<std::int16_t> out;
  while (IsSoundDataPlaying(sound) == 1 && timeGetTime() - start < 30000) {
    PlayTenMilliseconds(out, stalledAt);
    EnterSoundLock();
    const bool waiting = !GetSoundRecord(sound)->entries[0].decoder.endReached;
    LeaveSoundLock();
    if (stalledAt != 0 && waiting) lastTakeWhileWaiting = timeGetTime();
  }
  EXPECT_EQ(IsSoundDataPlaying(sound), 0) << "the sound ended within 30 s";
  ASSERT_NE(stalledAt, 0u) << "the graph stalled";
  // Up to a second of PCM was still on its way when the filter stalled; then five of waiting.
  EXPECT_GE(lastTakeWhileWaiting - stalledAt, 4000u)
      << "another thread took the SoundLock while the graph was waited for";
  ExpectTheStallLoggedOnce();
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

// Refilled by the program's thread, as the message pump does on one processor.
TEST_F(GraphSoundStall, SilencePlaysWhileItIsWaitedOutNotWhatTheRingHeldBefore) {
  const int sound = StartAndLoad(1);
  ASSERT_NE(sound, -1) << ReadLog();
  ASSERT_EQ(PlaySoundData(sound, SoundPlayBack, 1), 0);
  const DWORD start = timeGetTime();
  DWORD stalledAt = 0;
  DWORD lastHeard = 0;
  std::vector<std::int16_t> out;
  while (IsSoundDataPlaying(sound) == 1 && timeGetTime() - start < 30000) {
    RefillAllStreamSoundBuffers();
    PlayTenMilliseconds(out, stalledAt);
    if (std::any_of(out.begin(), out.end(), [](std::int16_t v) { return v != 0; }))
      lastHeard = timeGetTime();
  }
  EXPECT_EQ(IsSoundDataPlaying(sound), 0) << "the sound ended within 30 s";
  ASSERT_NE(stalledAt, 0u) << "the graph stalled";
  EXPECT_GT(lastHeard, start) << "the sound was heard before the stall";
  // What was on its way when the filter stalled (a second in the graph, a second in the
  // decoder's block, and the ring's three quarters) plays out; the five seconds of waiting after
  // it are silent.
  EXPECT_LT(lastHeard - stalledAt, 3500u);
  EXPECT_GE(timeGetTime() - stalledAt, 5000u);
  ExpectTheStallLoggedOnce();
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

// A load waits for its graph while it pumps the window's messages. This pump says the program
// quits once 30 s of real time have passed since the load began, so that a load that would wait
// for the graph for ever ends, and says so.
constexpr int kLoadBoundSeconds = 30;
timespec loadBegan{};
bool loadQuitSaid = false;

int QuitOnceTheLoadBoundHasPassed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec - loadBegan.tv_sec < kLoadBoundSeconds) return 0;
  loadQuitSaid = true;
  return -1;
}

// Short sounds, collected whole from the graph while they load.
class GraphSoundLoad : public GraphSound {
 protected:
  void SetUp() override {
    GraphSound::SetUp();
    savedHost_ = hostCallTable;
    hostCallTable.pumpWindowMessages = QuitOnceTheLoadBoundHasPassed;
  }
  void TearDown() override {
    hostCallTable = savedHost_;
    GraphSound::TearDown();
  }
  // Load, bounded by the program quitting.
  int LoadBounded(const std::vector<std::uint8_t>& file, int loadType) {
    loadQuitSaid = false;
    clock_gettime(CLOCK_MONOTONIC, &loadBegan);
    return Load(file, loadType);
  }
  HostCallTable savedHost_{};
};

struct LoadStall {
  const char* name;
  std::int64_t passOn;  // PCM bytes the graph gives before it stalls
  int loadType;
  bool virtualTime;
  const char* failure;  // the load's own line, after the stall's
};

void PrintTo(const LoadStall& c, std::ostream* out) { *out << c.name; }

class GraphSoundLoadStall : public GraphSoundLoad, public testing::WithParamInterface<LoadStall> {};

// 100 frames decode to 2.6 s; 20 of them come before the stall.
const LoadStall kLoadStalls[] = {
    {"PartWayLoadedDecodedOnVirtualTime", 20 * 4608, kLoadDecoded, true,
     "音声ファイルのＰＣＭへの変換に失敗しました"},
    {"BeforeAnyDataLoadedAsAStreamOnRealTime", 0, kLoadStreamFromMemory, false,
     "音声データのオープンに失敗しました"},
};

TEST_P(GraphSoundLoadStall, FailsTheLoadOnceTheGraphHasGivenNothingForTheLimitLoggedOnce) {
  const LoadStall& c = GetParam();
  if (!c.virtualTime) SetPlatformVirtualTime(false);
  StallingFilter* stalling = Insert(new StallingFilter(c.passOn));
  ASSERT_TRUE(Start(2));
  const int sound = LoadBounded(MpegAudioFrames(100), c.loadType);
  EXPECT_FALSE(loadQuitSaid) << "the load still waited for the graph when the program quit, "
                             << kLoadBoundSeconds << " s after it began";
  EXPECT_EQ(sound, -1);
  EXPECT_TRUE(stalling->stalled);
  ExpectTheStallLoggedOnce();
  const std::string log = ReadLog();
  EXPECT_GT(log.find(c.failure), log.find(kStallLine)) << log;
  EXPECT_EQ(log.find("MP3変換の途中でソフトが終了しました"), std::string::npos);
  if (sound != -1) DeleteSoundData(sound);
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphSoundLoadStall, testing::ValuesIn(kLoadStalls),
                         [](const testing::TestParamInfo<LoadStall>& info) {
                           return std::string(info.param.name);
                         });

// On virtual time the load's own waits move the clock on without waiting: between two samples of
// this graph it passes the limit twice over, and the graph is not taken for stalled.
TEST_F(GraphSoundLoad, AGenuineGraphSlowerThanTheClockItsLoadMovesStillLoads) {
  ClockGapFilter* slow = Insert(new ClockGapFilter(2 * 5000));
  ASSERT_TRUE(Start(2));
  const auto file = MpegAudioFrames(12);
  const auto expected = DecodeWithLibmpg123(file);
  const int sound = LoadBounded(file, kLoadDecoded);
  EXPECT_FALSE(loadQuitSaid) << "the load still waited for the graph when the program quit, "
                             << kLoadBoundSeconds << " s after it began";
  ASSERT_NE(sound, -1) << ReadLog();
  EXPECT_GT(slow->passed, 1);
  EXPECT_EQ(slow->early, 0) << "the clock moved twice the limit on between every two samples";
  EXPECT_EQ(GetSoundRecord(sound)->kind, kNormalSound);
  EXPECT_EQ(GetSoundRecord(sound)->pcmSize, static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(ReadLog().find(kStallLine), std::string::npos) << ReadLog();
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

}  // namespace
