// Movies that GStreamer decodes, through the filter graph: an Ogg movie made here by gst-launch-1.0
// (colour bars and a tone) opens as a movie, shows its bars in the frames the engine receives and
// is heard on the sound device, and so do WebM movies of VP8 and VP9; files no plugin decodes and
// files of kinds that hold no video are refused with the log line, and so are movies whose own
// coded stream claims a frame larger than a movie's may be, before any frame of theirs is made,
// and files of more streams than a movie holds, before a thread a stream is started.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "allocation_watch.h"
#include "disk_audio.h"
#include "files/archive_file.h"
#include "gstreamer_fixtures.h"
#include "gstreamer_movie_fixture.h"
#include "hostile_pictures.h"
#include "many_streams.h"
#include "media/dshow_framework.h"
#include "media/movie.h"
#include "media/movie_directshow.h"
#include "non_video_files.h"
#include "platform/clock.h"
#include "platform/costs/movie_frame_bound.h"
#include "platform/costs/ogg_capture_cost.h"
#include "platform/dsound/dsound.h"
#include "system/log_fixture.h"
#include "theora_fixtures.h"
#include "tools/archive_writer.h"
#include "vorbis_headers.h"

namespace {

using namespace gstreamer_fixtures;

constexpr int kWidth = 112;  // seven bars of 16 pixels
constexpr int kHeight = 64;
constexpr double kToneHz = 441.0;

std::string BarsAndTone(bool withVideo) {
  const std::string audio =
      "audiotestsrc num-buffers=10 samplesperbuffer=4410 freq=441 ! "
      "audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m. ";
  const std::string video =
      "videotestsrc pattern=smpte num-buffers=10 ! video/x-raw,width=" + std::to_string(kWidth) +
      ",height=" + std::to_string(kHeight) + ",framerate=10/1 ! theoraenc ! m. ";
  return (withVideo ? video : "") + audio + "oggmux name=m ! ";
}

// Overwrites an Ogg file from its first page that carries data (a granule position other than 0)
// to its end with scrambled bytes, keeping the stream headers before it whole.
bool DamageAfterHeaders(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t page = 0;
  while ((page = bytes.find("OggS", page)) != std::string::npos && page + 14 <= bytes.size()) {
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
      granule = granule << 8 | static_cast<std::uint8_t>(bytes[page + 6 + i]);
    if (granule != 0) break;
    page += 4;
  }
  if (page == std::string::npos || page + 14 > bytes.size()) return false;
  std::uint32_t state = 12345;
  for (size_t i = page; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

// Colour bars of width x height in a raw `format`, encoded by `encoder` into `muxer`.
std::string Bars(const std::string& format, const std::string& encoder, const std::string& muxer,
                 int width = kWidth, int height = kHeight, int frames = 2) {
  return "videotestsrc pattern=smpte num-buffers=" + std::to_string(frames) +
         " ! video/x-raw,format=" + format + ",width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=10/1 ! " + encoder + " ! " + muxer +
         " ! ";
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bits of `bytes` from bit `at`, most significant first.
std::uint32_t GetBits(const std::string& bytes, size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    if (at / 8 >= bytes.size()) return 0xFFFFFFFF;
    value = value << 1 | ((static_cast<std::uint8_t>(bytes[at / 8]) >> (7 - at % 8)) & 1);
  }
  return value;
}

void PutBits(std::string& bytes, size_t at, int count, std::uint32_t value) {
  for (int i = count - 1; i >= 0; --i, ++at) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
    auto byte = static_cast<std::uint8_t>(bytes[at / 8]);
    byte = (value >> i & 1) != 0 ? byte | mask : byte & ~mask;
    bytes[at / 8] = static_cast<char>(byte);
  }
}

// Makes a VP8 key frame of a movie (the first, or the one `skipped` key frames later) claim
// width x height: 14 bits each after its start code. The container's own size is left as it was.
bool ClaimVp8Size(std::string& movie, int width, int height, int skipped = 0) {
  size_t code = movie.find("\x9D\x01\x2A");
  for (int i = 0; i < skipped && code != std::string::npos; ++i)
    code = movie.find("\x9D\x01\x2A", code + 3);
  if (code == std::string::npos || code + 7 > movie.size()) return false;
  const int sides[] = {width, height};
  for (int i = 0; i < 2; ++i) {
    movie[code + 3 + 2 * i] = static_cast<char>(sides[i] & 0xFF);
    movie[code + 4 + 2 * i] = static_cast<char>(sides[i] >> 8 & 0x3F);
  }
  return true;
}

// The same for the first VP9 key frame: its header is read bit by bit as far as its size (two
// 16-bit fields of the size less one, after the colour configuration of its profile).
bool ClaimVp9Size(std::string& movie, int width, int height) {
  for (size_t start = 0; start < movie.size(); ++start) {
    size_t at = start * 8;
    const auto next = [&](int count) {
      const std::uint32_t value = GetBits(movie, at, count);
      at += count;
      return value;
    };
    if (next(2) != 2) continue;
    const std::uint32_t profile = next(1) | next(1) << 1;
    if ((profile == 3 && next(1) != 0) || next(1) != 0 || next(1) != 0) continue;
    next(2);  // shown, error resilient
    if (next(24) != 0x498342) continue;
    if (profile >= 2) next(1);
    if (next(3) != 7) {
      next(1);
      if (profile == 1 || profile == 3) next(3);
    } else if (profile == 1 || profile == 3) {
      next(1);
    }
    if (at + 32 > movie.size() * 8) return false;
    PutBits(movie, at, 16, static_cast<std::uint32_t>(width - 1));
    PutBits(movie, at + 16, 16, static_cast<std::uint32_t>(height - 1));
    return true;
  }
  return false;
}

// `bytes` zero bytes deflated by zlib: a thousandth of their size.
many_streams::Bytes DeflatedZeros(std::size_t bytes) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  many_streams::Bytes out;
  std::uint8_t chunk[1 << 16];
  for (std::size_t left = bytes;;) {
    const std::size_t piece = std::min(left, zeros.size());
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(piece);
    left -= piece;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof(chunk);
      result = deflate(&stream, flush);
      out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
    } while (stream.avail_out == 0);
    if (result == Z_STREAM_END || left == 0) break;
  }
  deflateEnd(&stream);
  return out;
}

