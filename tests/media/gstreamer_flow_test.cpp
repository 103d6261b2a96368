// Empty frames and the like, which cost GStreamer's queues and threads without bytes or time to
// bound them, end a movie within the bounds of its flow: Matroska blocks laced with 256 empty
// frames on a VP8, VP9, Opus or PCM track, the same after the first cluster of genuine movies, and
// Ogg pages of 255 empty packets in a VP8 movie are refused as pictures and cut short as they
// play, holding little and with the line that says why; their genuine twins open and play whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "gstreamer_fixtures.h"
#include "gstreamer_movie_fixture.h"
#include "many_streams.h"
#include "media/dshow_framework.h"
#include "media/movie.h"
#include "media/movie_directshow.h"
#include "platform/clock.h"
#include "platform/costs/work_meter.h"
#include "platform/dsound/dsound.h"
#include "system/log_fixture.h"
#ifdef ENGINE_GSTREAMER
#include "platform/dshow/gstreamer_pipeline.h"
#endif

namespace {

using namespace gstreamer_fixtures;
using many_streams::Bytes;
using many_streams::Element;
using many_streams::Joined;
using many_streams::Text;
using many_streams::Unsigned;

constexpr int kEmptyBlocks = 2000;

// A Matroska block of track `track` laced with 256 frames of no bytes: seven bytes.
Bytes LacedEmpties(std::uint8_t track) {
  return {0xA3, 0x85, static_cast<std::uint8_t>(0x80 | track), 0x00, 0x00, 0x84, 0xFF};
}

Bytes EmptiesCluster(std::uint8_t track, int blocks) {
  Bytes laced;
  for (int i = 0; i < blocks; ++i) {
    const Bytes block = LacedEmpties(track);
    laced.insert(laced.end(), block.begin(), block.end());
  }
  return many_streams::Cluster(0, laced);
}

Bytes Float(std::uint32_t id, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  Bytes data;
  for (int shift = 56; shift >= 0; shift -= 8)
    data.push_back(static_cast<std::uint8_t>(bits >> shift));
  return Element(id, data);
}

Bytes VideoTrackOf(const char* codec) {
  return Element(
      many_streams::kTrackEntry,
      Joined({Unsigned(0xD7, 1), Unsigned(0x73C5, 1), Unsigned(0x83, 1), Text(0x86, codec),
              Element(0xE0, Joined({Unsigned(0xB0, 64), Unsigned(0xBA, 64)}))}));
}

Bytes OpusTrack() {
  return Element(many_streams::kTrackEntry,
                 Joined({Unsigned(0xD7, 2), Unsigned(0x73C5, 2), Unsigned(0x83, 2),
                         Text(0x86, "A_OPUS"), Element(0x63A2, many_streams::OpusHead()),
                         Element(0xE1, Joined({Float(0xB5, 48000.0), Unsigned(0x9F, 1)}))}));
}

// A one-second movie of a 64 x 64 video track of `videoCodec` and, when given, a sound track,
// whose one cluster holds 2,000 blocks laced with empty frames on track `emptyTrack`.
Bytes EmptiesMovie(const char* videoCodec, const Bytes& soundTrack, std::uint8_t emptyTrack) {
  const Bytes info =
      Element(many_streams::kInfo, Joined({Unsigned(0x2AD7B1, 1000000), Float(0x4489, 1000.0)}));
  return many_streams::Matroska(
      Joined({info, Element(many_streams::kTracks, Joined({VideoTrackOf(videoCodec), soundTrack})),
              EmptiesCluster(emptyTrack, kEmptyBlocks)}));
}

// A movie whose sound track (8 kHz PCM, each frame lasting 62.5 us: 16,000 a second, as many as a
// sound stream may deliver) comes in 40 blocks of 256 empty frames before any picture: while the
// picture's queue stays empty, decodebin's multiqueue lets the sound's grow a buffer at a time.
Bytes QueueFillingMovie() {
  const Bytes info =
      Element(many_streams::kInfo, Joined({Unsigned(0x2AD7B1, 1000000), Float(0x4489, 1000.0)}));
  const Bytes sound = Element(
      many_streams::kTrackEntry,
      Joined(
          {Unsigned(0xD7, 2), Unsigned(0x73C5, 2), Unsigned(0x83, 2), Text(0x86, "A_PCM/INT/LIT"),
           Unsigned(0x23E383, 62500),
           Element(0xE1, Joined({Float(0xB5, 8000.0), Unsigned(0x9F, 1), Unsigned(0x6264, 16)}))}));
  Bytes blocks;
  for (int i = 0; i < 40; ++i) {
    const int at = i * 16;  // milliseconds: 256 frames of 62.5 us
    blocks = Joined({blocks, Bytes{0xA3, 0x85, 0x82, static_cast<std::uint8_t>(at >> 8),
                                   static_cast<std::uint8_t>(at), 0x84, 0xFF}});
  }
  return many_streams::Matroska(
      Joined({info, Element(many_streams::kTracks, Joined({VideoTrackOf("V_VP8"), sound})),
              many_streams::Cluster(0, blocks)}));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A genuine Matroska movie with a cluster of `blocks` blocks of empty frames on track `track`
// after its first cluster; the segment's size grows by as much. Empty when the movie has no second
// cluster.
std::string EmptiesAfterFirstCluster(const std::string& movie, std::uint8_t track, int blocks) {
  const std::string clusterId = "\x1F\x43\xB6\x75";
  const size_t first = movie.find(clusterId);
  const size_t second = first == std::string::npos ? first : movie.find(clusterId, first + 4);
  const size_t segment = movie.find("\x18\x53\x80\x67");
  if (second == std::string::npos || segment == std::string::npos || movie[segment + 4] != 0x01)
    return {};
  const Bytes cluster = EmptiesCluster(track, blocks);
  std::string out = movie;
  out.insert(second, std::string(cluster.begin(), cluster.end()));
  std::uint64_t size = 0;
  for (int i = 0; i < 7; ++i) size = size << 8 | static_cast<std::uint8_t>(out[segment + 5 + i]);
  size += cluster.size();
  for (int i = 6; i >= 0; --i, size >>= 8) out[segment + 5 + i] = static_cast<char>(size & 0xFF);
  return out;
}

// Ogg pages of serial `serial`, each of 255 packets of no bytes, at granule position `granule`.
std::string EmptyOggPages(std::uint32_t serial, std::uint32_t sequence, std::int64_t granule,
                          int pages) {
  std::string out;
  for (int p = 0; p < pages; ++p) {
    Bytes page = {'O', 'g', 'g', 'S', 0, 0};
    for (int shift = 0; shift < 64; shift += 8)
      page.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> shift));
    for (const std::uint32_t field : {serial, sequence + static_cast<std::uint32_t>(p), 0u})
      for (int shift = 0; shift < 32; shift += 8)
        page.push_back(static_cast<std::uint8_t>(field >> shift));
    page.push_back(255);
    page.insert(page.end(), 255, 0);
    const std::uint32_t crc = many_streams::OggChecksum(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    out.append(page.begin(), page.end());
  }
  return out;
}

// The same pages after the first page of an Ogg movie's stream that carries frames (a granule
// position past 0), with that page's serial and granule position.
std::string EmptiesAfterFirstFrames(const std::string& movie, int pages) {
  for (size_t at = movie.find("OggS"); at != std::string::npos && at + 27 <= movie.size();
       at = movie.find("OggS", at + 4)) {
    std::int64_t granule = 0;
    for (int i = 7; i >= 0; --i)
      granule = granule << 8 | static_cast<std::uint8_t>(movie[at + 6 + i]);
    if (granule <= 0) continue;
    std::uint32_t serial = 0, sequence = 0;
    for (int i = 3; i >= 0; --i) {
      serial = serial << 8 | static_cast<std::uint8_t>(movie[at + 14 + i]);
      sequence = sequence << 8 | static_cast<std::uint8_t>(movie[at + 18 + i]);
    }
    const size_t segments = static_cast<std::uint8_t>(movie[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<std::uint8_t>(movie[at + 27 + i]);
    const size_t next = at + 27 + segments + body;
    std::string out = movie;
    out.insert(next, EmptyOggPages(serial, sequence + 1, granule, pages));
    return out;
  }
  return {};
}

class GStreamerFlowTest : public GStreamerMovieFixture {
 protected:
  void SetUp() override {
    GStreamerMovieFixture::SetUp();
    SetDirectSoundOutput(DirectSoundOutputNone);
  }
  std::string EnginePath(const std::string& name) {
    std::string path;
    MapPosixToEnginePath(directory_ + "/" + name, path);
    return path;
  }
  static void Collect(const StandardImage*, void* context) {
    ++static_cast<GStreamerFlowTest*>(context)->frames_;
  }
  bool PlayedToItsEnd() {
    for (int i = 0; i < 20000; ++i) {
      if (RefreshMovieGraph(&movie_, false, Collect, this) == 1) return true;
      Sleep(1);
    }
    return false;
  }

  int frames_ = 0;
};

// What a watched open held above what it held before, where a sanitizer can watch the heap: the
// hostile files here held 190 to 380 MB before their flow was metered.
constexpr std::size_t kHeldMax = 64u << 20;

// The line the flow meter writes as it ends the movie `path`.
std::string CutLine(const std::string& path) { return "platform: movie " + path + ": "; }

// Blocks laced with empty frames on a picture or a sound track are refused as a picture after
// little of them has passed: each empty buffer had decodebin's queues hold a few hundred bytes
// (189 MB for VP8) and the sound decoders conceal a lost frame (5.9 s of CPU for Opus). The line
// tells how far the stream came (VP9's empty frames are refused as unreadable before its decoder,
// or cut as they come, whichever is first);
// empty frames as dense as a sound stream may be fill a queue no further than its bound.
TEST_F(GStreamerFlowTest, BlocksLacedWithEmptyFramesAreRefusedAsAPictureHoldingLittle) {
  const struct Case {
    const char* file;
    Bytes bytes;
    const char* line;  // null: refused before its stream is cut, or as it is
  } cases[] = {
      {"vp8.mkv", EmptiesMovie("V_VP8", {}, 1),
       "a picture stream delivered 1025 buffers (1025 of them empty) for 0 ms of media"},
      {"vp9.mkv", EmptiesMovie("V_VP9", {}, 1), nullptr},
      {"opus.mkv", EmptiesMovie("V_VP8", OpusTrack(), 2),
       "a sound stream delivered 1025 buffers (1025 of them empty) for 0 ms of media"},
      {"pcm.mkv", EmptiesMovie("V_VP8", many_streams::SoundTrack(2), 2),
       "a sound stream delivered 1025 buffers (1025 of them empty) for 0 ms of media"},
      {"queued.mkv", QueueFillingMovie(), "a queue held 8192 buffers of one stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = directory_ + "/" + c.file;
    WriteBytes(path, c.bytes);
    // The first open loads the plugins the file needs, which is no file's cost.
    ASSERT_EQ(GstMoviePipeline::Open(path), nullptr);
    testing::internal::CaptureStderr();
    std::size_t held = 0;
    {
      LargestAllocationWatch watch;
      EXPECT_EQ(GstMoviePipeline::Open(path), nullptr);
      held = watch.PeakGrowth();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(held, kHeldMax);
    }
    if (c.line != nullptr) {
      EXPECT_NE(said.find(CutLine(path) + c.line), std::string::npos) << said;
    }
  }
}

// A genuine movie of a third of a second (ten VP8 frames, and sound encoded by `encoder` unless
// null) in `muxer`, and the tracks empty frames go on in turn (0: Ogg pages of them instead).
struct GenuineMovie {
  const char* file;
  const char* encoder;  // "" for PCM
  const char* muxer;
  int tracks;
};

constexpr GenuineMovie kGenuineMovies[] = {
    {"vp8.mkv", nullptr, "matroskamux max-cluster-duration=100000000", 1},
    {"pcm.mkv", "", "matroskamux max-cluster-duration=100000000", 2},
    {"opus.mkv", "opusenc", "matroskamux max-cluster-duration=100000000", 2},
    {"flac.mkv", "flacenc", "matroskamux max-cluster-duration=100000000", 2},
    {"mp3.mkv", "lamemp3enc", "matroskamux max-cluster-duration=100000000", 2},
    {"vp8.ogv", nullptr, "oggmux max-page-delay=50000000", 0},
};

void PrintTo(const GenuineMovie& movie, std::ostream* out) { *out << movie.file; }

class GStreamerFlowAfterFirstFrames : public GStreamerFlowTest,
                                      public testing::WithParamInterface<GenuineMovie> {};

// Genuine movies of matroskamux (VP8 alone, or with PCM, Opus, FLAC or MP3 sound) and oggmux (VP8)
// play whole; the same with a cluster of 2,000 blocks of empty frames after the first (on the
// picture track or the sound track), or 2,000 Ogg pages of 255 empty packets after the first
// frames, open as pictures and as they play end where the empty frames begin (or, prerolled as
// far as those, are refused as they open), with the line, holding little (before, up to 195 MB and
// 9 s of CPU in Matroska, 7 s in Ogg).
TEST_P(GStreamerFlowAfterFirstFrames, EmptyFramesAfterTheFirstFramesOfAGenuineMovieEndItThere) {
  constexpr int kFrames = 10;
  const GenuineMovie& c = GetParam();
  std::string pipeline =
      "videotestsrc num-buffers=10 ! video/x-raw,width=64,height=64,framerate=30/1 ! vp8enc ! m. ";
  if (c.encoder != nullptr)
    pipeline += std::string(
                    "audiotestsrc num-buffers=10 samplesperbuffer=1600 ! "
                    "audio/x-raw,rate=48000,channels=2 ! ") +
                c.encoder + (*c.encoder != 0 ? " ! " : "") + "m. ";
  pipeline += std::string(c.muxer) + " name=m ! ";
  const std::string path = directory_ + "/" + c.file;
  ASSERT_TRUE(MakeMovie(path, pipeline));
  const std::string genuine = ReadBytes(path);
  std::vector<std::pair<std::string, std::string>> hostile;
  for (int track = 1; track <= c.tracks; ++track)
    hostile.emplace_back(
        "track" + std::to_string(track) + "-" + c.file,
        EmptiesAfterFirstCluster(genuine, static_cast<std::uint8_t>(track), kEmptyBlocks));
  if (c.tracks == 0)
    hostile.emplace_back(std::string("pages-") + c.file, EmptiesAfterFirstFrames(genuine, 2000));

  testing::internal::CaptureStderr();
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath(c.file).c_str(), nullptr, nullptr, 0), 0)
      << ReadLog();
  frames_ = 0;
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  EXPECT_TRUE(PlayedToItsEnd());
  DeleteMovieGraph(&movie_);
  EXPECT_GE(frames_, 1);
  const std::string saidOfGenuine = testing::internal::GetCapturedStderr();
  EXPECT_EQ(saidOfGenuine.find("platform: movie "), std::string::npos) << saidOfGenuine;

  for (const auto& [name, bytes] : hostile) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    std::ofstream(directory_ + "/" + name, std::ios::binary) << bytes;
    testing::internal::CaptureStderr();
    std::size_t held = 0;
    frames_ = 0;
    {
      LargestAllocationWatch watch;
      // The pipeline may read as far as the empty frames while it prerolls: the movie is then
      // refused as it opens.
      if (OpenMovieWithDirectShow(&movie_, EnginePath(name).c_str(), nullptr, nullptr, 0) == 0) {
        ASSERT_EQ(RunMovieGraph(&movie_), 0);
        EXPECT_TRUE(PlayedToItsEnd());
        DeleteMovieGraph(&movie_);
      } else {
        EXPECT_NE(ReadLog().find(name + " が開けませんでした"), std::string::npos);
      }
      held = watch.PeakGrowth();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(CutLine(directory_ + "/" + name)), std::string::npos) << said;
    EXPECT_LT(frames_, kFrames);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(held, kHeldMax);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, GStreamerFlowAfterFirstFrames, testing::ValuesIn(kGenuineMovies),
                         [](const testing::TestParamInfo<GenuineMovie>& info) {
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Each decoder's streaming thread is held to the work meter's budget for what it makes: with a
// thread clock that has every reading a tenth of a second after the last, a genuine movie's VP8
// decoder passes its allowance within a few frames and the movie ends there, with the line.
TEST_F(GStreamerFlowTest, ADecoderSpendingPastItsBudgetEndsTheMovie) {
  constexpr int kFrames = 40;
  ASSERT_TRUE(MakeMovie(directory_ + "/bars.webm",
                        "videotestsrc num-buffers=40 ! video/x-raw,width=64,height=64,framerate="
                        "30/1 ! vp8enc ! webmmux ! "));
  static std::atomic<std::int64_t> readings{0};
  const auto slowClock = [] { return readings.fetch_add(100'000'000) + 100'000'000; };
  testing::internal::CaptureStderr();
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath("bars.webm").c_str(), nullptr, nullptr, 0),
            0)
      << ReadLog();
  SetThreadCpuClock(slowClock);
  frames_ = 0;
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  EXPECT_TRUE(PlayedToItsEnd());
  DeleteMovieGraph(&movie_);
  SetThreadCpuClock(nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  // The line names the file the graph opened (a temporary copy, where the graph retried there).
  EXPECT_NE(said.find("platform: movie "), std::string::npos) << said;
  EXPECT_NE(said.find(": the decoder vp8dec spent "), std::string::npos) << said;
  EXPECT_LT(frames_, kFrames);
}

// The largest picture a movie may have, in ten frames as vp8enc makes them, opens and plays with
// libvpx's decoder on its streaming thread alone, within the decoder's budget.
TEST_F(GStreamerFlowTest, TenFramesOfTheLargestPictureOpenAndPlayWithinTheBudget) {
  ASSERT_TRUE(MakeMovie(directory_ + "/largest.webm",
                        "videotestsrc num-buffers=10 ! video/x-raw,width=4096,height=4096,"
                        "framerate=10/1 ! vp8enc deadline=1 ! webmmux ! "));
  testing::internal::CaptureStderr();
  int width = 0, height = 0;
  ASSERT_EQ(
      OpenMovieWithDirectShow(&movie_, EnginePath("largest.webm").c_str(), &width, &height, 0), 0)
      << ReadLog();
  EXPECT_EQ(width, 4096);
  EXPECT_EQ(height, 4096);
  frames_ = 0;
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  EXPECT_TRUE(PlayedToItsEnd());
  EXPECT_GE(frames_, 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("platform: movie "), std::string::npos) << said;
}

}  // namespace
