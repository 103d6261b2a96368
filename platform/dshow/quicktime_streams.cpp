// Counting the tracks qtdemux would name: its walk over the file's top-level boxes, from the start
// to the end of the file (or to the first fragment after the movie header), and the track boxes
// of the first movie header it meets, which are all the streams it ever names.
#include <algorithm>
#include <iterator>

#include "platform/dshow/container_file.h"

namespace {

constexpr std::uint32_t FourCc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(code[0]) << 24 | static_cast<std::uint32_t>(code[1]) << 16 |
         static_cast<std::uint32_t>(code[2]) << 8 | static_cast<std::uint32_t>(code[3]);
}

std::uint32_t ReadBig32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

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

// The boxes of the movie header of `size` bytes at `at` (as many as the file holds of it), walked
// as the demuxer walks them: each of 8 bytes at least and within the header. Each track box is a
// stream; a compressed header refuses the count, and so do more than kContainerElementsMax boxes
// (in the header, or in a track on the way to its sample tables) and tracks whose sample tables
// claim more than kIndexedSamplesMax samples together.
int CountTracks(const ContainerFile& file, std::uint64_t at, std::uint64_t size, int most) {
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
      samples += IndexedSamples(file, {child + 8, child + length, true}, &crowded);
      if (crowded || samples > kIndexedSamplesMax) return most + 1;
    }
    child += length;
  }
  return tracks;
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
      // would read the same fragment again and again.
      if (!movieHeader) return most + 1;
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
