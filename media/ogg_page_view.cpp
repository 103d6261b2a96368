// The view of an Ogg file that libvorbisfile reads: the pages the walk found, joined end to end.
// Between them a file may hold bytes that are no page (damage, a capture pattern whose checksum
// fails); the view leaves them out, so that a bisection never reads the same damaged stretch again
// for every link. Only a few of the pages' places are kept: a sync started at a page the walk found
// finds the same pages the walk found after it, since libogg's sync tries each capture pattern in
// turn from where it starts, so the pages between two kept places are found again when they are
// read.
#include "media/ogg_page_view.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/costs/ogg_capture_cost.h"

namespace {

// A page's start: in the stream, and in the view.
struct PageMark {
  std::int64_t offset;
  std::int64_t viewOffset;
};

// At most this many marks (16 bytes each), at least this far apart in the stream at first; when
// they are all used, every other is dropped and the distance doubles. A reader finds its page
// after reading at most about the distance and a page again.
constexpr std::size_t kMarksMax = 16384;
constexpr std::int64_t kFirstMarkDistance = 4096;
constexpr long kReadBytes = 8192;

}  // namespace

struct OggPageView {
  const StreamRecord* stream = nullptr;
  std::vector<PageMark> marks;
  std::int64_t markDistance = kFirstMarkDistance;
  std::int64_t pagesEnd = 0;  // in the view, after the last page added
  std::int64_t size = 0;

  std::int64_t position = 0;  // in the view
  bool sought = true;         // no read since the last seek
  // The sync, from a page start on: `syncOffset` is the next byte of the stream it is given, and
  // `scanOffset` and `scanViewOffset` where the next page it returns begins.
  ogg_sync_state sync;
  std::int64_t syncOffset = 0;
  std::int64_t scanOffset = -1;
  std::int64_t scanViewOffset = 0;
  // What the sync checks for the capture patterns it is given, over the view's life: the walk
  // bounded it over the whole file, and a sync started at a page it found is given nothing a
  // genuine file's pages claim twice.
  OggCaptureCount captures;
  // The page the last read was in: its bytes lie in the sync's buffer.
  ogg_page page{};
  std::int64_t pageViewOffset = 0;
  std::int64_t pageBytes = 0;  // 0: none
  bool pageHidden = false;     // read as zeros: it was entered by a seek past its start
};

namespace {

void RestartScan(OggPageView* view, const PageMark& mark) {
  ogg_sync_reset(&view->sync);
  RestartOggCaptureCount(&view->captures);
  view->syncOffset = mark.offset;
  view->scanOffset = mark.offset;
  view->scanViewOffset = mark.viewOffset;
  view->pageBytes = 0;
}

// The next page the sync finds, as the walk found it; false where the stream ends first.
bool NextPage(OggPageView* view) {
  for (;;) {
    const long bytes = ogg_sync_pageseek(&view->sync, &view->page);
    if (bytes > 0) {
      view->pageViewOffset = view->scanViewOffset;
      view->pageBytes = bytes;
      view->scanOffset += bytes;
      view->scanViewOffset += bytes;
      return true;
    }
    if (bytes < 0) {
      view->scanOffset -= bytes;
      continue;
    }
    // The sync moves what it holds, or frees it, when its buffer is asked for: the page in it is
    // gone, and found again from a mark when it is read again.
    view->pageBytes = 0;
    const StreamRecord& stream = *view->stream;
    char* buffer = ogg_sync_buffer(&view->sync, kReadBytes);
    if (buffer == nullptr || view->syncOffset > INT32_MAX ||
        stream.ops.seek(stream.handle, static_cast<std::int32_t>(view->syncOffset), 0) != 0)
      return false;
    const std::size_t read = stream.ops.read(buffer, 1, kReadBytes, stream.handle);
    if (read == 0 || read > static_cast<std::size_t>(kReadBytes) ||
        !CountOggCaptures(&view->captures, buffer, read))
      return false;
    ogg_sync_wrote(&view->sync, static_cast<long>(read));
    view->syncOffset += static_cast<std::int64_t>(read);
  }
}

// Makes the page around `viewOffset` the current one: found onward from the current page when it
// lies between it and the next mark, else from the last mark before it.
bool FindPage(OggPageView* view, std::int64_t viewOffset) {
  if (view->pageBytes > 0 && viewOffset >= view->pageViewOffset &&
      viewOffset < view->pageViewOffset + view->pageBytes)
    return true;
  const auto after = std::upper_bound(
      view->marks.begin(), view->marks.end(), viewOffset,
      [](std::int64_t value, const PageMark& mark) { return value < mark.viewOffset; });
  if (after == view->marks.begin()) return false;
  const PageMark& mark = *(after - 1);
  if (view->scanOffset < 0 || view->scanViewOffset > viewOffset ||
      view->scanViewOffset < mark.viewOffset)
    RestartScan(view, mark);
  while (view->scanViewOffset <= viewOffset)
    if (!NextPage(view)) return false;
  return true;
}

}  // namespace

