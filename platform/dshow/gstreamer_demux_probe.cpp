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

// What the demuxer's signal handlers and pull probe share with the wait: they run on its
// streaming thread, which has stopped once the pipeline is down.
struct Watch {
  MovieContainer container = MovieContainer::kAvi;
  DemuxerPullBounds bounds;
  std::mutex quickTimeLock;
  QuickTimeIndexTally quickTimeIndex;
  std::atomic<int> streams{0};
  std::atomic<bool> named{false};
};

// The calls of the demuxer's streaming thread, each handed the watch (see callback_handover.h).
void OnPadAdded(GstElement*, GstPad*, Watch* watch) {
  TakenByCallback(watch);
  watch->streams.fetch_add(1);
  CallbackEnded(watch);
}

void OnNoMorePads(GstElement*, Watch* watch) {
  TakenByCallback(watch);
  watch->named.store(true);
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
