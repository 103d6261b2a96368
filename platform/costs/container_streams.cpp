// The stream count of each container, as its GStreamer demuxer would name them, and of a file on
// disk: no further than one past the streams asked for.
#include "platform/costs/container_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/costs/container_file.h"

// Counts a file's streams by passing a ContainerFile of the caller's reader, context and size to
// the one counter for the chosen container, then caps the count at one past `most`. The path
// variant opens the file read-only, takes its size from fstat and reads through pread; it returns
// -1 when open or fstat fails, and closes the descriptor either way.
int CountContainerStreams(MovieContainer container, ContainerReadAt read, void* context,
                          std::uint64_t fileSize, int most, std::vector<std::uint64_t>* followed) {
  const ContainerFile file{read, context, fileSize};
  int streams = 0;
  switch (container) {
    case MovieContainer::kMatroska: streams = CountMatroskaStreams(file, most, followed); break;
    case MovieContainer::kOgg: streams = CountOggStreams(file, most); break;
    case MovieContainer::kQuickTime: streams = CountQuickTimeStreams(file, most); break;
    case MovieContainer::kAvi: streams = CountAviStreams(file, most); break;
  }
  // The cap holds even if a counter returns more than one past `most`.
  return std::min(streams, most + 1);
}

int CountContainerStreamsInFile(const char* path, MovieContainer container, int most,
                                std::vector<std::uint64_t>* followed) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  struct stat status;
  int streams = -1;
  if (fstat(descriptor, &status) == 0) {
    const auto readAt = [](void* context, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t size) -> std::size_t {
      const int file = *static_cast<int*>(context);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t got =
            pread(file, buffer + done, size - done, static_cast<off_t>(offset + done));
        // A short read resumes where it stopped; end of file or an error ends the loop with the
        // bytes read so far.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
      }
      return done;
    };
    // The lambda captures nothing, so it converts to the plain ContainerReadAt pointer; the
    // descriptor reaches it through `context`, which stays alive on this stack for the whole
    // count.
    int context = descriptor;
    streams = CountContainerStreams(container, readAt, &context,
                                    static_cast<std::uint64_t>(status.st_size), most, followed);
  }
  close(descriptor);
  return streams;
}
