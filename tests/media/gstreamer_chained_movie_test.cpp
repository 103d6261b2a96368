// Chained Ogg movies, links written by oggmux one after another, each of a colour and a pitch of
// its own: the GStreamer source opens one of two, four or five links, gives every link's pictures
// and sound in order, a later link of another size and rate made into the first's, and ends at the
// end of the last; played through the filter graph, every link is seen and heard in order and the
// movie ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "gstreamer_fixtures.h"
#include "gstreamer_movie_fixture.h"
#include "media/dshow_framework.h"
#include "media/movie.h"
#include "media/movie_directshow.h"
#include "platform/clock.h"
#include "platform/costs/movie_frame_bound.h"
#include "platform/dsound/dsound.h"
#include "system/log_fixture.h"
#include "temp_folder.h"
#ifdef ENGINE_GSTREAMER
#include "platform/dshow/gstreamer_pipeline.h"
#endif

namespace {

using namespace gstreamer_fixtures;

constexpr int kFramesALink = 10;  // a second at 10 frames a second
constexpr int kRate = 44100;

// One link: a second of a colour and a tone.
struct Link {
  const char* pattern;  // videotestsrc's
  std::array<int, 3> rgb;
  int hz;
  int width = 64, height = 64;
  int rate = kRate, channels = 2;
};

constexpr Link kWhite{"white", {255, 255, 255}, 441};
constexpr Link kRed{"red", {255, 0, 0}, 882};
constexpr Link kGreen{"green", {0, 255, 0}, 1323};
constexpr Link kBlue{"blue", {0, 0, 255}, 1764};
constexpr Link kBlack{"black", {0, 0, 0}, 2205};

// A link of a tone of 0 Hz has no sound.
std::string LinkPipeline(const Link& link) {
  std::string pipeline = "videotestsrc pattern=" + std::string(link.pattern) +
                         " num-buffers=" + std::to_string(kFramesALink) +
                         " ! video/x-raw,width=" + std::to_string(link.width) +
                         ",height=" + std::to_string(link.height) +
                         ",framerate=10/1 ! vp8enc ! m. ";
  if (link.hz > 0)
    pipeline += "audiotestsrc freq=" + std::to_string(link.hz) +
                " num-buffers=10 samplesperbuffer=" + std::to_string(link.rate / 10) +
                " ! audio/x-raw,rate=" + std::to_string(link.rate) +
                ",channels=" + std::to_string(link.channels) + " ! vorbisenc ! m. ";
  return pipeline + "oggmux name=m ! ";
}

// The links, each made by oggmux on its own, one after another in `path`.
bool MakeChainedMovie(const std::string& path, const std::vector<Link>& links) {
  std::string chained;
  for (const Link& link : links) {
    const std::string part = path + ".link";
    if (!MakeMovie(part, LinkPipeline(link))) return false;
    std::ifstream in(part, std::ios::binary);
    chained.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(part.c_str());
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << chained;
  return true;
}

// The link whose colour a pixel (red, green, blue) is nearest.
int NearestLink(const std::vector<Link>& links, const std::array<int, 3>& pixel) {
  int nearest = 0, distance = 1 << 30;
  for (std::size_t i = 0; i < links.size(); ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(pixel[c] - links[i].rgb[c]);
    if (d < distance) {
      distance = d;
      nearest = static_cast<int>(i);
    }
  }
  return nearest;
}

// The links' colours as frames showed them, each run of frames of one link once.
std::vector<int> Runs(const std::vector<int>& shown) {
  std::vector<int> runs;
  for (const int link : shown)
    if (runs.empty() || runs.back() != link) runs.push_back(link);
  return runs;
}

std::vector<int> InOrder(std::size_t links) {
  std::vector<int> order(links);
  for (std::size_t i = 0; i < links; ++i) order[i] = static_cast<int>(i);
  return order;
}

// Links made into one file; `name` names the case's test.
struct ChainCase {
  const char* name;
  std::vector<Link> links;
  std::size_t streams = 2;  // the source's
  double soundSeconds = static_cast<double>(links.size());
};

std::vector<ChainCase> ChainCases() {
  return {{"TwoLinks", {kWhite, kRed}},
          {"FourLinks", {kWhite, kRed, kGreen, kBlue}},
          {"FiveLinks", {kWhite, kRed, kGreen, kBlue, kBlack}}};
}

std::string CaseName(const testing::TestParamInfo<ChainCase>& info) { return info.param.name; }

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

#ifdef ENGINE_GSTREAMER
class GStreamerChainedMovie : public testing::Test {
 protected:
  std::string Path(const std::string& file) const { return folder_.string() + "/" + file; }
  TempFolder folder_;
};

// What a movie gave of its streams, pulled in turn until each had ended.
struct Pulled {
  std::vector<int> links;               // the link of each picture, by its colour
  std::vector<std::int64_t> positions;  // of each picture, in the file
  std::size_t wrongSize = 0;            // pictures not of the first link's size
  std::size_t soundBytes = 0;
  bool ended = false;
};

Pulled PullToTheEnd(GstMoviePipeline* movie, const std::vector<Link>& links) {
  Pulled pulled;
  const std::vector<GstMovieStream>& streams = movie->Streams();
  if (!movie->SetFlowing(true)) return pulled;
  std::vector<bool> ended(streams.size(), false);
  GstMoviePiece piece;
  // A stream waits while another fills its sink: each is looked at in turn, a hundredth of a
  // second at a time, until none has given anything for 20 s.
  for (int idle = 0, turn = 0; idle < 2000 && !pulled.ended; ++turn) {
    const std::size_t stream = static_cast<std::size_t>(turn) % streams.size();
    if (ended[stream]) continue;
    const int pitch = streams[stream].width * 3;
    const int got = movie->Pull(static_cast<int>(stream), &piece, 10, pitch);
    idle = got == 0 ? idle + 1 : 0;
    if (got < 0) ended[stream] = true;
    pulled.ended = std::find(ended.begin(), ended.end(), false) == ended.end();
    if (got <= 0) continue;
    if (!streams[stream].video) {
      pulled.soundBytes += piece.bytes.size();
      continue;
    }
    pulled.positions.push_back(piece.position);
    if (piece.bytes.size() != static_cast<std::size_t>(pitch) * streams[stream].height) {
      ++pulled.wrongSize;
      continue;
    }
    const std::uint8_t* middle = piece.bytes.data() +
                                 static_cast<std::size_t>(streams[stream].height / 2) * pitch +
                                 streams[stream].width / 2 * 3;
    pulled.links.push_back(NearestLink(links, {middle[2], middle[1], middle[0]}));
  }
  return pulled;
}

// Those, and links of other kinds: a second link of another size and rate comes as the first's,
// a link without sound ends the sound, and sound after a first link without any has no pin to go
// to.
std::vector<ChainCase> LinkKindCases() {
  std::vector<ChainCase> cases = ChainCases();
  Link small = kRed;
  small.width = 32;
  small.height = 48;
  small.rate = 22050;
  small.channels = 1;
  Link silentRed = kRed, silentWhite = kWhite;
  silentRed.hz = silentWhite.hz = 0;
  cases.push_back({"ASecondLinkOfAnotherSizeAndRate", {kWhite, small, kGreen}});
  cases.push_back({"ASecondLinkWithoutSound", {kWhite, silentRed}, 2, 1});
  cases.push_back({"AFirstLinkWithoutSound", {silentWhite, kRed}, 1, 0});
  return cases;
}

class GStreamerChainedMoviePulled : public GStreamerChainedMovie,
                                    public testing::WithParamInterface<ChainCase> {};

// Every link's pictures, in order and each in its place in the file, and its second of sound.
// Before, the source took the first link's streams only and never ended; five links were refused
// as ten streams.
TEST_P(GStreamerChainedMoviePulled, EveryLinkIsPulledInOrderToTheEndOfTheLast) {
  const std::vector<Link>& links = GetParam().links;
  const std::string path = Path("chained.ogg");
  ASSERT_TRUE(MakeChainedMovie(path, links));
  const auto movie = GstMoviePipeline::Open(path);
  ASSERT_NE(movie, nullptr);
  EXPECT_NEAR(static_cast<double>(movie->Duration()), links.size() * 1e9, 0.1e9);
  ASSERT_EQ(movie->Streams().size(), GetParam().streams);
  const Pulled pulled = PullToTheEnd(movie.get(), links);
  EXPECT_TRUE(pulled.ended);
  EXPECT_EQ(pulled.wrongSize, 0u);
  ASSERT_EQ(pulled.links.size(), links.size() * kFramesALink);
  for (std::size_t frame = 0; frame < pulled.links.size(); ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(pulled.links[frame], static_cast<int>(frame) / kFramesALink);
    EXPECT_NEAR(static_cast<double>(pulled.positions[frame]), frame * 1e8, 1e6);
  }
  // 16-bit stereo at the first link's rate, give or take a tenth of a second.
  EXPECT_NEAR(static_cast<double>(pulled.soundBytes), GetParam().soundSeconds * kRate * 4,
              kRate * 0.4);
}

INSTANTIATE_TEST_SUITE_P(Links, GStreamerChainedMoviePulled, testing::ValuesIn(LinkKindCases()),
                         CaseName);

// The demuxer holds one link's streams at a time: links of as many streams as a movie may have,
// one after another, open and play to the end of the last.
TEST_F(GStreamerChainedMovie, LinksOfAsManyStreamsAsAMovieMayHaveOpenAndPlayToTheEnd) {
  constexpr int kLinks = 3;
  std::string chained;
  for (int link = 0; link < kLinks; ++link) {
    ASSERT_TRUE(MakeMovie(Path("link.ogg"), VideoAndManyTracks("oggmux", kMovieStreamsMax - 1)));
    std::ifstream in(Path("link.ogg"), std::ios::binary);
    chained.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(Path("chained.ogg"), std::ios::binary) << chained;
  const auto movie = GstMoviePipeline::Open(Path("chained.ogg"));
  ASSERT_NE(movie, nullptr);
  const Pulled pulled = PullToTheEnd(movie.get(), {kWhite});
  EXPECT_TRUE(pulled.ended);
  EXPECT_EQ(pulled.positions.size(), static_cast<std::size_t>(kLinks));
}
#endif

// The filter graph plays the links one after another, seen and heard, and the movie ends.
class GStreamerChainedMovieGraph : public GStreamerMovieFixture {
 protected:
  static void Collect(const StandardImage* frame, void* context) {
    auto* self = static_cast<GStreamerChainedMovieGraph*>(context);
    const std::uint8_t* middle = frame->pixels +
                                 static_cast<std::size_t>(frame->height / 2) * frame->pitch +
                                 frame->width / 2 * 3;
    self->shown_.push_back(NearestLink(*self->links_, {middle[2], middle[1], middle[0]}));
  }
  // Refreshes the running movie, collecting its frames, until it ends (up to 30,000 refreshes a
  // millisecond apart): false when it did not end.
  bool PlayedToItsEnd() {
    for (int i = 0; i < 30000; ++i) {
      if (RefreshMovieGraph(&movie_, false, Collect, this) == 1) return true;
      Sleep(1);
    }
    return false;
  }

  const std::vector<Link>* links_ = nullptr;
  std::vector<int> shown_;
};

class GStreamerChainedMovieGraphPlayed : public GStreamerChainedMovieGraph,
                                         public testing::WithParamInterface<ChainCase> {};

TEST_P(GStreamerChainedMovieGraphPlayed, EveryLinkIsSeenAndHeardInOrderAndTheMovieEnds) {
  const std::vector<Link>& links = GetParam().links;
  ASSERT_TRUE(MakeChainedMovie(directory_ + "/chained.ogg", links));
  std::string path;
  MapPosixToEnginePath(directory_ + "/chained.ogg", path);
  DiskAudioOutput disk(directory_ + "/disk.raw");
  SetDirectSoundOutput(DirectSoundOutputDevice);
  links_ = &links;
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, path.c_str(), nullptr, nullptr, 0), 0) << ReadLog();
  EXPECT_NEAR(static_cast<double>(movie_.duration), links.size() * 1e7, 0.1e7);
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  EXPECT_TRUE(PlayedToItsEnd()) << "waited for the movie to end";
  EXPECT_EQ(Runs(shown_), InOrder(links.size()));
  // The device closes with the graph, and the driver's file is then complete.
  DeleteMovieGraph(&movie_);
  const std::vector<std::int16_t> written = disk.Samples();
  // Where each link's tone is clearest, a tenth of a second at a time: there it is the tone, and
  // each comes after the last.
  std::size_t last = 0;
  for (std::size_t link = 0; link < links.size(); ++link) {
    SCOPED_TRACE("link " + std::to_string(link));
    double clearest = 0;
    std::size_t at = 0;
    for (std::size_t frame = 0; frame + kRate / 10 <= written.size() / 2; frame += kRate / 20) {
      const double share = ToneShare(written, frame, kRate / 10, links[link].hz);
      if (share > clearest) {
        clearest = share;
        at = frame;
      }
    }
    EXPECT_GT(clearest, 0.8);
    if (link > 0) {
      EXPECT_GT(at, last);
    }
    last = at;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, GStreamerChainedMovieGraphPlayed, testing::ValuesIn(ChainCases()),
                         CaseName);

// Looping, a chained movie plays from its first link again once its last has ended.
TEST_F(GStreamerChainedMovieGraph, ALoopingChainedMovieStartsAgainFromItsFirstLink) {
  const std::vector<Link> links = {kWhite, kRed};
  ASSERT_TRUE(MakeChainedMovie(directory_ + "/chained.ogg", links));
  std::string path;
  MapPosixToEnginePath(directory_ + "/chained.ogg", path);
  SetDirectSoundOutput(DirectSoundOutputNone);
  links_ = &links;
  ASSERT_EQ(OpenMovieWithDirectShow(&movie_, path.c_str(), nullptr, nullptr, 0), 0) << ReadLog();
  ASSERT_EQ(RunMovieGraph(&movie_), 0);
  // Until it has shown the first link again (up to 30,000 refreshes a millisecond apart).
  for (int i = 0; i < 30000 && Runs(shown_).size() < 3; ++i) {
    RefreshMovieGraph(&movie_, true, Collect, this);
    Sleep(1);
  }
  EXPECT_EQ(Runs(shown_), (std::vector<int>{0, 1, 0}));
}

}  // namespace
