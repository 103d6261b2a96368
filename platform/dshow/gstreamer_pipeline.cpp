// The GStreamer side of the graph's GStreamer source: build and preroll the decoding pipeline,
// read what its streams became, pull their pieces and seek.
#include "platform/dshow/gstreamer_pipeline.h"

#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "platform/costs/coded_frame_size.h"
#include "platform/costs/container_streams.h"
#include "platform/costs/movie_frame_bound.h"
#include "platform/costs/preroll_watch.h"
#include "platform/costs/vorbis_setup_cost.h"
#include "platform/dshow/callback_handover.h"
#include "platform/dshow/gstreamer_flow_meter.h"
#include "platform/dshow/gstreamer_stream_choice.h"

namespace {

// A wait for preroll looks at the pipeline's progress this often.
constexpr GstClockTime kPrerollLook = 50 * GST_MSECOND;

// True when the pad's caps name a picture of more pixels than a movie may have (a typefinder,
// demuxer or parser names it from the stream's headers, a decoder in the caps it is about to
// send), or decoded frames of more bytes.
bool PadAnnouncesOversizedPicture(void* pad) {
  GstCaps* caps = gst_pad_get_current_caps(static_cast<GstPad*>(pad));
  if (caps == nullptr) return false;
  bool oversized = false;
  for (guint i = 0; i < gst_caps_get_size(caps) && !oversized; ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    int width = 0, height = 0;
    oversized = gst_structure_get_int(structure, "width", &width) &&
                gst_structure_get_int(structure, "height", &height) && width > 0 && height > 0 &&
                static_cast<long long>(width) * height > kMovieFramePixelsMax;
  }
  GstVideoInfo info;
  if (!oversized && gst_caps_is_fixed(caps) &&
      gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw") &&
      gst_video_info_from_caps(&info, caps))
    oversized = static_cast<long long>(GST_VIDEO_INFO_SIZE(&info)) > kMovieFrameBytesMax;
  gst_caps_unref(caps);
  return oversized;
}

// The video decoders the source plugs, each with the reader of its coded stream that sizes its
// frames before the decoder sees them, and libvorbis's decoder, whose set-up headers are read
// first. Any other decoder of pictures sizes its frames from data the engine cannot read first,
// and is not plugged; nor is another decoder of Vorbis.
enum class CodedStream { kVp8, kVp9, kTheora, kVorbis };
struct CheckedDecoder {
  const char* factory;
  CodedStream stream;
};
constexpr CheckedDecoder kCheckedDecoders[] = {{"vp8dec", CodedStream::kVp8},
                                               {"vp9dec", CodedStream::kVp9},
                                               {"theoradec", CodedStream::kTheora},
                                               {"vorbisdec", CodedStream::kVorbis}};

const CheckedDecoder* FindCheckedDecoder(GstElementFactory* factory) {
  const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  for (const CheckedDecoder& decoder : kCheckedDecoders)
    if (std::strcmp(name, decoder.factory) == 0) return &decoder;
  return nullptr;
}

bool TakesVorbis(GstElementFactory* factory) {
  GstCaps* vorbis = gst_caps_from_string("audio/x-vorbis");
  const bool takes = gst_element_factory_can_sink_any_caps(factory, vorbis);
  gst_caps_unref(vorbis);
  return takes;
}

// Decoders of sound alone make no pictures; every other decoder, and any decoder of Vorbis, must
// be one the source checks.
bool MayPlug(GstElementFactory* factory) {
  const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  if (klass == nullptr || std::strstr(klass, "Decoder") == nullptr) return true;
  if (FindCheckedDecoder(factory) != nullptr) return true;
  return std::strstr(klass, "Audio") != nullptr && !TakesVorbis(factory);
}

// What one checked decoder has been given: its stream's kind, what VP9 frames carry over, the
// Vorbis headers read so far and what the pipeline's Vorbis set-ups cost together, and whether
// its stream was refused (after which nothing more reaches it).
struct DecoderInput {
  void* hooks;  // the movie's (GstMoviePipeline::Hooks), one reference
  CodedStream stream;
  VorbisSetupTally* vorbisSetups;
  Vp9StreamFormat vp9;
  VorbisDecoderHeaders vorbis;
  std::vector<std::uint8_t> countedSetup;  // the last set-up header added to the pipeline's
  bool refused = false;
};

// One packet for libvorbis, as GStreamer's decoder takes it (TakeVorbisDecoderPacket): each set-up
// it makes adds its stream's cost to the pipeline's, since every chain of a chained file gets a
// decoder of its own. The same set-up header again (kept in the container's stream description
// and sent in the stream as well, byte for byte) is counted once; the decoder made again from it
// spends its steps again, on what it freed. Each audio packet adds what decoding it with the
// set-up in effect costs to what the pipeline's decoders have been given, which must keep pace
// with the sound it makes.
CodedFrameVerdict JudgeVorbisPacket(DecoderInput* input, std::span<const std::uint8_t> packet) {
  const int setUps = input->vorbis.setUps;
  switch (TakeVorbisDecoderPacket(packet, &input->vorbis)) {
    case VorbisHeaderVerdict::kFits: break;
    case VorbisHeaderVerdict::kTooCostly: return CodedFrameVerdict::kTooLarge;
    case VorbisHeaderVerdict::kUnreadable: return CodedFrameVerdict::kUnreadable;
  }
  VorbisSetupTally& tally = *input->vorbisSetups;
  const VorbisStreamHeaders& inEffect = input->vorbis.inEffect;
  if (input->vorbis.setUps == setUps) {
    const long long steps = VorbisAudioPacketSteps(packet, inEffect);
    if (steps == 0) return CodedFrameVerdict::kFits;
    std::lock_guard guard(tally.lock);
    return KeepVorbisDecodePace(&tally.pace, steps, VorbisPacketSoundNs(packet, inEffect))
               ? CodedFrameVerdict::kFits
               : CodedFrameVerdict::kTooLarge;
  }
  std::lock_guard guard(tally.lock);
  if (std::ranges::equal(packet, input->countedSetup))
    return KeepVorbisDecodePace(&tally.pace, inEffect.cost.steps, 0) ? CodedFrameVerdict::kFits
                                                                     : CodedFrameVerdict::kTooLarge;
  input->countedSetup.assign(packet.begin(), packet.end());
  // Summed, bytes too: each stream and each link gets a decoder of its own, which decodebin may
  // hold at once.
  tally.cost = AddVorbisSetupCosts(tally.cost, inEffect.cost);
  return VorbisSetupFits(tally.cost) ? CodedFrameVerdict::kFits : CodedFrameVerdict::kTooLarge;
}

// Judges one coded buffer; a VP9 packet that has no frame index is given one.
CodedFrameVerdict JudgeBuffer(DecoderInput* input, GstBuffer** buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(*buffer, &map, GST_MAP_READ)) return CodedFrameVerdict::kUnreadable;
  const std::span<const std::uint8_t> bytes(map.data, map.size);
  CodedFrameVerdict verdict = CodedFrameVerdict::kFits;
  bool needsIndex = false;
  switch (input->stream) {
    case CodedStream::kVp8: verdict = CheckVp8Frame(bytes); break;
    case CodedStream::kVp9:
      verdict = CheckVp9Packet(bytes, &input->vp9);
      needsIndex = !HasVp9FrameIndex(bytes);
      break;
    case CodedStream::kTheora: verdict = CheckTheoraPacket(bytes); break;
    case CodedStream::kVorbis: verdict = JudgeVorbisPacket(input, bytes); break;
  }
  const gsize size = map.size;
  gst_buffer_unmap(*buffer, &map);
  if (verdict == CodedFrameVerdict::kFits && needsIndex) {
    if (size > G_MAXUINT32) return CodedFrameVerdict::kUnreadable;
    std::uint8_t index[kVp9SingleFrameIndexBytes];
    Vp9SingleFrameIndex(static_cast<std::uint32_t>(size), index);
    gpointer copy = g_memdup2(index, sizeof(index));
    *buffer = gst_buffer_make_writable(*buffer);
    gst_buffer_append_memory(
        *buffer, gst_memory_new_wrapped(static_cast<GstMemoryFlags>(0), copy, sizeof(index), 0,
                                        sizeof(index), copy, g_free));
  }
  return verdict;
}

