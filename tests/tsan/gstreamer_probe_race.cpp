// A race that the ThreadSanitizer run must report: a counter that a buffer probe on a GStreamer
// streaming thread and the main thread both write, with nothing ordering them. The probe is a
// callback of the kind the movie pipeline adds (platform/dshow/gstreamer_pipeline.cpp): code of
// ours, on GStreamer's thread, beneath GStreamer's and GLib's frames. scripts/tsan runs this under
// the project's suppressions and fails unless the race is reported, so that they keep to what the
// libraries do themselves and never hide a race in the engine's own callbacks.
#include <gst/gst.h>

#include <cstdio>

namespace {

// Written on both threads on purpose.
long buffersCounted = 0;

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer) {
  ++buffersCounted;
  return GST_PAD_PROBE_OK;
}

}  // namespace

int main() {
  gst_init(nullptr, nullptr);
  GstElement* pipeline =
      gst_parse_launch("fakesrc num-buffers=1000 ! fakesink name=sink sync=false", nullptr);
  if (pipeline == nullptr) return 2;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, nullptr, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // The main thread's side, while the buffers flow; the stream ends in well under the bound.
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = nullptr;
  for (int waits = 0; end == nullptr && waits < 10000; ++waits) {
    ++buffersCounted;
    end = gst_bus_timed_pop_filtered(
        bus, GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  }
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pad);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  std::printf("%ld\n", buffersCounted);
  return end != nullptr ? 0 : 3;
}
