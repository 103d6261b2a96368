// The containers the GStreamer source opens, their demuxers, and the sound it decodes.
#include "platform/dshow/gstreamer_stream_choice.h"

#include <cstring>
#include <mutex>

#include "platform/costs/movie_frame_bound.h"
#include "platform/costs/ogg_capture_cost.h"

namespace {

// Pairs a caps name from decodebin's typefinder with the container it stands for; ContainerOfCaps
// walks this table in order and takes the first exact match.
struct ContainerType {
  const char* caps;  // as the typefinders name it
  MovieContainer container;
};

// Audio-only Matroska, WebM, Ogg and MPEG-4 files hold no movie, and the typefinders say so.
constexpr ContainerType kContainerTypes[] = {{"video/x-matroska", MovieContainer::kMatroska},
                                             {"video/x-matroska-3d", MovieContainer::kMatroska},
                                             {"video/webm", MovieContainer::kMatroska},
                                             {"application/ogg", MovieContainer::kOgg},
                                             {"video/ogg", MovieContainer::kOgg},
                                             {"video/quicktime", MovieContainer::kQuickTime},
                                             {"application/x-3gp", MovieContainer::kQuickTime},
                                             {"video/mj2", MovieContainer::kQuickTime},
                                             {"video/x-msvideo", MovieContainer::kAvi}};

// What the Ogg demuxer's sync was given, kept with the pad it pulls through.
struct OggPullCount {
  std::mutex lock;  // pulls come from the demuxer's thread and from a seek's
  OggCaptureCount captures;
  std::uint64_t end = 0;  // where the last pull ended
};

// Key under which each Ogg demuxer input pad carries its own OggPullCount as object data.
constexpr char kOggPullCountKey[] = "engine-ogg-pull-count";

// Returns the pad's count, making it on first use; the static mutex lets only one thread look up
// and attach at a time, so two threads pulling at once cannot each make one.
OggPullCount* FindOggPullCount(GstPad* pad) {
  static std::mutex making;
  const std::lock_guard guard(making);
  auto* count = static_cast<OggPullCount*>(g_object_get_data(G_OBJECT(pad), kOggPullCountKey));
  if (count != nullptr) return count;
  count = new OggPullCount;
  // The destroy callback ties the count's lifetime to the pad's data: it is deleted when the pad
  // drops the data.
  g_object_set_data_full(G_OBJECT(pad), kOggPullCountKey, count,
                         [](gpointer data) { delete static_cast<OggPullCount*>(data); });
  return count;
}

// A fixed integer field outside [low, high]; a field not there, or not fixed, is not.
bool FieldOutside(const GstStructure* structure, const char* field, int low, int high) {
  int value = 0;
  // gst_structure_get_int fails for a field that is missing or not a plain int (a range or list),
  // so only a fixed value is judged; a fixed channels of 0 against a low of 1 is outside.
  return gst_structure_get_int(structure, field, &value) && (value < low || value > high);
}

}  // namespace

const char* ContainerDemuxerName(MovieContainer container) {
  switch (container) {
    case MovieContainer::kMatroska: return "matroskademux";
    case MovieContainer::kOgg: return "oggdemux";
    case MovieContainer::kQuickTime: return "qtdemux";
    case MovieContainer::kAvi: return "avidemux";
  }
  return "";
}

// Only the caps' first structure names the file's type; empty or null caps name no container.
std::optional<MovieContainer> ContainerOfCaps(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return std::nullopt;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  for (const ContainerType& type : kContainerTypes)
    if (std::strcmp(name, type.caps) == 0) return type.container;
  return std::nullopt;
}

// Compares the factory's feature name with the one demuxer name for the container.
bool IsContainerDemuxer(GstElementFactory* factory, MovieContainer container) {
  return std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)),
                     ContainerDemuxerName(container)) == 0;
}

// A ghost pad is resolved to its target; both branches hold a reference, which is dropped below
// along with the parent element's.
bool IsFileTypePad(GstPad* pad) {
  GstPad* target = GST_IS_GHOST_PAD(pad) ? gst_ghost_pad_get_target(GST_GHOST_PAD(pad))
                                         : GST_PAD(gst_object_ref(pad));
  GstElement* element = target != nullptr ? gst_pad_get_parent_element(target) : nullptr;
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  const bool fileType =
      factory != nullptr &&
      std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "typefind") == 0;
  if (element != nullptr) gst_object_unref(element);
  if (target != nullptr) gst_object_unref(target);
  return fileType;
}

