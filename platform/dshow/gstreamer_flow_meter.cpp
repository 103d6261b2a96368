// The flow of a movie's pipeline, metered on its streaming threads: probes on the demuxers'
// streams, on the multiqueues' inputs and on the decoders, and the end of the movie once one is
// past its bound.
#include "platform/dshow/gstreamer_flow_meter.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/costs/stream_flow.h"
#include "platform/costs/work_meter.h"
#include "platform/dshow/callback_handover.h"

struct GstFlowMeter {
  std::atomic<int> refs{1};
  GWeakRef pipeline;
  std::string path;
  std::atomic<bool> cut{false};
};

namespace {

GstFlowMeter* RefMeter(GstFlowMeter* meter) {
  meter->refs.fetch_add(1, std::memory_order_relaxed);
  return meter;
}

// Ends the movie, once: the line says why, and the error ends a wait for preroll.
void Cut(GstFlowMeter* meter, const char* why) {
  if (meter->cut.exchange(true)) return;
  std::fprintf(stderr, "platform: movie %s: %s; the movie ends there\n", meter->path.c_str(), why);
  auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&meter->pipeline));
  if (pipeline == nullptr) return;
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, why);
  gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error, nullptr));
  g_error_free(error);
  gst_object_unref(pipeline);
}

// A buffer or list refused where it was pushed, the pusher told the flow failed: a demuxer stops
// reading at once and sends each stream's end. (Told its stream had ended, it would go on making
// the frames of the others until each had been told so too: a cluster of empty frames on one
// track, all of them.)
GstPadProbeReturn EndStream(GstPadProbeInfo* info) {
  gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
  return GST_PAD_PROBE_HANDLED;
}

// The data of one or more probes, with a reference to the meter, freed as its last probe goes.
struct Probed {
  explicit Probed(GstFlowMeter* meter) : meter(RefMeter(meter)) {}
  virtual ~Probed() { UnrefFlowMeter(meter); }
  GstFlowMeter* meter;
  std::atomic<int> probes{0};
};

void AddProbe(GstPad* pad, int types, GstPadProbeCallback callback, Probed* data) {
  data->probes.fetch_add(1);
  HandedToCallbacks(data);
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(types), callback, data, [](gpointer data) {
    TakenByCallback(data);
    auto* probed = static_cast<Probed*>(data);
    if (probed->probes.fetch_sub(1) == 1) delete probed;
  });
}

// A call of a probe's streaming thread, handed its data (see callback_handover.h).
struct ProbeCall {
  explicit ProbeCall(void* data) : data(data) { TakenByCallback(data); }
  ~ProbeCall() { CallbackEnded(data); }
  void* data;
};

// One stream of a demuxer, counted as the demuxer pushes it (on its streaming thread, and a
// seek's).
struct DemuxedStream : Probed {
  using Probed::Probed;
  std::mutex lock;
  StreamFlow flow;
  GstSegment segment;
  bool segmented = false;
  bool askedDuration = false;
};

// The media time a buffer starts at in its stream, -1 when it does not say or lies outside its
// segment.
std::int64_t StreamTimeOf(const DemuxedStream& stream, GstBuffer* buffer) {
  GstClockTime time = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(time)) time = GST_BUFFER_DTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(time)) return -1;
  if (!stream.segmented) return static_cast<std::int64_t>(time);
  const guint64 streamTime = gst_segment_to_stream_time(&stream.segment, GST_FORMAT_TIME, time);
  return GST_CLOCK_TIME_IS_VALID(streamTime) && streamTime <= G_MAXINT64
             ? static_cast<std::int64_t>(streamTime)
             : -1;
}