// A Matroska movie whose one sound frame zlib makes 16 MiB of 16 KiB: its demuxer would inflate
// the frame whole.
many_streams::Bytes DeflatedSoundMatroska() {
  using namespace many_streams;
  return Matroska(Joined({Element(kTracks, Joined({VideoTrack(), CompressedSoundTrack(2, 0, {})})),
                          Cluster(0, SimpleBlock(2, true, DeflatedZeros(16 << 20)))}));
}

class GStreamerMovieTest : public GStreamerMovieFixture {
 protected:
  std::string EnginePath(const std::string& name) {
    std::string path;
    MapPosixToEnginePath(directory_ + "/" + name, path);
    return path;
  }
  static void Collect(const StandardImage* frame, void* context) {
    auto* self = static_cast<GStreamerMovieTest*>(context);
    self->lastFrame_.assign(frame->pixels,
                            frame->pixels + static_cast<size_t>(frame->pitch) * frame->height);
    self->pitch_ = frame->pitch;
    ++self->frames_;
  }
  // Refreshes the running movie, collecting its frames, until it ends (up to 20,000 refreshes a
  // millisecond apart): false when it did not end.
  bool PlayedToItsEnd() {
    for (int i = 0; i < 20000; ++i) {
      if (RefreshMovieGraph(&movie_, false, Collect, this) == 1) return true;
      Sleep(1);
    }
    return false;
  }
  // The pixel (red, green, blue) at x, y of the last frame, top row first.
  std::array<int, 3> Pixel(int x, int y) const {
    const std::uint8_t* p = lastFrame_.data() + static_cast<size_t>(y) * pitch_ + x * 3;
    return {p[2], p[1], p[0]};
  }
  // The seven bars of the top two thirds of the last frame, left to right, at full strength.
  void ExpectBars() const {
    constexpr std::array<std::array<int, 3>, 7> kBars = {{{255, 255, 255},
                                                          {255, 255, 0},
                                                          {0, 255, 255},
                                                          {0, 255, 0},
                                                          {255, 0, 255},
                                                          {255, 0, 0},
                                                          {0, 0, 255}}};
    for (int bar = 0; bar < 7; ++bar) {
      SCOPED_TRACE("bar " + std::to_string(bar));
      const auto pixel = Pixel(bar * 16 + 8, kHeight / 4);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], kBars[bar][c], 40);
    }
  }
  // Opening `file` is refused with the log line and leaves no graph.
  void ExpectRefused(const std::string& file) {
    const std::string path = EnginePath(file);
    EXPECT_EQ(OpenMovieWithDirectShow(&movie_, path.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_NE(ReadLog().find("ファイル:" + path + " が開けませんでした"), std::string::npos);
    EXPECT_EQ(movie_.graphBuilder, nullptr);
    EXPECT_EQ(movie_.temporaryCopy, 0);
  }

  // `bytes`, written as `file`, refused with less than 8 MiB more held at any time on the way
  // (where a sanitizer can watch the heap).
  void ExpectRefusedHoldingLittle(const std::string& file, const many_streams::Bytes& bytes) {
    WriteBytes(directory_ + "/" + file, bytes);
    ExpectRefusedGrowingLittle(file);
  }

  // `file` refused with less than 8 MiB more held at any time on the way (where a sanitizer can
  // watch the heap).
  void ExpectRefusedGrowingLittle(const std::string& file) {
    LargestAllocationWatch watch;
    ExpectRefused(file);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.PeakGrowth(), 8u << 20);
    }
  }

  // Refused so, with nothing near the size of a movie's largest frame allocated on the way (where
  // a sanitizer can watch the allocations).
  void ExpectRefusedBeforeAnyFrame(const std::string& file) {
    LargestAllocationWatch watch;
    ExpectRefused(file);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), static_cast<std::size_t>(kMovieFramePixelsMax));
    }
  }

  std::vector<std::uint8_t> lastFrame_;
  int pitch_ = 0;
  int frames_ = 0;
};

