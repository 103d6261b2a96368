// Counting the tracks matroskademux would name: its reading of a file from the start, element by
// element at one level whatever segment holds them, up to the first track list it reads, with the
// seek heads it follows on the way and its search past the first cluster for a track list it has
// not met. The tracks of that first track list are all it ever names: a later one only replaces
// tracks it has. The walk holds to kContainerElementsMax elements and 256 KiB of seek heads; a
// layout past that, a recursion, an endless skip or a track whose frames it would inflate counts
// one past the bound.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/costs/container_file.h"

namespace {

// Matroska element identifiers, with their length markers.
constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint64_t kSegment = 0x18538067;
constexpr std::uint64_t kSeekHead = 0x114D9B74;
constexpr std::uint64_t kSeek = 0x4DBB;
constexpr std::uint64_t kSeekId = 0x53AB;
constexpr std::uint64_t kSeekPosition = 0x53AC;
constexpr std::uint64_t kSegmentInfo = 0x1549A966;
constexpr std::uint64_t kTracks = 0x1654AE6B;
constexpr std::uint64_t kTrackEntry = 0xAE;
constexpr std::uint64_t kCluster = 0x1F43B675;
constexpr std::uint64_t kCues = 0x1C53BB6B;
constexpr std::uint64_t kTags = 0x1254C367;
constexpr std::uint64_t kAttachments = 0x1941A469;
constexpr std::uint64_t kChapters = 0x1043A770;
constexpr std::uint64_t kContentEncodings = 0x6D80;
constexpr std::uint64_t kContentEncoding = 0x6240;
constexpr std::uint64_t kContentCompression = 0x5034;
constexpr std::uint64_t kContentCompAlgo = 0x4254;
constexpr std::uint64_t kContentCompSettings = 0x4255;
// Of the content compressions, only stripping a frame's header bytes inflates no frame past what
// the file holds, and only by as many bytes as it strips: genuine muxers strip a few.
constexpr std::uint64_t kHeaderStripping = 3;
constexpr std::uint64_t kStrippedBytesMax = 64;

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
// The demuxer reads an element whole up to this size and skips a longer one, moving on by its
// length cut to 32 bits: a length of 4 GiB or more has it land inside the element, or stay where
// it is for ever. No element of a movie that it skips is that long.
constexpr std::uint64_t kTakenBytesMax = 15 * 1024 * 1024;
constexpr std::uint64_t kSkippedBytesLimit = std::uint64_t{1} << 32;
// Seek heads are read whole each time they are reached, all of them together at most this: one of
// a long movie indexing each cluster stays far below it. What their entries lead the demuxer to
// read (cues, tags, attachments) at most the second.
constexpr std::uint64_t kSeekHeadBytesMax = 256 * 1024;
constexpr std::uint64_t kSeekTargetBytesMax = 64 << 20;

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
  const int length = std::countl_zero(bytes[0]) + 1;
  if (length > longest || static_cast<std::size_t>(length) > available) return number;
  std::uint64_t value = size ? bytes[0] & (0xFF >> length) : bytes[0];
  for (int i = 1; i < length; ++i) value = value << 8 | bytes[i];
  number.length = length;
  number.value = value;
  number.unknown = size && value == (std::uint64_t{1} << (7 * length)) - 1;
  return number;
}

// An element's header inside bytes held in memory: where its data begins and ends (the end of
// what holds it when its size is not known or passes that end); `id` is 0 when no header stands
// there. Inside what it has taken whole the demuxer cuts an element's length to 32 bits (and
// steps over one it skips by its header and length cut so): a length it would cut, or one not
// known, has it land inside the element or stay where it is for ever, and `cut` says so.
struct EbmlElement {
  std::uint64_t id = 0;
  std::uint64_t data = 0, end = 0;
  bool unknownSize = false;
  bool cut = false;
  bool overruns = false;  // its size passes the end of what holds it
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
  element.cut = size.unknown || size.value >= kSkippedBytesLimit - (element.data - at);
  element.overruns = !size.unknown && size.value > parentEnd - element.data;
  element.end =
      size.unknown || size.value > parentEnd - element.data ? parentEnd : element.data + size.value;
  return element;
}

EbmlElement ReadElement(const ContainerFile& file, std::uint64_t at, std::uint64_t parentEnd) {
  std::uint8_t bytes[12];
  const std::size_t got = file.ReadAt(at, bytes, sizeof(bytes));
  return ParseElement(bytes, got, at, parentEnd);
}

// True for an element of known length that the demuxer, stepping over it by its header and
// length cut to 32 bits, would not leave: it reads it again and again for ever. No genuine
// element but a segment is 4 GiB long, and none is that to the byte.
bool SkippedForEver(std::uint64_t headerAndLength) {
  return headerAndLength >= kSkippedBytesLimit && headerAndLength % kSkippedBytesLimit == 0;
}

