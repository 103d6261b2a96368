// Counting the streams oggdemux would name: as it starts it finds the file's links, and makes a
// stream for each page that begins one at the start of each link it finds; it names no other, and
// those of one link at a time.
// Pages are found with libogg, as the demuxer finds them, reading as it reads.
#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/costs/container_file.h"
#include "platform/costs/ogg_capture_cost.h"

namespace {

// The demuxer reads this much at a time; a page is at most kPageBytesMax.
constexpr std::int64_t kChunk = 8500;
constexpr std::int64_t kPageBytesMax = 255 * 255 + 26;
// What the demuxer may read to find the first link's pages, the last page and each link's
// duration; a genuine file needs a few hundred kilobytes at most.
constexpr std::int64_t kReadBudget = 4 << 20;
// A chained file is read whole to show that the demuxer finds exactly its links.
constexpr std::uint64_t kChainedBytesMax = 64 << 20;

enum class Flow { kOk, kLimit, kEnd, kSpent };

struct OggStream {
  std::uint32_t serial;
  bool skeleton;  // the demuxer times a link by its other streams
};

bool BeginsSkeleton(const ogg_page& page) {
  return page.body_len >= 8 && std::memcmp(page.body, "fishead\0", 8) == 0;
}

bool HasStream(const std::vector<OggStream>& streams, std::uint32_t serial) {
  return std::any_of(streams.begin(), streams.end(),
                     [serial](const OggStream& s) { return s.serial == serial; });
}

// A page of one of `streams` that says how far its stream has come: what the demuxer looks for
// back from a link's end.
bool TimesLink(const std::vector<OggStream>& streams, const ogg_page& page) {
  const std::uint32_t serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
  return ogg_page_granulepos(&page) != -1 &&
         std::any_of(streams.begin(), streams.end(),
                     [serial](const OggStream& s) { return s.serial == serial && !s.skeleton; });
}

// The demuxer's reading: a sync state fed from an offset `kChunk` bytes at a time, within a
// budget of bytes read and of what libogg checks for the capture patterns in them, as the
// demuxer's sync would.
class OggReader {
 public:
  OggReader(const ContainerFile& file, std::int64_t budget) : file_(file), budget_(budget) {
    ogg_sync_init(&sync_);
  }
  ~OggReader() { ogg_sync_clear(&sync_); }
  OggReader(const OggReader&) = delete;
  OggReader& operator=(const OggReader&) = delete;

  std::int64_t Offset() const { return offset_; }

  void Seek(std::int64_t offset) {
    offset_ = readOffset_ = offset;
    ogg_sync_reset(&sync_);
    RestartOggCaptureCount(&captures_);
  }

  // The next page from the offset, found no further than `boundary` bytes on (-1: anywhere).
  Flow NextPage(ogg_page* page, std::int64_t boundary, std::int64_t* pageOffset) {
    const std::int64_t end = boundary >= 0 ? offset_ + boundary : -1;
    for (;;) {
      if (end > 0 && offset_ >= end) return Flow::kLimit;
      const long more = ogg_sync_pageseek(&sync_, page);
      if (more < 0) {
        offset_ -= more;
      } else if (more == 0) {
        if (boundary == 0) return Flow::kLimit;
        const Flow read = Read(end);
        if (read != Flow::kOk) return read;
      } else {
        if (pageOffset != nullptr) *pageOffset = offset_;
        offset_ += more;
        return Flow::kOk;
      }
    }
  }

  // The last page that starts before the offset, looked for a chunk further back each time. With
  // no page before it, the demuxer would look for ever.
  Flow PreviousPage(ogg_page* page) {
    const std::int64_t end = offset_;
    std::int64_t begin = end, found = -1;
    while (found == -1) {
      if (begin == 0) return Flow::kSpent;
      begin = std::max<std::int64_t>(begin - kChunk, 0);
      Seek(begin);
      while (offset_ < end) {
        std::int64_t at = 0;
        const Flow next = NextPage(page, std::min(end - offset_, 2 * kPageBytesMax), &at);
        if (next == Flow::kLimit) break;
        if (next != Flow::kOk) return next;
        found = at;
      }
    }
    Seek(found);
    return NextPage(page, -1, nullptr);
  }

