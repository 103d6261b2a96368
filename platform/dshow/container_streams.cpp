// Counting the streams an Ogg or Matroska file names: one pass over the whole file for the pages
// that begin Ogg streams, and a walk over a Matroska segment's top level, its seek heads and its
// track lists.
#include "platform/dshow/container_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Ogg: a page begins "OggS", a version byte of 0 and the page's flags.
constexpr std::uint8_t kOggCapture[4] = {'O', 'g', 'g', 'S'};
constexpr std::uint8_t kOggBeginsStream = 0x02;
constexpr std::size_t kScanChunk = 1 << 16;

// Matroska element identifiers, with their length markers.
constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint64_t kSegment = 0x18538067;
constexpr std::uint64_t kSeekHead = 0x114D9B74;
constexpr std::uint64_t kSeek = 0x4DBB;
constexpr std::uint64_t kSeekId = 0x53AB;
constexpr std::uint64_t kSeekPosition = 0x53AC;
constexpr std::uint64_t kTracks = 0x1654AE6B;
constexpr std::uint64_t kTrackEntry = 0xAE;
constexpr std::uint64_t kCluster = 0x1F43B675;
constexpr std::uint64_t kContentEncodings = 0x6D80;
constexpr std::uint64_t kContentEncoding = 0x6240;
constexpr std::uint64_t kContentCompression = 0x5034;
constexpr std::uint64_t kContentCompAlgo = 0x4254;
constexpr std::uint64_t kContentCompSettings = 0x4255;
// Of the content compressions, only stripping a frame's header bytes inflates no frame past what
// the file holds, and only by as many bytes as it strips: genuine muxers strip a few.
constexpr std::uint64_t kHeaderStripping = 3;
constexpr std::uint64_t kStrippedBytesMax = 64;
// Seek heads are read whole, all of them together at most this: one of a long movie indexing
// each cluster stays far below it.
constexpr std::uint64_t kSeekHeadBytesMax = 256 * 1024;

struct File {
  ContainerReadAt read;
  void* context;
  std::uint64_t size;
};

// An EBML number of at most `longest` bytes: its length (0 when there is none), its value (an
// identifier keeps its length marker, a size loses it) and, for a size, whether every bit of its
// value is set, which says the size is not known.
struct EbmlNumber {
  int length = 0;
  std::uint64_t value = 0;
  bool unknown = false;
};

EbmlNumber ParseEbmlNumber(const std::uint8_t* bytes, std::size_t available, int longest,
                           bool size) {
  EbmlNumber number;
  if (available == 0 || bytes[0] == 0) return number;
  int length = 1;
  while ((bytes[0] & (0x80 >> (length - 1))) == 0) ++length;
  if (length > longest || static_cast<std::size_t>(length) > available) return number;
  std::uint64_t value = size ? bytes[0] & (0xFF >> length) : bytes[0];
  for (int i = 1; i < length; ++i) value = value << 8 | bytes[i];
  number.length = length;
  number.value = value;
  number.unknown = size && value == (std::uint64_t{1} << (7 * length)) - 1;
  return number;
}

// An element's header: where its data begins and ends (the end of what holds it when its size is
// not known or passes that end); `id` is 0 when no header stands there.
struct EbmlElement {
  std::uint64_t id = 0;
  std::uint64_t data = 0, end = 0;
  bool unknownSize = false;
};

EbmlElement ParseElement(const std::uint8_t* bytes, std::size_t available, std::uint64_t at,
                         std::uint64_t parentEnd) {
  EbmlElement element;
  const EbmlNumber id = ParseEbmlNumber(bytes, available, 4, false);
  if (id.length == 0) return element;
  const EbmlNumber size = ParseEbmlNumber(bytes + id.length, available - id.length, 8, true);
  if (size.length == 0) return element;
  element.id = id.value;
  element.data = at + id.length + size.length;
  if (element.data > parentEnd) return EbmlElement{};
  element.unknownSize = size.unknown;
  element.end =
      size.unknown || size.value > parentEnd - element.data ? parentEnd : element.data + size.value;
  return element;
}

EbmlElement ReadElement(const File& file, std::uint64_t at, std::uint64_t parentEnd) {
  std::uint8_t bytes[12];
  const std::size_t got = file.read(file.context, at, bytes, sizeof(bytes));
  return ParseElement(bytes, got, at, parentEnd);
}

class MatroskaCount {
 public:
  MatroskaCount(const File& file, int most) : file_(file), most_(most) {}

