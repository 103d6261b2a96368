// Pictures made by the tests: a few bytes that claim a huge picture (a JPEG whose frame header
// names any size, baseline or progressive, a PNG, BMP, TGA, BGRA or DDS whose header does), whole
// blank PNGs of any size written by libpng, whole BMP, TGA, BGRA and DDS pictures of any size,
// damaged BMP, TGA, BGRA and DDS files, and a picture of each refusal.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/image_loader.h"

namespace hostile {

// A JPEG of about 170 bytes: tables, a frame header naming width x height in the given number of
// components (three: colour; one: grey; four: CMYK), a scan header and a little scan data.
// Nothing in it but the header makes the picture large.
inline std::string ClaimingJpeg(std::uint16_t width, std::uint16_t height, bool progressive,
                                int components = 3) {
  std::string out = "\xFF\xD8";
  auto segment = [&out](std::uint8_t marker, const std::string& body) {
    const std::size_t length = body.size() + 2;
    out += '\xFF';
    out += static_cast<char>(marker);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += body;
  };
  segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  std::string frame = "\x08";
  for (std::uint16_t side : {height, width}) {
    frame += static_cast<char>(side >> 8);
    frame += static_cast<char>(side & 0xFF);
  }
  std::string scanned(1, static_cast<char>(components));
  frame += static_cast<char>(components);
  for (int id = 1; id <= components; ++id) {
    frame += std::string{static_cast<char>(id), '\x11', '\0'};
    scanned += std::string{static_cast<char>(id), '\0'};
  }
  segment(progressive ? 0xC2 : 0xC0, frame);
  // One code of one bit for each table: enough for a decoder to start.
  const std::string table = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  segment(0xC4, std::string(1, '\x00') + table);
  segment(0xC4, std::string(1, '\x10') + table);
  segment(0xDA, scanned + (progressive ? std::string("\x00\x00\x00", 3)
                                       : std::string("\x00\x3F\x00", 3)));
  out += std::string(20, '\0');
  out += "\xFF\xD9";
  return out;
}

inline std::uint32_t PngCrc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void PutBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

inline std::string PngChunk(const char* type, const std::string& data) {
  std::string chunk;
  PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  const std::string checked = std::string(type, 4) + data;
  chunk += checked;
  PutBigEndian32(chunk, PngCrc(checked));
  return chunk;
}

// A PNG of 68 bytes: a 1-bit grey header of width x height and an empty compressed stream.
inline std::string ClaimingPng(std::uint32_t width, std::uint32_t height) {
  std::string header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", std::string("\x78\x01\x01\x00\x00\xFF\xFF\x00\x00\x00\x01", 11)) +
         PngChunk("IEND", "");
}

inline void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// A whole PNG of width x height black pixels of the given colour type and bit depth; a palette
// has one entry, and with transparency a tRNS chunk makes black transparent.
inline std::string BlankPng(int width, int height, int colorType, int bitDepth,
                            bool transparency = false) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPngBytes, nullptr);
  // Wide strips are written too, up to the format's own limit.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color black{0, 0, 0};
  png_byte clear = 0;
  png_color_16 blackKey{};
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, &black, 1);
  if (transparency) png_set_tRNS(png, info, &clear, 1, &blackKey);
  png_write_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info), 0);
  for (int y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A picture of a few bytes, under a file name of its kind.
struct ClaimingPicture {
  const char* file;
  std::string bytes;
};

// The pictures of a few bytes that claim far more pixels than the engine takes: a baseline JPEG
// of 16384 x 16384, a progressive one of 60000 x 60000 (whose decoder would keep every
// coefficient first) and a PNG of 16384 x 16384.
inline std::vector<ClaimingPicture> OversizedPictures() {
  std::vector<ClaimingPicture> pictures = {{"baseline.jpg", ClaimingJpeg(16384, 16384, false)},
                                           {"progressive.jpg", ClaimingJpeg(60000, 60000, true)},
                                           {"grey.png", ClaimingPng(16384, 16384)}};
  // PNGs and JPEGs of few bytes a pixel, whose decoded bytes would fit 4096 x 4096 at 32 bits
  // though their pixels do not: a grey JPEG and a progressive one only just past the bound, a CMYK
  // one, and whole PNGs of 1-bit palette and grey pixels (about 8 KB each), one a strip with a
  // tRNS chunk that libpng would expand to four bytes a pixel.
  const std::vector<ClaimingPicture> fewBytesAPixel = {
      {"grey-baseline.jpg", ClaimingJpeg(8192, 8192, false, 1)},
      {"progressive-4096x4097.jpg", ClaimingJpeg(4096, 4097, true)},
      {"cmyk.jpg", ClaimingJpeg(8192, 8192, false, 4)},
      {"palette-8192.png", BlankPng(8192, 8192, PNG_COLOR_TYPE_PALETTE, 1)},
      {"grey-8192.png", BlankPng(8192, 8192, PNG_COLOR_TYPE_GRAY, 1)},
      {"transparent-strip.png", BlankPng(67108864, 1, PNG_COLOR_TYPE_PALETTE, 1, true)},
  };
  pictures.insert(pictures.end(), fewBytesAPixel.begin(), fewBytesAPixel.end());
  return pictures;
}

inline void PutLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// A BMP with a 40-byte header: compression 0 (plain) or 1 (RLE8), a palette of 2^bitCount grey
// entries for 8 bits or fewer, then data (the stored rows or records, often far fewer than the
// header names).
inline std::string BmpFile(std::int32_t width, std::int32_t height, int bitCount, int compression,
                           const std::string& data) {
  const std::uint32_t paletteBytes = bitCount <= 8 ? 4u << bitCount : 0;
  std::string out = "BM";
  PutLittle(out, static_cast<std::uint32_t>(54 + paletteBytes + data.size()), 4);
  PutLittle(out, 0, 4);
  PutLittle(out, 54 + paletteBytes, 4);
  PutLittle(out, 40, 4);
  PutLittle(out, static_cast<std::uint32_t>(width), 4);
  PutLittle(out, static_cast<std::uint32_t>(height), 4);
  PutLittle(out, 1, 2);
  PutLittle(out, static_cast<std::uint32_t>(bitCount), 2);
  PutLittle(out, static_cast<std::uint32_t>(compression), 4);
  PutLittle(out, static_cast<std::uint32_t>(data.size()), 4);
  PutLittle(out, 2835, 4);
  PutLittle(out, 2835, 4);
  PutLittle(out, 0, 4);
  PutLittle(out, 0, 4);
  for (std::uint32_t i = 0; i < paletteBytes / 4; ++i) PutLittle(out, i * 0x010101u, 4);
  return out + data;
}

// RLE8 records: rows of runs of 255 pixels (and one of the rest) of index 1, each row ended, then
// the end of the image.
inline std::string Rle8Rows(int width, int rows) {
  std::string row;
  for (int left = width; left > 0; left -= 255) {
    row += static_cast<char>(left < 255 ? left : 255);
    row += '\x01';
  }
  row += std::string(2, '\0');
  std::string out;
  for (int y = 0; y < rows; ++y) out += row;
  return out + std::string("\x00\x01", 2);
}

// A true-colour TGA (type 2 plain, 10 run-length) stored top-down, with data after the header.
inline std::string TgaFile(int type, int width, int height, int depth, const std::string& data) {
  std::string out(2, '\0');
  out += static_cast<char>(type);
  out += std::string(9, '\0');
  PutLittle(out, static_cast<std::uint32_t>(width), 2);
  PutLittle(out, static_cast<std::uint32_t>(height), 2);
  out += static_cast<char>(depth);
  out += '\x20';
  return out + data;
}

// Run-length packets of 128 pixels of one value each, covering pixels pixels.
inline std::string TgaRuns(std::int64_t pixels, const std::string& value) {
  const std::string packet = '\xFF' + value;
  std::string out;
  out.reserve(static_cast<std::size_t>((pixels + 127) / 128) * packet.size());
  for (std::int64_t done = 0; done < pixels; done += 128) out += packet;
  return out;
}

// A BGRA picture of 8-bit channels.
inline std::string BgraFile(std::int32_t width, std::int32_t height, const std::string& pixels) {
  std::string out = "BGRA";
  PutLittle(out, 0x08080808, 4);
  PutLittle(out, static_cast<std::uint32_t>(width), 4);
  PutLittle(out, static_cast<std::uint32_t>(height), 4);
  return out + pixels;
}

// A DDS whose format is the FourCC field alone ("DXT1" ... "DXT5", or a Direct3D format code),
// with mipLevels levels when not 0, then data.
inline std::string DdsFile(std::uint32_t width, std::uint32_t height, const char* fourCC,
                           const std::string& data, std::uint32_t mipLevels = 0) {
  std::string header(124, '\0');
  auto at = [&header](std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) header[offset + i] = static_cast<char>(value >> (8 * i));
  };
  at(0, 124), at(4, mipLevels ? 0x21007 : 0x1007), at(8, height), at(12, width);
  at(24, mipLevels), at(72, 32), at(76, 4);
  header.replace(80, 4, fourCC, 4);
  at(104, mipLevels ? 0x401008 : 0x1000);
  return "DDS " + header + data;
}