TEST_F(GStreamerMovieTest, AnOggMovieShowsItsBarsAndItsToneIsHeard) {
  ASSERT_TRUE(MakeMovie(directory_ + "/bars.ogg", BarsAndTone(true)));
  DiskAudioOutput disk(directory_ + "/disk.raw");
  SetDirectSoundOutput(DirectSoundOutputDevice);
  int width = 0, height = 0;
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath("bars.ogg").c_str(), &width, &height, 0), 0)
      << ReadLog();
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_GT(movie_.duration, 9000000);  // a second
  EXPECT_LT(movie_.duration, 11000000);
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  EXPECT_TRUE(PlayedToItsEnd());
  ASSERT_GT(frames_, 0);
  ExpectBars();
  // The device closes with the graph, and the driver's file is then complete.
  DeleteMovieGraph(&movie_);
  const auto written = disk.Samples();
  ASSERT_GT(written.size(), 44100u);
  size_t loudest = 0;
  double loudestEnergy = 0;
  for (size_t frame = 0; frame + 4410 <= written.size() / 2; frame += 2205) {
    double energy = 0;
    for (size_t i = 0; i < 4410; ++i) energy += std::pow(written[(frame + i) * 2], 2);
    if (energy > loudestEnergy) {
      loudestEnergy = energy;
      loudest = frame;
    }
  }
  EXPECT_GT(loudestEnergy / 4410, 1000.0 * 1000.0) << "the tone is loud";
  EXPECT_GT(ToneShare(written, loudest, 4410, kToneHz), 0.8) << "and at its own pitch";
}

// A movie whose pictures end before its sound (two frames of bars beside a second of tone, as a
// busy machine makes of a movie whose sound comes late, or beside a tone that begins only after
// them) ends once its sound has played, all of it. Before, it ended with its pictures, and
// whoever closed it then cut the sound short.
TEST_F(GStreamerMovieTest, AMovieWhosePicturesEndFirstEndsWithItsSoundWhole) {
  const std::string bars =
      "videotestsrc pattern=smpte num-buffers=2 ! video/x-raw,width=" + std::to_string(kWidth) +
      ",height=" + std::to_string(kHeight) + ",framerate=10/1 ! ";
  struct Case {
    const char* name;
    std::string pipeline;
    bool statesTheSoundsSpan;  // for its duration, as the WebM muxer does
  };
  const Case cases[] = {
      {"short-bars.ogg", bars + "theoraenc ! m. " + BarsAndTone(false), false},
      {"late-tone.webm",
       bars + "vp8enc ! m. audiotestsrc num-buffers=10 samplesperbuffer=4410 freq=441 "
              "timestamp-offset=500000000 ! audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m. "
              "webmmux name=m ! ",
       true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory_ + "/" + c.name;
    ASSERT_TRUE(MakeMovie(path, c.pipeline));
    if (c.statesTheSoundsSpan) {
      // It holds a second and a half, its tone from half a second in: its duration is made so
      // (the segment's Duration, a 64-bit float of milliseconds).
      std::string movie = ReadBytes(path);
      const size_t duration = movie.find("\x44\x89\x88");
      ASSERT_NE(duration, std::string::npos);
      movie.replace(duration + 3, 8, std::string("\x40\x97\x70\0\0\0\0\0", 8));
      std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
    }
    DiskAudioOutput disk(directory_ + "/disk.raw");
    SetDirectSoundOutput(DirectSoundOutputDevice);
    frames_ = 0;
    ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath(c.name).c_str(), nullptr, nullptr, 0), 0)
        << ReadLog();
    EXPECT_GT(movie_.duration, 9000000);  // the second of sound
    ASSERT_EQ(RunMovieGraph(&movie_), 0);
    EXPECT_TRUE(PlayedToItsEnd()) << "waited for the movie to end";
    EXPECT_GT(frames_, 0);
    DeleteMovieGraph(&movie_);
    const auto written = disk.Samples();
    // How much of the tone was played: the energy of all that was written over that of the
    // loudest tenth of a second, where the tone plays at its full strength.
    double total = 0, loudest = 0;
    for (size_t frame = 0; frame + 4410 <= written.size() / 2; frame += 441) {
      double energy = 0;
      for (size_t i = 0; i < 4410; ++i) energy += std::pow(written[(frame + i) * 2], 2);
      loudest = std::max(loudest, energy);
    }
    for (size_t frame = 0; frame < written.size() / 2; ++frame)
      total += std::pow(written[frame * 2], 2);
    ASSERT_GT(loudest, 0.0);
    EXPECT_GT(total / loudest / 10, 0.9) << "seconds of tone";
  }
}

