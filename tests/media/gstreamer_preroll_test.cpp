// The wait for a GStreamer pipeline to preroll ends once nothing in the pipeline moves: a Matroska
// movie whose video never starts while its sound fills decodebin's queues stalls, and is given up
// as stalled instead of waited for to the limit; cut short, the same movie prerolls at its end. A
// pipeline given up before it prerolled is taken down whole, whatever pads decodebin holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "many_streams.h"
#include "platform/costs/preroll_watch.h"
#include "temp_folder.h"
#ifdef ENGINE_GSTREAMER
#include "platform/dshow/gstreamer_pipeline.h"
#endif

namespace {

using namespace many_streams;

// decodebin queues 8 MiB of a stream at most: twelve frames of sound of 1 MiB each fill the queue
// before the end of the file.
constexpr std::size_t kSoundFrameBytes = 1 << 20;

// A movie of a VP8 track and a sound track, in `clusters` clusters of a VP8 frame that is no key
// frame (the decoder passes over each) and a frame of sound: the video never starts.
Bytes VideoThatNeverStarts(int clusters) {
  Bytes children = Joined({Element(kInfo, Unsigned(0x2AD7B1, 1000000)),
                           Element(kTracks, Joined({VideoTrack(), SoundTrack(2)}))});
  for (int i = 0; i < clusters; ++i) {
    const Bytes cluster = Cluster(static_cast<std::uint32_t>(i) * 40,
                                  Joined({SimpleBlock(1, false, {0x01, 0x00, 0x00}),
                                          SimpleBlock(2, true, Bytes(kSoundFrameBytes, 0))}));
    children.insert(children.end(), cluster.begin(), cluster.end());
  }
  return Matroska(children);
}

TEST(GStreamerPreroll, AMovieThatStallsIsGivenUpAsStalledAndPrerollsCutShort) {
#ifndef ENGINE_GSTREAMER
  GTEST_SKIP() << "built without GStreamer";
#else
  TempFolder folder;
  const struct {
    const char* name;
    int clusters;
    PrerollWait ended;
  } cases[] = {
      {"twelve clusters: the sound fills the queues before the end", 12, PrerollWait::kStalled},
      {"one cluster: the end comes first", 1, PrerollWait::kMoving},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.string() + "/movie.mkv";
    const Bytes movie = VideoThatNeverStarts(c.clusters);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(movie.data()),
               static_cast<std::streamsize>(movie.size()));
    GstMovieOpening opening;
    opening.waitEnded = PrerollWait::kPastLimit;
    const bool opened = GstMoviePipeline::Open(path, &opening) != nullptr;
    EXPECT_EQ(opening.waitEnded, c.ended);
    if (c.ended == PrerollWait::kStalled) {
      EXPECT_FALSE(opened);
    }
  }
#endif
}

// A WebM movie of a VP8 track and a Vorbis track whose set-up header the source refuses: the
// refusal ends the wait while decodebin still waits to commit PAUSED, and by then it has often
// blocked the decoded video's pad. Taken down from there, decodebin kept that pad and aborted the
// program as it was disposed of, within a few hundred opens; and now and then it starts a stream's
// thread as the pipeline goes down, which signalled a new pad to the movie already destroyed (on
// a busy machine, about one open in thirty thousand). Each open is refused and the program lives
// on.
TEST(GStreamerPreroll, APipelineGivenUpWithAPadBlockedIsTakenDownWhole) {
#ifndef ENGINE_GSTREAMER
  GTEST_SKIP() << "built without GStreamer";
#else
  // ThreadSanitizer's deadlock detector keeps the locks each of GLib's pooled threads took over
  // every pipeline it served and stops the program at 64: under it, fewer opens.
#if defined(__SANITIZE_THREAD__)
  constexpr int kOpens = 40;
#else
  constexpr int kOpens = 300;
#endif
  const std::string path =
      ENGINE_FUZZ_REGRESSIONS_DIR "/gstreamer_source_fuzz/refused_sound_beside_blocked_video.webm";
  for (int open = 0; open < kOpens; ++open) {
    GstMovieOpening opening;
    opening.waitEnded = PrerollWait::kPastLimit;
    ASSERT_EQ(GstMoviePipeline::Open(path, &opening), nullptr) << "open " << open;
    ASSERT_EQ(opening.waitEnded, PrerollWait::kMoving) << "open " << open;
  }
#endif
}

}  // namespace
