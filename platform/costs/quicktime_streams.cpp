// Counting the tracks qtdemux would name: its walk over the file's top-level boxes, from the start
// to the end of the file (or to the first fragment after the movie header, where it reads the
// random access table the file ends in), and the track boxes of the first movie header it meets,
// which are all the streams it ever names. And what it indexes of the header and of each fragment
// as it pulls them, judged before it reads them: 1,048,576 samples in all, a fragment of 4 MiB and
// kContainerElementsMax boxes.
#include <algorithm>
#include <iterator>
#include <span>

#include "platform/costs/byte_fields.h"
#include "platform/costs/container_file.h"

namespace {

// Boxes the demuxer steps over; any other box but the movie header and a fragment it reads whole,
// and gives up at one of more than kBoxBytesMax.
constexpr std::uint32_t kSkipped[] = {FourCc("mdat"), FourCc("free"), FourCc("skip"),
                                      FourCc("wide"), FourCc("PICT"), FourCc("pnot")};
constexpr std::uint64_t kBoxBytesMax = 32 * 1024 * 1024;
constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

struct Box {
  std::uint32_t type = 0;
  std::uint64_t size = 0;  // 0: none there; kToTheEnd: to the end of the file
};

// A top-level box's header as the demuxer reads it: a 32-bit size, or 1 and a 64-bit size after
// the type, or 0 for a box that runs to the end of the file.
Box ReadBox(const ContainerFile& file, std::uint64_t at) {
  std::uint8_t bytes[16];
  const std::size_t got = file.ReadAt(at, bytes, sizeof(bytes));
  Box box;
  if (got < 8) return box;
  box.type = ReadBig32(bytes + 4);
  box.size = ReadBig32(bytes);
  if (box.size == 0) {
    box.size = kToTheEnd;
  } else if (box.size == 1 && got >= 16) {
    box.size = std::uint64_t{ReadBig32(bytes + 8)} << 32 | ReadBig32(bytes + 12);
  }
  return box;
}

// qtdemux makes an entry of 32 bytes for each sample of each track as it reads the movie header,
// however many the track's tables claim; all the tracks of a movie together may claim this many.
// A track whose samples are all one size names their number in a field alone: a few bytes claim
// hundreds of megabytes. An hour of 60 frames a second and its sound in packets of 1024 at 48 kHz
// is about 400,000.
constexpr std::uint64_t kIndexedSamplesMax = std::uint64_t{1} << 20;

// Sound formats whose chunks qtdemux takes each for one sample when their samples are all one
// size (uncompressed sound, and a few whose packets it does not follow).
constexpr std::uint32_t kChunkedSound[] = {
    FourCc("raw "), FourCc("twos"), FourCc("sowt"), FourCc("in24"), FourCc("in32"), FourCc("fl32"),
    FourCc("fl64"), FourCc("lpcm"), FourCc("ulaw"), FourCc("alaw"), FourCc("ima4"), FourCc(".mp3")};

bool ReadBig32At(const ContainerFile& file, std::uint64_t at, std::uint32_t* value) {
  std::uint8_t bytes[4];
  if (file.ReadAt(at, bytes, sizeof(bytes)) < sizeof(bytes)) return false;
  *value = ReadBig32(bytes);
  return true;
}

// The data of the first child box of `type` inside the data from `data` to `end`, found as the
// demuxer finds it: each box of 8 bytes at least and within its parent. `crowded` is set when
// more than kContainerElementsMax boxes come before it.
struct BoxData {
  std::uint64_t data = 0, end = 0;
  bool found = false;
};

BoxData FindChild(const ContainerFile& file, BoxData parent, std::uint32_t type, bool* crowded) {
  if (!parent.found) return {};
  for (std::uint64_t child = parent.data, boxes = 0; child + 8 <= parent.end; ++boxes) {
    if (boxes == kContainerElementsMax) {
      *crowded = true;
      return {};
    }
    std::uint8_t header[8];
    if (file.ReadAt(child, header, sizeof(header)) < sizeof(header)) break;
    const std::uint32_t length = ReadBig32(header);
    if (length < 8 || length > parent.end - child) break;
    if (ReadBig32(header + 4) == type) return {child + 8, child + length, true};
    child += length;
  }
  return {};
}

// The samples qtdemux makes entries for in the track whose box holds `trak`: the sample size
// table's count or, where every sample is one size and the track's format has its chunks taken
// for samples, the chunk offset table's; where it is not known which, the larger.
std::uint64_t IndexedSamples(const ContainerFile& file, BoxData trak, bool* crowded) {
  const BoxData media = FindChild(file, trak, FourCc("mdia"), crowded);
  const BoxData handler = FindChild(file, media, FourCc("hdlr"), crowded);
  const BoxData table =
      FindChild(file, FindChild(file, media, FourCc("minf"), crowded), FourCc("stbl"), crowded);
  const BoxData sizes = FindChild(file, table, FourCc("stsz"), crowded);
  std::uint32_t sampleSize = 0, samples = 0;
  if (!sizes.found || !ReadBig32At(file, sizes.data + 4, &sampleSize) ||
      !ReadBig32At(file, sizes.data + 8, &samples))
    return 0;
  if (sampleSize == 0 || samples == 0) return samples;
  BoxData offsets = FindChild(file, table, FourCc("stco"), crowded);
  if (!offsets.found) offsets = FindChild(file, table, FourCc("co64"), crowded);
  std::uint32_t chunks = 0, kind = 0, format = 0;
  if (offsets.found) ReadBig32At(file, offsets.data + 4, &chunks);
  const BoxData formats = FindChild(file, table, FourCc("stsd"), crowded);
  const bool chunked = handler.found && formats.found &&
                       ReadBig32At(file, handler.data + 8, &kind) && kind == FourCc("soun") &&
                       ReadBig32At(file, formats.data + 12, &format) &&
                       std::find(std::begin(kChunkedSound), std::end(kChunkedSound), format) !=
                           std::end(kChunkedSound);
  return chunked ? chunks : std::max(samples, chunks);
}

// True when the track whose box holds `trak` is of sound whose first sample description states
// no channels or samples of no bits: qtdemux divides by them as it sets the track up. (A later
// version's description keeps 3 and 16 there, and its own fields after them.)
bool DescribesSoundOfNothing(const ContainerFile& file, BoxData trak, bool* crowded) {
  const BoxData media = FindChild(file, trak, FourCc("mdia"), crowded);
  const BoxData handler = FindChild(file, media, FourCc("hdlr"), crowded);
  std::uint32_t kind = 0, shape = 0;
  if (!handler.found || !ReadBig32At(file, handler.data + 8, &kind) || kind != FourCc("soun"))
    return false;
  const BoxData formats = FindChild(
      file,
      FindChild(file, FindChild(file, media, FourCc("minf"), crowded), FourCc("stbl"), crowded),
      FourCc("stsd"), crowded);
  // The first description's box begins 8 bytes into the table; its channels and bits a sample are
  // 24 bytes into it.
  constexpr std::uint64_t kShape = 8 + 24;
  if (!formats.found || formats.data + kShape + 4 > formats.end ||
      !ReadBig32At(file, formats.data + kShape, &shape))
    return false;
  return (shape >> 16) == 0 || (shape & 0xFFFF) == 0;
}

// The boxes of the movie header of `size` bytes at `at` (as many as the file holds of it), walked
// as the demuxer walks them: each of 8 bytes at least and within the header. Each track box is a
// stream; a compressed header refuses the count, and so do more than kContainerElementsMax boxes
// (in the header, or in a track on the way to its sample tables) and tracks whose sample tables
// claim more than kIndexedSamplesMax samples together, or a track of sound of no channels or bits.
int CountTracks(const ContainerFile& file, std::uint64_t at, std::uint64_t size, int most,
                std::uint64_t* indexed = nullptr) {
  const std::uint64_t end = at + size;
  int tracks = 0;
  std::uint64_t samples = 0;
  bool crowded = false;
  // The demuxer reads the header's children after its first eight bytes, whatever size field it
  // has.
  for (std::uint64_t child = at + 8, boxes = 0; child + 8 <= end; ++boxes) {
    if (boxes == kContainerElementsMax) return most + 1;
    std::uint8_t bytes[8];
    if (file.ReadAt(child, bytes, sizeof(bytes)) < sizeof(bytes)) break;
    const std::uint32_t length = ReadBig32(bytes);
    if (length < 8 || length > end - child) break;
    if (ReadBig32(bytes + 4) == FourCc("cmov")) return most + 1;
    if (ReadBig32(bytes + 4) == FourCc("trak")) {
      if (++tracks > most) return most + 1;
      const BoxData trak{child + 8, child + length, true};
      samples += IndexedSamples(file, trak, &crowded);
      if (DescribesSoundOfNothing(file, trak, &crowded) || crowded || samples > kIndexedSamplesMax)
        return most + 1;
    }
    child += length;
  }
  if (indexed != nullptr) *indexed = samples;
  return tracks;
}

// A fragment, and the random access table the demuxer reads when it meets the first fragment, are
// each read whole and made a tree of a node for each box inside them: no more than this.
constexpr std::uint64_t kFragmentBytesMax = 4 * 1024 * 1024;

// True when the file ends in a random access table's locator naming a table of more than
// kFragmentBytesMax bytes before it, which the demuxer would read.
bool NamesCostlyRandomAccessTable(const ContainerFile& file) {
  std::uint8_t locator[16];
  if (file.size < sizeof(locator) ||
      file.ReadAt(file.size - sizeof(locator), locator, sizeof(locator)) < sizeof(locator) ||
      ReadBig32(locator + 4) != FourCc("mfro"))
    return false;
  const std::uint32_t tableBytes = ReadBig32(locator + 12);
  return tableBytes < file.size && tableBytes > kFragmentBytesMax;
}

std::size_t ReadMemory(void* context, std::uint64_t offset, std::uint8_t* buffer,
                       std::size_t size) {
  const auto* bytes = static_cast<const std::span<const std::uint8_t>*>(context);
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes->size() - offset));
  std::copy_n(bytes->data() + offset, got, buffer);
  return got;
}