  // Back from a link's end a chunk further each time, reading to its end, until a page of the
  // link's timed streams says how far it has come; with none there, the demuxer would go on for
  // ever.
  Flow FindLinkDuration(const std::vector<OggStream>& streams, std::int64_t end) {
    for (std::int64_t begin = end; begin > 0;) {
      begin = std::max<std::int64_t>(begin - kChunk, 0);
      Seek(begin);
      bool timed = false;
      ogg_page page;
      while (offset_ < end) {
        const Flow next = NextPage(&page, end - offset_, nullptr);
        if (next == Flow::kLimit) break;
        if (next != Flow::kOk) return next;
        timed |= TimesLink(streams, page);
      }
      if (timed) return Flow::kOk;
    }
    return Flow::kSpent;
  }

 private:
  Flow Read(std::int64_t end) {
    if (end > 0 && readOffset_ >= end) return Flow::kLimit;
    if (readOffset_ >= static_cast<std::int64_t>(file_.size)) return Flow::kEnd;
    char* buffer = ogg_sync_buffer(&sync_, kChunk);
    const std::size_t got = file_.ReadAt(static_cast<std::uint64_t>(readOffset_),
                                         reinterpret_cast<std::uint8_t*>(buffer), kChunk);
    if (got == 0) return Flow::kEnd;
    budget_ -= static_cast<std::int64_t>(got);
    if (budget_ < 0 || !CountOggCaptures(&captures_, buffer, got)) return Flow::kSpent;
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    readOffset_ += static_cast<std::int64_t>(got);
    return Flow::kOk;
  }

  const ContainerFile& file_;
  std::int64_t budget_;
  OggCaptureCount captures_;
  ogg_sync_state sync_;
  std::int64_t offset_ = 0, readOffset_ = 0;
};

// One link of a chained file as a sequential reading finds it.
struct OggLink {
  std::vector<OggStream> streams;
  bool beginning = true;        // only pages that begin streams read so far
  std::int64_t end = 0;         // where its last page ends
  std::int64_t lastTimed = -1;  // where its last page of a timed stream begins
};

// True when a page the demuxer could find starts at `at` of the file.
bool PageStartsAt(const ContainerFile& file, std::uint64_t at) {
  std::vector<std::uint8_t> bytes(kPageBytesMax);
  bytes.resize(file.ReadAt(at, bytes.data(), bytes.size()));
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_page page;
  const bool starts = ogg_sync_pageseek(&sync, &page) > 0;
  ogg_sync_clear(&sync);
  return starts;
}

// True when a page the demuxer could find starts in `bytes`, which are the file's from `at`, at
// any of them but the first; and when the capture patterns inside the file's pages, of which
// `captures` counts those checked so far, pass kContainerElementsMax (a genuine file holds next to
// none).
bool PageStartsWithin(const ContainerFile& file, const std::vector<std::uint8_t>& bytes,
                      std::int64_t at, int* captures) {
  if (bytes.size() < 5) return false;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  for (const std::uint8_t* p = bytes.data() + 1; end - p >= 4; ++p) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, 'O', static_cast<std::size_t>(end - p)));
    if (p == nullptr || end - p < 4) break;
    if (std::memcmp(p, "OggS", 4) == 0 &&
        (++*captures > kContainerElementsMax ||
         PageStartsAt(file, static_cast<std::uint64_t>(at + (p - bytes.data())))))
      return true;
  }
  return false;
}

// True when another page starts inside the page at `at` (or runs from its last bytes into what
// follows), where a search from some offset finds it and the sequential reading does not.
bool HidesPage(const ContainerFile& file, const ogg_page& page, std::int64_t at, int* captures) {
  const long length = page.header_len + page.body_len;
  std::vector<std::uint8_t> bytes(page.header, page.header + length);
  std::uint8_t after[3];
  const std::size_t more = file.ReadAt(static_cast<std::uint64_t>(at + length), after, 3);
  bytes.insert(bytes.end(), after, after + more);
  return PageStartsWithin(file, bytes, at, captures);
}

// True when a page starts in the bytes from `at` to the end of the file, which the sequential
// reading left unread: the page begun at `at` claims to run past the end, and the reading waits
// for the rest of it, where a search from inside it finds what it covers.
bool HidesPageAtEnd(const ContainerFile& file, std::int64_t at, int* captures) {
  const std::uint64_t left = file.size - static_cast<std::uint64_t>(at);
  if (left > static_cast<std::uint64_t>(kPageBytesMax)) return true;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(left));
  bytes.resize(file.ReadAt(static_cast<std::uint64_t>(at), bytes.data(), bytes.size()));
  return PageStartsWithin(file, bytes, at, captures);
}