OggPageView* CreateOggPageView(const StreamRecord* stream) {
  auto* view = new (std::nothrow) OggPageView;
  if (view == nullptr) return nullptr;
  view->stream = stream;
  ogg_sync_init(&view->sync);
  return view;
}

void CloseOggPageView(OggPageView* view) {
  if (view == nullptr) return;
  ogg_sync_clear(&view->sync);
  delete view;
}

std::int64_t AddOggPageViewPage(OggPageView* view, std::int64_t offset, std::int64_t bytes) {
  const std::int64_t viewOffset = view->pagesEnd;
  if (view->marks.empty() || offset - view->marks.back().offset >= view->markDistance) {
    if (view->marks.size() == kMarksMax) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < view->marks.size(); i += 2) view->marks[kept++] = view->marks[i];
      view->marks.resize(kept);
      view->markDistance *= 2;
    }
    if (view->marks.empty() || offset - view->marks.back().offset >= view->markDistance)
      view->marks.push_back({offset, viewOffset});
  }
  view->pagesEnd += bytes;
  view->size = view->pagesEnd;
  return viewOffset;
}

void EndOggPageView(OggPageView* view, std::int64_t viewOffset) {
  view->size = std::clamp<std::int64_t>(viewOffset, 0, view->pagesEnd);
}

std::int64_t GetOggPageViewSize(const OggPageView* view) { return view->size; }

std::size_t ReadOggPageView(OggPageView* view, void* buffer, std::size_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < bytes && view->position < view->size) {
    const std::int64_t pageBefore = view->pageBytes > 0 ? view->pageViewOffset : -1;
    if (!FindPage(view, view->position)) break;
    if (view->sought)
      view->pageHidden = view->position > view->pageViewOffset;
    else if (view->pageViewOffset != pageBefore)
      view->pageHidden = false;  // read on into the next page, from its start
    view->sought = false;
    const std::int64_t at = view->position - view->pageViewOffset;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::int64_t>({static_cast<std::int64_t>(bytes - done), view->pageBytes - at,
                                view->size - view->position}));
    if (view->pageHidden) {
      std::memset(out + done, 0, count);
    } else {
      // The page's header and body lie one after the other in the sync's buffer.
      std::memcpy(out + done, view->page.header + at, count);
    }
    done += count;
    view->position += static_cast<std::int64_t>(count);
  }
  return done;
}

int SeekOggPageView(OggPageView* view, std::int64_t offset, int origin) {
  const std::int64_t base = origin == 0 ? 0 : origin == 1 ? view->position : view->size;
  if (origin < 0 || origin > 2 || offset < -base || offset > view->size - base) return -1;
  view->position = base + offset;
  view->sought = true;
  return 0;
}

bool OggPageViewSpent(const OggPageView* view) { return !OggCapturesWithinBound(view->captures); }

std::int64_t TellOggPageView(const OggPageView* view) { return view->position; }