// What the demuxer indexes of a fragment held in `bytes`: the samples of every track run of every
// track fragment (a run with no fields for each sample claims any number in four bytes), and the
// sample information sizes it makes a byte each for. False for a fragment it cannot afford to
// read: more than kFragmentBytesMax bytes, more than kContainerElementsMax boxes in it (each
// protection header among them is sent to every stream), or sizes claimed for more than
// kIndexedSamplesMax samples.
bool FragmentSamples(const ContainerFile& file, std::uint64_t end, std::uint64_t* samples) {
  if (file.size > kFragmentBytesMax) return false;
  *samples = 0;
  std::uint64_t boxes = 0;
  for (std::uint64_t child = 8; child + 8 <= end; ++boxes) {
    if (boxes == kContainerElementsMax) return false;
    std::uint32_t length = 0, type = 0;
    ReadBig32At(file, child, &length);
    ReadBig32At(file, child + 4, &type);
    if (length < 8 || length > end - child) break;
    if (type == FourCc("traf")) {
      for (std::uint64_t part = child + 8; part + 8 <= child + length;) {
        std::uint32_t partLength = 0, partType = 0, count = 0;
        ReadBig32At(file, part, &partLength);
        ReadBig32At(file, part + 4, &partType);
        if (partLength < 8 || partLength > child + length - part) break;
        if (partType == FourCc("trun") && ReadBig32At(file, part + 12, &count)) {
          *samples += count;
        } else if (partType == FourCc("saiz")) {
          // Flags, the information's type and its parameter when flagged, a default size and
          // the count.
          std::uint32_t flags = 0;
          ReadBig32At(file, part + 8, &flags);
          if (ReadBig32At(file, part + ((flags & 1) ? 21 : 13), &count) &&
              count > kIndexedSamplesMax)
            return false;
        }
        part += partLength;
      }
    }
    child += length;
  }
  return true;
}

}  // namespace

