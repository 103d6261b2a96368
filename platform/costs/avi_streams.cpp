// Counting the streams avidemux would name: the stream lists of the first header list among the
// chunks after the RIFF header, read as it reads them as it starts. More than
// kContainerElementsMax chunks on the way, a super index of more than 256 entries or 16 MiB of
// index chunks, or a walk to the movie list that would not end, counts one past the bound.
#include <algorithm>

#include "platform/costs/byte_fields.h"
#include "platform/costs/container_file.h"

namespace {

// The first four bytes of a chunk's data (its list type), and whether the file holds them.
bool ReadTag(const ContainerFile& file, std::uint64_t at, std::uint32_t* tag) {
  std::uint8_t bytes[4];
  if (file.ReadAt(at, bytes, sizeof(bytes)) < sizeof(bytes)) return false;
  *tag = ReadFourCc(bytes);
  return true;
}

// avidemux reads a stream's super index as it starts: it makes room for as many entries as the
// index says it uses (8 bytes each, however few the chunk holds), then reads the chunk each
// entry names, whole (to the file's end at most), and adds an entry to the stream's index for
// every 8 bytes of it, as often as entries name it. A genuine super index names each of its
// file's few index chunks once, an entry for each gigabyte or so of the file.
constexpr std::uint32_t kSuperIndexEntriesMax = 256;
constexpr std::uint64_t kSubIndexBytesMax = 16 << 20;

// What the index chunks the super index at `data` (`size` bytes) names cost the demuxer, added
// to `read`: false when it claims more entries than it holds or than kSuperIndexEntriesMax, or
// when what it leads the demuxer to read passes kSubIndexBytesMax.
bool SuperIndexAffordable(const ContainerFile& file, std::uint64_t data, std::uint64_t size,
                          std::uint64_t* read) {
  std::uint8_t header[24];
  if (size < sizeof(header) || file.ReadAt(data, header, sizeof(header)) < sizeof(header))
    return true;
  // Four 32-bit words an entry, unless the index says otherwise; one too short or too many
  // entries, and the demuxer reads none.
  std::uint32_t entryBytes = 16;
  if (header[0] != 4 || header[1] != 0 || (header[2] & 0xFE) != 0 || header[3] != 0)
    entryBytes = 4 * (header[0] | std::uint32_t{header[1]} << 8);
  const std::uint32_t entries = ReadLittle32(header + 4);
  if (entries > 0x7FFFFFFF || entryBytes < 8) return true;
  if (entries > kSuperIndexEntriesMax || entries > (size - sizeof(header)) / entryBytes)
    return false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint8_t entry[8], chunk[8];
    if (file.ReadAt(data + sizeof(header) + std::uint64_t{entryBytes} * i, entry, 8) < 8) break;
    const std::uint64_t at = ReadLittle64(entry);
    if (at >= file.size || file.ReadAt(at, chunk, sizeof(chunk)) < sizeof(chunk)) continue;
    *read += std::min<std::uint64_t>(ReadLittle32(chunk + 4), file.size - at - sizeof(chunk));
    if (*read > kSubIndexBytesMax) return false;
  }
  return true;
}

// False when a chunk of the stream list whose `size` bytes of data are at `data` is a super
// index the demuxer cannot afford (`read` adds up what all of them lead it to read).
bool StreamListAffordable(const ContainerFile& file, std::uint64_t data, std::uint64_t size,
                          std::uint64_t* read) {
  // The list's own type comes first.
  std::uint64_t at = 4;
  for (int chunks = 0; at + 8 <= size; ++chunks) {
    if (chunks == kContainerElementsMax) return false;
    std::uint8_t header[8];
    if (file.ReadAt(data + at, header, sizeof(header)) < sizeof(header)) break;
    const std::uint64_t length = std::min<std::uint64_t>(ReadLittle32(header + 4), size - at - 8);
    if (ReadFourCc(header) == FourCc("indx") &&
        !SuperIndexAffordable(file, data + at + 8, length, read))
      return false;
    at += 8 + length + (length & 1);
  }
  return true;
}

