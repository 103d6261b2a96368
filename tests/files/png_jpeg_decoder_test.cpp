// The PNG and JPEG decoders, over files written here with the libraries' own writers, and over
// images made by ImageMagick, whose own decoding is the reference.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hostile_pictures.h"
#include "image_fixtures.h"
#include "system/tracked_memory.h"
#include "temp_folder.h"
#include "write_failures.h"

namespace {

using fixtures::Bytes;

struct PngLayout {
  int width = 3, height = 2;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  Bytes transparency;
  Bytes rows;  // packed as the file stores them
};

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes WritePng(const PngLayout& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendToVector, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()),
                 nullptr);
  png_write_info(png, info);
  const std::size_t rowBytes = s.rows.size() / s.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < s.height; ++y)
    rows.push_back(const_cast<png_bytep>(s.rows.data() + y * rowBytes));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Settings of libjpeg's compressor made after the others, before a picture is written.
using JpegSettings = std::function<void(jpeg_compress_struct*)>;

// A JPEG written one row at a time, each row given by row(y). Full chroma keeps every component
// at the full size (4:4:4) where libjpeg would halve the colour ones.
Bytes WriteJpegRows(int width, int height, int components, J_COLOR_SPACE space,
                    const std::function<const std::uint8_t*(int)>& row, bool progressive,
                    int quality = 100, bool fullChroma = false,
                    const JpegSettings& settings = nullptr) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (fullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&info);
  if (settings) settings(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(row(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

Bytes WriteJpeg(int width, int height, int components, J_COLOR_SPACE space, const Bytes& pixels,
                bool progressive, int quality = 100) {
  return WriteJpegRows(
      width, height, components, space,
      [&](int y) { return pixels.data() + static_cast<std::size_t>(y) * width * components; },
      progressive, quality);
}

class PngJpegTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = GetTrackedBlockCount(); }
  void TearDown() override { EXPECT_EQ(GetTrackedBlockCount(), blocks_); }
  int blocks_ = 0;
};

TEST_F(PngJpegTest, PngColourTypesBecomeTheEnginesFormats) {
  struct Case {
    const char* name;
    PngLayout layout;
    int bitDepth;
    int pitch;
    Bytes pixels;  // the image's first row of bytes
  };
  std::vector<Case> cases;
  {
    PngLayout s;
    s.width = 9, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY, s.bitDepth = 1,
    s.rows = {0xA5, 0x80};
    cases.push_back({"1-bit grey", s, 8, 9, {255, 0, 255, 0, 0, 255, 0, 255, 255}});
  }
  {
    PngLayout s;
    s.width = 1, s.height = 1, s.bitDepth = 16, s.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    cases.push_back({"16-bit RGB", s, 24, 3, {0x9A, 0x56, 0x12}});
  }
  {
    PngLayout s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_RGBA, s.rows = {1, 2, 3, 4, 5, 6, 7, 8};
    cases.push_back({"RGBA", s, 32, 8, {3, 2, 1, 4, 7, 6, 5, 8}});
  }
  {
    PngLayout s;
    s.width = 4, s.height = 1, s.colorType = PNG_COLOR_TYPE_PALETTE, s.bitDepth = 2;
    s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    s.rows = {0x1A};  // indices 0, 1, 2, 2
    cases.push_back({"palette", s, 8, 4, {0, 1, 2, 2}});
    s.transparency = {128, 255};
    cases.push_back({"palette with transparency",
                     s,
                     32,
                     16,
                     {30, 20, 10, 128, 60, 50, 40, 255, 90, 80, 70, 255, 90, 80, 70, 255}});
  }
  {
    PngLayout s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, s.rows = {100, 7, 200, 9};
    cases.push_back({"grey with alpha", s, 16, 4, {100, 7, 200, 9}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodePNGStream, WritePng(c.layout), &image), 0);
    EXPECT_EQ(image.format.bitDepth, c.bitDepth);
    EXPECT_EQ(image.pitch, c.pitch);
    EXPECT_EQ(Bytes(image.pixels, image.pixels + c.pixels.size()), c.pixels);
    if (std::string(c.name) == "palette") {
      EXPECT_EQ(image.format.palette[1].red, 40);
      EXPECT_EQ(image.format.palette[1].blue, 60);
      EXPECT_EQ(image.format.palette[1].alpha, 0);
      EXPECT_EQ(image.format.palette[3].red, 0);
    }
    if (std::string(c.name) == "grey with alpha") {
      EXPECT_EQ(fixtures::Argb(image)[1] & 0xFFFFFF, 0xC8C8C8u);
    }
    ReleaseStandardImage(&image);
  }
}

TEST_F(PngJpegTest, InterlacedPngMatchesPlain) {
  PngLayout s;
  s.width = 13, s.height = 11;
  for (int i = 0; i < 13 * 11 * 3; ++i) s.rows.push_back(static_cast<std::uint8_t>(i * 37));
  StandardImage plain, interlaced;
  ASSERT_EQ(fixtures::DecodeWith(DecodePNGStream, WritePng(s), &plain), 0);
  s.interlaced = true;
  ASSERT_EQ(fixtures::DecodeWith(DecodePNGStream, WritePng(s), &interlaced), 0);
  EXPECT_EQ(fixtures::Argb(plain), fixtures::Argb(interlaced));
  ReleaseStandardImage(&plain);
  ReleaseStandardImage(&interlaced);
}

// A file with the PNG signature is the PNG decoder's own: cut short or altered, it is refused as
// damaged, and the chain reads it no further; without the whole signature it is not a PNG.
TEST_F(PngJpegTest, DamagedPngsAreRefusedWithoutLeaks) {
  PngLayout s;
  s.width = 40, s.height = 40;
  for (int i = 0; i < 40 * 40 * 3; ++i) s.rows.push_back(static_cast<std::uint8_t>(i * 13));
  Bytes good = WritePng(s);
  for (std::size_t cut :
       {good.size() - 20, good.size() / 2, std::size_t{40}, std::size_t{8}, std::size_t{3}}) {
    SCOPED_TRACE(cut);
    const Bytes bytes(good.begin(), good.begin() + cut);
    const int expected = cut >= 8 ? kImageDecodeDamaged : -1;
    StandardImage image;
    EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, bytes, &image), expected);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, bytes, &image), expected);
  }
  Bytes damaged = good;
  damaged[good.size() / 2] ^= 0xFF;
  StandardImage image;
  EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, damaged, &image), kImageDecodeDamaged);
  EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, fixtures::WriteBmp({}), &image), -1);
}