// Theora and Vorbis headers a container keeps in its stream description reach the decoder from
// there.
CodedFrameVerdict JudgeCaps(DecoderInput* input, GstCaps* caps) {
  if (input->stream == CodedStream::kVp8 || input->stream == CodedStream::kVp9 || caps == nullptr)
    return CodedFrameVerdict::kFits;
  CodedFrameVerdict verdict = CodedFrameVerdict::kFits;
  const auto judge = [input, &verdict](const GValue* value) {
    if (value == nullptr || !GST_VALUE_HOLDS_BUFFER(value)) return;
    GstBuffer* buffer = gst_value_get_buffer(value);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      verdict = CodedFrameVerdict::kUnreadable;
      return;
    }
    const CodedFrameVerdict found = input->stream == CodedStream::kVorbis
                                        ? JudgeVorbisPacket(input, {map.data, map.size})
                                        : CheckTheoraHeadersWithin({map.data, map.size});
    if (found != CodedFrameVerdict::kFits) verdict = found;
    gst_buffer_unmap(buffer, &map);
  };
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    judge(gst_structure_get_value(structure, "codec_data"));
    const GValue* headers = gst_structure_get_value(structure, "streamheader");
    if (headers != nullptr && GST_VALUE_HOLDS_ARRAY(headers))
      for (guint h = 0; h < gst_value_array_get_size(headers); ++h)
        judge(gst_value_array_get_value(headers, h));
  }
  return verdict;
}

// An error from `element` ends the wait for preroll.
void PostRefusal(void* elementPointer) {
  auto* element = static_cast<GstElement*>(elementPointer);
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                                      "the file holds no movie the source may decode");
  gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, nullptr));
  g_error_free(error);
}

bool InitializeGStreamer() {
  static const bool initialized = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
  return initialized;
}

// Converter, scaler or resampler, caps and an appsink after a decoded pad; the sink keeps few
// pieces so that the decoder runs only as far ahead as the graph takes them. The converter is the
// branch's `input`.
GstElement* MakeBranch(GstElement* pipeline, GstPad* pad, bool video, GstElement** input) {
  GstElement* convert = gst_element_factory_make(video ? "videoconvert" : "audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make(video ? "videoscale" : "audioresample", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (convert == nullptr || resample == nullptr || filter == nullptr || sink == nullptr) {
    for (GstElement* e : {convert, resample, filter, sink})
      if (e != nullptr) gst_object_unref(e);
    return nullptr;
  }
  GstCaps* caps = gst_caps_from_string(
      video ? "video/x-raw,format=BGR"
            : "audio/x-raw,format=S16LE,layout=interleaved,channels=[1,2],rate=[100,200000]");
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(sink, "sync", FALSE, "max-buffers", 4, "drop", FALSE, "enable-last-sample", FALSE,
               nullptr);
  gst_bin_add_many(GST_BIN(pipeline), convert, resample, filter, sink, nullptr);
  const bool linked = gst_element_link_many(convert, resample, filter, sink, nullptr);
  for (GstElement* e : {sink, filter, resample, convert}) gst_element_sync_state_with_parent(e);
  GstPad* convertInput = gst_element_get_static_pad(convert, "sink");
  const bool padLinked = linked && gst_pad_link(pad, convertInput) == GST_PAD_LINK_OK;
  gst_object_unref(convertInput);
  *input = convert;
  return padLinked ? sink : nullptr;
}