int CountQuickTimeStreams(const ContainerFile& file, int most) {
  int streams = 0;
  bool movieHeader = false;
  std::uint64_t at = 0;
  for (int boxes = 0;; ++boxes) {
    const Box box = ReadBox(file, at);
    if (box.size == 0) break;
    // Walking more boxes than any movie has, the demuxer reads the file box by box, a few bytes
    // at a time.
    if (boxes == kContainerElementsMax) return most + 1;
    const std::uint64_t left = file.size - std::min(at, file.size);
    if (box.type == FourCc("moof")) {
      // Fragments come after the movie header that names their tracks; before it the demuxer
      // would read the same fragment again and again. At the first, the demuxer reads the random
      // access table the file ends in.
      if (!movieHeader || NamesCostlyRandomAccessTable(file)) return most + 1;
      break;
    }
    if (box.type == FourCc("moov") && !movieHeader) {
      // A header the file ends within is read only when what is missing is the body of a last
      // free box, which the demuxer fills with zeros.
      const std::uint64_t held = std::min(box.size, left);
      std::uint8_t last[8];
      if (held < box.size &&
          !(held >= 8 && file.ReadAt(at + held - 8, last, 8) == 8 &&
            ReadBig32(last + 4) == FourCc("free") && held + ReadBig32(last) - 8 == box.size))
        break;
      streams = CountTracks(file, at, box.size, most);
      if (streams > most) return most + 1;
      movieHeader = true;
    } else if (box.type != FourCc("moov") &&
               std::find(std::begin(kSkipped), std::end(kSkipped), box.type) ==
                   std::end(kSkipped) &&
               (box.size > kBoxBytesMax || box.size > left)) {
      // Read whole: too long a box, or one the file ends within, ends the walk.
      break;
    }
    if (box.size >= kToTheEnd - at) break;
    at += box.size;
  }
  return movieHeader ? streams : 0;
}

