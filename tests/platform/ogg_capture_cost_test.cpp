// The count of what libogg's sync checks for capture patterns: a pattern's claim is counted once
// the sync holds its whole page, wherever the bytes given are cut; a claim the sync drops on a
// reset is never counted; genuine pages one after another stay far within the bound, and bytes of
// nothing but patterns pass it.
#include "platform/costs/ogg_capture_cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Patterns(std::size_t bytes) {
  Bytes out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>("OggS"[i % 4]);
  return out;
}

// A page header of `segments` lacing values of `lacing` each, and its body of zeros.
Bytes Page(int segments, std::uint8_t lacing) {
  Bytes page(26, 0);
  const char capture[] = "OggS";
  std::copy(capture, capture + 4, page.begin());
  page.push_back(static_cast<std::uint8_t>(segments));
  page.insert(page.end(), static_cast<std::size_t>(segments), lacing);
  page.resize(page.size() + static_cast<std::size_t>(segments) * lacing, 0);
  return page;
}

// `bytes` given in pieces of `piece`: whether each was let through, and the count.
bool GiveInPieces(OggCaptureCount* count, const Bytes& bytes, std::size_t piece) {
  bool within = true;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    within = CountOggCaptures(count, bytes.data() + at, std::min(piece, bytes.size() - at));
  return within;
}

// Each pattern of "OggSOggS..." claims 27 bytes, 103 lacing values (its 'g') and the bodies they
// sum to: 9,595 bytes. Of 16 KiB of them, the 1,698 from 0 to 6,788 have their pages whole.
TEST(OggCaptureCost, AClaimIsCountedOnceItsPageIsWholeWhereverTheBytesAreCut) {
  const Bytes patterns = Patterns(16384);
  const Bytes page = Page(2, 10);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{281},
                                  std::size_t{4096}, std::size_t{16384}}) {
    SCOPED_TRACE(piece);
    OggCaptureCount count;
    EXPECT_TRUE(GiveInPieces(&count, patterns, piece));
    EXPECT_EQ(count.checked, 1698 * 9595);
    OggCaptureCount one;
    EXPECT_TRUE(GiveInPieces(&one, page, piece));
    EXPECT_EQ(one.checked, 49);
  }
  // The page all but its last byte, then the sync reset: never checked.
  OggCaptureCount dropped;
  EXPECT_TRUE(CountOggCaptures(&dropped, page.data(), page.size() - 1));
  RestartOggCaptureCount(&dropped);
  EXPECT_TRUE(CountOggCaptures(&dropped, page.data() + page.size() - 1, 1));
  EXPECT_EQ(dropped.checked, 0);
}

TEST(OggCaptureCost, GenuinePagesStayWithinTheBoundAndPatternsPassIt) {
  Bytes pages;
  while (pages.size() < (std::size_t{4} << 20)) {
    const Bytes page = Page(255, 255);
    pages.insert(pages.end(), page.begin(), page.end());
  }
  OggCaptureCount genuine;
  EXPECT_TRUE(GiveInPieces(&genuine, pages, 8500));
  EXPECT_EQ(genuine.checked, genuine.given);

  const Bytes patterns = Patterns(1 << 20);
  for (const std::size_t piece : {std::size_t{4096}, std::size_t{65536}}) {
    SCOPED_TRACE(piece);
    const std::int64_t before = GetOggCaptureChecksLetThrough();
    OggCaptureCount count;
    EXPECT_FALSE(GiveInPieces(&count, patterns, piece));
    EXPECT_FALSE(OggCapturesWithinBound(count));
    // Nothing past the bound was let through, and nothing after it is.
    EXPECT_LE(GetOggCaptureChecksLetThrough() - before, kOggFailedChecksMax + count.given);
    const std::uint8_t zero = 0;
    EXPECT_FALSE(CountOggCaptures(&count, &zero, 1));
  }
}

}  // namespace