  int Count() {
    const EbmlElement header = ReadElement(file_, 0, file_.size);
    if (header.id != kEbmlHeader || header.unknownSize) return 0;
    std::uint64_t at = header.end;
    EbmlElement segment;
    for (int element = 0; at < file_.size; ++element) {
      if (element == kMatroskaElementsMax) return Refused();
      segment = ReadElement(file_, at, file_.size);
      if (segment.id == 0 || segment.id == kSegment || segment.unknownSize) break;
      at = segment.end;
    }
    if (segment.id != kSegment) return 0;
    segmentData_ = segment.data;
    segmentEnd_ = segment.end;
    at = segment.data;
    for (int element = 0; at < segmentEnd_ && streams_ <= most_; ++element) {
      if (element == kMatroskaElementsMax) return Refused();
      const EbmlElement child = ReadElement(file_, at, segmentEnd_);
      if (child.id == 0 || child.id == kCluster) break;
      if (child.id == kTracks) CountTrackList(at);
      if (child.id == kSeekHead) FollowSeekHead(at);
      if (child.unknownSize) break;
      at = child.end;
    }
    return std::min(streams_, most_ + 1);
  }

 private:
  int Refused() {
    streams_ = most_ + 1;
    return streams_;
  }

  // True the first time `at` is seen among `seen`; past kMatroskaElementsMax of them the count
  // is refused.
  bool FirstVisit(std::vector<std::uint64_t>& seen, std::uint64_t at) {
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) return false;
    if (seen.size() == kMatroskaElementsMax) {
      Refused();
      return false;
    }
    seen.push_back(at);
    return true;
  }

  void CountTrackList(std::uint64_t at) {
    if (!FirstVisit(trackLists_, at)) return;
    const EbmlElement tracks = ReadElement(file_, at, segmentEnd_);
    std::uint64_t child = tracks.data;
    for (int element = 0; child < tracks.end && streams_ <= most_; ++element) {
      if (element == kMatroskaElementsMax) {
        Refused();
        return;
      }
      const EbmlElement entry = ReadElement(file_, child, tracks.end);
      if (entry.id == 0) return;
      if (entry.id == kTrackEntry) {
        ++streams_;
        if (InflatesFrames(entry)) Refused();
      }
      if (entry.unknownSize) return;
      child = entry.end;
    }
  }

  // True when the demuxer would inflate what the track entry's frames or codec data hold in the
  // file (zlib, bzip2 or LZO: a thousandfold; header stripping: by its bytes before each frame), or
  // when the entry holds more elements than kMatroskaElementsMax on the way to its compression.
  bool InflatesFrames(const EbmlElement& entry) {
    int elements = kMatroskaElementsMax;
    bool inflates = false;
    ForEachChild(entry, &elements, [&](const EbmlElement& encodings) {
      if (encodings.id != kContentEncodings) return;
      ForEachChild(encodings, &elements, [&](const EbmlElement& encoding) {
        if (encoding.id != kContentEncoding) return;
        ForEachChild(encoding, &elements, [&](const EbmlElement& compression) {
          if (compression.id != kContentCompression) return;
          std::uint64_t algorithm = 0, stripped = 0;  // zlib when not named
          ForEachChild(compression, &elements, [&](const EbmlElement& field) {
            if (field.id == kContentCompAlgo) algorithm = ReadUnsigned(field);
            if (field.id == kContentCompSettings) stripped = field.end - field.data;
          });
          inflates |= algorithm != kHeaderStripping || stripped > kStrippedBytesMax;
        });
      });
    });
    return inflates || elements < 0;
  }

  // Calls `visit` with each child of `parent`, one less of `elements` for each; none once they
  // run out.
  template <typename Visit>
  void ForEachChild(const EbmlElement& parent, int* elements, Visit visit) {
    for (std::uint64_t at = parent.data; at < parent.end && --*elements >= 0;) {
      const EbmlElement child = ReadElement(file_, at, parent.end);
      if (child.id == 0) return;
      visit(child);
      if (child.unknownSize) return;
      at = child.end;
    }
  }

  // An unsigned value of up to eight bytes; a longer one is taken as the most there is.
  std::uint64_t ReadUnsigned(const EbmlElement& field) {
    const std::uint64_t size = field.end - field.data;
    if (size > 8) return ~std::uint64_t{0};
    std::uint8_t bytes[8];
    const std::size_t got = file_.read(file_.context, field.data, bytes, size);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < got; ++i) value = value << 8 | bytes[i];
    return value;
  }

  // A seek head's entries that name a track list or another seek head lead there.
  void FollowSeekHead(std::uint64_t at) {
    if (!FirstVisit(seekHeads_, at)) return;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> targets = SeekTargets(at);
    for (const auto& [id, position] : targets) {
      if (streams_ > most_) return;
      if (position >= segmentEnd_ - segmentData_) continue;
      const std::uint64_t target = segmentData_ + position;
      if (ReadElement(file_, target, segmentEnd_).id != id) continue;
      if (id == kTracks) CountTrackList(target);
      if (id == kSeekHead) FollowSeekHead(target);
    }
  }

  // The entries of the seek head at `at` that name a track list or a seek head (identifier,
  // position), its bytes let go before they are followed. Seek heads that together hold more
  // than kSeekHeadBytesMax, or more than kMatroskaElementsMax such entries, refuse the count: each
  // entry is one more read of the file.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> SeekTargets(std::uint64_t at) {
    const EbmlElement head = ReadElement(file_, at, segmentEnd_);
    seekHeadBytes_ += head.end - head.data;
    if (seekHeadBytes_ > kSeekHeadBytesMax) {
      Refused();
      return {};
    }
    std::vector<std::uint8_t> bytes(head.end - head.data);
    bytes.resize(file_.read(file_.context, head.data, bytes.data(), bytes.size()));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
    for (std::size_t seek = 0; seek < bytes.size();) {
      const EbmlElement entry =
          ParseElement(bytes.data() + seek, bytes.size() - seek, seek, bytes.size());
      if (entry.id == 0) break;
      if (entry.id == kSeek) {
        const auto target = ParseSeek(bytes, entry);
        if (target.first == kTracks || target.first == kSeekHead) {
          if (++seekEntries_ > kMatroskaElementsMax) {
            Refused();
            return {};
          }
          targets.push_back(target);
        }
      }
      if (entry.unknownSize) break;
      seek = entry.end;
    }
    return targets;
  }

  static std::pair<std::uint64_t, std::uint64_t> ParseSeek(const std::vector<std::uint8_t>& bytes,
                                                           const EbmlElement& seek) {
    std::uint64_t id = 0, position = 0;
    for (std::uint64_t at = seek.data; at < seek.end;) {
      const EbmlElement field = ParseElement(bytes.data() + at, seek.end - at, at, seek.end);
      if (field.id == 0 || field.unknownSize) break;
      std::uint64_t value = 0;
      if (field.end - field.data <= 8)
        for (std::uint64_t i = field.data; i < field.end; ++i) value = value << 8 | bytes[i];
      if (field.id == kSeekId) id = value;
      if (field.id == kSeekPosition) position = value;
      at = field.end;
    }
    return {id, position};
  }

  const File& file_;
  const int most_;
  int streams_ = 0;
  std::uint64_t segmentData_ = 0, segmentEnd_ = 0;
  std::vector<std::uint64_t> trackLists_, seekHeads_;
  std::uint64_t seekHeadBytes_ = 0;
  int seekEntries_ = 0;  // that name a track list or a seek head
};