// Matches any factory whose klass metadata contains "Demuxer"; a null factory or missing klass
// gives false.
bool IsDemuxerFactory(GstElementFactory* factory) {
  const char* klass = factory != nullptr
                          ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                          : nullptr;
  return klass != nullptr && std::strstr(klass, "Demuxer") != nullptr;
}

bool MatroskaPullReadable(const std::vector<std::uint64_t>& followed, GstPadProbeInfo* info) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  // A pull with no buffer, or one that cannot be mapped, is let through unjudged.
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
  const bool names =
      NamesSeekHeadUnfollowed(followed, GST_PAD_PROBE_INFO_OFFSET(info), map.data, map.size) ||
      LeadsToEndlessSkip(map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  return !names;
}

bool QuickTimePullReadable(std::mutex* lock, QuickTimeIndexTally* tally, GstPadProbeInfo* info) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
  bool affordable = false;
  {
    // Only the tally update is held under the lock; mapping and unmapping stay outside it.
    const std::lock_guard guard(*lock);
    affordable =
        QuickTimePullAffordable(tally, GST_PAD_PROBE_INFO_OFFSET(info), map.data, map.size);
  }
  gst_buffer_unmap(buffer, &map);
  return affordable;
}

void CutPullToFile(GstPadProbeInfo* info, std::uint64_t fileSize) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const std::uint64_t offset = GST_PAD_PROBE_INFO_OFFSET(info);
  // Returns unchanged when the pull ends within the file: offset 0 and 4096 bytes in a 10000-byte
  // file.
  if (buffer == nullptr || offset + gst_buffer_get_size(buffer) <= fileSize) return;
  // Bytes left before the end, or 0 for a pull starting past it: offset 9000, size 4096 and a file
  // of 10000 keep 1000.
  const gssize left = offset < fileSize ? static_cast<gssize>(fileSize - offset) : 0;
  if (gst_buffer_is_writable(buffer)) {
    // A writable buffer is shrunk in place to the bytes that lie within the file.
    gst_buffer_resize(buffer, 0, left);
  } else {
    // Otherwise the probe's buffer is replaced with a copy of those bytes, and the reference to
    // the original is dropped.
    GST_PAD_PROBE_INFO_DATA(info) = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 0, left);
    gst_buffer_unref(buffer);
  }
}

bool OggPullAffordable(GstPad* pad, GstPadProbeInfo* info) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  // A pull with no pad or no readable buffer is let through uncounted.
  if (pad == nullptr || buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ))
    return true;
  OggPullCount* count = FindOggPullCount(pad);
  const std::uint64_t offset = GST_PAD_PROBE_INFO_OFFSET(info);
  bool affordable = false;
  {
    const std::lock_guard guard(count->lock);
    // The demuxer resets its sync whenever it reads from elsewhere.
    if (offset != count->end) RestartOggCaptureCount(&count->captures);
    // The count continues only across back-to-back pulls: a pull of 4096 at 0 sets end to 4096, so
    // a pull at 4096 carries on and one at 8192 restarts.
    count->end = offset + map.size;
    affordable = CountOggCaptures(&count->captures, map.data, map.size);
  }
  gst_buffer_unmap(buffer, &map);
  return affordable;
}

// AVI demuxer pulls pass unjudged; DemuxerPullReadable returns true for them as well.
bool JudgesDemuxerPulls(MovieContainer container) { return container != MovieContainer::kAvi; }

bool DemuxerPullReadable(MovieContainer container, const DemuxerPullBounds& bounds, GstPad* pad,
                         GstPadProbeInfo* info) {
  switch (container) {
    case MovieContainer::kMatroska: return MatroskaPullReadable(*bounds.followed, info);
    case MovieContainer::kQuickTime:
      return QuickTimePullReadable(bounds.quickTimeLock, bounds.quickTimeIndex, info);
    case MovieContainer::kOgg:
      // Cut first, so that the capture count sees only bytes inside the file.
      CutPullToFile(info, bounds.fileSize);
      // Capture patterns that would have libogg check pages past the bound end the movie there.
      return OggPullAffordable(pad, info);
    case MovieContainer::kAvi: break;
  }
  return true;
}

// Null caps are taken as playable. Structures that are not audio are skipped, and one audio
// structure with a fixed channel count or rate out of range rejects the whole caps.
bool SoundCapsPlayable(const GstCaps* caps) {
  if (caps == nullptr) return true;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    if (!g_str_has_prefix(gst_structure_get_name(structure), "audio/")) continue;
    if (FieldOutside(structure, "channels", 1, kMovieSoundChannelsMax) ||
        FieldOutside(structure, "rate", kMovieSoundRateMin, kMovieSoundRateMax))
      return false;
  }
  return true;
}