// An element's header as the demuxer peeks it in the file: there, damaged (an identifier or size
// of no length the format has), or past the end of the file.
enum class Peek { kElement, kDamaged, kEnd };
struct Header {
  Peek peek = Peek::kEnd;
  std::uint64_t id = 0;
  std::uint64_t size = 0;  // kUnknownSize when not known
  std::uint64_t headerBytes = 0;
  // What the demuxer takes or skips of it.
  std::uint64_t Bytes() const { return size == kUnknownSize ? kUnknownSize : headerBytes + size; }
};

Header PeekHeader(const ContainerFile& file, std::uint64_t at) {
  std::uint8_t bytes[12];
  const std::size_t got = file.ReadAt(at, bytes, sizeof(bytes));
  Header header;
  // The demuxer asks for two bytes at least, then for as many as the identifier and size take.
  if (got < 2) return header;
  header.peek = Peek::kDamaged;
  if ((bytes[0] & 0xF0) == 0) return header;
  const std::size_t idBytes = static_cast<std::size_t>(std::countl_zero(bytes[0])) + 1;
  if (got < idBytes + 1) return Header{};
  if (bytes[idBytes] == 0) return header;
  const EbmlNumber id = ParseEbmlNumber(bytes, got, 4, false);
  const EbmlNumber size = ParseEbmlNumber(bytes + idBytes, got - idBytes, 8, true);
  if (size.length == 0) return Header{};
  header.peek = Peek::kElement;
  header.id = id.value;
  header.size = size.unknown ? kUnknownSize : size.value;
  header.headerBytes = idBytes + static_cast<std::uint64_t>(size.length);
  return header;
}

// The entries of a seek head's `size` bytes that the demuxer follows (identifier, position in the
// segment). An entry with a field longer than eight bytes is passed over, and so is one without
// both fields; a later field replaces an earlier one. False when an element in it has a length the
// demuxer would cut.
bool ReadSeekEntries(const std::uint8_t* bytes, std::size_t size,
                     std::vector<std::pair<std::uint64_t, std::uint64_t>>* entries) {
  for (std::size_t at = 0; at < size;) {
    const EbmlElement entry = ParseElement(bytes + at, size - at, at, size);
    if (entry.id == 0) break;
    if (entry.cut) return false;
    if (entry.id == kSeek && !entry.overruns) {
      std::uint64_t id = 0, position = kUnknownSize;
      bool readable = true;
      for (std::uint64_t field = entry.data; field < entry.end && readable;) {
        const EbmlElement value = ParseElement(bytes + field, entry.end - field, field, entry.end);
        if (value.cut) return false;
        const bool number = value.id == kSeekId || value.id == kSeekPosition;
        readable = value.id != 0 && (!number || value.end - value.data <= 8);
        std::uint64_t read = 0;
        for (std::uint64_t i = value.data; i < value.end && readable && number; ++i)
          read = read << 8 | bytes[i];
        if (value.id == kSeekId) id = read & 0xFFFFFFFF;
        if (value.id == kSeekPosition && read <= (kUnknownSize >> 1)) position = read;
        field = value.end;
      }
      constexpr std::uint64_t kFollowed[] = {kSeekHead,    kCues,        kTags,    kTracks,
                                             kSegmentInfo, kAttachments, kChapters};
      if (readable && position != kUnknownSize &&
          std::find(std::begin(kFollowed), std::end(kFollowed), id) != std::end(kFollowed))
        entries->emplace_back(id, position);
    }
    // The demuxer reads on inside an entry that passes the seek head's end, past its header only,
    // as if what it holds were entries of the seek head.
    at = entry.id == kSeek && entry.overruns ? entry.data : entry.end;
  }
  return true;
}

class MatroskaCount {
 public:
  MatroskaCount(const ContainerFile& file, int most, std::vector<std::uint64_t>* followed)
      : file_(file), most_(most), followed_(followed) {}

