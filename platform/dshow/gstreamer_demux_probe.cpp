// A container's demuxer run on its own over a file, its streams counted.
#include "platform/dshow/gstreamer_demux_probe.h"

#include <glib/gstdio.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dshow/callback_handover.h"
#include "platform/dshow/gstreamer_stream_choice.h"

namespace {

// The typefinders look at the file's first bytes (and a few at its last, which the file's own
// bytes give them too).
constexpr gsize kTypedBytesMax = 64 << 20;

// What the demuxer's signal handlers and probes share with the wait: they run on its streaming
// thread, which has stopped once the pipeline is down.
struct Watch {
  MovieContainer container = MovieContainer::kAvi;
  DemuxerPullBounds bounds;
  std::mutex quickTimeLock;
  QuickTimeIndexTally quickTimeIndex;
  // An Ogg demuxer names the streams of each link of a chained file as it reaches the link,
  // adding the next link's before it ends and removes the last's, and ends the last link's
  // streams at the end of the file: it is watched to there.
  bool links = false;
  int link = 0;            // the link whose streams the demuxer names or plays
  bool linkNamed = false;  // it has named all that link's streams
  int linkStreams = 0;
  std::atomic<int> streams{0};     // the most of one link
  std::atomic<bool> named{false};  // it has named them all, or reached the end of its last link
};

GQuark LinkQuark() {
  static const GQuark quark = g_quark_from_static_string("engine-demuxed-link");
  return quark;
}

// The data of a stream of an Ogg demuxer's is let go, so that it reads on as it would playing;
// the end of a stream of the link it plays is the end of the file.
GstPadProbeReturn OnLinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) == 0)
    return GST_PAD_PROBE_DROP;
  auto* watch = static_cast<Watch*>(data);
  TakenByCallback(watch);
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS &&
      GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(pad), LinkQuark())) == watch->link + 1)
    watch->named.store(true);
  CallbackEnded(watch);
  return GST_PAD_PROBE_OK;
}

// The calls of the demuxer's streaming thread, each handed the watch (see callback_handover.h).
void OnPadAdded(GstElement*, GstPad* pad, Watch* watch) {
  TakenByCallback(watch);
  if (watch->linkNamed) {
    ++watch->link;
    watch->linkNamed = false;
    watch->linkStreams = 0;
  }
  if (++watch->linkStreams > watch->streams.load()) watch->streams.store(watch->linkStreams);
  if (watch->links) {
    g_object_set_qdata(G_OBJECT(pad), LinkQuark(), GINT_TO_POINTER(watch->link + 1));
    gst_pad_add_probe(
        pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                     GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        OnLinkData, watch, nullptr);
  }
  CallbackEnded(watch);
}

void OnNoMorePads(GstElement*, Watch* watch) {
  TakenByCallback(watch);
  watch->linkNamed = true;
  if (!watch->links) watch->named.store(true);
  CallbackEnded(watch);
}

// What the demuxer pulls is judged as the GStreamer source judges it.
GstPadProbeReturn OnPull(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  TakenByCallback(watch);
  const bool readable = DemuxerPullReadable(watch->container, watch->bounds, pad, info);
  CallbackEnded(watch);
  return readable ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

bool Initialized() {
  static const bool initialized = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
  return initialized;
}

}  // namespace

std::optional<MovieContainer> FindFileContainer(const char* path) {
  if (!Initialized()) return std::nullopt;
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &bytes, &size, nullptr)) return std::nullopt;
  GstCaps* caps =
      size > 0 ? gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(bytes),
                                               std::min(size, kTypedBytesMax), nullptr)
               : nullptr;
  g_free(bytes);
  const std::optional<MovieContainer> container = ContainerOfCaps(caps);
  if (caps != nullptr) gst_caps_unref(caps);
  return container;
}

DemuxedFile DemuxFile(const char* path, MovieContainer container,
                      const std::vector<std::uint64_t>& followed, int waitMs) {
  DemuxedFile result;
  if (!Initialized()) return result;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* typefind = gst_element_factory_make("typefind", nullptr);
  GstElement* demuxer = gst_element_factory_make(ContainerDemuxerName(container), nullptr);
  if (pipeline == nullptr || source == nullptr || typefind == nullptr || demuxer == nullptr) {
    for (GstElement* e : {pipeline, source, typefind, demuxer})
      if (e != nullptr) gst_object_unref(e);
    return result;
  }
  g_object_set(source, "location", path, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, typefind, demuxer, nullptr);
  Watch watch;
  GStatBuf status;
  watch.container = container;
  watch.bounds.fileSize =
      g_stat(path, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  watch.bounds.followed = &followed;
  watch.bounds.quickTimeLock = &watch.quickTimeLock;
  watch.bounds.quickTimeIndex = &watch.quickTimeIndex;
  watch.links = container == MovieContainer::kOgg;
  g_signal_connect(demuxer, "pad-added", G_CALLBACK(OnPadAdded), &watch);
  g_signal_connect(demuxer, "no-more-pads", G_CALLBACK(OnNoMorePads), &watch);
  if (JudgesDemuxerPulls(container)) {
    GstPad* input = gst_element_get_static_pad(demuxer, "sink");
    gst_pad_add_probe(
        input, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER),
        OnPull, &watch, nullptr);
    gst_object_unref(input);
  }
  HandedToCallbacks(&watch);
  GstBus* bus = gst_element_get_bus(pipeline);
  if (gst_element_link_many(source, typefind, demuxer, nullptr)) {
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    for (int waited = 0; waited < waitMs && !result.finished; waited += 10) {
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, 10 * GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
      result.finished = message != nullptr || watch.named.load();
      if (message != nullptr) gst_message_unref(message);
    }
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  // The streaming thread has stopped: its calls are over before the watch goes.
  TakenByCallback(&watch);
  result.streams = watch.streams.load();
  gst_object_unref(pipeline);
  return result;
}