// From here on the branch before `sink` makes what the sink has taken so far: the size and shape
// of picture, or the rate and channels of sound, that the source's pin was told.
void HoldBranchFormat(GstElement* sink, bool video) {
  GstPad* sinkInput = gst_element_get_static_pad(sink, "sink");
  GstCaps* taken = gst_pad_get_current_caps(sinkInput);
  GstPad* filterOutput = gst_pad_get_peer(sinkInput);
  gst_object_unref(sinkInput);
  GstElement* filter = filterOutput != nullptr ? gst_pad_get_parent_element(filterOutput) : nullptr;
  if (filterOutput != nullptr) gst_object_unref(filterOutput);
  const GstStructure* structure =
      taken != nullptr && gst_caps_get_size(taken) > 0 ? gst_caps_get_structure(taken, 0) : nullptr;
  int first = 0, second = 0, ratioN = 1, ratioD = 1;
  const bool known = structure != nullptr &&
                     gst_structure_get_int(structure, video ? "width" : "rate", &first) &&
                     gst_structure_get_int(structure, video ? "height" : "channels", &second);
  if (video && structure != nullptr)
    gst_structure_get_fraction(structure, "pixel-aspect-ratio", &ratioN, &ratioD);
  if (filter != nullptr && known) {
    GstCaps* held =
        video
            ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width",
                                  G_TYPE_INT, first, "height", G_TYPE_INT, second,
                                  "pixel-aspect-ratio", GST_TYPE_FRACTION, ratioN, ratioD, nullptr)
            : gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                  G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, first,
                                  "channels", G_TYPE_INT, second, nullptr);
    g_object_set(filter, "caps", held, nullptr);
    gst_caps_unref(held);
  }
  if (filter != nullptr) gst_object_unref(filter);
  if (taken != nullptr) gst_caps_unref(taken);
}

// Each link of a chained file plays on through the branch of the last: decodebin takes the last
// link's pad away before it adds the next's, whose picture or sound the branch then makes into
// what the pin was told (a link of another size is scaled, with borders where its shape differs).
// A second stream of the kind within one link finds the branch taken.
bool JoinBranch(GstPad* pad, const GstMovieStream& stream) {
  GstPad* input = gst_element_get_static_pad(static_cast<GstElement*>(stream.input), "sink");
  bool joined = false;
  if (!gst_pad_is_linked(input)) {
    HoldBranchFormat(static_cast<GstElement*>(stream.sink), stream.video);
    joined = gst_pad_link(pad, input) == GST_PAD_LINK_OK;
  }
  gst_object_unref(input);
  return joined;
}

bool IsDemuxer(void* element) {
  return IsDemuxerFactory(gst_element_get_factory(static_cast<GstElement*>(element)));
}

// A stream the source does not pass on still has to take its data, or the demuxer stops.
void DiscardPad(GstElement* pipeline, GstPad* pad) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink == nullptr) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* input = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, input);
  gst_object_unref(input);
}

}  // namespace