// The chunk check of PNG: CRC-32 over the type and the data.
std::uint32_t PngCrc(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// One chunk as a file stores it: its length (which need not be the data's), type, data and check.
Bytes PngChunk(const char* type, const Bytes& data, std::uint32_t length) {
  Bytes chunk;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(length >> shift));
  Bytes checked(type, type + 4);
  checked.insert(checked.end(), data.begin(), data.end());
  chunk.insert(chunk.end(), checked.begin(), checked.end());
  const std::uint32_t crc = PngCrc(checked);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  return chunk;
}

Bytes PngHeader(std::uint32_t width, std::uint32_t height, std::uint8_t colorType) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
  const Bytes chunk = PngChunk("IHDR", ihdr, 13);
  file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// Small files that claim much: a text chunk declaring 1.6 GB, and a 4096 x 4096 RGBA image held
// in a few bytes, are refused as damaged before anything is sized from their claims, alone and
// through the whole decoder chain (as when such a file is saved under a .bmp name), which then
// hands them to nothing else.
TEST_F(PngJpegTest, PngsClaimingMoreThanTheyHoldAreRefused) {
  Bytes text = PngHeader(1, 1, PNG_COLOR_TYPE_RGB);
  const Bytes huge = PngChunk("tEXt", {'a', 'b', 'c'}, 0x65000000);
  text.insert(text.end(), huge.begin(), huge.end() - 4);  // the file ends inside the chunk
  ASSERT_EQ(text.size(), 44u);
  Bytes large = PngHeader(4096, 4096, PNG_COLOR_TYPE_RGB_ALPHA);
  const Bytes idat = PngChunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}, 9);
  const Bytes iend = PngChunk("IEND", {}, 0);
  large.insert(large.end(), idat.begin(), idat.end());
  large.insert(large.end(), iend.begin(), iend.end());
  for (const Bytes* file : {&text, &large}) {
    SCOPED_TRACE(file->size());
    StandardImage image;
    LargestAllocationWatch watch;
    EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, *file, &image), kImageDecodeDamaged);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, *file, &image), kImageDecodeDamaged);
    fixtures::ExpectNoLargeAllocation(watch);
  }
}

