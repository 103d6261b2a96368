// Fuzz target: the streams a movie file's container names, counted from its bytes in memory as the
// GStreamer source counts them before a demuxer reads the file, as each container it opens. A
// count stays within its bound, agrees with a count to a larger bound, and reads the file a few
// times, however it is made. Then what the source would open goes to the demuxer the count follows
// (the file's type as GStreamer's typefinders find it, its container's demuxer alone): it may
// name no stream the count did not (in any one link of a chained Ogg file, whose every link it is
// watched to), and must name them, fail or end within the wait (a demuxer that reads on and on, or
// crashes, ends the target).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/costs/container_streams.h"
#include "platform/costs/movie_frame_bound.h"
#ifdef ENGINE_GSTREAMER
#include "platform/dshow/gstreamer_demux_probe.h"

// GStreamer and GLib keep type registrations, plugin tables and thread pools for the life of the
// process; none of it is this program's leak.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgstreamer-1.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgstbase-1.0.so\nleak:/gstreamer-1.0/\n";
}
#endif

namespace {

struct CountedFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t reads;
};

std::size_t ReadAt(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  auto* file = static_cast<CountedFile*>(context);
  ++file->reads;
  if (offset >= file->size || size == 0) return 0;
  const std::size_t got = std::min<std::size_t>(size, file->size - offset);
  std::memcpy(buffer, file->data + offset, got);
  return got;
}

constexpr MovieContainer kContainers[] = {MovieContainer::kMatroska, MovieContainer::kOgg,
                                          MovieContainer::kQuickTime, MovieContainer::kAvi};

// The reads of a count at its limits: the Matroska walk's elements, search and track list, each
// with the way to its compression, and each seek entry it follows twice over; the Ogg reading of
// its budget 8,500 bytes at a time (and of a chained file, whole, a page at a time); a few for
// each box or chunk.
constexpr std::size_t kReadsMost = 8 * kContainerElementsMax * (kContainerElementsMax + 4);

std::size_t ReadsAllowed(MovieContainer container, std::size_t size) {
  return container == MovieContainer::kOgg ? kReadsMost + 2 * size : kReadsMost;
}

#ifdef ENGINE_GSTREAMER
// The demuxer may take a second or two to start on a file of a few hundred kilobytes under the
// sanitizers; one that takes longer reads on and on.
constexpr int kDemuxWaitMs = 6000;
constexpr std::size_t kDemuxedBytesMax = 1 << 20;

// The input's file on disk, one per fuzzing process, removed at the end.
const std::string& InputPath() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("container_streams_fuzz." + std::to_string(getpid()) + ".bin"))
                                      .string();
  static const bool removedAtExit = std::atexit([] { std::remove(InputPath().c_str()); }) == 0;
  (void)removedAtExit;
  return path;
}

// What the source would open goes to its container's demuxer.
void Demux(const std::uint8_t* data, std::size_t size) {
  if (size > kDemuxedBytesMax) return;
  std::FILE* out = std::fopen(InputPath().c_str(), "wb");
  if (out == nullptr) return;
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) return;
  const std::optional<MovieContainer> container = FindFileContainer(InputPath().c_str());
  if (!container) return;
  CountedFile file{data, size, 0};
  std::vector<std::uint64_t> followed;
  const int counted =
      CountContainerStreams(*container, ReadAt, &file, size, kMovieStreamsMax, &followed);
  if (counted > kMovieStreamsMax) return;
  const DemuxedFile demuxed = DemuxFile(InputPath().c_str(), *container, followed, kDemuxWaitMs);
  if (demuxed.streams > counted || !demuxed.finished) __builtin_trap();
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const MovieContainer container : kContainers) {
    CountedFile file{data, size, 0};
    const int streams = CountContainerStreams(container, ReadAt, &file, size, kMovieStreamsMax);
    if (streams < 0 || streams > kMovieStreamsMax + 1) __builtin_trap();
    if (file.reads > ReadsAllowed(container, size)) __builtin_trap();
    constexpr int kMany = 1000;
    CountedFile again{data, size, 0};
    const int more = CountContainerStreams(container, ReadAt, &again, size, kMany);
    if (more < 0 || more > kMany + 1 || std::min(more, kMovieStreamsMax + 1) != streams)
      __builtin_trap();
  }
#ifdef ENGINE_GSTREAMER
  Demux(data, size);
#endif
  return 0;
}
