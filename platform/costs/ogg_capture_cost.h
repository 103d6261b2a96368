// What libogg's sync (ogg_sync_pageseek) spends on capture patterns, held to 16 MiB of checksums
// beyond a byte for each byte given: before it steps past a pattern "OggS" it checks the checksum
// of the whole page the pattern claims (up to 65,307 bytes), once those bytes are in its buffer,
// whether a page begins there or not. Bytes of nothing but patterns cost it a page's checksum
// every four bytes. Every path that gives bytes to a sync counts them here first, and gives no
// more once the count is past its bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The checksum work a count lets through beyond one byte checked for each byte given. A genuine
// file's pages follow one another, so each byte is claimed by one page at most: it spends next to
// none of this; 1 MB of patterns would spend 2 GB.
constexpr std::int64_t kOggFailedChecksMax = 16 << 20;

struct OggCaptureCount {
  struct Claim {
    std::int64_t end;    // where the claimed page ends, in bytes given since the sync began afresh
    std::int64_t bytes;  // the page's bytes, which the sync checks once it holds them
  };
  std::int64_t given = 0;      // bytes given since the count began
  std::int64_t checked = 0;    // bytes of claimed pages the sync has held whole since then
  std::int64_t position = 0;   // bytes given since the sync began afresh
  std::vector<Claim> waiting;  // claims whose pages the sync does not yet hold whole
  // The bytes from the first pattern whose claim is not yet known (at most a header and its
  // lacing table), which may run on into the next bytes given.
  std::array<std::uint8_t, 27 + 255> tail{};
  std::size_t tailBytes = 0;
};

// Counts bytes about to be given to the sync after those given before: false once what the
// patterns among them claim passes the bound (and ever after), when they must not be given.
bool CountOggCaptures(OggCaptureCount* count, const void* bytes, std::size_t size);
// The sync was reset, or begins afresh elsewhere: the claims it did not yet hold whole it never
// checks. The work counted so far stays.
void RestartOggCaptureCount(OggCaptureCount* count);
bool OggCapturesWithinBound(const OggCaptureCount& count);
// The checksum work every count has let through, for tests that show a bound holding.
std::int64_t GetOggCaptureChecksLetThrough();
