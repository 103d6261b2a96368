// Which files and streams the GStreamer source opens, shown by what each open made: a genuine
// movie of each container it counts opens through that container's demuxer alone; a file of any
// other kind, and one whose container names more streams than a movie holds wherever its demuxer
// would find them, is refused before any demuxer is made; a sound track the device does not play
// (six or 255 channels, 384 kHz) is not decoded, and its movie opens without it. Each count is
// held to what the container's demuxer itself names.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "allocation_watch.h"
#include "gstreamer_fixtures.h"
#include "many_streams.h"
#include "platform/costs/movie_frame_bound.h"
#include "platform/costs/ogg_capture_cost.h"
#include "temp_folder.h"
#ifdef ENGINE_GSTREAMER
#include "platform/dshow/gstreamer_demux_probe.h"
#include "platform/dshow/gstreamer_pipeline.h"
#endif

namespace {

using namespace gstreamer_fixtures;
using namespace many_streams;

#ifdef ENGINE_GSTREAMER
class GStreamerStreams : public testing::Test {
 protected:
  std::string Path(const std::string& file) const { return folder_.string() + "/" + file; }
  TempFolder folder_;
};

// A VP8 movie of 64 x 64 pixels, with `sound` (a pipeline ending in the muxer) beside it.
std::string Vp8With(const std::string& sound, const std::string& muxer) {
  return "videotestsrc num-buffers=2 ! video/x-raw,width=64,height=64,framerate=10/1 ! vp8enc ! "
         "m. " +
         sound + muxer + " name=m ! ";
}

TEST_F(GStreamerStreams, AMovieOfEachContainerOpensThroughItsOwnDemuxerAlone) {
  const std::string pcm = "audiotestsrc num-buffers=2 ! audio/x-raw,format=S16LE,channels=2 ! m. ";
  const std::pair<const char*, std::string> movies[] = {
      {"vp8.webm", Vp8With("audiotestsrc num-buffers=2 ! vorbisenc ! m. ", "webmmux")},
      {"vp8.mkv", Vp8With(pcm, "matroskamux")},
      {"vp8.mov", Vp8With(pcm, "qtmux")},
      {"vp8.avi", Vp8With(pcm, "avimux")},
      {"theora.ogv",
       "videotestsrc num-buffers=2 ! video/x-raw,width=64,height=64 ! theoraenc ! m. "
       "audiotestsrc num-buffers=2 ! vorbisenc ! m. oggmux name=m ! "}};
  for (const auto& [file, pipeline] : movies) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(MakeMovie(Path(file), pipeline));
    GstMovieOpening opening;
    const auto movie = GstMoviePipeline::Open(Path(file), &opening);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(opening.demuxers, 1);
    EXPECT_EQ(opening.demuxedStreams, 2);
    ASSERT_EQ(movie->Streams().size(), 2u);
  }
}

// Containers the source does not count are no movies of its, whatever they hold: a Flash video,
// and a Matroska movie behind a tag its typefinder names first.
TEST_F(GStreamerStreams, AFileOfAnotherKindIsRefusedBeforeAnyDemuxer) {
  ASSERT_TRUE(MakeMovie(Path("sound.flv"),
                        "audiotestsrc num-buffers=2 ! "
                        "audio/x-raw,format=S16LE,rate=44100,channels=1 ! "
                        "flvmux ! "));
  ASSERT_TRUE(MakeMovie(Path("tagged.mkv"), Vp8With("", "matroskamux")));
  Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  tagged.resize(20, 0);
  const std::string movie = Path("tagged.mkv");
  std::ifstream in(movie, std::ios::binary);
  tagged.insert(tagged.end(), std::istreambuf_iterator<char>(in), {});
  WriteBytes(movie, tagged);
  for (const char* file : {"sound.flv", "tagged.mkv"}) {
    SCOPED_TRACE(file);
    GstMovieOpening opening;
    EXPECT_EQ(GstMoviePipeline::Open(Path(file), &opening), nullptr);
    EXPECT_EQ(opening.demuxers, 0);
  }
}