// The way the pipeline's signal handlers and pad probes reach the movie. A streaming thread can
// outlive the pipeline's change to NULL (decodebin starts the threads of a stream it finds while
// the pipeline goes down, and what runs on them signals as before), so each handler holds a
// reference to this and not to the movie; the movie detaches itself, waiting for the calls under
// way to end, before the pipeline goes down, and a later call finds no movie and does nothing.
class GstMoviePipeline::Hooks {
 public:
  explicit Hooks(GstMoviePipeline* movie) : movie_(movie) {}
  Hooks* Ref() {
    refs_.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  static void Unref(void* hooks) {
    TakenByCallback(hooks);
    auto* self = static_cast<Hooks*>(hooks);
    if (self->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete self;
  }
  // The movie, held until Leave; null once it has detached. (Each side writes its own atomic
  // before it reads the other's, so that either the call sees no movie or Detach sees the call.)
  GstMoviePipeline* Enter() {
    TakenByCallback(this);
    calls_.fetch_add(1);
    GstMoviePipeline* movie = movie_.load();
    if (movie == nullptr) Leave();
    return movie;
  }
  void Leave() {
    if (calls_.fetch_sub(1) == 1) calls_.notify_all();
    CallbackEnded(this);
  }
  void Detach() {
    closed_.store(true);
    movie_.store(nullptr);
    for (int calls = calls_.load(); calls != 0; calls = calls_.load()) calls_.wait(calls);
  }

  // A stream a demuxer names may reach decodebin while the movie holds no more than a movie may
  // have at once; once one more is named, or once the movie has let go, none does. A demuxer that
  // names more after it has named all it had begins the next link of a chained file: it lets go
  // of the last link's streams as soon as it has named the new one's, and those are not held
  // against it (any it kept past a further link would be again).
  bool AdmitDemuxedStream(void* pad) {
    named_.fetch_add(1);
    std::lock_guard guard(heldLock_);
    if (closed_.load()) return false;
    if (linkNamed_) {
      ++link_;
      linkNamed_ = false;
    }
    const auto held = std::count_if(held_.begin(), held_.end(),
                                    [this](const HeldStream& s) { return s.link != link_ - 1; });
    if (held < kMovieStreamsMax) {
      held_.push_back({pad, link_});
      return true;
    }
    closed_.store(true);
    return false;
  }
  void EndDemuxedLink() {
    std::lock_guard guard(heldLock_);
    linkNamed_ = true;
  }
  bool LaterLinkNamed() {
    std::lock_guard guard(heldLock_);
    return link_ > 0;
  }
  void ReleaseDemuxedStream(void* pad) {
    std::lock_guard guard(heldLock_);
    std::erase_if(held_, [pad](const HeldStream& s) { return s.pad == pad; });
  }
  void CountElement(GstElementFactory* factory) {
    const char* klass = factory != nullptr
                            ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                            : nullptr;
    if (IsDemuxerFactory(factory)) demuxers_.fetch_add(1);
    if (klass != nullptr && std::strstr(klass, "Decoder") != nullptr &&
        std::strstr(klass, "Audio") != nullptr)
      soundDecoders_.fetch_add(1);
  }
  void Tell(GstMovieOpening* opening) const {
    opening->demuxers = demuxers_.load();
    opening->demuxedStreams = named_.load();
    opening->soundDecoders = soundDecoders_.load();
  }

 private:
  struct HeldStream {
    void* pad;
    int link;
  };

  std::atomic<GstMoviePipeline*> movie_;
  std::atomic<bool> closed_{false};
  std::mutex heldLock_;
  std::vector<HeldStream> held_;  // the demuxer's streams admitted and not let go
  int link_ = 0;                  // the link of a chained file whose streams it names
  bool linkNamed_ = false;        // it has named all of that link's
  std::atomic<int> named_{0};
  std::atomic<int> demuxers_{0}, soundDecoders_{0};
  std::atomic<int> calls_{0};
  std::atomic<int> refs_{1};
};

// One handler's call: the movie, when it is still there, held for the length of the call.
class GstMoviePipeline::Call {
 public:
  explicit Call(void* hooks) : hooks_(static_cast<Hooks*>(hooks)), movie_(hooks_->Enter()) {}
  ~Call() {
    if (movie_ != nullptr) hooks_->Leave();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  explicit operator bool() const { return movie_ != nullptr; }
  GstMoviePipeline* operator->() const { return movie_; }

 private:
  Hooks* hooks_;
  GstMoviePipeline* movie_;
};

GstMoviePipeline::GstMoviePipeline() : hooks_(new Hooks(this)) {}

void GstMoviePipeline::Connect(void* instance, const char* signal, void (*callback)()) {
  HandedToCallbacks(hooks_);
  g_signal_connect_data(
      instance, signal, callback, hooks_->Ref(),
      [](gpointer hooks, GClosure*) { Hooks::Unref(hooks); }, static_cast<GConnectFlags>(0));
}

void GstMoviePipeline::Probe(void* pad, int types, void* callback) {
  HandedToCallbacks(hooks_);
  gst_pad_add_probe(static_cast<GstPad*>(pad), static_cast<GstPadProbeType>(types),
                    reinterpret_cast<GstPadProbeCallback>(callback), hooks_->Ref(), Hooks::Unref);
}

void GstMoviePipeline::OnPadAdded(void*, void* padPointer, void* hooks) {
  const Call self(hooks);
  if (!self) return;
  auto* pad = static_cast<GstPad*>(padPointer);
  auto* pipeline = static_cast<GstElement*>(self->pipeline_);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const char* name = caps != nullptr && gst_caps_get_size(caps) > 0
                         ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                         : "";
  const bool video = std::strcmp(name, "video/x-raw") == 0;
  // Sound decoded from a container that did not say its format plays no more than one that did.
  const bool audio = std::strcmp(name, "audio/x-raw") == 0 && SoundCapsPlayable(caps);
  if (caps != nullptr) gst_caps_unref(caps);
  std::lock_guard guard(self->streamsLock_);
  const GstMovieStream* branch = nullptr;
  for (const GstMovieStream& stream : self->streams_)
    if (stream.video == video) branch = &stream;
  if ((video || audio) && branch != nullptr) {
    if (!JoinBranch(pad, *branch)) DiscardPad(pipeline, pad);
    return;
  }
  // A later link's stream of a kind the first had not has no pin to go to.
  GstElement* input = nullptr;
  GstElement* sink =
      (video || audio) && !self->opened_ ? MakeBranch(pipeline, pad, video, &input) : nullptr;
  if (sink == nullptr) {
    DiscardPad(pipeline, pad);
    return;
  }
  GstMovieStream stream;
  stream.video = video;
  stream.sink = sink;
  stream.input = input;
  self->streams_.push_back(stream);
}

// decodebin has added the pads of the file, or of a link of a chained file. A link without a
// stream of a kind the last had ends the branch that took the last's: the stream has ended in the
// file, and its sink ends, as the others do at the end of the file. (The sink takes the end once
// the source has pulled what it holds, or the pipeline goes down: neither the movie nor its locks
// are held meanwhile.)
void GstMoviePipeline::OnNoMorePads(void*, void* hooks) {
  std::vector<GstPad*> unjoined;
  {
    const Call self(hooks);
    if (!self) return;
    std::lock_guard guard(self->streamsLock_);
    for (const GstMovieStream& stream : self->streams_) {
      GstPad* input = gst_element_get_static_pad(static_cast<GstElement*>(stream.input), "sink");
      if (gst_pad_is_linked(input))
        gst_object_unref(input);
      else
        unjoined.push_back(input);
    }
  }
  for (GstPad* input : unjoined) {
    gst_pad_send_event(input, gst_event_new_eos());
    gst_object_unref(input);
  }
}

void GstMoviePipeline::OnElementAdded(void*, void*, void* element, void* hooks) {
  static_cast<Hooks*>(hooks)->CountElement(
      gst_element_get_factory(static_cast<GstElement*>(element)));
  const Call self(hooks);
  if (self) self->WatchElement(element);
}

// A demuxer's stream is told here before decodebin hears of it (decodebin adds an element to the
// bin, which watches it, before it listens to it): one past the streams a movie may hold refuses
// the file, and decodebin never hears of it nor of any stream after it, so that it plugs no
// queue, thread or decoder for them. That holds after the movie has let go too, while the
// pipeline goes down under a demuxer still naming streams.
void GstMoviePipeline::OnElementPadAdded(void* element, void* padPointer, void* hooksPointer) {
  auto* pad = static_cast<GstPad*>(padPointer);
  auto* hooks = static_cast<Hooks*>(hooksPointer);
  if (!GST_PAD_IS_SRC(pad)) {
    const Call self(hooks);
    if (self) MeterPad(self->flowMeter_, static_cast<GstElement*>(element), pad);
    return;
  }
  if (IsDemuxer(element) && !hooks->AdmitDemuxedStream(pad)) {
    g_signal_stop_emission_by_name(element, "pad-added");
    const Call self(hooks);
    if (self) self->RefuseStream();
    return;
  }
  const Call self(hooks);
  if (!self) return;
  MeterPad(self->flowMeter_, static_cast<GstElement*>(element), pad);
  self->WatchPad(pad);
}

// What a movie holds is the streams it has at once.
void GstMoviePipeline::OnElementPadRemoved(void* element, void* pad, void* hooks) {
  if (GST_PAD_IS_SRC(static_cast<GstPad*>(pad)) && IsDemuxer(element))
    static_cast<Hooks*>(hooks)->ReleaseDemuxedStream(pad);
}

// A demuxer has named all the streams of the file, or of one link of a chained file.
void GstMoviePipeline::OnElementNoMorePads(void* element, void* hooks) {
  if (IsDemuxer(element)) static_cast<Hooks*>(hooks)->EndDemuxedLink();
}

void GstMoviePipeline::OnCapsChanged(void* padPointer, void*, void* hooks) {
  auto* pad = static_cast<GstPad*>(padPointer);
  const Call self(hooks);
  if (self && PadAnnouncesOversizedPicture(pad)) self->RefuseOversizedPad(pad, true);
}

// Every source pad of every element is watched as it appears: caps are announced on a source pad
// before anything downstream of it, a decoder's own frames included, is made for them. A decoder
// the source checks has its input read before it: its stream's own headers size its frames.
void GstMoviePipeline::WatchElement(void* elementPointer) {
  auto* element = static_cast<GstElement*>(elementPointer);
  MeterElement(flowMeter_, element);
  Connect(element, "pad-added", G_CALLBACK(OnElementPadAdded));
  Connect(element, "pad-removed", G_CALLBACK(OnElementPadRemoved));
  if (IsDemuxer(element)) Connect(element, "no-more-pads", G_CALLBACK(OnElementNoMorePads));
  GstIterator* pads = gst_element_iterate_src_pads(element);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
    WatchPad(g_value_get_object(&item));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  GstElementFactory* factory = gst_element_get_factory(element);
  const int container = container_.load();
  if (factory != nullptr && container >= 0 &&
      IsContainerDemuxer(factory, static_cast<MovieContainer>(container)) &&
      JudgesDemuxerPulls(static_cast<MovieContainer>(container))) {
    GstPad* input = gst_element_get_static_pad(element, "sink");
    Probe(input, GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER,
          reinterpret_cast<void*>(OnDemuxerPull));
    gst_object_unref(input);
  }
  const CheckedDecoder* decoder = factory != nullptr ? FindCheckedDecoder(factory) : nullptr;
  GstPad* sink = decoder != nullptr ? gst_element_get_static_pad(element, "sink") : nullptr;
  if (sink == nullptr) return;
  // Added before decodebin links the decoder, so nothing reaches it unread.
  auto* input = new DecoderInput{hooks_->Ref(), decoder->stream, &vorbisSetups_, {}, {}, {}, false};
  HandedToCallbacks(input);
  gst_pad_add_probe(
      sink,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      reinterpret_cast<GstPadProbeCallback>(OnDecoderInput), input, [](gpointer input) {
        TakenByCallback(input);
        Hooks::Unref(static_cast<DecoderInput*>(input)->hooks);
        delete static_cast<DecoderInput*>(input);
      });
  gst_object_unref(sink);
}

int GstMoviePipeline::OnMoved(void*, void*, void* hooks) {
  const Call self(hooks);
  if (self) self->moved_.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// What the container's demuxer pulls from the file, before it reads it (DemuxerPullReadable): a
// Matroska seek head the count did not follow that names a seek head, or an element the demuxer
// would step over for ever; a QuickTime movie header or fragment that would have it index more
// samples than the count allows, or a fragment too costly to read; Ogg capture patterns past the
// bound: each ends the movie there (the demuxer takes it for the end of the file), whether it
// prerolls or plays.
int GstMoviePipeline::OnDemuxerPull(void* pad, void* info, void* hooks) {
  const Call self(hooks);
  if (!self) return GST_PAD_PROBE_DROP;
  DemuxerPullBounds bounds;
  bounds.fileSize = self->fileSize_;
  bounds.followed = &self->seekHeads_;
  bounds.quickTimeLock = &self->quickTimeLock_;
  bounds.quickTimeIndex = &self->quickTimeIndex_;
  if (DemuxerPullReadable(static_cast<MovieContainer>(self->container_.load()), bounds,
                          static_cast<GstPad*>(pad), static_cast<GstPadProbeInfo*>(info)))
    return GST_PAD_PROBE_OK;
  self->RefuseStream();
  return GST_PAD_PROBE_DROP;
}

// What crosses the pad is the pipeline's progress, which a wait for preroll watches.
void GstMoviePipeline::WatchPad(void* padPointer) {
  Probe(padPointer, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM, reinterpret_cast<void*>(OnMoved));
  Connect(padPointer, "notify::caps", G_CALLBACK(OnCapsChanged));
  // Caps a pad had before it was seen (a demuxer's, set before it added the pad) are judged now.
  if (PadAnnouncesOversizedPicture(padPointer)) RefuseOversizedPad(padPointer, false);
}

// Buffers and caps on their way into a checked decoder, on its streaming thread. A refused stream
// reaches its decoder no more: its buffers are dropped, so that it makes no frame of them.
int GstMoviePipeline::OnDecoderInput(void*, void* infoPointer, void* inputPointer) {
  auto* info = static_cast<GstPadProbeInfo*>(infoPointer);
  auto* input = static_cast<DecoderInput*>(inputPointer);
  TakenByCallback(input);
  // What the call does to `input` is ordered before its destroy notify frees it.
  const struct Ended {
    void* data;
    ~Ended() { CallbackEnded(data); }
  } ended{input};
  const Call self(input->hooks);
  if (!self) return GST_PAD_PROBE_DROP;
  CodedFrameVerdict verdict = CodedFrameVerdict::kFits;
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    if (input->refused) return GST_PAD_PROBE_DROP;
    auto** buffer = reinterpret_cast<GstBuffer**>(&GST_PAD_PROBE_INFO_DATA(info));
    verdict = JudgeBuffer(input, buffer);
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    if (input->refused) return GST_PAD_PROBE_DROP;
    auto*& list = reinterpret_cast<GstBufferList*&>(GST_PAD_PROBE_INFO_DATA(info));
    list = gst_buffer_list_make_writable(list);
    std::pair<DecoderInput*, CodedFrameVerdict> judged{input, CodedFrameVerdict::kFits};
    gst_buffer_list_foreach(
        list,
        [](GstBuffer** buffer, guint, gpointer data) -> gboolean {
          auto* judged = static_cast<std::pair<DecoderInput*, CodedFrameVerdict>*>(data);
          judged->second = JudgeBuffer(judged->first, buffer);
          return judged->second == CodedFrameVerdict::kFits;
        },
        &judged);
    verdict = judged.second;
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(GST_PAD_PROBE_INFO_EVENT(info), &caps);
    verdict = JudgeCaps(input, caps);
  }
  if (verdict == CodedFrameVerdict::kFits) return GST_PAD_PROBE_OK;
  input->refused = true;
  self->RefuseStream();
  return GST_PAD_PROBE_DROP;
}

// While a pad stores new caps, its own streaming thread is in this call: the pad is deactivated
// there, which drops those caps and makes the store fail, so the element that sent them stops
// before it allocates anything for them (a video decoder that finds its negotiation failed on a
// deactivated pad gives up rather than allocate its frame all the same). A pad seen with its caps
// already set is made to flush, so that nothing more passes it. Either way the error ends the
// wait for preroll.
void GstMoviePipeline::RefuseOversizedPad(void* padPointer, bool storingCaps) {
  auto* pad = static_cast<GstPad*>(padPointer);
  if (storingCaps)
    gst_pad_set_active(pad, FALSE);
  else
    gst_pad_push_event(pad, gst_event_new_flush_start());
  RefuseStream();
}

void GstMoviePipeline::RefuseStream() {
  if (!refused_.exchange(true)) PostRefusal(pipeline_);
}

// The file is read by its container's own demuxer, whose reading its count follows, and by no
// other; a stream inside it that is a container again is not read. Decoders of pictures other
// than the checked ones are passed over.
int GstMoviePipeline::OnAutoplugSelect(void*, void* pad, void*, void* factoryPointer, void* hooks) {
  constexpr int kTry = 0, kSkip = 2;
  const Call self(hooks);
  auto* factory = static_cast<GstElementFactory*>(factoryPointer);
  if (!self) return kSkip;
  if (IsDemuxerFactory(factory)) {
    const int container = self->container_.load();
    return container >= 0 && IsFileTypePad(static_cast<GstPad*>(pad)) &&
                   IsContainerDemuxer(factory, static_cast<MovieContainer>(container))
               ? kTry
               : kSkip;
  }
  return MayPlug(factory) ? kTry : kSkip;
}

// The file's own type, as decodebin's typefinder found it, must be a container the source opens
// and whose streams are within a movie's, counted here before any demuxer is made. A sound stream
// found inside it in a format the device does not play goes no further: decodebin hands it on
// undecoded, and the source lets it go. The refusal is decodebin's own error, so this runs on
// decodebin's thread without touching the source's state.
int GstMoviePipeline::OnAutoplugContinue(void* decodebin, void* pad, void* caps, void* hooks) {
  const Call self(hooks);
  if (!self) return FALSE;
  if (!IsFileTypePad(static_cast<GstPad*>(pad)))
    return SoundCapsPlayable(static_cast<GstCaps*>(caps)) ? TRUE : FALSE;
  if (self->AcceptFileType(caps)) return TRUE;
  PostRefusal(decodebin);
  return FALSE;
}

bool GstMoviePipeline::AcceptFileType(void* caps) {
  const std::optional<MovieContainer> container = ContainerOfCaps(static_cast<GstCaps*>(caps));
  if (!container) return false;
  const int streams =
      CountContainerStreamsInFile(path_.c_str(), *container, kMovieStreamsMax, &seekHeads_);
  if (streams < 0 || streams > kMovieStreamsMax) return false;
  GStatBuf status;
  if (g_stat(path_.c_str(), &status) != 0) return false;
  fileSize_ = static_cast<std::uint64_t>(status.st_size);
  container_.store(static_cast<int>(*container));
  return true;
}

PrerollWatch GstMoviePipeline::StartWatch() const {
  return PrerollWatch(g_get_monotonic_time(), moved_.load(std::memory_order_relaxed),
                      ReadThreadsTime());
}

PrerollWait GstMoviePipeline::Watch(PrerollWatch* watch) const {
  return watch->At(g_get_monotonic_time(), moved_.load(std::memory_order_relaxed),
                   ReadThreadsTime());
}

bool GstMoviePipeline::WaitForPreroll(PrerollWait* ended) {
  GstElement* pipeline = static_cast<GstElement*>(pipeline_);
  GstBus* bus = gst_element_get_bus(pipeline);
  PrerollWatch watch = StartWatch();
  bool prerolled = false;
  while (!prerolled && (*ended = Watch(&watch)) == PrerollWait::kMoving) {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kPrerollLook,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_EOS));
    if (message == nullptr) continue;
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
    gst_message_unref(message);
    if (type == GST_MESSAGE_ERROR) break;
    prerolled = type == GST_MESSAGE_ASYNC_DONE && fromPipeline;
  }
  gst_object_unref(bus);
  return prerolled;
}

std::unique_ptr<GstMoviePipeline> GstMoviePipeline::Open(const std::string& posixPath,
                                                         GstMovieOpening* opening) {
  GstMovieOpening untold;
  if (opening == nullptr) opening = &untold;
  *opening = GstMovieOpening{};
  if (!InitializeGStreamer()) return nullptr;
  if (!g_file_test(posixPath.c_str(), G_FILE_TEST_IS_REGULAR)) return nullptr;
  std::unique_ptr<GstMoviePipeline> movie(new GstMoviePipeline);
  movie->path_ = posixPath;
  // Told once the pipeline is down, when the open fails.
  movie->opening_ = opening == &untold ? nullptr : opening;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* decode = gst_element_factory_make("decodebin", nullptr);
  if (pipeline == nullptr || source == nullptr || decode == nullptr) {
    for (GstElement* e : {pipeline, source, decode})
      if (e != nullptr) gst_object_unref(e);
    return nullptr;
  }
  movie->pipeline_ = pipeline;
  movie->decodebin_ = decode;
  movie->flowMeter_ = MakeFlowMeter(pipeline, posixPath);
  g_object_set(source, "location", posixPath.c_str(), nullptr);
  // Told of every element that joins, decodebin's typefinder (made before decodebin joined) and
  // what decodebin plugs in later alike.
  movie->Connect(pipeline, "deep-element-added", G_CALLBACK(OnElementAdded));
  gst_bin_add_many(GST_BIN(pipeline), source, decode, nullptr);
  if (!gst_element_link(source, decode)) return nullptr;
  movie->Connect(decode, "pad-added", G_CALLBACK(OnPadAdded));
  movie->Connect(decode, "no-more-pads", G_CALLBACK(OnNoMorePads));
  movie->Connect(decode, "autoplug-continue", G_CALLBACK(OnAutoplugContinue));
  movie->Connect(decode, "autoplug-select", G_CALLBACK(OnAutoplugSelect));
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      !movie->WaitForPreroll(&opening->waitEnded) || movie->refused_ ||
      FlowMeterCut(movie->flowMeter_))
    return nullptr;
  movie->hooks_->Tell(opening);
  movie->opening_ = nullptr;

