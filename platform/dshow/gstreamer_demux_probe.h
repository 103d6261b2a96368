// What the demuxer GStreamer plugs for a file names as it starts, to hold a container's stream
// count against: the file's type as the typefinders find it and, for a container whose streams are
// counted, that container's demuxer alone behind a file source (what it pulls judged by the one
// judgement the GStreamer source makes, DemuxerPullReadable: against the seek heads a Matroska
// count followed, the samples a QuickTime demuxer may index, and the capture patterns libogg would
// check), its source pads counted until it has named them all (an Ogg demuxer, those of every link
// of a chained file, to the end of its last), fails or ends, or the wait ends.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/costs/container_streams.h"

// The container the file is, as GStreamer's typefinders find it; none for a file of no container
// the source opens.
std::optional<MovieContainer> FindFileContainer(const char* path);

struct DemuxedFile {
  int streams = 0;        // the most source pads the demuxer added for one link
  bool finished = false;  // it named them all, failed or ended within the wait
};

DemuxedFile DemuxFile(const char* path, MovieContainer container,
                      const std::vector<std::uint64_t>& followed, int waitMs);