// Wherever the demuxer would find them, more streams than a movie holds refuse the file before a
// demuxer is made: Matroska track lists after the first cluster or in a second segment, MPEG-4
// track boxes, AVI stream lists and the streams an Ogg file's second link begins.
TEST_F(GStreamerStreams, AContainerNamingMoreStreamsIsRefusedBeforeAnyDemuxer) {
  const Bytes info = Element(kInfo, Unsigned(0x2AD7B1, 1000000));
  const Bytes cluster = Cluster(0, SimpleBlock(1, true, Bytes(20, 0)));
  Bytes secondLink = OggPage(10, 0, 2, TheoraIdentification());
  for (std::uint32_t serial = 11; serial < 30; ++serial)
    secondLink = Joined({secondLink, OggPage(serial, 0, 2, OpusHead())});
  // The demuxer names the second link's streams once it has read through the first's 4 MB.
  Bytes longFirstLink = OggBeginnings(1);
  for (std::uint32_t page = 1; page <= 16000; ++page) {
    const Bytes data = OggPage(1, page, 0, Bytes(250, 7), page);
    longFirstLink.insert(longFirstLink.end(), data.begin(), data.end());
  }
  const std::pair<const char*, Bytes> made[] = {
      {"late-track-list.mkv", Matroska(Joined({info, cluster, TrackList(20)}))},
      {"second-segment.mkv", Joined({EbmlHeader(), Element(kSegment, info), EbmlHeader(),
                                     Element(kSegment, Joined({TrackList(20), cluster}))})},
      {"second-link.ogv", Joined({OggBeginnings(1), OggPage(1, 1, 0, Bytes(30, 7), 10), secondLink,
                                  OggPage(10, 1, 0, Bytes(30, 7), 10)})},
      {"late-second-link.ogv",
       Joined({longFirstLink, secondLink, OggPage(10, 1, 0, Bytes(30, 7), 10)})}};
  for (const auto& [file, bytes] : made) WriteBytes(Path(file), bytes);
  ASSERT_TRUE(MakeMovie(Path("many.mov"), VideoAndManyTracks("qtmux", 20)));
  ASSERT_TRUE(MakeMovie(Path("many.avi"), VideoAndManyTracks("avimux", 20)));
  for (const char* file : {"late-track-list.mkv", "second-segment.mkv", "second-link.ogv",
                           "late-second-link.ogv", "many.mov", "many.avi"}) {
    SCOPED_TRACE(file);
    // The demuxer alone would name them all, once it had reached them.
    const std::optional<MovieContainer> container = FindFileContainer(Path(file).c_str());
    ASSERT_TRUE(container.has_value());
    const DemuxedFile demuxed = DemuxFile(Path(file).c_str(), *container, {}, 5000);
    EXPECT_TRUE(demuxed.finished) << "waited for the demuxer to name them";
    EXPECT_GT(demuxed.streams, kMovieStreamsMax);
    GstMovieOpening opening;
    EXPECT_EQ(GstMoviePipeline::Open(Path(file), &opening), nullptr);
    EXPECT_EQ(opening.demuxers, 0);
    EXPECT_EQ(opening.demuxedStreams, 0);
  }
}

// The demuxer run alone judges what it pulls as the source does: an Ogg file of a Theora and an
// Opus stream whose first pages are followed by 1 MB of capture patterns "OggS" (2 GB of checksums
// for libogg) ends where they begin, before the demuxer names a stream, the checks let through
// within the bound, as the source refuses it.
TEST_F(GStreamerStreams, TheDemuxerAloneJudgesCapturePatternsAsTheSourceDoes) {
  Bytes patterns;
  for (int i = 0; i < 1 << 18; ++i) patterns.insert(patterns.end(), {'O', 'g', 'g', 'S'});
  const Bytes file = Joined({OggBeginnings(1), patterns, OggPage(1, 1, 0, Bytes(30, 7), 10)});
  WriteBytes(Path("patterns.ogv"), file);
  const std::int64_t before = GetOggCaptureChecksLetThrough();
  const DemuxedFile demuxed =
      DemuxFile(Path("patterns.ogv").c_str(), MovieContainer::kOgg, {}, 60000);
  EXPECT_TRUE(demuxed.finished);
  EXPECT_EQ(demuxed.streams, 0);
  EXPECT_LT(GetOggCaptureChecksLetThrough() - before,
            4 * (kOggFailedChecksMax + static_cast<std::int64_t>(file.size())));
  EXPECT_EQ(GstMoviePipeline::Open(Path("patterns.ogv")), nullptr);
}