TEST_F(GStreamerMovieTest, FilesThatGiveNoMovieAreRefusedWithTheLogLine) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"bytes no plugin recognises", "noise.webm"},
      {"sound with no video", "tone.ogg"},
      {"a movie whose headers are whole and whose pictures and sound are damaged", "damaged.ogg"},
      {"video no decoder the source plugs may read (JPEG frames)", "mjpeg.mkv"},
  };
  std::ofstream(directory_ + "/noise.webm", std::ios::binary) << std::string(4000, '\x7f');
  ASSERT_TRUE(MakeMovie(directory_ + "/tone.ogg", BarsAndTone(false)));
  ASSERT_TRUE(MakeMovie(directory_ + "/damaged.ogg", BarsAndTone(true)));
  ASSERT_TRUE(DamageAfterHeaders(directory_ + "/damaged.ogg"));
  ASSERT_TRUE(MakeMovie(directory_ + "/mjpeg.mkv", Bars("I420", "jpegenc", "matroskamux")));
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.file);
  }
}

// Vorbis sound whose set-up header would make libvorbis allocate or work past its bounds (kept in
// the stream, as Ogg does, or in the container's stream description, as WebM does) is refused
// before GStreamer's Vorbis decoder is made from it, and nothing near what it claims is
// allocated: before, the unused codebook crashed the decoder's thread, the lattices took 260 MB
// and the residues 160 MB. The WebM movie with its own set-up header opens.
TEST_F(GStreamerMovieTest, VorbisWhoseSetUpWouldCostPastTheBoundsIsRefusedBeforeItsDecoder) {
  using vorbis_headers::Codebook;
  const Codebook lattice{255, 65535, 1};
  const vorbis_headers::Bytes unusedCodebook = vorbis_headers::SetupHeader({{{}, {1, 8388607, 0}}});
  const vorbis_headers::Bytes lattices =
      vorbis_headers::SetupHeader({{{}, lattice, lattice, lattice, lattice}});
  const vorbis_headers::Bytes residues =
      vorbis_headers::SetupHeader({{{4, 1 << 16, 0}}, 1, 64, 16});
  const auto theora = [](const vorbis_headers::Bytes& setup) {
    theora_fixtures::MovieShape shape;
    shape.vorbis = true;
    shape.vorbisSetup = setup;
    const std::vector<std::uint8_t> movie = theora_fixtures::MakeTheoraMovie(shape);
    return std::string(movie.begin(), movie.end());
  };
  ASSERT_TRUE(
      MakeMovie(directory_ + "/own.webm",
                "videotestsrc num-buffers=2 ! video/x-raw,width=64,height=64,framerate=10/1 "
                "! vp8enc ! m. audiotestsrc num-buffers=5 ! "
                "audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m. webmmux name=m ! "));
  // The set-up header in the movie's stream description gives way to a shorter one; libvorbis
  // reads no further than a header's last field.
  std::string webm = ReadBytes(directory_ + "/own.webm");
  const size_t setup = webm.find("\x05vorbis");
  ASSERT_NE(setup, std::string::npos);
  ASSERT_LT(setup + lattices.size(), webm.size());
  std::copy(lattices.begin(), lattices.end(), webm.begin() + static_cast<std::ptrdiff_t>(setup));
  const std::string files[][2] = {{"unused-codebook.ogv", theora(unusedCodebook)},
                                  {"lattices.ogv", theora(lattices)},
                                  {"residues.ogv", theora(residues)},
                                  {"lattices.webm", webm}};
  SetDirectSoundOutput(DirectSoundOutputNone);
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath("own.webm").c_str(), nullptr, nullptr, 0),
            0)
      << ReadLog();
  DeleteMovieGraph(&movie_);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::ofstream(directory_ + "/" + name, std::ios::binary) << bytes;
    LargestAllocationWatch watch;
    ExpectRefused(name);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), std::size_t{16} << 20);
      EXPECT_LT(watch.PeakGrowth(), std::size_t{32} << 20);
    }
  }
}