void DescribeFlow(const StreamFlow& flow, FlowVerdict verdict, char* line, std::size_t size) {
  const char* kind =
      flow.rate.buffersPerSecond == kSoundFlowRate.buffersPerSecond ? "sound" : "picture";
  if (verdict == FlowVerdict::kPastDuration) {
    std::snprintf(line, size,
                  "a %s stream reached %" PRId64 " ms of media, past the %" PRId64
                  " ms its container states",
                  kind, flow.endNs / 1'000'000, flow.durationNs / 1'000'000);
  } else {
    std::snprintf(line, size,
                  "a %s stream delivered %" PRId64 " buffers (%" PRId64
                  " of them empty) for %" PRId64
                  " ms of media, more than a genuine stream delivers",
                  kind, flow.buffers, flow.emptyBuffers, FlowCoveredNs(flow) / 1'000'000);
  }
}

// Counts one buffer: false once the stream is past its bounds (and the movie cut).
bool CountDemuxed(DemuxedStream* stream, GstPad* pad, GstBuffer* buffer) {
  const std::lock_guard guard(stream->lock);
  if (stream->flow.durationNs < 0 && !stream->askedDuration) {
    // A demuxer that did not say how long the movie lasts in its segment may say when asked.
    stream->askedDuration = true;
    gint64 duration = -1;
    if (gst_pad_query_duration(pad, GST_FORMAT_TIME, &duration) && duration >= 0)
      stream->flow.durationNs = duration;
  }
  GstClockTime duration = GST_BUFFER_DURATION(buffer);
  const FlowVerdict verdict =
      CountFlowBuffer(&stream->flow, static_cast<std::int64_t>(gst_buffer_get_size(buffer)),
                      StreamTimeOf(*stream, buffer),
                      GST_CLOCK_TIME_IS_VALID(duration) && duration <= G_MAXINT64
                          ? static_cast<std::int64_t>(duration)
                          : -1);
  if (verdict == FlowVerdict::kFits) return true;
  char line[256];
  DescribeFlow(stream->flow, verdict, line, sizeof(line));
  Cut(stream->meter, line);
  return false;
}

void NoteDemuxedEvent(DemuxedStream* stream, GstEvent* event) {
  const std::lock_guard guard(stream->lock);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      const bool sound =
          caps != nullptr && gst_caps_get_size(caps) > 0 &&
          g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
      stream->flow.rate = sound ? kSoundFlowRate : kPictureFlowRate;
      break;
    }
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment->format != GST_FORMAT_TIME) break;
      gst_segment_copy_into(segment, &stream->segment);
      stream->segmented = true;
      if (GST_CLOCK_TIME_IS_VALID(segment->duration) && segment->duration <= G_MAXINT64)
        stream->flow.durationNs = static_cast<std::int64_t>(segment->duration);
      break;
    }
    case GST_EVENT_FLUSH_STOP: {
      // A seek starts the count again from where it lands.
      const StreamFlow before = stream->flow;
      stream->flow = StreamFlow{};
      stream->flow.rate = before.rate;
      stream->flow.durationNs = before.durationNs;
      break;
    }
    default: break;
  }
}

GstPadProbeReturn OnDemuxed(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const ProbeCall call(data);
  auto* stream = static_cast<DemuxedStream*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_EVENT_BOTH) != 0) {
    NoteDemuxedEvent(stream, GST_PAD_PROBE_INFO_EVENT(info));
    return GST_PAD_PROBE_OK;
  }
  if (stream->meter->cut.load()) return EndStream(info);
  bool fits = true;
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    fits = CountDemuxed(stream, pad, GST_PAD_PROBE_INFO_BUFFER(info));
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list) && fits; ++i)
      fits = CountDemuxed(stream, pad, gst_buffer_list_get(list, i));
  }
  return fits ? GST_PAD_PROBE_OK : EndStream(info);
}

// The buffers waiting in the queue of a multiqueue pad (either side), or -1 where the pad does
// not tell.
std::int64_t QueuedBuffers(GstPad* pad) {
  static const bool told =
      g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "current-level-buffers") != nullptr;
  if (!told) return -1;
  guint queued = 0;
  g_object_get(pad, "current-level-buffers", &queued, nullptr);
  return queued;
}