// A Matroska movie whose demuxer, going on past its header, meets a seek head naming itself (the
// demuxer would follow it until it crashed the program, as gst-launch-1.0 does on this file): the
// movie ends before it, and the program lives on.
TEST_F(GStreamerStreams, AMovieWhoseDemuxerWouldMeetASeekHeadNamingItselfEndsBeforeIt) {
  ASSERT_TRUE(MakeMovie(Path("bars.webm"), Vp8With("", "webmmux")));
  std::ifstream in(Path("bars.webm"), std::ios::binary);
  Bytes movie{std::istreambuf_iterator<char>(in), {}};
  // The seek head's position counts from the start of the segment's data.
  const Bytes segmentId = {0x18, 0x53, 0x80, 0x67};
  const auto segment = std::search(movie.begin(), movie.end(), segmentId.begin(), segmentId.end());
  ASSERT_NE(segment, movie.end());
  const std::size_t data = static_cast<std::size_t>(segment - movie.begin()) + 4 +
                           static_cast<std::size_t>(std::countl_zero(segment[4])) + 1;
  const auto itself = static_cast<std::uint32_t>(movie.size() - data);
  const Bytes naming =
      Element(kSeekHead, Element(kSeek, Joined({Element(kSeekId, {0x11, 0x4D, 0x9B, 0x74}),
                                                Unsigned(kSeekPosition, itself)})));
  WriteBytes(Path("naming.webm"), Joined({movie, naming}));
  GstMovieOpening opening;
  const auto opened = GstMoviePipeline::Open(Path("naming.webm"), &opening);
  EXPECT_EQ(opening.demuxers, 1);
  if (opened != nullptr) {
    ASSERT_TRUE(opened->SetFlowing(true));
    GstMoviePiece piece;
    int pulled = 1;
    for (int i = 0; i < 100 && pulled >= 0; ++i) pulled = opened->Pull(0, &piece, 50, 64 * 3);
    EXPECT_EQ(pulled, -1);
  }
}