// The bound is on the pixels an image holds once decoded: 4096 x 4096 at 32 bits is taken (and a
// 16-bit RGB image of that size, stored in twice its decoded bytes), one row more is refused as
// too large, through the chain too, so that nothing else reads it. libpng says nothing on
// standard error either way.
TEST_F(PngJpegTest, PngsAreBoundByTheirDecodedPixels) {
  struct Case {
    const char* name;
    int height, colorType, bitDepth;
    int result, pitch;
  };
  const Case cases[] = {
      {"4096 x 4096 RGBA", 4096, PNG_COLOR_TYPE_RGBA, 8, 0, 4096 * 4},
      {"4096 x 4096 RGB, 16 bits a channel", 4096, PNG_COLOR_TYPE_RGB, 16, 0, 4096 * 3},
      {"4096 x 4097 RGBA", 4097, PNG_COLOR_TYPE_RGBA, 8, kImageDecodeTooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = hostile::BlankPng(4096, c.height, c.colorType, c.bitDepth);
    StandardImage image;
    writefail::StderrPipe stderrPipe;
    EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, bytes, &image), c.result);
    if (c.result == 0) {
      EXPECT_EQ(image.width, 4096);
      EXPECT_EQ(image.height, c.height);
      EXPECT_EQ(image.pitch, c.pitch);
      ReleaseStandardImage(&image);
    } else {
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, bytes, &image), c.result);
    }
    EXPECT_EQ(stderrPipe.Take(), "");
  }
}

// libpng expands a palette with transparency to four bytes a pixel in the two rows it works in,
// before its output is known: a strip within the pixel bound whose rows would take more than a
// picture at the bound is refused for its size before libpng allocates them, while the same strip
// without transparency, or a narrower one with it, loads.
TEST_F(PngJpegTest, PngsAreBoundByTheRowsLibpngKeeps) {
  struct Case {
    const char* name;
    int width;
    bool transparency;
    int result, bitDepth;
  };
  const Case cases[] = {
      {"16777216 x 1 palette", 16777216, false, 0, 8},
      {"16777216 x 1 palette with transparency", 16777216, true, kImageDecodeTooLarge, 0},
      {"4194304 x 1 palette with transparency", 4194304, true, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        hostile::BlankPng(c.width, 1, PNG_COLOR_TYPE_PALETTE, 1, c.transparency);
    ASSERT_FALSE(bytes.empty());
    StandardImage image;
    LargestAllocationWatch watch;
    EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, bytes, &image), c.result);
    if (c.result == 0) {
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.format.bitDepth, c.bitDepth);
      ReleaseStandardImage(&image);
      continue;
    }
    EXPECT_EQ(image.pixels, nullptr);
    fixtures::ExpectNoLargeAllocation(watch);
  }
}

// A decoder that knows a file for its own and refuses it for its size says so, before anything
// near the claimed size is allocated, and the chain tries no other decoder; the other decoder
// answers that the file is not its format.
TEST_F(PngJpegTest, PicturesTooLargeAreToldFromOtherFormats) {
  for (const hostile::ClaimingPicture& c : hostile::OversizedPictures()) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.bytes.empty());
    const bool jpeg = c.bytes.rfind("\xFF\xD8", 0) == 0;
    const bool png = c.bytes.rfind("\x89PNG", 0) == 0;
    StandardImage image;
    writefail::StderrPipe stderrPipe;
    LargestAllocationWatch watch;
    EXPECT_EQ(fixtures::DecodeWith(DecodeJPEGStream, c.bytes, &image),
              jpeg ? kImageDecodeTooLarge : -1);
    EXPECT_EQ(fixtures::DecodeWith(DecodePNGStream, c.bytes, &image),
              png ? kImageDecodeTooLarge : -1);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, c.bytes, &image), kImageDecodeTooLarge);
    EXPECT_EQ(image.pixels, nullptr);
    fixtures::ExpectNoLargeAllocation(watch);
    EXPECT_EQ(stderrPipe.Take(), "");
  }
}

