// A movie file decoded by GStreamer for the graph's GStreamer source: decodebin behind a file
// source, its first video stream converted to 24-bit BGR rows and its first audio stream to
// interleaved 16-bit PCM, each ending in an application sink that the source's pins pull from.
// Only a file whose type may hold video is decoded, and only by the video decoders whose coded
// stream the source reads first (VP8, VP9, Theora); Vorbis sound only by libvorbis's decoder,
// whose set-up headers the source reads first. A stream whose pictures are larger than the
// bounds of movie_frame_bound.h is refused as soon as its own headers, or any element inside
// decodebin, announce that size; a file of more streams than a movie holds, as soon as its Ogg
// pages or Matroska track lists (read before any demuxer) or its demuxer name one more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/preroll_watch.h"
#include "platform/dshow/vorbis_setup_cost.h"

struct GstMovieStream {
  bool video = false;
  void* sink = nullptr;  // the stream's appsink
  int width = 0, height = 0;
  std::int64_t frameDuration = 0;  // nanoseconds; 0 when the stream does not say
  int rate = 0, channels = 0;
};

// What the set-up headers of all the pipeline's Vorbis decoders cost together, and the audio
// packets given to them.
struct VorbisSetupTally {
  std::mutex lock;
  VorbisSetupCost cost;
  VorbisDecodePace pace;
};

// One pulled piece of a stream: video as top-down rows of `pitch` bytes, audio as PCM.
struct GstMoviePiece {
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;     // nanoseconds, in the file
  std::int64_t duration = 0;     // nanoseconds; 0 when unknown
  std::int64_t runningTime = 0;  // nanoseconds since the last seek
};

class GstMoviePipeline {
 public:
  // Prerolls the file: null when GStreamer is missing, the file is not there, its type holds no
  // video, no decoder the source plugs decodes it, its pictures are larger than a movie's may be,
  // or it does not preroll while it moves (preroll_watch.h). `waitEnded`, when given, tells how
  // the wait for preroll ended: kMoving when the pipeline prerolled or failed.
  static std::unique_ptr<GstMoviePipeline> Open(const std::string& posixPath,
                                                PrerollWait* waitEnded = nullptr);
  ~GstMoviePipeline();
  // True when GStreamer finds in a file's first bytes a type that may hold video (a video
  // container or a video stream).
  static bool FindsMovieType(const void* data, std::size_t size);
  GstMoviePipeline(const GstMoviePipeline&) = delete;
  GstMoviePipeline& operator=(const GstMoviePipeline&) = delete;

  const std::vector<GstMovieStream>& Streams() const { return streams_; }
  std::int64_t Duration() const { return duration_; }
  // Data flows while playing; paused, the pipeline holds its place.
  bool SetFlowing(bool flowing);
  // A flushing, accurate seek to [start, stop) (stop < 0: to the end), waited for.
  bool Seek(std::int64_t start, std::int64_t stop);
  // 1 and a piece, 0 when nothing came within `timeoutMs`, -1 at the end of the stream.
  int Pull(int stream, GstMoviePiece* piece, int timeoutMs, int pitch);

 private:
  class Hooks;
  class Call;

  GstMoviePipeline();
  // A signal handler and a pad probe whose callback is given hooks_, with a reference to them.
  void Connect(void* instance, const char* signal, void (*callback)());
  void Probe(void* pad, int types, void* callback);
  static void OnPadAdded(void* decodebin, void* pad, void* hooks);
  static void OnElementAdded(void* bin, void* subBin, void* element, void* hooks);
  static void OnElementPadAdded(void* element, void* pad, void* hooks);
  static void OnElementPadRemoved(void* element, void* pad, void* hooks);
  static void OnCapsChanged(void* pad, void* property, void* hooks);
  static int OnDecoderInput(void* pad, void* info, void* input);
  static int OnMoved(void* pad, void* info, void* hooks);
  static int OnAutoplugSelect(void* decodebin, void* pad, void* caps, void* factory, void* hooks);
  static int OnAutoplugContinue(void* decodebin, void* pad, void* caps, void* hooks);
  void WatchElement(void* element);
  void WatchPad(void* pad);
  void RefuseOversizedPad(void* pad, bool storingCaps);
  // Ends the wait for preroll with an error, once.
  void RefuseStream();
  // Waits for the pipeline to preroll as long as it moves (preroll_watch.h): false on an error,
  // a stall or past the limit, which `ended` tells apart.
  bool WaitForPreroll(PrerollWait* ended);
  PrerollWait Watch(PrerollWatch* watch) const;

  // What the pipeline's signal handlers and probes reach this movie through (one reference is
  // this movie's own).
  Hooks* hooks_;
  void* pipeline_ = nullptr;
  void* decodebin_ = nullptr;  // the pipeline's, which holds it
  std::atomic<bool> refused_{false};
  // The source pads of the demuxers now in the pipeline.
  std::atomic<int> demuxedStreams_{0};
  // Buffers and events that crossed the pipeline's source pads.
  std::atomic<std::uint64_t> moved_{0};
  VorbisSetupTally vorbisSetups_;
  std::mutex streamsLock_;
  std::vector<GstMovieStream> streams_;
  std::int64_t duration_ = 0;
};