// A copy of a picture with the byte at offset set to value: a header field the file's decoder
// takes as readily as the usual one.
inline std::string WithByte(std::string bytes, std::size_t offset, char value) {
  bytes[offset] = value;
  return bytes;
}

// The pictures of a few bytes that claim more pixels than the engine takes, in the formats read
// by the engine's own decoders: 8192 x 8192 BMPs (RLE8 and plain 8-bit), a run-length TGA of
// 8192 x 4096 at 16 bits, a BGRA of 8192 x 8192 and DDS surfaces of DXT1 8192 x 16376 and DXT5
// 8192 x 8188 (each just within 64 MiB of blocks). Among them, headers their decoders read as
// readily as the usual ones: a TGA of 8000 x 8000 with a colour map of no entries, one of
// 30000 x 30000 whose descriptor has its interleave bits set, and a DDS of 30000 x 30000 whose
// magic ends in a zero byte.
inline std::vector<ClaimingPicture> OversizedBmpTgaBgraDds() {
  const std::string emptyMap = WithByte(TgaFile(2, 8000, 8000, 24, std::string(64, '\0')), 1, 1);
  return {{"rle8.bmp", BmpFile(8192, 8192, 8, 1, Rle8Rows(8192, 4))},
          {"plain8.bmp", BmpFile(8192, 8192, 8, 0, std::string(64, '\0'))},
          {"runs16.tga", TgaFile(10, 8192, 4096, 16, TgaRuns(1024, std::string(2, '\0')))},
          {"empty-map.tga", WithByte(emptyMap, 7, 24)},
          {"interleaved.tga",
           WithByte(TgaFile(2, 30000, 30000, 24, std::string(64, '\0')), 17, '\xE0')},
          {"wide.bgra", BgraFile(8192, 8192, std::string(64, '\0'))},
          {"dxt1.dds", DdsFile(8192, 16376, "DXT1", std::string(64, '\0'))},
          {"dxt5.dds", DdsFile(8192, 8188, "DXT5", std::string(64, '\0'))},
          {"zero-magic.dds", WithByte(DdsFile(30000, 30000, "DXT1", std::string(64, '\0')), 3, 0)}};
}