// Every JPEG within the pixel bound loads, progressive ones too, though libjpeg then keeps all
// three components' coefficients at full size: 4096 x 2800, and 4095 x 4097, whose blocks cover
// more than 4096 x 4096 pixels.
TEST_F(PngJpegTest, ProgressiveJpegsWithinTheBoundLoad) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{4096, 2800}, Case{4095, 4097}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Bytes row(static_cast<std::size_t>(c.width) * 3);
    const Bytes jpeg = WriteJpegRows(
        c.width, c.height, 3, JCS_RGB,
        [&](int y) {
          for (int x = 0; x < c.width; ++x) {
            row[x * 3] = static_cast<std::uint8_t>(x / 16);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y / 16);
            row[x * 3 + 2] = 128;
          }
          return row.data();
        },
        true, 90, true);
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, jpeg, &image), 0);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.format.bitDepth, 24);
    // Blue, green, red of a pixel far along both sides.
    const std::uint8_t* pixel = image.pixels + std::int64_t{image.pitch} * 2000 + 3 * 2000;
    EXPECT_NEAR(pixel[0], 128, 3);
    EXPECT_NEAR(pixel[1], 2000 / 16, 3);
    EXPECT_NEAR(pixel[2], 2000 / 16, 3);
    ReleaseStandardImage(&image);
  }
}

// A 45 x 29 picture of smooth ramps, grey (one component) or colour (three), written with the
// settings given.
Bytes WriteRampJpeg(int components, const JpegSettings& settings) {
  constexpr int kWidth = 45;
  Bytes row(static_cast<std::size_t>(kWidth) * components);
  return WriteJpegRows(
      kWidth, 29, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB,
      [&](int y) {
        for (int x = 0; x < kWidth; ++x)
          for (int c = 0; c < components; ++c)
            row[x * components + c] = static_cast<std::uint8_t>(x * 3 + y * 2 + c * 30);
        return row.data();
      },
      false, 90, false, settings);
}

// libjpeg's settings for a sequential picture written in one scan for each component.
void ScanForEachComponent(jpeg_compress_struct* info) {
  static const jpeg_scan_info kScans[] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  info->scan_info = kScans;
  info->num_scans = info->num_components;
}

// libjpeg's settings for a progressive picture with arithmetic coding.
void ArithmeticProgression(jpeg_compress_struct* info) {
  jpeg_simple_progression(info);
  info->arith_code = TRUE;
}

// The start-of-scan markers of a file: each one libjpeg reads starts a scan it runs.
std::vector<std::size_t> ScanOffsets(const Bytes& jpeg) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) offsets.push_back(i);
  return offsets;
}