// A Matroska movie whose demuxer, playing on past its first cluster, meets an element whose header
// and length are 4 or 8 GiB to the byte: it steps over an element by that cut to 32 bits, none,
// and would read it for ever (as gst-launch-1.0 does on these files). The count reads no further
// than the first cluster: the movie ends there, as it prerolls or within a few pulls.
TEST_F(GStreamerStreams, AMovieWhoseDemuxerWouldStepOverAnElementForEverEndsThere) {
  ASSERT_TRUE(
      MakeMovie(Path("clusters.webm"),
                "videotestsrc num-buffers=6 ! video/x-raw,width=64,height=64,framerate=10/1 "
                "! vp8enc keyframe-max-dist=2 ! webmmux min-cluster-duration=0 ! "));
  ASSERT_NE(GstMoviePipeline::Open(Path("clusters.webm")), nullptr);
  std::ifstream in(Path("clusters.webm"), std::ios::binary);
  const Bytes movie{std::istreambuf_iterator<char>(in), {}};
  const Bytes clusterId = {0x1F, 0x43, 0xB6, 0x75};
  const auto first = std::search(movie.begin(), movie.end(), clusterId.begin(), clusterId.end());
  ASSERT_NE(first, movie.end());
  const auto second = std::search(first + 1, movie.end(), clusterId.begin(), clusterId.end());
  ASSERT_NE(second, movie.end());
  const auto between = static_cast<std::size_t>(second - movie.begin());
  const Bytes forEver = {0xEC, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF7};
  struct Case {
    const char* name;
    std::size_t at;
    Bytes element;
  };
  const Case cases[] = {
      {"between clusters", between, forEver},
      {"its length in five bytes", between, {0xEC, 0x08, 0xFF, 0xFF, 0xFF, 0xFA}},
      {"cues of 8 GiB after the last cluster",
       movie.size(),
       {0x1C, 0x53, 0xBB, 0x6B, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xF4}},
      {"past what the demuxer pulls as it prerolls", between,
       Joined({Element(kVoid, Bytes(std::size_t{128} << 10, 0)), forEver})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = movie;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(c.at), c.element.begin(),
                c.element.end());
    WriteBytes(Path("for-ever.webm"), file);
    GstMovieOpening opening;
    const auto opened = GstMoviePipeline::Open(Path("for-ever.webm"), &opening);
    EXPECT_EQ(opening.demuxers, 1);
    // The demuxer reads on while the movie prerolls, a movie this short to its end: the movie
    // may end there.
    if (opened == nullptr) continue;
    ASSERT_TRUE(opened->SetFlowing(true));
    GstMoviePiece piece;
    int pulled = 1;
    for (int i = 0; i < 100 && pulled >= 0; ++i) pulled = opened->Pull(0, &piece, 50, 64 * 3);
    EXPECT_EQ(pulled, -1);
  }
}

// The Theora path plays a movie whose sound the device does not take without it; so does this
// source, which does not plug a decoder for such a sound at all.
// The pieces a movie gives of its video before every stream ends, pulled in turn from each stream
// (a few thousand pulls at most); -1 when some stream had not ended by then.
int VideoPiecesToTheEnd(GstMoviePipeline* movie) {
  if (!movie->SetFlowing(true)) return -1;
  const std::size_t streams = movie->Streams().size();
  std::vector<bool> ended(streams, false);
  int video = 0;
  GstMoviePiece piece;
  for (int pulls = 0; pulls < 5000; ++pulls) {
    const std::size_t stream = static_cast<std::size_t>(pulls) % streams;
    if (ended[stream]) {
      if (std::find(ended.begin(), ended.end(), false) == ended.end()) return video;
      continue;
    }
    const int pulled = movie->Pull(static_cast<int>(stream), &piece, 1000, 64 * 3);
    if (pulled < 0) ended[stream] = true;
    if (pulled > 0 && movie->Streams()[stream].video) ++video;
  }
  return -1;
}