  // The demuxer's reading up to its first cluster: the first track list it reads decides the
  // count, and the seek heads it reads on the way, wherever they lead, are held to the bounds.
  int Count() {
    enum class State { kStart, kSegment, kHeader } state = State::kStart;
    std::uint64_t at = 0;
    for (int element = 0; !refused_; ++element) {
      if (element == kContainerElementsMax) return Refused();
      const Header header = PeekHeader(file_, at);
      if (header.peek == Peek::kEnd) break;
      // Past a damaged element the demuxer searches the rest of the file for a cluster to go on
      // from; at the very start it gives up.
      if (header.peek == Peek::kDamaged) return state == State::kStart ? Counted() : Refused();
      if (state == State::kStart) {
        if (header.id != kEbmlHeader) break;
        if (header.Bytes() > kTakenBytesMax) return Refused();
        if (!Take(header, at)) break;
        state = State::kSegment;
      } else if (state == State::kSegment && header.id == kSegment) {
        at += header.headerBytes;
        segmentStart_ = at;
        state = State::kHeader;
        continue;
      } else if (state == State::kHeader && header.id == kEbmlHeader) {
        state = State::kSegment;
      } else if (state == State::kHeader && header.id == kCluster) {
        if (!tracksRead_) FindTracks(at);
        break;
      } else if (state == State::kHeader) {
        if (!Take(header, at)) break;
        const bool taken = header.Bytes() <= kTakenBytesMax;
        if (header.id == kTracks && taken && !tracksRead_) CountTrackList(at);
        if (header.id == kSeekHead && taken) FollowSeekHead(at, header);
      }
      if (!refused_ && !MovePast(header, &at)) return Refused();
    }
    return Counted();
  }

 private:
  int Counted() const { return refused_ ? most_ + 1 : std::min(streams_, most_ + 1); }
  int Refused() {
    refused_ = true;
    return most_ + 1;
  }

  // The demuxer goes on past an element it took or skipped.
  static bool MovePast(const Header& header, std::uint64_t* at) {
    if (header.Bytes() >= kSkippedBytesLimit) return false;
    *at += header.Bytes();
    return true;
  }

  // False when the demuxer would take the element whole and the file ends within it (it ends
  // there too). What it takes of cues, tags, attachments and the like on the way counts against
  // kSeekTargetBytesMax.
  bool Take(const Header& header, std::uint64_t at) {
    if (header.Bytes() > kTakenBytesMax) return true;
    if (header.Bytes() > file_.size - std::min(at, file_.size)) return false;
    if (header.id != kTracks && header.id != kSeekHead) targetBytes_ += header.Bytes();
    if (targetBytes_ > kSeekTargetBytesMax) Refused();
    return true;
  }

  // A first cluster with no track list before it: the demuxer looks for one past it, stepping
  // over whole elements (clusters too) until one is a track list or one's size is not known.
  void FindTracks(std::uint64_t at) {
    for (int element = 0;; ++element) {
      if (element == kContainerElementsMax) {
        Refused();
        return;
      }
      const Header header = PeekHeader(file_, at);
      if (header.peek != Peek::kElement) return;
      if (header.id == kTracks) {
        if (header.Bytes() <= kTakenBytesMax && Take(header, at)) CountTrackList(at);
        return;
      }
      if (header.size == kUnknownSize) return;
      at += header.Bytes();
    }
  }

  // The track list the demuxer reads first: each entry is a track it names. A later one only
  // replaces tracks it has.
  void CountTrackList(std::uint64_t at) {
    tracksRead_ = true;
    const EbmlElement tracks = ReadElement(file_, at, file_.size);
    std::uint64_t child = tracks.data;
    for (int element = 0; child < tracks.end; ++element) {
      const EbmlElement entry = ReadElement(file_, child, tracks.end);
      if (element == kContainerElementsMax || entry.cut ||
          (entry.id == kTrackEntry && ++streams_ > most_) ||
          (entry.id == kTrackEntry && InflatesFrames(entry))) {
        Refused();
        return;
      }
      if (entry.id == 0 || entry.unknownSize) return;
      child = entry.end;
    }
  }

