// The view of an Ogg file's pages: read back as the file holds them, and, once a scan for the next
// page fails after the sync's buffer was asked for more, a read inside the page before it gives
// that page's bytes again, never the bytes the sync moved over it or freed.
#include "media/ogg_page_view.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "files/file_table.h"
#include "system/tracked_memory.h"
#include "vorbis_headers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One page of stream `serial` holding one packet of `bytes` bytes, each its index's low byte
// mixed with `seed`.
Bytes PageOf(int serial, int number, int bytes, int seed) {
  Bytes body(static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(seed));
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  stream.pageno = number;
  ogg_packet packet{body.data(), bytes, number == 0, 0, number, number};
  ogg_stream_packetin(&stream, &packet);
  Bytes out;
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) vorbis_headers::AppendPage(out, page);
  ogg_stream_clear(&stream);
  return out;
}

class OggPageViewTest : public ::testing::Test {
 protected:
  void SetUp() override { blocksBefore_ = GetTrackedBlockCount(); }
  void TearDown() override { EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_); }
  int blocksBefore_ = 0;
};

TEST_F(OggPageViewTest, APageReadAgainAfterAFailedScanGivesItsOwnBytes) {
  // A small page, then one of 20,000 bytes that the stream holds only the start of: the file
  // ended, or was cut, after the walk found its pages. The first read of 8 KiB gives the small
  // page whole; the scan for the second asks the sync for room, which moves or reallocates what
  // it holds, then fails at the stream's end.
  const Bytes first = PageOf(0x51, 0, 300, 1);
  const Bytes second = PageOf(0x51, 1, 20000, 2);
  Bytes file = first;
  file.insert(file.end(), second.begin(), second.begin() + 10000);
  const struct {
    const char* name;
    std::int64_t readFrom;  // where the read that passes the first page starts
  } kCases[] = {{"read on from the page's start", 0},
                {"read on from inside the page", 100},
                {"a read that starts in the second page", static_cast<std::int64_t>(first.size())}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryStreamRecord* memory =
        OpenMemoryStream(file.data(), static_cast<std::int32_t>(file.size()));
    ASSERT_NE(memory, nullptr);
    const StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory)};
    OggPageView* view = CreateOggPageView(&stream);
    ASSERT_NE(view, nullptr);
    AddOggPageViewPage(view, 0, static_cast<std::int64_t>(first.size()));
    AddOggPageViewPage(view, static_cast<std::int64_t>(first.size()),
                       static_cast<std::int64_t>(second.size()));

    Bytes page(first.size());
    ASSERT_EQ(ReadOggPageView(view, page.data(), page.size()), page.size());
    EXPECT_EQ(page, first);
    ASSERT_EQ(SeekOggPageView(view, c.readFrom, 0), 0);
    Bytes past(first.size() + 4096);
    EXPECT_EQ(ReadOggPageView(view, past.data(), past.size()),
              first.size() - static_cast<std::size_t>(std::min<std::int64_t>(
                                 c.readFrom, static_cast<std::int64_t>(first.size()))))
        << "the read ends where the second page cannot be found";

    ASSERT_EQ(SeekOggPageView(view, 0, 0), 0);
    Bytes again(first.size(), 0xEE);
    ASSERT_EQ(ReadOggPageView(view, again.data(), again.size()), again.size());
    EXPECT_EQ(again, first);
    CloseOggPageView(view);
    CloseMemoryStream(stream.handle);
  }
}

}  // namespace