// A chained file: the demuxer searches for where each link ends by halves, and finds the links
// a sequential reading finds when every page of a link is of the link's own streams, no stream
// is in two links and no page hides inside another or under a last page claiming to run past the
// end, whatever it read first. A file otherwise, or too long to be read for it, is refused. It
// names the streams of one link at a time, its largest link's at the most.
int CountChainedStreams(const ContainerFile& file, int most) {
  if (file.size > kChainedBytesMax) return most + 1;
  OggReader reader(file, static_cast<std::int64_t>(file.size) + kChunk);
  reader.Seek(0);
  std::vector<OggLink> links;
  int streams = 0, allStreams = 0, captures = 0;
  ogg_page page;
  std::int64_t at = 0;
  Flow next = Flow::kOk;
  while ((next = reader.NextPage(&page, -1, &at)) == Flow::kOk) {
    const std::uint32_t serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    if (HidesPage(file, page, at, &captures)) return most + 1;
    if (ogg_page_bos(&page) != 0) {
      if (links.empty() || !links.back().beginning) links.emplace_back();
      // A stream of an earlier link begun again: the search by halves takes the pages of one
      // link for the other's and passes over what lies between.
      for (std::size_t link = 0; link + 1 < links.size(); ++link)
        if (HasStream(links[link].streams, serial)) return most + 1;
      if (!HasStream(links.back().streams, serial)) {
        links.back().streams.push_back({serial, BeginsSkeleton(page)});
        streams = std::max(streams, static_cast<int>(links.back().streams.size()));
        if (streams > most || ++allStreams > kChainedStreamsMax) return most + 1;
      }
    } else {
      if (links.empty() || !HasStream(links.back().streams, serial)) return most + 1;
      links.back().beginning = false;
    }
    if (TimesLink(links.back().streams, page)) links.back().lastTimed = at;
    links.back().end = at + page.header_len + page.body_len;
  }
  if (next == Flow::kSpent || HidesPageAtEnd(file, reader.Offset(), &captures)) return most + 1;
  // Back from each link's end the demuxer reads a chunk more each time, up to the end, until it
  // meets a timed page.
  std::int64_t reading = 0;
  for (const OggLink& link : links) {
    if (link.lastTimed < 0) return most + 1;
    for (std::int64_t begin = link.end; begin > link.lastTimed;) {
      begin = std::max<std::int64_t>(begin - kChunk, 0);
      reading += link.end - begin;
    }
    if (reading > kReadBudget) return most + 1;
  }
  // The last link's duration is searched for from its end with no stop short of the start: a
  // page claiming to run past its end, read before its timed pages, hides them, and the search
  // goes on for ever.
  OggReader search(file, kReadBudget);
  if (!links.empty() &&
      search.FindLinkDuration(links.back().streams, links.back().end) == Flow::kSpent)
    return most + 1;
  return streams;
}

}  // namespace

int CountOggStreams(const ContainerFile& file, int most) {
  OggReader reader(file, kReadBudget);
  // The first link: the pages that begin streams, one after another from the start. The demuxer
  // makes a stream for each as it reads it, whether or not the link goes on after them.
  std::vector<OggStream> first;
  ogg_page page;
  reader.Seek(0);
  for (;;) {
    const Flow next = reader.NextPage(&page, -1, nullptr);
    if (next == Flow::kSpent) return most + 1;
    if (next != Flow::kOk || ogg_page_bos(&page) == 0) break;
    const std::uint32_t serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    if (!HasStream(first, serial)) first.push_back({serial, BeginsSkeleton(page)});
    if (static_cast<int>(first.size()) > most) return most + 1;
  }
  if (first.empty()) return 0;
  // The last page: of the first link, the file is one link.
  reader.Seek(static_cast<std::int64_t>(file.size));
  const Flow last = reader.PreviousPage(&page);
  if (last == Flow::kSpent) return most + 1;
  if (last != Flow::kOk) return static_cast<int>(first.size());
  if (!HasStream(first, static_cast<std::uint32_t>(ogg_page_serialno(&page))))
    return CountChainedStreams(file, most);
  if (reader.FindLinkDuration(first, static_cast<std::int64_t>(file.size)) == Flow::kSpent)
    return most + 1;
  return static_cast<int>(first.size());
}