// qtdemux reads a fragmented movie's fragments as it plays, and adds an entry of 32 bytes for each
// sample their runs claim to those it holds: a run with no fields for each sample claims three
// million in four bytes, 96 MB. A minute of video and sound made in fragments of a second plays to
// its end, and again from its start; the same with such a run in its first fragment, or in one half
// way, is refused as it opens or ends there, and its index is never larger than the count's bound
// of a million samples.
TEST_F(GStreamerStreams, AFragmentedMovieEndsAtAFragmentClaimingMoreSamplesThanTheBound) {
  ASSERT_TRUE(MakeMovie(Path("fragmented.mov"),
                        "videotestsrc num-buffers=600 ! video/x-raw,width=64,height=64,"
                        "framerate=10/1 ! vp8enc deadline=1 ! queue ! m. "
                        "audiotestsrc num-buffers=60 samplesperbuffer=8000 ! "
                        "audio/x-raw,format=S16LE,rate=8000,channels=1 ! queue ! m. "
                        "qtmux name=m fragment-duration=1000 ! "));
  std::ifstream in(Path("fragmented.mov"), std::ios::binary);
  const Bytes movie{std::istreambuf_iterator<char>(in), {}};
  const auto big32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(movie[at]) << 24 | movie[at + 1] << 16 | movie[at + 2] << 8 |
           movie[at + 3];
  };
  // The run of each fragment's (first) track fragment.
  std::vector<std::size_t> runs;
  for (std::size_t at = 0; at + 8 <= movie.size() && big32(at) >= 8; at += big32(at)) {
    if (std::memcmp(&movie[at + 4], "moof", 4) != 0) continue;
    const auto run = std::search(movie.begin() + static_cast<std::ptrdiff_t>(at),
                                 movie.begin() + static_cast<std::ptrdiff_t>(at + big32(at)),
                                 std::begin("trun"), std::end("trun") - 1);
    ASSERT_NE(run, movie.begin() + static_cast<std::ptrdiff_t>(at + big32(at)));
    runs.push_back(static_cast<std::size_t>(run - movie.begin()) - 4);
  }
  ASSERT_GT(runs.size(), 100u);
  {
    const auto opened = GstMoviePipeline::Open(Path("fragmented.mov"));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(VideoPiecesToTheEnd(opened.get()), 600);
    // Played again from the start, the demuxer reads its fragments again.
    ASSERT_TRUE(opened->Seek(0, -1));
    EXPECT_EQ(VideoPiecesToTheEnd(opened.get()), 600);
  }
  for (const std::size_t run : {runs.front(), runs[runs.size() / 2]}) {
    SCOPED_TRACE(run);
    Bytes file = movie;
    // Its data offset alone, and three million samples of the track's default size.
    const Bytes claim = {0, 0, 0, 1, 0, 0x2D, 0xC6, 0xC0};
    std::copy(claim.begin(), claim.end(), file.begin() + static_cast<std::ptrdiff_t>(run + 8));
    WriteBytes(Path("claiming.mov"), file);
    const LargestAllocationWatch watch;
    const auto opened = GstMoviePipeline::Open(Path("claiming.mov"));
    if (opened != nullptr) {
      const int pieces = VideoPiecesToTheEnd(opened.get());
      EXPECT_GE(pieces, 0);
      EXPECT_LT(pieces, 600);
    }
    if (LargestAllocationWatch::Available()) {
      EXPECT_LE(watch.Largest(), std::size_t{32} << 20);
    }
  }
}

TEST_F(GStreamerStreams, SoundTheDeviceDoesNotPlayIsNotDecodedAndItsMovieOpensWithoutIt) {
  const std::pair<const char*, std::string> movies[] = {
      {"six-channels.webm",
       Vp8With("audiotestsrc num-buffers=2 ! audio/x-raw,channels=6 ! vorbisenc ! m. ", "webmmux")},
      {"255-channels.webm", Vp8With("audiotestsrc num-buffers=1 samplesperbuffer=1024 ! "
                                    "'audio/x-raw,channels=255,channel-mask=(bitmask)0' ! "
                                    "vorbisenc ! m. ",
                                    "webmmux")},
      {"384-kHz.mkv",
       Vp8With("audiotestsrc num-buffers=2 ! audio/x-raw,rate=384000,channels=2 ! flacenc ! m. ",
               "matroskamux")},
      {"384-kHz-pcm.mkv",
       Vp8With("audiotestsrc num-buffers=2 ! audio/x-raw,format=S16LE,rate=384000,channels=2 ! m. ",
               "matroskamux")}};
  for (const auto& [file, pipeline] : movies) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(MakeMovie(Path(file), pipeline));
    GstMovieOpening opening;
    const auto movie = GstMoviePipeline::Open(Path(file), &opening);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(opening.soundDecoders, 0);
    ASSERT_EQ(movie->Streams().size(), 1u);
    EXPECT_TRUE(movie->Streams()[0].video);
  }
  // Stereo at 44.1 kHz is decoded and played.
  ASSERT_TRUE(MakeMovie(
      Path("stereo.webm"),
      Vp8With("audiotestsrc num-buffers=2 ! audio/x-raw,channels=2 ! vorbisenc ! m. ", "webmmux")));
  GstMovieOpening opening;
  const auto movie = GstMoviePipeline::Open(Path("stereo.webm"), &opening);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(opening.soundDecoders, 1);
  EXPECT_EQ(movie->Streams().size(), 2u);
}
#endif

}  // namespace
