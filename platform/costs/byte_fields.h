// The fields the counts read from files, as the formats store them, and the integer log the
// Vorbis counts take from libvorbis: written once for every count.
#pragma once

#include <bit>
#include <cstdint>

inline std::uint32_t ReadBig32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

inline std::uint32_t ReadLittle32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[0];
}

inline std::uint64_t ReadLittle64(const std::uint8_t* bytes) {
  return std::uint64_t{ReadLittle32(bytes + 4)} << 32 | ReadLittle32(bytes);
}

// A four-character code (a QuickTime box's type, a RIFF chunk's tag) as ReadFourCc reads its
// four bytes from a file, first character highest.
constexpr std::uint32_t FourCc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline std::uint32_t ReadFourCc(const std::uint8_t* bytes) { return ReadBig32(bytes); }

// The bits that hold `value` (libvorbis's ilog): 0 for 0 and below.
constexpr int IntegerLog(long long value) {
  return value <= 0 ? 0 : std::bit_width(static_cast<unsigned long long>(value));
}