// The file with the bytes given inserted before its end-of-image marker.
Bytes WithScansAdded(const Bytes& jpeg, const Bytes& scans) {
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  out.insert(out.end(), scans.begin(), scans.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes Repeated(const Bytes& bytes, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Scans that change nothing in a progressive picture: a Huffman table (AC table 3) whose one code
// is a run of 32767 blocks ending their bands, then scans of the first component's coefficients 1
// to 63 that are that run alone, so that every block keeps what it had.
Bytes NoOpScans(int count) {
  Bytes out = {0xFF, 0xC4, 0x00, 0x14, 0x13, 0x01};
  out.insert(out.end(), 15, 0);
  out.push_back(0xE0);
  const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x03, 0x01, 0x3F, 0x00, 0x7F, 0xFF, 0x00};
  const Bytes scans = Repeated(scan, count);
  out.insert(out.end(), scans.begin(), scans.end());
  return out;
}

// A genuine picture loads whatever its sampling and however it was written in scans: progressive,
// progressive with arithmetic coding, or one sequential scan for each component. Each holds the
// same coefficients as the picture written in one scan, and decodes to the very same pixels.
TEST_F(PngJpegTest, JpegsOfEverySamplingAndScanLayoutLoad) {
  struct Sampling {
    const char* name;
    int components, h, v;  // the first component's sampling factors
  };
  const Sampling samplings[] = {{"grey", 1, 1, 1},
                                {"4:4:4", 3, 1, 1},
                                {"4:2:2", 3, 2, 1},
                                {"4:4:0", 3, 1, 2},
                                {"4:2:0", 3, 2, 2}};
  struct Layout {
    const char* name;
    JpegSettings settings;
    bool scanPerComponent = false;  // for grey, the reference itself
  };
  const Layout layouts[] = {
      {"progressive", jpeg_simple_progression},
      {"progressive, arithmetic", ArithmeticProgression},
      {"a scan for each component", ScanForEachComponent, true},
  };
  for (const Sampling& sampling : samplings) {
    SCOPED_TRACE(sampling.name);
    auto sampled = [&sampling](jpeg_compress_struct* info) {
      info->comp_info[0].h_samp_factor = sampling.h;
      info->comp_info[0].v_samp_factor = sampling.v;
    };
    StandardImage reference;
    ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, WriteRampJpeg(sampling.components, sampled),
                                   &reference),
              0);
    for (const Layout& layout : layouts) {
      if (layout.scanPerComponent && sampling.components == 1) continue;
      SCOPED_TRACE(layout.name);
      const Bytes jpeg = WriteRampJpeg(sampling.components, [&](jpeg_compress_struct* info) {
        sampled(info);
        layout.settings(info);
      });
      ASSERT_GT(ScanOffsets(jpeg).size(), 1u);
      StandardImage image;
      ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, jpeg, &image), 0);
      EXPECT_EQ(fixtures::Argb(image), fixtures::Argb(reference));
      ReleaseStandardImage(&image);
    }
    ReleaseStandardImage(&reference);
  }
}

// However few bytes a scan holds, libjpeg runs it over every block of its components. A picture
// of up to kJPEGScanMax scans loads, the scans added to a genuine one changing nothing; one of
// more is refused as damaged, through the chain too, once the first scan past the bound starts:
// that scan is not run and the file is read no further. Whatever the scans are: runs that end
// every band, start-of-scan markers alone, the picture's own last scan repeated, arithmetic-coded
// refinements without data, or the scans of a sequential picture repeated.
TEST_F(PngJpegTest, JpegScansPastTheBoundAreRefused) {
  for (const int components : {1, 3}) {
    SCOPED_TRACE(components);
    const Bytes genuine = WriteRampJpeg(components, jpeg_simple_progression);
    const int room = kJPEGScanMax - static_cast<int>(ScanOffsets(genuine).size());
    StandardImage reference, image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, genuine, &reference), 0);
    ASSERT_EQ(
        fixtures::DecodeWith(DecodeJPEGStream, WithScansAdded(genuine, NoOpScans(room)), &image),
        0);
    EXPECT_EQ(fixtures::Argb(image), fixtures::Argb(reference));
    ReleaseStandardImage(&image);
    ReleaseStandardImage(&reference);
    const Bytes past = WithScansAdded(genuine, NoOpScans(room + 1));
    EXPECT_EQ(fixtures::DecodeWith(DecodeJPEGStream, past, &image), kImageDecodeDamaged);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, past, &image), kImageDecodeDamaged);
  }

  constexpr int kAdded = 9000;
  const Bytes grey = WriteRampJpeg(1, jpeg_simple_progression);
  const Bytes lastScan(grey.begin() + static_cast<std::ptrdiff_t>(ScanOffsets(grey).back()),
                       grey.end() - 2);
  const Bytes sequential = WriteRampJpeg(3, ScanForEachComponent);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"runs ending every band", WithScansAdded(grey, NoOpScans(kAdded))},
      {"markers alone",
       WithScansAdded(
           grey, Repeated({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00}, kAdded))},
      {"its last scan repeated", WithScansAdded(grey, Repeated(lastScan, kAdded))},
      {"arithmetic-coded refinements without data",
       WithScansAdded(
           WriteRampJpeg(1, ArithmeticProgression),
           Repeated({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x10}, kAdded))},
      {"sequential scans repeated",
       WithScansAdded(
           sequential,
           Repeated({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}, kAdded))},
  };
  writefail::StderrPipe stderrPipe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::size_t> scans = ScanOffsets(c.bytes);
    ASSERT_GT(scans.size(), static_cast<std::size_t>(kAdded));
    StandardImage image;
    std::int64_t readTo = 0;
    EXPECT_EQ(fixtures::DecodeWith(DecodeJPEGStream, c.bytes, &image, &readTo),
              kImageDecodeDamaged);
    EXPECT_EQ(image.pixels, nullptr);
    // What was read ends within the source's read-ahead of the first scan past the bound.
    EXPECT_LT(readTo, static_cast<std::int64_t>(scans[kJPEGScanMax] + 8192));
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, c.bytes, &image), kImageDecodeDamaged);
  }
  EXPECT_EQ(stderrPipe.Take(), "");
}