// Vorbis sound in a WebM movie whose set-up libvorbis cannot survive (a lattice codebook of no
// dimensions, which GStreamer's decoder set up for ever and the movie's open never returned; a
// residue 0 over a codebook of no dimensions, which divides by zero), or whose packets would cost
// past the bounds (255 channels of an order-255 curve and 256 couplings over 8192-sample blocks,
// 16 to 19 s of CPU in GStreamer's decoder for 60 packets), is refused from its headers. Each is
// opened in a process of its own, bounded by an alarm.
TEST_F(GStreamerMovieTest, VorbisLibvorbisCannotSurviveOrDecodeWithinTheBoundsIsRefused) {
  using namespace vorbis_headers;
  ASSERT_TRUE(
      MakeMovie(directory_ + "/own.webm",
                "videotestsrc num-buffers=2 ! video/x-raw,width=64,height=64,framerate=10/1 "
                "! vp8enc ! m. audiotestsrc num-buffers=5 ! "
                "audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m. webmmux name=m ! "));
  const std::string own = ReadBytes(directory_ + "/own.webm");
  // The headers in the movie's stream description give way to others: an identification header
  // is as long as any other, and libvorbis reads no further than a set-up header's last field.
  const auto replaced = [&own](const Bytes& identification, const Bytes& setup) {
    std::string webm = own;
    for (const Bytes& header : {identification, setup}) {
      const size_t at = webm.find(std::string(1, static_cast<char>(header[0])) + "vorbis");
      if (at == std::string::npos || at + header.size() > webm.size()) return std::string();
      std::copy(header.begin(), header.end(), webm.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return webm;
  };
  SetupFields wideCurves = CurveAndCouplings(256);
  wideCurves.channels = 255;
  const std::string files[][2] = {
      {"lattice.webm",
       replaced(IdentificationHeader(2, 44100), SetupHeaderOf(LatticeOfNoDimensions()))},
      {"residue.webm",
       replaced(IdentificationHeader(2, 44100), SetupHeaderOf(ResidueOverNoDimensions(0)))},
      {"curves.webm",
       replaced(IdentificationHeader(255, 44100, 13, 13), SetupHeaderOf(wideCurves))},
  };
  SetDirectSoundOutput(DirectSoundOutputNone);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    std::ofstream(directory_ + "/" + name, std::ios::binary) << bytes;
    EXPECT_EXIT(
        {
          alarm(30);
          ExpectRefused(name);
          const bool failed = ::testing::Test::HasFailure();
          // The process ends here, before the fixture would remove its folder.
          std::filesystem::remove_all(directory_);
          std::exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Only a type that may hold video is a movie: a zip, a gzip file, a PDF, a program or a picture
// is neither offered to the graph as a temporary copy nor opened by it.
TEST_F(GStreamerMovieTest, FilesOfKindsThatHoldNoVideoAreNoMovies) {
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const non_video::NamedFile& file : non_video::Files()) {
    SCOPED_TRACE(file.name);
    std::ofstream(directory_ + "/" + file.name, std::ios::binary) << file.bytes;
    EXPECT_FALSE(GStreamerFindsMovieType(reinterpret_cast<const BYTE*>(file.bytes.data()),
                                         static_cast<DWORD>(file.bytes.size())));
    ExpectRefused(file.name);
  }
  const std::string movies[][2] = {{"bars.ogv", BarsAndTone(true)},
                                   {"bars.webm", Bars("I420", "vp8enc", "webmmux")}};
  for (const auto& [name, pipeline] : movies) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(MakeMovie(directory_ + "/" + name, pipeline));
    const std::string bytes = ReadBytes(directory_ + "/" + name);
    EXPECT_TRUE(GStreamerFindsMovieType(reinterpret_cast<const BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size())));
  }
}

// WebM movies of VP8 and of VP9, in 8-bit 4:2:0 and in 12-bit 4:4:4, show their bars.
TEST_F(GStreamerMovieTest, WebMMoviesShowTheirBars) {
  const std::string cases[][2] = {{"vp8.webm", Bars("I420", "vp8enc", "webmmux")},
                                  {"vp9.webm", Bars("I420", "vp9enc", "webmmux")},
                                  {"vp9-12bit-444.webm", Bars("Y444_12LE", "vp9enc", "webmmux")}};
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const auto& [name, pipeline] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(MakeMovie(directory_ + "/" + name, pipeline));
    int width = 0, height = 0;
    ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath(name).c_str(), &width, &height, 0), 0)
        << ReadLog();
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    frames_ = 0;
    ASSERT_EQ(RunMovieGraph(&movie_), 0);
    for (int i = 0; i < 20000 && frames_ == 0; ++i) {  // waits for the first frame
      RefreshMovieGraph(&movie_, false, Collect, this);
      Sleep(1);
    }
    ASSERT_GT(frames_, 0);
    ExpectBars();
    DeleteMovieGraph(&movie_);
  }
}

