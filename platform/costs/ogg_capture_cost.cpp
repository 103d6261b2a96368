// The count of what libogg's sync checks for the capture patterns in the bytes it is given,
// against kOggFailedChecksMax.
#include "platform/costs/ogg_capture_cost.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr std::size_t kHeaderBytesMax = 27 + 255;

std::atomic<std::int64_t> checksLetThrough{0};

// The claims of the patterns that begin in bytes[0, starts) of `held`, `at` being where bytes[0]
// lies: where the first one whose claim the bytes do not yet show begins, or `starts`.
std::size_t ReadClaims(OggCaptureCount* count, const std::uint8_t* bytes, std::size_t held,
                       std::size_t starts, std::int64_t at) {
  static constexpr char kPattern[] = {'O', 'g', 'g', 'S'};
  for (std::size_t from = 0; from < starts;) {
    const void* found = std::memchr(bytes + from, 'O', starts - from);
    if (found == nullptr) break;
    const std::size_t p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
    const std::size_t left = held - p;
    from = p + 1;
    if (std::memcmp(bytes + p, kPattern, std::min<std::size_t>(left, 4)) != 0) continue;
    if (left < 27) return p;
    const std::size_t header = 27 + bytes[p + 26];
    if (left < header) return p;
    std::int64_t claimed = static_cast<std::int64_t>(header);
    for (std::size_t i = 27; i < header; ++i) claimed += bytes[p + i];
    count->waiting.push_back({at + static_cast<std::int64_t>(p) + claimed, claimed});
  }
  return starts;
}

// The claims whose pages the sync now holds whole are checked: what they cost.
std::int64_t SettleClaims(OggCaptureCount* count) {
  std::int64_t settled = 0;
  std::erase_if(count->waiting, [&](const OggCaptureCount::Claim& claim) {
    if (claim.end > count->position) return false;
    settled += claim.bytes;
    return true;
  });
  count->checked += settled;
  return settled;
}

}  // namespace

bool CountOggCaptures(OggCaptureCount* count, const void* bytes, std::size_t size) {
  if (!OggCapturesWithinBound(*count)) return false;
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  bool rest = true;  // the patterns that begin in `data` are still to be read
  if (count->tailBytes > 0) {
    // A pattern begun in the bytes before: its header runs on into these.
    std::array<std::uint8_t, 2 * kHeaderBytesMax> joined;
    const std::size_t taken = std::min(size, kHeaderBytesMax);
    std::memcpy(joined.data(), count->tail.data(), count->tailBytes);
    std::memcpy(joined.data() + count->tailBytes, data, taken);
    const std::size_t held = count->tailBytes + taken;
    const std::size_t open = ReadClaims(count, joined.data(), held, count->tailBytes,
                                        count->position - count->tailBytes);
    if (open < count->tailBytes) {
      // Short of a header still: every byte given is within it.
      count->tailBytes = held - open;
      std::memmove(count->tail.data(), joined.data() + open, count->tailBytes);
      rest = false;
    } else {
      count->tailBytes = 0;
    }
  }
  if (rest) {
    const std::size_t open = ReadClaims(count, data, size, size, count->position);
    count->tailBytes = size - open;
    std::memcpy(count->tail.data(), data + open, count->tailBytes);
  }
  count->position += static_cast<std::int64_t>(size);
  count->given += static_cast<std::int64_t>(size);
  const std::int64_t settled = SettleClaims(count);
  // Bytes past the bound are not given, so the sync checks none of it.
  if (!OggCapturesWithinBound(*count)) return false;
  checksLetThrough.fetch_add(settled, std::memory_order_relaxed);
  return true;
}

void RestartOggCaptureCount(OggCaptureCount* count) {
  count->waiting.clear();
  count->tailBytes = 0;
  count->position = 0;
}

bool OggCapturesWithinBound(const OggCaptureCount& count) {
  return count.checked - count.given <= kOggFailedChecksMax;
}

std::int64_t GetOggCaptureChecksLetThrough() {
  return checksLetThrough.load(std::memory_order_relaxed);
}
