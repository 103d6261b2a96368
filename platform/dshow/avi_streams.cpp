// Counting the streams avidemux would name: the stream lists of the first header list among the
// chunks after the RIFF header, read as it reads them as it starts.
#include <algorithm>

#include "platform/dshow/container_file.h"

namespace {

std::uint32_t ReadLittle32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[0];
}

constexpr std::uint32_t FourCc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(code[3]) << 24 | static_cast<std::uint32_t>(code[2]) << 16 |
         static_cast<std::uint32_t>(code[1]) << 8 | static_cast<std::uint32_t>(code[0]);
}

// The first four bytes of a chunk's data (its list type), and whether the file holds them.
bool ReadTag(const ContainerFile& file, std::uint64_t at, std::uint32_t* tag) {
  std::uint8_t bytes[4];
  if (file.ReadAt(at, bytes, sizeof(bytes)) < sizeof(bytes)) return false;
  *tag = ReadLittle32(bytes);
  return true;
}

// The chunks of the header list's `size` bytes of data at `data`: after the main header, each
// list whose type is a stream list is a stream (the demuxer reads a chunk that claims more than the
// list holds as running to its end).
int CountStreamLists(const ContainerFile& file, std::uint64_t data, std::uint64_t size, int most) {
  // The list's own type comes first, then the main header.
  std::uint64_t at = 4;
  int streams = 0;
  for (int chunks = 0; at + 8 <= size; ++chunks) {
    if (chunks == kContainerElementsMax) return most + 1;
    std::uint8_t header[8];
    if (file.ReadAt(data + at, header, sizeof(header)) < sizeof(header)) break;
    const std::uint32_t tag = ReadLittle32(header);
    std::uint64_t length = ReadLittle32(header + 4);
    if (length > 0x7FFFFFFF) break;
    length = std::min(length, size - at - 8);
    std::uint32_t listType = 0;
    if (chunks == 0 && tag != FourCc("avih")) return 0;
    if (tag == FourCc("LIST") && length >= 4 && ReadTag(file, data + at + 8, &listType) &&
        listType == FourCc("strl") && ++streams > most)
      return most + 1;
    at += 8 + length + (length & 1);
  }
  return streams;
}

}  // namespace

int CountAviStreams(const ContainerFile& file, int most) {
  std::uint8_t riff[12];
  if (file.ReadAt(0, riff, sizeof(riff)) < sizeof(riff) || ReadLittle32(riff) != FourCc("RIFF"))
    return 0;
  // Chunks up to the header list: junk is stepped over, each list is read whole.
  std::uint64_t at = 12;
  for (int chunks = 0;; ++chunks) {
    if (chunks == kContainerElementsMax) return most + 1;
    std::uint8_t header[8];
    if (file.ReadAt(at, header, sizeof(header)) < sizeof(header)) return 0;
    const std::uint32_t tag = ReadLittle32(header);
    const std::uint32_t size = ReadLittle32(header + 4);
    if (tag == FourCc("JUNK") || tag == FourCc("JUNQ")) {
      at += 8 + static_cast<std::uint32_t>(size + (size & 1));
      continue;
    }
    std::uint32_t listType = 0;
    if (tag != FourCc("LIST") || size < 4 || size > file.size - std::min(file.size, at + 8) ||
        !ReadTag(file, at + 8, &listType))
      return 0;
    if (listType == FourCc("hdrl")) return CountStreamLists(file, at + 8, size + (size & 1), most);
    at += 8 + std::uint64_t{size} + (size & 1);
  }
}