// A few bytes claiming a picture beyond 4096 x 4096 pixels are refused: nothing near the size of
// such a frame is ever allocated (the progressive JPEG's decoder would keep every coefficient of
// 60000 x 60000 first). The allocations are watched where a sanitizer can watch them.
TEST_F(GStreamerMovieTest, PicturesLargerThanAMovieMayBeAreRefusedBeforeAnyFrameIsMade) {
  std::vector<hostile::ClaimingPicture> cases = hostile::OversizedPictures();
  cases.push_back({"one-row-more.png", hostile::BlankPng(4096, 4097, PNG_COLOR_TYPE_GRAY, 1)});
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const hostile::ClaimingPicture& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.bytes.empty());
    std::ofstream(directory_ + "/" + c.file, std::ios::binary) << c.bytes;
    ExpectRefusedBeforeAnyFrame(c.file);
  }
}

// A genuine movie whose own coded stream, not its container (which still says 112 x 64), claims a
// frame past the bounds is refused before its decoder makes any frame of it: by pixels, or by the
// bytes of the decoder's own format (4096 x 3000 is within the pixels, but at 12 bits 4:4:4 it is
// 70 MiB).
TEST_F(GStreamerMovieTest, MoviesWhoseCodedStreamClaimsTooLargeAFrameAreRefusedBeforeAnyIsMade) {
  struct Case {
    const char* file;
    std::string pipeline;
    bool (*claim)(std::string&);
  };
  const Case cases[] = {
      {"vp8-16383.webm", Bars("I420", "vp8enc", "webmmux"),
       [](std::string& m) { return ClaimVp8Size(m, 16383, 16383); }},
      {"vp8-one-row-more.webm", Bars("I420", "vp8enc", "webmmux"),
       [](std::string& m) { return ClaimVp8Size(m, 4096, 4097); }},
      {"vp9-16384.webm", Bars("I420", "vp9enc", "webmmux"),
       [](std::string& m) { return ClaimVp9Size(m, 16384, 16384); }},
      {"vp9-12bit-444.webm", Bars("Y444_12LE", "vp9enc", "webmmux"),
       [](std::string& m) { return ClaimVp9Size(m, 4096, 3000); }},
      {"theora-wide.ogv", Bars("I420", "theoraenc", "oggmux"),
       [](std::string& m) { return theora_fixtures::ClaimCodedWidth(m, 65535); }},
  };
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = directory_ + "/" + c.file;
    ASSERT_TRUE(MakeMovie(path, c.pipeline));
    std::string movie = ReadBytes(path);
    ASSERT_TRUE(c.claim(movie));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
    ExpectRefusedBeforeAnyFrame(c.file);
  }
}

// A key frame later in a movie that opened may claim a larger frame too: the movie ends before
// it, having shown frames before. (Two seconds of key frames, the eleventh claiming too large a
// frame: a busy machine may drop a frame played late, but not all of the first second's.)
TEST_F(GStreamerMovieTest, ALaterKeyFrameClaimingTooLargeAFrameEndsTheMovieBeforeIt) {
  constexpr int kFrames = 20, kClaiming = 10;
  const std::string path = directory_ + "/later.webm";
  ASSERT_TRUE(MakeMovie(
      path, Bars("I420", "vp8enc keyframe-max-dist=1", "webmmux", kWidth, kHeight, kFrames)));
  std::string movie = ReadBytes(path);
  ASSERT_TRUE(ClaimVp8Size(movie, 16383, 16383, kClaiming));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
  SetDirectSoundOutput(DirectSoundOutputNone);
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath("later.webm").c_str(), nullptr, nullptr, 0),
            0)
      << ReadLog();
  LargestAllocationWatch watch;
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  EXPECT_TRUE(PlayedToItsEnd());
  EXPECT_LE(frames_, kClaiming);
  ASSERT_GE(frames_, 1);
  ExpectBars();
  if (LargestAllocationWatch::Available()) {
    EXPECT_LT(watch.Largest(), static_cast<std::size_t>(kMovieFramePixelsMax));
  }
}