// libjpeg takes sides of up to 65,500 pixels: the widest JPEG within the pixel bound loads, and
// one a pixel wider is refused as too large, through the chain too, though its pixels are few.
TEST_F(PngJpegTest, JpegSidesEndAtLibjpegsLimit) {
  const Bytes row(65500, 90);
  const Bytes widest = WriteJpegRows(
      65500, 256, 1, JCS_GRAYSCALE, [&](int) { return row.data(); }, false, 90);
  StandardImage image;
  ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, widest, &image), 0);
  EXPECT_EQ(image.width, 65500);
  EXPECT_EQ(image.height, 256);
  ReleaseStandardImage(&image);
  const std::string wider = hostile::ClaimingJpeg(65501, 16, false, 1);
  EXPECT_EQ(fixtures::DecodeWith(DecodeJPEGStream, wider, &image), kImageDecodeTooLarge);
  EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, wider, &image), kImageDecodeTooLarge);
}

TEST_F(PngJpegTest, JpegGreyColourAndProgressive) {
  Bytes grey(16 * 16, 100);
  StandardImage image;
  ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, WriteJpeg(16, 16, 1, JCS_GRAYSCALE, grey, false),
                                 &image),
            0);
  EXPECT_EQ(image.format.bitDepth, 8);
  EXPECT_EQ(image.pitch, 16);
  EXPECT_NEAR(image.pixels[0], 100, 1);
  EXPECT_EQ(image.format.palette[100].red, 100);
  ReleaseStandardImage(&image);

  Bytes colour;
  for (int i = 0; i < 16 * 8; ++i) colour.insert(colour.end(), {200, 100, 50});
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream,
                                   WriteJpeg(16, 8, 3, JCS_RGB, colour, progressive), &image),
              0);
    EXPECT_EQ(image.format.bitDepth, 24);
    EXPECT_EQ(image.pitch, 48);
    EXPECT_NEAR(image.pixels[0], 50, 2);
    EXPECT_NEAR(image.pixels[1], 100, 2);
    EXPECT_NEAR(image.pixels[2], 200, 2);
    ReleaseStandardImage(&image);
  }
}