// Every "OggS" with version 0 and the flag that begins a stream, wherever it stands: an Ogg reader
// finds a page wherever its capture pattern is, after bytes it skips, so no page is passed over.
int CountOggStreams(const File& file, int most) {
  std::vector<std::uint8_t> chunk(kScanChunk + 5);
  int streams = 0;
  for (std::uint64_t start = 0; start < file.size && streams <= most; start += kScanChunk) {
    const std::size_t got = file.read(file.context, start, chunk.data(), chunk.size());
    for (std::size_t i = 0; i + 6 <= got && i < kScanChunk && streams <= most; ++i) {
      const std::uint8_t* page = chunk.data() + i;
      if (page[0] == 'O' && std::memcmp(page, kOggCapture, 4) == 0 && page[4] == 0 &&
          (page[5] & kOggBeginsStream) != 0)
        ++streams;
    }
    if (got < chunk.size()) break;
  }
  return streams;
}

}  // namespace

int CountNamedStreams(ContainerReadAt read, void* context, std::uint64_t fileSize, int most) {
  const File file{read, context, fileSize};
  // A Matroska file goes to its own demuxer, which reads no Ogg page in it: it is read as far as
  // its track lists, not through to its end.
  if (ReadElement(file, 0, file.size).id == kEbmlHeader)
    return std::min(MatroskaCount(file, most).Count(), most + 1);
  return std::min(CountOggStreams(file, most), most + 1);
}

int CountNamedStreamsInFile(const char* path, int most) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  struct stat status;
  int streams = -1;
  if (fstat(descriptor, &status) == 0) {
    const auto readAt = [](void* context, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t size) -> std::size_t {
      const int file = *static_cast<int*>(context);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t got =
            pread(file, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
      }
      return done;
    };
    int context = descriptor;
    streams = CountNamedStreams(readAt, &context, static_cast<std::uint64_t>(status.st_size), most);
  }
  close(descriptor);
  return streams;
}