// The chunks of the header list's `size` bytes of data at `data`: after the main header, each
// list whose type is a stream list is a stream (the demuxer reads a chunk that claims more than the
// list holds as running to its end).
int CountStreamLists(const ContainerFile& file, std::uint64_t data, std::uint64_t size, int most) {
  // The list's own type comes first, then the main header.
  std::uint64_t at = 4;
  int streams = 0;
  std::uint64_t subIndexBytes = 0;
  for (int chunks = 0; at + 8 <= size; ++chunks) {
    if (chunks == kContainerElementsMax) return most + 1;
    std::uint8_t header[8];
    if (file.ReadAt(data + at, header, sizeof(header)) < sizeof(header)) break;
    const std::uint32_t tag = ReadFourCc(header);
    std::uint64_t length = ReadLittle32(header + 4);
    if (length > 0x7FFFFFFF) break;
    length = std::min(length, size - at - 8);
    std::uint32_t listType = 0;
    if (chunks == 0 && tag != FourCc("avih")) return 0;
    if (tag == FourCc("LIST") && length >= 4 && ReadTag(file, data + at + 8, &listType) &&
        listType == FourCc("strl") &&
        (++streams > most || !StreamListAffordable(file, data + at + 8, length, &subIndexBytes)))
      return most + 1;
    at += 8 + length + (length & 1);
  }
  return streams;
}

// After the header list avidemux steps from chunk to chunk to the movie list, reading the header
// and list type of each (a list of tags or of notes it reads whole, and fails when the file ends
// first), and steps over any other chunk by its header and its length made even, reckoned in 32
// bits: a length of 4 GiB less its header (or one less) leaves it where it is, for ever. False
// when that walk, from `at`, would not end within kContainerElementsMax chunks.
bool MovieListReachable(const ContainerFile& file, std::uint64_t at) {
  for (int chunks = 0; chunks < kContainerElementsMax; ++chunks) {
    std::uint8_t header[12];
    if (file.ReadAt(at, header, sizeof(header)) < sizeof(header)) return true;
    const std::uint32_t tag = ReadFourCc(header);
    const std::uint32_t size = ReadLittle32(header + 4);
    const std::uint32_t listType = ReadFourCc(header + 8);
    if (tag == FourCc("LIST") && listType == FourCc("movi")) return true;
    if (tag == FourCc("LIST") && (listType == FourCc("INFO") || listType == FourCc("ncdt"))) {
      if (size > file.size - std::min(file.size, at + 8)) return true;
      at += size < 4 ? 12 : 8 + std::uint64_t{size} + (size & 1);
      continue;
    }
    const std::uint32_t step = 8 + ((size + 1) & ~std::uint32_t{1});
    if (step == 0) return false;
    at += step;
  }
  return false;
}

}  // namespace

int CountAviStreams(const ContainerFile& file, int most) {
  std::uint8_t riff[12];
  if (file.ReadAt(0, riff, sizeof(riff)) < sizeof(riff) || ReadFourCc(riff) != FourCc("RIFF"))
    return 0;
  // Chunks up to the header list: junk is stepped over, each list is read whole.
  std::uint64_t at = 12;
  for (int chunks = 0;; ++chunks) {
    if (chunks == kContainerElementsMax) return most + 1;
    std::uint8_t header[8];
    if (file.ReadAt(at, header, sizeof(header)) < sizeof(header)) return 0;
    const std::uint32_t tag = ReadFourCc(header);
    const std::uint32_t size = ReadLittle32(header + 4);
    if (tag == FourCc("JUNK") || tag == FourCc("JUNQ")) {
      at += 8 + static_cast<std::uint32_t>(size + (size & 1));
      continue;
    }
    std::uint32_t listType = 0;
    if (tag != FourCc("LIST") || size < 4 || size > file.size - std::min(file.size, at + 8) ||
        !ReadTag(file, at + 8, &listType))
      return 0;
    if (listType == FourCc("hdrl")) {
      const int streams = CountStreamLists(file, at + 8, size + (size & 1), most);
      if (streams > 0 && streams <= most &&
          !MovieListReachable(file, at + 8 + std::uint64_t{size} + (size & 1)))
        return most + 1;
      return streams;
    }
    at += 8 + std::uint64_t{size} + (size & 1);
  }
}