// multiqueue lets a full queue take one buffer more while another is empty, whatever it holds,
// as long as its bytes and time are within their bounds: a stream of empty buffers fills it
// without end.
GstPadProbeReturn OnQueued(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const ProbeCall call(data);
  auto* probed = static_cast<Probed*>(data);
  if (probed->meter->cut.load()) return EndStream(info);
  const std::int64_t queued = QueuedBuffers(pad);
  if (queued < 0 || QueueTakesMore(queued)) return GST_PAD_PROBE_OK;
  char line[128];
  std::snprintf(line, sizeof(line), "a queue held %" PRId64 " buffers of one stream", queued);
  Cut(probed->meter, line);
  return EndStream(info);
}

// What a decoder's streaming thread spends, read at the decoder's input and output: the CPU the
// thread spent between two readings (the decoder's work, and the converters' after it) is
// charged with what the decoder made in between.
struct DecoderWork : Probed {
  DecoderWork(GstFlowMeter* meter, const char* name, bool sound) : Probed(meter), name(name) {
    work.budget = sound ? kSoundWorkBudget : kPictureWorkBudget;
  }
  std::mutex lock;
  std::string name;
  WorkMeter work;
  long thread = 0;  // the thread of the last reading
  std::int64_t lastNs = 0;
  std::int64_t unitsPerFrame = 0;  // a picture's pixels
  int bytesPerSample = 0;          // sound: bytes of a sample of every channel
  int channels = 0;
};

// Charges what the calling thread spent since its last reading, with `units` made: false once the
// meter is exhausted (and the movie cut).
bool ChargeDecoder(DecoderWork* decoder, std::int64_t units) {
  const std::lock_guard guard(decoder->lock);
  const long thread = syscall(SYS_gettid);
  const std::int64_t now = ThreadCpuNs();
  const std::int64_t spent = thread == decoder->thread ? now - decoder->lastNs : 0;
  decoder->thread = thread;
  decoder->lastNs = now;
  if (ChargeWork(&decoder->work, spent, units)) return true;
  char line[192];
  std::snprintf(
      line, sizeof(line),
      "the decoder %s spent %" PRId64 " ms of CPU for %" PRId64 " %s, past its budget",
      decoder->name.c_str(), decoder->work.spentNs / 1'000'000, decoder->work.units,
      decoder->work.budget.nsPerUnit == kSoundWorkBudget.nsPerUnit ? "samples" : "pixels");
  Cut(decoder->meter, line);
  return false;
}

std::int64_t UnitsOf(DecoderWork* decoder, GstBuffer* buffer) {
  const std::lock_guard guard(decoder->lock);
  if (decoder->unitsPerFrame > 0) return decoder->unitsPerFrame;
  if (decoder->bytesPerSample <= 0) return 0;
  return static_cast<std::int64_t>(gst_buffer_get_size(buffer)) / decoder->bytesPerSample *
         decoder->channels;
}

void NoteDecodedCaps(DecoderWork* decoder, GstEvent* event) {
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstVideoInfo video;
  GstAudioInfo audio;
  const std::lock_guard guard(decoder->lock);
  decoder->unitsPerFrame = 0;
  decoder->bytesPerSample = 0;
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  if (g_str_has_prefix(name, "video/") && gst_video_info_from_caps(&video, caps)) {
    decoder->unitsPerFrame =
        static_cast<std::int64_t>(GST_VIDEO_INFO_WIDTH(&video)) * GST_VIDEO_INFO_HEIGHT(&video);
  } else if (g_str_has_prefix(name, "audio/") && gst_audio_info_from_caps(&audio, caps)) {
    decoder->bytesPerSample = GST_AUDIO_INFO_BPF(&audio);
    decoder->channels = GST_AUDIO_INFO_CHANNELS(&audio);
  }
}