  std::lock_guard guard(movie->streamsLock_);
  movie->opened_ = true;
  for (GstMovieStream& stream : movie->streams_) {
    GstPad* pad = gst_element_get_static_pad(static_cast<GstElement*>(stream.sink), "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (caps == nullptr) return nullptr;
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (stream.video) {
      GstVideoInfo info;
      const bool known = gst_video_info_from_caps(&info, caps);
      stream.width = known ? GST_VIDEO_INFO_WIDTH(&info) : 0;
      stream.height = known ? GST_VIDEO_INFO_HEIGHT(&info) : 0;
      if (known && GST_VIDEO_INFO_FPS_N(&info) > 0)
        stream.frameDuration = static_cast<std::int64_t>(gst_util_uint64_scale_int(
            GST_SECOND, GST_VIDEO_INFO_FPS_D(&info), GST_VIDEO_INFO_FPS_N(&info)));
    } else {
      gst_structure_get_int(structure, "rate", &stream.rate);
      gst_structure_get_int(structure, "channels", &stream.channels);
    }
    gst_caps_unref(caps);
  }
  gint64 duration = 0;
  if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
    movie->duration_ = duration;
  return movie;
}

bool GstMoviePipeline::FindsMovieType(const void* data, std::size_t size) {
  if (!InitializeGStreamer() || data == nullptr || size == 0) return false;
  GstCaps* caps =
      gst_type_find_helper_for_data(nullptr, static_cast<const guint8*>(data), size, nullptr);
  const bool movie = ContainerOfCaps(caps).has_value();
  if (caps != nullptr) gst_caps_unref(caps);
  return movie;
}

GstMoviePipeline::~GstMoviePipeline() {
  hooks_->Detach();
  if (pipeline_ != nullptr) TakeDown();
  if (flowMeter_ != nullptr) UnrefFlowMeter(flowMeter_);
  if (opening_ != nullptr) hooks_->Tell(opening_);
  Hooks::Unref(hooks_);
}

void GstMoviePipeline::TakeDown() {
  // A decodebin that never finished prerolling (still waiting, or given up on an error) is still
  // in READY with PAUSED pending: from there it would go down to NULL without the step down from
  // PAUSED that unblocks the pads it holds, and disposing of it with a pad still blocked aborts
  // the program (it unlocks a lock it never took). Committed, it takes every step down.
  auto* decodebin = static_cast<GstElement*>(decodebin_);
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(decodebin, &current, &pending, 0);
  if (current == GST_STATE_READY && pending == GST_STATE_PAUSED)
    gst_element_continue_state(decodebin, GST_STATE_CHANGE_SUCCESS);
  // Down to NULL: that ends the pipeline's threads, but for one decodebin may start for a stream
  // while it goes down (which finds the hooks detached).
  gst_element_set_state(static_cast<GstElement*>(pipeline_), GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

bool GstMoviePipeline::PassedFirstLink() const { return hooks_->LaterLinkNamed(); }

bool GstMoviePipeline::SetFlowing(bool flowing) {
  return gst_element_set_state(static_cast<GstElement*>(pipeline_),
                               flowing ? GST_STATE_PLAYING : GST_STATE_PAUSED) !=
         GST_STATE_CHANGE_FAILURE;
}

bool GstMoviePipeline::Seek(std::int64_t start, std::int64_t stop) {
  auto* pipeline = static_cast<GstElement*>(pipeline_);
  if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                        GST_SEEK_TYPE_SET, start, stop < 0 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
                        stop < 0 ? GST_CLOCK_TIME_NONE : stop))
    return false;
  // The pipeline prerolls again from the new place.
  PrerollWatch watch = StartWatch();
  GstStateChangeReturn state = GST_STATE_CHANGE_ASYNC;
  while (state == GST_STATE_CHANGE_ASYNC && Watch(&watch) == PrerollWait::kMoving)
    state = gst_element_get_state(pipeline, nullptr, nullptr, kPrerollLook);
  return state != GST_STATE_CHANGE_FAILURE;
}

int GstMoviePipeline::Pull(int index, GstMoviePiece* piece, int timeoutMs, int pitch) {
  GstMovieStream stream;
  {
    std::lock_guard guard(streamsLock_);
    stream = streams_[static_cast<size_t>(index)];
  }
  auto* sink = static_cast<GstAppSink*>(stream.sink);
  GstSample* sample =
      gst_app_sink_try_pull_sample(sink, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
  if (sample == nullptr) return gst_app_sink_is_eos(sink) ? -1 : 0;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (buffer == nullptr) {
    gst_sample_unref(sample);
    return 0;
  }
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // In the file: a later link of a chained file has times of its own, which its segment places.
  const guint64 position = segment != nullptr && GST_CLOCK_TIME_IS_VALID(pts)
                               ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts)
                               : pts;
  piece->position = GST_CLOCK_TIME_IS_VALID(position) ? static_cast<std::int64_t>(position) : 0;
  piece->duration = GST_BUFFER_DURATION_IS_VALID(buffer)
                        ? static_cast<std::int64_t>(GST_BUFFER_DURATION(buffer))
                        : stream.frameDuration;
  const guint64 running = segment != nullptr && GST_CLOCK_TIME_IS_VALID(pts)
                              ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts)
                              : GST_CLOCK_TIME_NONE;
  piece->runningTime = GST_CLOCK_TIME_IS_VALID(running) ? static_cast<std::int64_t>(running) : 0;
  bool copied = false;
  if (stream.video) {
    GstVideoInfo info;
    GstVideoFrame frame;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps != nullptr && gst_video_info_from_caps(&info, caps) &&
        GST_VIDEO_INFO_WIDTH(&info) == stream.width &&
        GST_VIDEO_INFO_HEIGHT(&info) == stream.height &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      // Rows as the frame lays them out, into rows of the pitch the graph was told.
      const int rowBytes = stream.width * 3;
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      const auto* rows = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      piece->bytes.assign(static_cast<size_t>(pitch) * stream.height, 0);
      for (int row = 0; row < stream.height; ++row)
        std::memcpy(piece->bytes.data() + static_cast<size_t>(row) * pitch,
                    rows + static_cast<std::ptrdiff_t>(row) * stride, rowBytes);
      gst_video_frame_unmap(&frame);
      copied = true;
    }
  } else {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      piece->bytes.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      copied = true;
    }
  }
  gst_sample_unref(sample);
  if (!copied) piece->bytes.clear();
  return 1;
}
