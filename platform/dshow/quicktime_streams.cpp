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

// The boxes of the movie header of `size` bytes at `at` (as many as the file holds of it), walked
// as the demuxer walks them: each of 8 bytes at least and within the header. Each track box is a
// stream; a compressed header refuses the count, and so do more than kContainerElementsMax boxes.
int CountTracks(const ContainerFile& file, std::uint64_t at, std::uint64_t size, int most) {
  const std::uint64_t end = at + size;
  int tracks = 0;
  // The demuxer reads the header's children after its first eight bytes, whatever size field it
  // has.
  for (std::uint64_t child = at + 8, boxes = 0; child + 8 <= end; ++boxes) {
    if (boxes == kContainerElementsMax) return most + 1;
    std::uint8_t bytes[8];
    if (file.ReadAt(child, bytes, sizeof(bytes)) < sizeof(bytes)) break;
    const std::uint32_t length = ReadBig32(bytes);
    if (length < 8 || length > end - child) break;
    if (ReadBig32(bytes + 4) == FourCc("cmov")) return most + 1;
    if (ReadBig32(bytes + 4) == FourCc("trak") && ++tracks > most) return most + 1;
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
