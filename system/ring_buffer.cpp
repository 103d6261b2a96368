// The byte ring of network connections.
#include "system/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "system/log.h"
#include "system/tracked_memory.h"

// A commit or skip that ends exactly at the storage's end leaves a position equal to size; each
// function below that indexes with a position wraps it here first, so a full ring has its write
// position equal to its read position.
void NormaliseRingPositions(RingBuffer* ring) {
  if (ring->readPosition == ring->size) ring->readPosition = 0;
  if (ring->writePosition == ring->size) ring->writePosition = 0;
}

namespace {

// Moves the held bytes to the start of new storage of `newSize` bytes; false (ring unchanged) when
// that cannot be allocated.
bool MoveHeldBytes(RingBuffer* ring, std::int64_t newSize) {
  // Sizes and positions are 32-bit, so a size past that range is refused before any allocation;
  // that and a failed allocation both return false with the ring as it was.
  char* data = newSize <= std::numeric_limits<std::int32_t>::max()
                   ? static_cast<char*>(TrackedAlloc(newSize, __FILE__, __LINE__))
                   : nullptr;
  if (!data) return false;
  if (ring->held > 0) {
    // The held bytes may wrap: first runs from the read position to the storage's end, the rest
    // lies at the start. With size 10, read position 8 and 5 held, 2 bytes come from 8..9 and 3
    // from 0..2.
    const int first = std::min(ring->held, ring->size - ring->readPosition);
    std::memcpy(data, ring->data + ring->readPosition, static_cast<std::size_t>(first));
    std::memcpy(data + first, ring->data, static_cast<std::size_t>(ring->held - first));
  }
  if (ring->data) TrackedFree(ring->data);
  ring->data = data;
  ring->size = static_cast<std::int32_t>(newSize);
  ring->readPosition = 0;
  // The bytes now lie together from 0, so writing resumes right after them; when they fill the new
  // storage this equals size and is wrapped on the next call.
  ring->writePosition = ring->held;
  return true;
}

}  // namespace

int RingBufferReserve(RingBuffer* ring, std::int64_t n) {
  if (n < 0) return -1;
  NormaliseRingPositions(ring);
  if (static_cast<std::int64_t>(ring->size) >= ring->held + n) return 0;
  // Example: 2000 held in 2000 bytes and n 10 gives 10 + 3000 + 1000 = 4010 bytes; a zeroed ring
  // asking for 100 gets 1100.
  const std::int64_t newSize = n + static_cast<std::int64_t>(ring->held) * 3 / 2 + 1000;
  if (!MoveHeldBytes(ring, newSize)) {
    LogPrintf("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %lld byte)",
              static_cast<long long>(newSize));
    return -1;
  }
  return 0;
}

int RingBufferShrink(RingBuffer* ring, std::int64_t room) {
  if (room < 0) return -1;
  NormaliseRingPositions(ring);
  const std::int64_t newSize = ring->held + room;
  if (newSize >= ring->size) return 0;
  // With nothing held and no room wanted, the storage is released and the ring zeroed instead of
  // allocating 0 bytes.
  if (newSize == 0) return RingBufferFree(ring);
  return MoveHeldBytes(ring, newSize) ? 0 : -1;
}

int RingBufferWrite(RingBuffer* ring, const void* source, int n) {
  if (n < 0 || RingBufferReserve(ring, n) != 0) return -1;
  const char* bytes = static_cast<const char*>(source);
  while (n > 0) {
    // Reserve has made room for all n, so this takes at most two pieces: up to the storage's end,
    // then from 0.
    const int piece = std::min(n, RingBufferContiguousFree(ring));
    std::memcpy(ring->data + ring->writePosition, bytes, static_cast<std::size_t>(piece));
    RingBufferCommit(ring, piece);
    bytes += piece;
    n -= piece;
  }
  return 0;
}

int RingBufferRead(RingBuffer* ring, void* destination, int n, int peek) {
  if (n < 0 || n > ring->held) return -1;
  if (n == 0) return 0;
  NormaliseRingPositions(ring);
  const int first = std::min(n, ring->size - ring->readPosition);
  char* out = static_cast<char*>(destination);
  std::memcpy(out, ring->data + ring->readPosition, static_cast<std::size_t>(first));
  std::memcpy(out + first, ring->data, static_cast<std::size_t>(n - first));
  if (!peek) RingBufferSkip(ring, n);
  return 0;
}

int RingBufferSkip(RingBuffer* ring, int n) {
  if (n < 0 || n > ring->held) return -1;
  if (n == 0) return 0;
  NormaliseRingPositions(ring);
  // n <= held <= size: the position passes the end at most once.
  const std::int64_t at = std::int64_t{ring->readPosition} + n;
  // Example: size 10, read position 7, skipping 5 gives 12, wrapped to 2.
  ring->readPosition = static_cast<std::int32_t>(at >= ring->size ? at - ring->size : at);
  ring->held -= n;
  return 0;
}

int RingBufferContiguousFree(RingBuffer* ring) {
  NormaliseRingPositions(ring);
  // A full ring has equal positions just as an empty one does; held tells them apart.
  if (ring->held == ring->size) return 0;
  if (ring->writePosition >= ring->readPosition) return ring->size - ring->writePosition;
  return ring->readPosition - ring->writePosition;
}

void RingBufferCommit(RingBuffer* ring, int n) {
  ring->writePosition += n;
  ring->held += n;
  NormaliseRingPositions(ring);
}

int RingBufferContiguousHeld(RingBuffer* ring) {
  NormaliseRingPositions(ring);
  if (ring->held == 0) return 0;
  return std::min(ring->held, ring->size - ring->readPosition);
}

int RingBufferFree(RingBuffer* ring) {
  if (ring->data) TrackedFree(ring->data);
  *ring = RingBuffer{};
  return 0;
}