  // True when the demuxer would inflate what the track entry's frames or codec data hold in the
  // file (zlib, bzip2 or LZO: a thousandfold; header stripping: by its bytes before each frame), or
  // when the entry holds more elements than kContainerElementsMax on the way to its compression.
  bool InflatesFrames(const EbmlElement& entry) {
    int elements = kContainerElementsMax;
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
      if (child.cut) {
        *elements = -1;
        return;
      }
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
    const std::size_t got = file_.ReadAt(field.data, bytes, size);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < got; ++i) value = value << 8 | bytes[i];
    return value;
  }

  // The demuxer follows each entry of a seek head that names a track list, a seek head, cues,
  // tags, the segment's information, attachments or chapters, every time it reads the seek head,
  // and reads what it finds there as if it met it in the file: a seek head again (naming itself,
  // it recurses until it crashes), or a track list.
  void FollowSeekHead(std::uint64_t at, const Header& header) {
    if (followed_ != nullptr) followed_->push_back(at);
    seekHeadBytes_ += header.size;
    if (seekHeadBytes_ > kSeekHeadBytesMax) {
      Refused();
      return;
    }
    std::vector<std::uint8_t> bytes(header.size);
    bytes.resize(file_.ReadAt(at + header.headerBytes, bytes.data(), bytes.size()));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    if (!ReadSeekEntries(bytes.data(), bytes.size(), &entries)) {
      Refused();
      return;
    }
    for (const auto& [id, position] : entries) {
      if (position > file_.size || segmentStart_ + position + 12 >= file_.size) continue;
      if (++follows_ > kContainerElementsMax) {
        Refused();
        return;
      }
      const std::uint64_t target = segmentStart_ + position;
      const Header found = PeekHeader(file_, target);
      if (found.peek != Peek::kElement || found.id != id || found.Bytes() > kTakenBytesMax ||
          !Take(found, target) || refused_)
        continue;
      if (id == kTracks && !tracksRead_) CountTrackList(target);
      if (id == kSeekHead) FollowSeekHead(target, found);
      if (refused_) return;
    }
  }

  const ContainerFile& file_;
  const int most_;
  std::vector<std::uint64_t>* const followed_;
  int streams_ = 0;
  bool tracksRead_ = false;
  bool refused_ = false;
  std::uint64_t segmentStart_ = 0;
  std::uint64_t seekHeadBytes_ = 0;
  std::uint64_t targetBytes_ = 0;
  int follows_ = 0;
};

}  // namespace

int CountMatroskaStreams(const ContainerFile& file, int most,
                         std::vector<std::uint64_t>* followed) {
  return MatroskaCount(file, most, followed).Count();
}

bool NamesSeekHeadUnfollowed(const std::vector<std::uint64_t>& followed, std::uint64_t offset,
                             const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint8_t kSeekHeadId[] = {0x11, 0x4D, 0x9B, 0x74};
  for (const std::uint8_t* at = bytes; size - static_cast<std::size_t>(at - bytes) >= 4; ++at) {
    at = static_cast<const std::uint8_t*>(
        std::memchr(at, kSeekHeadId[0], size - static_cast<std::size_t>(at - bytes)));
    if (at == nullptr || size - static_cast<std::size_t>(at - bytes) < 4) break;
    const std::size_t left = size - static_cast<std::size_t>(at - bytes);
    if (std::memcmp(at, kSeekHeadId, 4) != 0 ||
        std::find(followed.begin(), followed.end(), offset + (at - bytes)) != followed.end())
      continue;
    // A seek head the bytes hold only in part is read again, whole, from its start.
    const EbmlElement head = ParseElement(at, left, 0, kUnknownSize);
    if (head.id != kSeekHead || head.unknownSize || head.end > left) continue;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    if (!ReadSeekEntries(at + head.data, head.end - head.data, &entries)) return true;
    for (const auto& entry : entries)
      if (entry.first == kSeekHead) return true;
  }
  return false;
}

bool LeadsToEndlessSkip(const std::uint8_t* bytes, std::size_t size) {
  // Where the demuxer's walk may stand: where it pulled the bytes, at any cluster (a seek lands
  // on one), and wherever an element it stands at leads it.
  std::vector<bool> reached(size, false);
  if (size > 0) reached[0] = true;
  constexpr std::uint8_t kClusterId[] = {0x1F, 0x43, 0xB6, 0x75};
  for (const std::uint8_t* at = bytes; at + 4 <= bytes + size;) {
    at = std::search(at, bytes + size, std::begin(kClusterId), std::end(kClusterId));
    if (at == bytes + size) break;
    reached[static_cast<std::size_t>(at - bytes)] = true;
    ++at;
  }
  const auto reach = [&](std::uint64_t at) {
    if (at < size) reached[static_cast<std::size_t>(at)] = true;
  };
  for (std::size_t at = 0; at < size; ++at) {
    if (!reached[at]) continue;
    const EbmlNumber id = ParseEbmlNumber(bytes + at, size - at, 4, false);
    if (id.length == 0) continue;
    const std::size_t idEnd = at + static_cast<std::size_t>(id.length);
    const EbmlNumber length = ParseEbmlNumber(bytes + idEnd, size - idEnd, 8, true);
    if (length.length == 0) continue;
    const std::uint64_t header = static_cast<std::uint64_t>(id.length + length.length);
    if (!length.unknown && SkippedForEver(header + length.value)) return true;
    // It steps into a cluster, and into a segment after the file's header (over one elsewhere);
    // over anything else, by the most 32 bits hold when its length is not known.
    if (id.value == kCluster || id.value == kSegment) reach(at + header);
    if (id.value != kCluster)
      reach(at + (length.unknown ? kSkippedBytesLimit - 1
                                 : (header + length.value) % kSkippedBytesLimit));
  }
  return false;
}