// libogg checks the page every capture pattern claims before it steps past it: 1 MB of patterns
// "OggS" amid an Ogg movie's pages, a third of the way in, where the count of its streams does not
// read, cost the demuxer 2.4 GB of checksums as it played through them (it dropped frames late,
// but showed most of the 40). The demuxer reads among them as it prerolls, looking for the movie's
// duration: the movie is refused there, or, prerolled first, ends where they begin, having had
// libogg check little of them.
TEST_F(GStreamerMovieTest, CapturePatternsAmidAnOggMovieAreRefusedHavingHadLittleChecked) {
  constexpr int kFrames = 40;
  const std::string path = directory_ + "/patterns.ogg";
  ASSERT_TRUE(MakeMovie(path,
                        "audiotestsrc num-buffers=40 samplesperbuffer=4410 ! "
                        "audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m. " +
                            Bars("I420", "theoraenc", "oggmux name=m", kWidth, kHeight, kFrames)));
  std::string movie = ReadBytes(path);
  const size_t third = movie.find("OggS", movie.size() / 3);
  ASSERT_NE(third, std::string::npos);
  std::string patterns;
  for (int i = 0; i < 1 << 18; ++i) patterns += "OggS";
  movie.insert(third, patterns);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
  SetDirectSoundOutput(DirectSoundOutputNone);
  const std::int64_t before = GetOggCaptureChecksLetThrough();
  if (OpenMovieWithDirectShow(&movie_, EnginePath("patterns.ogg").c_str(), nullptr, nullptr, 0) ==
      0) {
    // Prerolled before the demuxer looked among them: it ends as it plays into them, short of
    // the frames after them.
    ASSERT_EQ(RunMovieGraph(&movie_), 0);
    EXPECT_TRUE(PlayedToItsEnd());
    EXPECT_LT(frames_, kFrames / 2);
  } else {
    EXPECT_NE(ReadLog().find("patterns.ogg が開けませんでした"), std::string::npos);
  }
  // The count and each of the demuxer's readings within the bound, beside the file's own bytes.
  EXPECT_LT(GetOggCaptureChecksLetThrough() - before,
            4 * (kOggFailedChecksMax + static_cast<std::int64_t>(movie.size())));
}

// A movie inside an archive reaches the graph as a temporary copy: a genuine one opens from it; one
// whose coded stream claims too large a frame is refused as its file would be, before any frame is
// made, and one naming thousands of streams or a frame its demuxer would inflate is refused
// holding little; no copy outlives its movie.
TEST_F(GStreamerMovieTest, AMovieInAnArchiveOpensFromACopyOrIsRefusedAsItsFileWouldBe) {
  ASSERT_TRUE(MakeMovie(directory_ + "/bars.webm", Bars("I420", "vp8enc", "webmmux")));
  const std::string genuine = ReadBytes(directory_ + "/bars.webm");
  std::string claims = genuine;
  ASSERT_TRUE(ClaimVp8Size(claims, 16383, 16383));
  std::vector<ArchiveWriterFile> entries(4);
  entries[0].path = "bars.webm";
  entries[0].bytes.assign(genuine.begin(), genuine.end());
  entries[1].path = "claims.webm";
  entries[1].bytes.assign(claims.begin(), claims.end());
  entries[2].path = "thousands.mkv";
  entries[2].bytes = many_streams::Matroska(many_streams::TrackList(4000));
  entries[3].path = "deflated.mkv";
  entries[3].bytes = DeflatedSoundMatroska();
  const std::vector<std::uint8_t> archive = WriteArchive(entries, ArchiveWriterOptions{});
  std::ofstream(directory_ + "/movies.kva", std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));
  // The copies go to a folder of the test's own, so that what is left there can be seen.
  const std::string temporary = directory_ + "/temp";
  std::filesystem::create_directory(temporary);
  const char* oldTemporary = std::getenv("TMPDIR");
  const std::string restored = oldTemporary != nullptr ? oldTemporary : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  SetDirectSoundOutput(DirectSoundOutputNone);

  int width = 0;
  EXPECT_EQ(
      OpenMovieWithDirectShow(&movie_, EnginePath("movies/bars.webm").c_str(), &width, nullptr, 0),
      0)
      << ReadLog();
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(movie_.temporaryCopy, 1);
  DeleteMovieGraph(&movie_);
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
  ExpectRefusedBeforeAnyFrame("movies/claims.webm");
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
  for (const char* refused : {"movies/thousands.mkv", "movies/deflated.mkv"}) {
    SCOPED_TRACE(refused);
    ExpectRefusedGrowingLittle(refused);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
  }

  if (restored.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", restored.c_str(), 1);
  }
  FlushArchiveCache();
}

TEST_F(GStreamerMovieTest, AMovieOfTheLargestSizeOpens) {
  ASSERT_TRUE(MakeMovie(directory_ + "/largest.webm",
                        Bars("I420", "vp8enc deadline=1", "webmmux", 4096, 4096, 1)));
  SetDirectSoundOutput(DirectSoundOutputNone);
  int width = 0, height = 0;
  ASSERT_EQ(
      OpenMovieWithDirectShow(&movie_, EnginePath("largest.webm").c_str(), &width, &height, 0), 0)
      << ReadLog();
  EXPECT_EQ(width, 4096);
  EXPECT_EQ(height, 4096);
}

// A movie holds a few streams: one of as many as it may have opens.
TEST_F(GStreamerMovieTest, AMovieOfAsManyStreamsAsAMovieMayHoldOpens) {
  ASSERT_TRUE(
      MakeMovie(directory_ + "/most.mkv", VideoAndManyTracks("matroskamux", kMovieStreamsMax - 1)));
  SetDirectSoundOutput(DirectSoundOutputNone);
  int width = 0, height = 0;
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, EnginePath("most.mkv").c_str(), &width, &height, 0), 0)
      << ReadLog();
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
}

