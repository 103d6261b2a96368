// Pictures made by the tests: a few bytes that claim a huge picture (a JPEG whose frame header
// names any size, baseline or progressive, and a PNG whose header does), and whole blank PNGs of
// any size written by libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace hostile