// Files of those formats, each cut short: a 4 x 4 24-bit BMP, a 2 x 2 TGA (also with its
// interleave bits set) and BGRA, a DXT1 DDS of 8 x 8 (also with a magic ending in "!").
inline std::vector<ClaimingPicture> DamagedBmpTgaBgraDds() {
  const std::string tga = TgaFile(2, 2, 2, 24, std::string(5, '\x40'));
  const std::string dds = DdsFile(8, 8, "DXT1", std::string(8, '\x40'));
  return {{"cut.bmp", BmpFile(4, 4, 24, 0, std::string(20, '\x40'))},
          {"cut.tga", tga},
          {"cut-interleaved.tga", WithByte(tga, 17, '\x60')},
          {"cut.bgra", BgraFile(2, 2, std::string(3, '\x40'))},
          {"cut.dds", dds},
          {"cut-odd-magic.dds", WithByte(dds, 3, '!')}};
}

// One picture of each refusal, for the ways a picture reaches the decoders: BMPs of a few
// kilobytes that pack well, one claiming 8192 x 8192 pixels and one cut short.
struct RefusedPicture {
  const char* name;
  std::string bytes;
  int refusal;
};
inline std::vector<RefusedPicture> RefusedPictures() {
  return {{"oversized", BmpFile(8192, 8192, 8, 1, Rle8Rows(8192, 64)), kImageDecodeTooLarge},
          {"damaged", BmpFile(64, 64, 24, 0, std::string(4096, '\x40')), kImageDecodeDamaged}};
}

}  // namespace hostile