GstPadProbeReturn OnDecoderInput(GstPad*, GstPadProbeInfo*, gpointer data) {
  const ProbeCall call(data);
  auto* decoder = static_cast<DecoderWork*>(data);
  if (decoder->meter->cut.load()) return GST_PAD_PROBE_DROP;
  return ChargeDecoder(decoder, 0) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn OnDecoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const ProbeCall call(data);
  auto* decoder = static_cast<DecoderWork*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
    NoteDecodedCaps(decoder, GST_PAD_PROBE_INFO_EVENT(info));
    return GST_PAD_PROBE_OK;
  }
  std::int64_t units = 0;
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    units = UnitsOf(decoder, GST_PAD_PROBE_INFO_BUFFER(info));
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      units += UnitsOf(decoder, gst_buffer_list_get(list, i));
  }
  return ChargeDecoder(decoder, units) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Once the movie is cut, a demuxer reads no more of its file: it takes the refusal for the end of
// the file. (It would otherwise go on reading for a stream not yet told it has ended, and make
// every frame it reads for the others only to be told so.)
GstPadProbeReturn OnDemuxerPull(GstPad*, GstPadProbeInfo*, gpointer data) {
  const ProbeCall call(data);
  return static_cast<Probed*>(data)->meter->cut.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

const char* FactoryName(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

const char* KlassOf(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const char* klass = factory != nullptr
                          ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                          : nullptr;
  return klass != nullptr ? klass : "";
}

}  // namespace

GstFlowMeter* MakeFlowMeter(GstElement* pipeline, const std::string& path) {
  auto* meter = new GstFlowMeter;
  g_weak_ref_init(&meter->pipeline, pipeline);
  meter->path = path;
  return meter;
}

void UnrefFlowMeter(GstFlowMeter* meter) {
  TakenByCallback(meter);
  if (meter->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  g_weak_ref_clear(&meter->pipeline);
  delete meter;
}

bool FlowMeterCut(const GstFlowMeter* meter) { return meter->cut.load(); }

void MeterElement(GstFlowMeter* meter, GstElement* element) {
  const char* klass = KlassOf(element);
  if (std::strstr(klass, "Demuxer") != nullptr) {
    if (GstPad* input = gst_element_get_static_pad(element, "sink")) {
      AddProbe(input, GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER, OnDemuxerPull,
               new Probed(meter));
      gst_object_unref(input);
    }
    return;
  }
  if (std::strstr(klass, "Decoder") == nullptr) return;
  // libvpx's decoders work on threads of their own unless told otherwise, where no thread clock
  // of the stream's sees them.
  const char* name = FactoryName(element);
  if (std::strcmp(name, "vp8dec") == 0 || std::strcmp(name, "vp9dec") == 0)
    g_object_set(element, "threads", 1u, nullptr);
  GstPad* input = gst_element_get_static_pad(element, "sink");
  GstPad* output = gst_element_get_static_pad(element, "src");
  if (input != nullptr && output != nullptr) {
    auto* work = new DecoderWork(meter, name, std::strstr(klass, "Audio") != nullptr);
    AddProbe(input, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, OnDecoderInput,
             work);
    AddProbe(output,
             GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
             OnDecoderOutput, work);
  }
  if (input != nullptr) gst_object_unref(input);
  if (output != nullptr) gst_object_unref(output);
}

void MeterPad(GstFlowMeter* meter, GstElement* element, GstPad* pad) {
  const char* name = FactoryName(element);
  if (GST_PAD_IS_SINK(pad) && std::strcmp(name, "multiqueue") == 0) {
    AddProbe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, OnQueued,
             new Probed(meter));
  } else if (GST_PAD_IS_SRC(pad) && std::strstr(KlassOf(element), "Demuxer") != nullptr) {
    auto* stream = new DemuxedStream(meter);
    gst_segment_init(&stream->segment, GST_FORMAT_TIME);
    AddProbe(pad,
             GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH,
             OnDemuxed, stream);
  }
}
