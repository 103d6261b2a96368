// Movies the GStreamer tests make with gst-launch-1.0 or write byte by byte, and a watch on the
// threads the process runs while a movie opens.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "many_streams.h"
#include "platform/win32/kernel.h"

namespace gstreamer_fixtures {

// Runs gst-launch-1.0 with a pipeline that ends in `path`; true when it wrote the file.
inline bool MakeMovie(const std::string& path, const std::string& pipeline) {
  const std::string command = "gst-launch-1.0 -q " + pipeline + " filesink location=" + path;
  return std::system(command.c_str()) == 0 && std::ifstream(path).good();
}

inline void WriteBytes(const std::string& path, const many_streams::Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// One 64 x 64 VP8 frame of a thirtieth of a second and `audioTracks` tracks of 200 samples each
// (the demuxers take as long a track for one, not for a preview to pass over) in `muxer`: PCM,
// or Opus in Ogg.
inline std::string VideoAndManyTracks(const std::string& muxer, int audioTracks) {
  std::string pipeline =
      "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=64,framerate=30/1 ! vp8enc ! m. ";
  const std::string track =
      muxer == "oggmux"
          ? "audiotestsrc num-buffers=1 samplesperbuffer=16 ! audio/x-raw,rate=48000,channels=1 ! "
            "opusenc ! m. "
          : "audiotestsrc num-buffers=1 samplesperbuffer=200 ! "
            "audio/x-raw,format=S16LE,rate=8000,channels=1 ! m. ";
  for (int i = 0; i < audioTracks; ++i) pipeline += track;
  return pipeline + muxer + " name=m ! ";
}

inline int CountThreads() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// The most threads the process had at once while `load` ran, looked at every millisecond (less
// the one that looked), and as it ended.
template <class Load>
int PeakThreadsWhile(Load load) {
  std::atomic<bool> done{false};
  int peak = CountThreads();
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak, CountThreads() - 1);
      Sleep(1);
    }
  });
  load();
  done = true;
  watcher.join();
  return std::max(peak, CountThreads());
}

}  // namespace gstreamer_fixtures
