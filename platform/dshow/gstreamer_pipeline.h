// A movie file decoded by GStreamer for the graph's GStreamer source: decodebin behind a file
// source, its first video stream converted to 24-bit BGR rows and its first audio stream to
// interleaved 16-bit PCM, each ending in an application sink that the source's pins pull from
// (each link of a chained Ogg file in turn, made into the first link's formats).
// Only a file of a container whose streams are counted before its demuxer reads them is decoded,
// by that demuxer alone (gstreamer_stream_choice.h), and only by the video decoders whose coded
// stream the source reads first (VP8, VP9, Theora); Vorbis sound only by libvorbis's decoder,
// whose set-up headers the source reads first; sound of a format the device does not play not at
// all. A stream whose pictures are larger than the bounds of movie_frame_bound.h is refused as
// soon as its own headers, or any element inside decodebin, announce that size; a file of more
// streams than a movie holds (in one link of a chained file), as soon as its container's count
// (read before any demuxer) or its demuxer names one more, and no stream past that reaches
// decodebin. What flows through it, from the demuxers to the decoders, is metered as it prerolls
// and plays (gstreamer_flow_meter.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/costs/container_streams.h"
#include "platform/costs/preroll_watch.h"
#include "platform/costs/vorbis_setup_cost.h"

struct GstFlowMeter;

struct GstMovieStream {
  bool video = false;
  void* sink = nullptr;  // the stream's appsink
  // The first element of the sink's branch, which each link of a chained file joins in turn.
  void* input = nullptr;
  int width = 0, height = 0;
  std::int64_t frameDuration = 0;  // nanoseconds; 0 when the stream does not say
  int rate = 0, channels = 0;
};

// What one open made on its way, for a caller that watches what a file costs: how the wait for
// preroll ended, the demuxers and sound decoders made, and the streams the demuxers named (those
// refused too), up to the end of the open (the pipeline taken down, when it failed).
struct GstMovieOpening {
  PrerollWait waitEnded = PrerollWait::kMoving;
  int demuxers = 0;
  int demuxedStreams = 0;
  int soundDecoders = 0;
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
  // Prerolls the file: null when GStreamer is missing, the file is not there, it is of no
  // container the source opens or names more streams than a movie holds, no decoder the source
  // plugs decodes its video, its pictures are larger than a movie's may be, or it does not preroll
  // while it moves (preroll_watch.h). `opening`, when given, tells what the open made and how the
  // wait for preroll ended (kMoving when the pipeline prerolled or failed).
  static std::unique_ptr<GstMoviePipeline> Open(const std::string& posixPath,
                                                GstMovieOpening* opening = nullptr);
  ~GstMoviePipeline();
  // True when GStreamer finds in a file's first bytes a container the source opens.
  static bool FindsMovieType(const void* data, std::size_t size);
  GstMoviePipeline(const GstMoviePipeline&) = delete;
  GstMoviePipeline& operator=(const GstMoviePipeline&) = delete;

  const std::vector<GstMovieStream>& Streams() const { return streams_; }
  std::int64_t Duration() const { return duration_; }
  // Data flows while playing; paused, the pipeline holds its place.
  bool SetFlowing(bool flowing);
  // A flushing, accurate seek to [start, stop) (stop < 0: to the end), waited for.
  bool Seek(std::int64_t start, std::int64_t stop);
  // True once the demuxer has gone on to a later link of a chained file: decodebin does not go
  // back to a link it has played, and the pipeline cannot seek there.
  bool PassedFirstLink() const;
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
  static void OnNoMorePads(void* decodebin, void* hooks);
  static void OnElementAdded(void* bin, void* subBin, void* element, void* hooks);
  static void OnElementPadAdded(void* element, void* pad, void* hooks);
  static void OnElementPadRemoved(void* element, void* pad, void* hooks);
  static void OnElementNoMorePads(void* element, void* hooks);
  static void OnCapsChanged(void* pad, void* property, void* hooks);
  static int OnDecoderInput(void* pad, void* info, void* input);
  static int OnMoved(void* pad, void* info, void* hooks);
  static int OnDemuxerPull(void* pad, void* info, void* hooks);
  static int OnAutoplugSelect(void* decodebin, void* pad, void* caps, void* factory, void* hooks);
  static int OnAutoplugContinue(void* decodebin, void* pad, void* caps, void* hooks);
  // The file's type, as decodebin's typefinder found it: a container whose count of streams is
  // within a movie's, which is remembered for the choice of its demuxer.
  bool AcceptFileType(void* caps);
  void WatchElement(void* element);
  void WatchPad(void* pad);
  void RefuseOversizedPad(void* pad, bool storingCaps);
  // Ends the wait for preroll with an error, once.
  void RefuseStream();
  // Waits for the pipeline to preroll as long as it moves (preroll_watch.h): false on an error,
  // a stall or past the limit, which `ended` tells apart.
  bool WaitForPreroll(PrerollWait* ended);
  PrerollWatch StartWatch() const;
  PrerollWait Watch(PrerollWatch* watch) const;
  // Takes the pipeline down whole, however far it prerolled.
  void TakeDown();

  // What the pipeline's signal handlers and probes reach this movie through (one reference is
  // this movie's own).
  Hooks* hooks_;
  void* pipeline_ = nullptr;
  void* decodebin_ = nullptr;          // the pipeline's, which holds it
  GstFlowMeter* flowMeter_ = nullptr;  // one reference; its probes hold the others
  std::string path_;
  std::atomic<int> container_{-1};        // a MovieContainer once the file's type is accepted
  std::vector<std::uint64_t> seekHeads_;  // a Matroska file's, as its count followed them
  std::uint64_t fileSize_ = 0;
  std::mutex quickTimeLock_;
  QuickTimeIndexTally quickTimeIndex_;  // what the QuickTime demuxer indexed, as it pulled it
  std::atomic<bool> refused_{false};
  GstMovieOpening* opening_ = nullptr;  // told at the end of the open
  // Buffers and events that crossed the pipeline's source pads.
  std::atomic<std::uint64_t> moved_{0};
  VorbisSetupTally vorbisSetups_;
  std::mutex streamsLock_;
  std::vector<GstMovieStream> streams_;
  bool opened_ = false;  // the source has its pins, one for each of streams_
  std::int64_t duration_ = 0;
};
