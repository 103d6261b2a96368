// Fuzz target: the streams an Ogg or Matroska file names, counted from its bytes in memory as the
// GStreamer source counts them before a demuxer reads the file. A count stays within its bound,
// agrees with a count to a larger bound, and reads the file a few times, however it is made: the
// Ogg scan once whole, the Matroska walk within its element limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dshow/container_streams.h"
#include "platform/dshow/movie_frame_bound.h"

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

// The reads of the Matroska walk at its limits: the segment's top level twice over, each track
// list with each of its children, the way to each counted track's compression, each seek head
// twice and each entry it follows, with room to spare.
constexpr std::size_t kMatroskaReadsMost = 2 * kMatroskaElementsMax * (kMatroskaElementsMax + 4);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CountedFile file{data, size, 0};
  const int streams = CountNamedStreams(ReadAt, &file, size, kMovieStreamsMax);
  if (streams < 0 || streams > kMovieStreamsMax + 1) __builtin_trap();
  // The Ogg scan reads 64 KiB at a time.
  if (file.reads > size / 65536 + 1 + kMatroskaReadsMost) __builtin_trap();
  constexpr int kMany = 1000;
  CountedFile again{data, size, 0};
  const int more = CountNamedStreams(ReadAt, &again, size, kMany);
  if (more < 0 || more > kMany + 1 || std::min(more, kMovieStreamsMax + 1) != streams)
    __builtin_trap();
  return 0;
}