// libjpeg says nothing on standard error, whether it warns (a file ending early, stray bytes) or
// refuses. A file starting with a start-of-image marker and another marker is a JPEG: if it cannot
// be read it is refused as damaged; other files libjpeg cannot read are not JPEGs.
TEST_F(PngJpegTest, JpegEndsAndRefusals) {
  Bytes pixels;
  for (int i = 0; i < 64 * 64 * 3; ++i) pixels.push_back(static_cast<std::uint8_t>(i * 7));
  Bytes jpeg = WriteJpeg(64, 64, 3, JCS_RGB, pixels, false, 90);
  writefail::StderrPipe stderrPipe;
  StandardImage image;
  // Cut inside the scan: an end-of-image marker is supplied and the image comes back.
  ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream,
                                 Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), &image),
            0);
  EXPECT_EQ(image.width, 64);
  ReleaseStandardImage(&image);
  // Stray bytes before the first marker after the start of image are skipped.
  Bytes stray = jpeg;
  stray.insert(stray.begin() + 2, {0x00, 0x00});
  ASSERT_EQ(fixtures::DecodeWith(DecodeJPEGStream, stray, &image), 0);
  EXPECT_EQ(image.width, 64);
  ReleaseStandardImage(&image);
  const Bytes cmyk(8 * 8 * 4, 60);
  // A frame whose component names a quantisation table the file does not hold.
  std::string unquantised = hostile::ClaimingJpeg(64, 64, false, 1);
  unquantised.replace(unquantised.find(std::string("\x01\x11\x00", 3)), 3, "\x01\x11\x03");
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
  };
  const Case cases[] = {
      {"empty", {}, -1},
      {"start of image alone", {0xFF, 0xD8}, -1},
      {"start of image and text", {0xFF, 0xD8, 'a', 'b', 'c', 'd'}, -1},
      {"cut inside its tables", Bytes(jpeg.begin(), jpeg.begin() + 100), kImageDecodeDamaged},
      {"missing a table", Bytes(unquantised.begin(), unquantised.end()), kImageDecodeDamaged},
      {"CMYK", WriteJpeg(8, 8, 4, JCS_CMYK, cmyk, false), kImageDecodeDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixtures::DecodeWith(DecodeJPEGStream, c.bytes, &image), c.result);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, c.bytes, &image), c.result);
  }
  // A BMP is not a JPEG; this one, which holds no pixels, the BMP decoder refuses as damaged.
  const Bytes bmp = fixtures::WriteBmp({});
  EXPECT_EQ(fixtures::DecodeWith(DecodeJPEGStream, bmp, &image), -1);
  EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, bmp, &image), kImageDecodeDamaged);
  EXPECT_EQ(stderrPipe.Take(), "");
}

TEST_F(PngJpegTest, AgreesWithImageMagickOnItsOwnImages) {
  if (!fixtures::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const TempFolder folder("h3im");
  const std::string base = folder.string();
  struct Case {
    const char* file;
    const char* make;  // convert arguments that write the file
    int tolerance;
  } cases[] = {
      {"swirl.png", "-size 48x32 gradient:red-blue -swirl 90 -depth 8", 0},
      {"plasma.png", "-seed 7 -size 40x30 plasma:fractal -depth 8", 0},
      {"palette.png", "-seed 7 -size 40x30 plasma:fractal -colors 12 PNG8:", 0},
      {"grey.png", "-size 33x17 gradient:white-black -colorspace gray -depth 8", 0},
      // 16-bit channels: the decoder keeps the high byte where convert rounds.
      {"deep.png", "-size 20x20 gradient:yellow-navy -depth 16", 1},
      {"swirl.jpg", "-size 48x32 gradient:red-blue -swirl 90 -quality 92", 1},
      {"plasma.jpg", "-seed 7 -size 40x30 plasma:fractal -quality 80", 1},
      {"grey.jpg", "-size 33x17 gradient:white-black -colorspace gray", 1},
      {"progressive.jpg", "-seed 3 -size 37x21 plasma:fractal -interlace JPEG", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = base + "/" + c.file;
    std::string make = c.make;
    std::string target = make.back() == ':' ? make.substr(make.rfind(' ') + 1) + path : path;
    if (make.back() == ':') make = make.substr(0, make.rfind(' '));
    ASSERT_EQ(std::system(("/usr/bin/convert " + make + " " + target + " 2>/dev/null").c_str()), 0);
    Bytes reference;
    ASSERT_TRUE(fixtures::DecodeWithImageMagick(
        path, std::string(c.file).find(".png") != std::string::npos ? "PNG" : "JPEG", &reference));
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeImageStream, fixtures::ReadFile(path), &image), 0);
    Bytes ours = fixtures::ToRgb(image);
    ASSERT_EQ(ours.size(), reference.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(ours[i] - reference[i]));
    EXPECT_LE(worst, c.tolerance);
    ReleaseStandardImage(&image);
  }
}

}  // namespace