bool QuickTimePullAffordable(QuickTimeIndexTally* tally, std::uint64_t offset,
                             const std::uint8_t* bytes, std::size_t size) {
  if (size < 8) return true;
  const std::span<const std::uint8_t> held(bytes, size);
  const ContainerFile file{ReadMemory, const_cast<std::span<const std::uint8_t>*>(&held), size};
  const Box box = ReadBox(file, 0);
  // The demuxer reads a box's first 16 bytes to learn its size, then the box whole.
  const bool whole = size >= box.size || size > 16;
  if (!whole) return true;
  if (box.type == FourCc("moov") && !tally->header) {
    tally->header = true;
    std::uint64_t samples = 0;
    if (CountTracks(file, 0, std::min<std::uint64_t>(box.size, size), kContainerElementsMax,
                    &samples) > kContainerElementsMax)
      return false;
    tally->samples += samples;
    return tally->samples <= kIndexedSamplesMax;
  }
  if (box.type != FourCc("moof")) return true;
  std::uint64_t samples = 0;
  if (!FragmentSamples(file, std::min<std::uint64_t>(box.size, size), &samples)) return false;
  // A fragment read again follows a seek, where the demuxer drops all it indexed before reading
  // from the fragment sought: what it holds is never more than every fragment it read once.
  std::vector<std::uint64_t>& counted = tally->fragments;
  const auto place = std::lower_bound(counted.begin(), counted.end(), offset);
  if (samples == 0 || (place != counted.end() && *place == offset)) return true;
  counted.insert(place, offset);
  tally->samples += samples;
  return tally->samples <= kIndexedSamplesMax;
}