// A Matroska movie of a VP8 frame whose track list comes after its first cluster, where the
// demuxer searches for it, naming `audioTracks` sound tracks besides.
many_streams::Bytes LateTrackList(int audioTracks) {
  using namespace many_streams;
  return Matroska(Joined({Element(kInfo, Unsigned(0x2AD7B1, 1000000)),
                          Cluster(0, SimpleBlock(1, true, Bytes(20, 0))), TrackList(audioTracks)}));
}

// A file of more is refused as soon as its container names one more, before anything is plugged
// for the rest, so that a small file of hundreds of tracks starts no thread a track: Matroska,
// Ogg, QuickTime and AVI files are counted before their demuxer reads them, wherever their
// demuxer finds the streams (a Matroska track list after the first cluster too).
TEST_F(GStreamerMovieTest, AFileOfMoreStreamsThanAMovieHoldsIsRefusedStartingNoThreadATrack) {
  struct Case {
    const char* file;
    const char* muxer;
    int audioTracks;
  };
  const Case cases[] = {{"one-more.mkv", "matroskamux", kMovieStreamsMax},
                        {"one-more.avi", "avimux", kMovieStreamsMax},
                        {"one-more.mov", "qtmux", kMovieStreamsMax},
                        {"many-pcm.mkv", "matroskamux", 200},
                        {"many-opus.ogg", "oggmux", 200},
                        {"many-pcm.avi", "avimux", 200},
                        {"many-pcm.mov", "qtmux", 200},
                        {"late-track-list.mkv", nullptr, 200}};
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = directory_ + "/" + c.file;
    if (c.muxer != nullptr) {
      ASSERT_TRUE(MakeMovie(path, VideoAndManyTracks(c.muxer, c.audioTracks)));
    } else {
      WriteBytes(path, LateTrackList(c.audioTracks));
    }
    const int before = CountThreads();
    const int peak = PeakThreadsWhile([&] { ExpectRefused(c.file); });
    // A queue's and a decoder's thread for each stream a movie may hold, and GStreamer's own
    // (its pool keeps some a while after a pipeline ends): not one for each stream of the file.
    EXPECT_LE(peak - before, 3 * kMovieStreamsMax);
  }
}

// A few dozen bytes name a stream that a demuxer holds in kilobytes: a file naming thousands is
// refused before any demuxer reads it (demuxers held 20 MB for these 4,000 Matroska tracks in 230
// KB, and 100 MB for these 3,000 Ogg streams in 276 KB; for 5,000 tracks after the first cluster,
// a minute of work).
TEST_F(GStreamerMovieTest, AFileNamingThousandsOfStreamsIsRefusedBeforeAnyDemuxerHoldsThem) {
  const std::pair<const char*, many_streams::Bytes> cases[] = {
      {"thousands.mkv", many_streams::Matroska(many_streams::TrackList(4000))},
      {"thousands-late.mkv", LateTrackList(5000)},
      {"thousands.ogg", many_streams::OggBeginnings(3000)}};
  SetDirectSoundOutput(DirectSoundOutputNone);
  // What GStreamer sets up once, before any file, is no file's cost.
  ASSERT_TRUE(
      GStreamerFindsMovieType(cases[0].second.data(), static_cast<DWORD>(cases[0].second.size())));
  for (const auto& [file, bytes] : cases) {
    SCOPED_TRACE(file);
    ExpectRefusedHoldingLittle(file, bytes);
  }
}

// Matroska frames the demuxer inflates are refused before it reads them: a frame of sound that
// zlib makes 16 MiB of 16 KiB (before, the demuxer held it whole, growing it a little at a time:
// minutes of copying for 64 MiB), and frames a byte long each of which header stripping puts 1 MiB
// before (before, a second of work for each thousand frames, and 8 MiB of them queued).
TEST_F(GStreamerMovieTest, AMatroskaMovieWhoseFramesTheDemuxerInflatesIsRefusedBeforeItReadsThem) {
  using namespace many_streams;
  // 255 frames of a byte, laced.
  Bytes laced = {0x82, 0, 0, 0x82, 254};
  laced.insert(laced.end(), 254 + 255, 1);
  const std::pair<const char*, Bytes> cases[] = {
      {"deflated.mkv", DeflatedSoundMatroska()},
      {"stripped.mkv",
       Matroska(Joined(
           {Element(kTracks, Joined({VideoTrack(), CompressedSoundTrack(2, 3, Bytes(1 << 20, 0))})),
            Cluster(0, Joined({Element(0xA3, laced), Element(0xA3, laced), Element(0xA3, laced),
                               Element(0xA3, laced)}))}))},
  };
  SetDirectSoundOutput(DirectSoundOutputNone);
  for (const auto& [file, bytes] : cases) {
    SCOPED_TRACE(file);
    ExpectRefusedHoldingLittle(file, bytes);
  }
}

}  // namespace
