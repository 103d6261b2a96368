// The bounds of a demuxer's stream: buffers for the media they cover, and media time within the
// container's duration.
#include "platform/costs/stream_flow.h"

#include <algorithm>
#include <climits>

namespace {

std::int64_t PastDurationLimitNs(std::int64_t durationNs) {
  return durationNs + durationNs / 4 + kFlowPastDurationNs;
}

}  // namespace

std::int64_t FlowCoveredNs(const StreamFlow& flow) {
  if (flow.firstNs < 0 || flow.endNs <= flow.firstNs) return 0;
  const std::int64_t covered = flow.endNs - flow.firstNs;
  return flow.durationNs >= 0 ? std::min(covered, PastDurationLimitNs(flow.durationNs)) : covered;
}

FlowVerdict CountFlowBuffer(StreamFlow* flow, std::int64_t bytes, std::int64_t startNs,
                            std::int64_t durationNs) {
  ++flow->buffers;
  if (bytes == 0) ++flow->emptyBuffers;
  flow->bytes += std::max<std::int64_t>(bytes, 0);
  if (startNs >= 0) {
    flow->firstNs = flow->firstNs < 0 ? startNs : std::min(flow->firstNs, startNs);
    const std::int64_t end =
        durationNs > 0 && startNs <= LLONG_MAX - durationNs ? startNs + durationNs : startNs;
    flow->endNs = std::max(flow->endNs, end);
    if (flow->durationNs >= 0 && startNs > PastDurationLimitNs(flow->durationNs))
      return FlowVerdict::kPastDuration;
  }
  // Whole seconds and what is left, so that a covered time of centuries cannot overflow.
  const std::int64_t covered = FlowCoveredNs(*flow);
  const std::int64_t seconds = covered / 1'000'000'000, rest = covered % 1'000'000'000;
  const std::int64_t earned = seconds > (LLONG_MAX / 2) / flow->rate.buffersPerSecond
                                  ? LLONG_MAX / 2
                                  : seconds * flow->rate.buffersPerSecond +
                                        rest * flow->rate.buffersPerSecond / 1'000'000'000;
  return flow->buffers > flow->rate.allowance + earned ? FlowVerdict::kTooManyBuffers
                                                       : FlowVerdict::kFits;
}
