// The BMP decoder: every depth and compression, row order, headers larger than 40 bytes, and
// damaged files, with ImageMagick as an independent reader where it is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "image_fixtures.h"
#include "system/tracked_memory.h"
#include "temp_folder.h"

namespace {

using fixtures::BmpLayout;
using fixtures::Bytes;

// Four colours whose bytes all differ, so a swapped channel or a wrong index shows in the compared
// ARGB values; the 8-bit, 4-bit and run-length cases use it as their palette.
const std::vector<std::uint32_t> kPalette4 = {0x102030, 0x405060, 0x708090, 0xA0B0C0};

// What the decoder must produce for a case: the decoded bit depth, the bytes per decoded row, and
// each pixel as ARGB, rows from the top whatever order the file stores them in.
struct Expected {
  int bitDepth;
  int pitch;
  std::vector<std::uint32_t> argb;  // top-down
};

struct BmpCase {
  const char* name;
  BmpLayout layout;
  Expected expected;
};

// Builds each case's layout for WriteBmp together with its expected decode;
// PaletteIndicesAndRowOrderAreKeptAsStored relies on the first entry being the 8-bit bottom-up
// one.
std::vector<BmpCase> Cases() {
  std::vector<BmpCase> cases;
  {
    // 8-bit bottom-up, 5 x 3, index (x + y) % 4 counted from the top.
    BmpLayout s;
    // Five 8-bit indices take 5 bytes, padded to the 4-byte multiple 8 in the file, and the
    // decoded pitch stays 8.
    s.width = 5, s.height = 3, s.bitCount = 8, s.palette = kPalette4;
    Expected e{8, 8, {}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) e.argb.push_back(kPalette4[(x + y) % 4]);
    // The file stores the bottom row first, so stored row 0 holds the indices of y = 2, and each
    // row's three pad bytes are 0.
    for (int stored = 0; stored < 3; ++stored) {
      int y = 2 - stored;
      for (int x = 0; x < 8; ++x)
        s.pixels.push_back(x < 5 ? static_cast<std::uint8_t>((x + y) % 4) : 0);
    }
    cases.push_back({"palette8_bottom_up", s, e});
    // A 124-byte header changes nothing decoded, so the decoder must skip header bytes past the
    // ones it reads.
    BmpLayout big = s;
    big.headerSize = 124;
    cases.push_back({"palette8_header124", big, e});
  }
  {
    BmpLayout s;
    // A negative height marks rows stored top-down; 3 pixels of blue, green, red bytes fill 9
    // bytes, padded to 12, so the bytes 1, 2, 3 read as 0x030201.
    s.width = 3, s.height = -2, s.bitCount = 24;
    s.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    cases.push_back({"rgb24_top_down",
                     s,
                     {24, 12, {0x030201, 0x060504, 0x090807, 0x0D0C0B, 0x100F0E, 0x131211}}});
    // The same bytes with a positive height are bottom-up, so the two expected rows swap.
    s.height = 2;
    cases.push_back({"rgb24_bottom_up",
                     s,
                     {24, 12, {0x0D0C0B, 0x100F0E, 0x131211, 0x030201, 0x060504, 0x090807}}});
  }
  {
    BmpLayout s;
    s.width = 2, s.height = 2, s.bitCount = 32;
    // The fourth byte of each 32-bit pixel is kept as alpha, and the second stored pair (7, 8, 9,
    // 0xFF and 10, 11, 12, 0x10) is the top row.
    s.pixels = {1, 2, 3, 0x80, 4, 5, 6, 0, 7, 8, 9, 0xFF, 10, 11, 12, 0x10};
    cases.push_back(
        {"argb32_bottom_up", s, {32, 8, {0xFF090807, 0x100C0B0A, 0x80030201, 0x00060504}}});
  }
  {
    BmpLayout s;
    // Two 4-bit pixels share a byte, high nibble first: 5 pixels take 3 bytes, padded to 4, and
    // decode widened to 8-bit indices with pitch 8; the palette is filled out to 16 entries with
    // white.
    s.width = 5, s.height = 2, s.bitCount = 4, s.palette = kPalette4;
    s.palette.resize(16, 0xFFFFFF);
    s.pixels = {0x01, 0x23, 0x00, 0,
                0x32, 0x10, 0x30, 0};  // bottom row 0,1,2,3,0 ; top row 3,2,1,0,3
    cases.push_back({"palette4",
                     s,
                     {8,
                      8,
                      {kPalette4[3], kPalette4[2], kPalette4[1], kPalette4[0], kPalette4[3],
                       kPalette4[0], kPalette4[1], kPalette4[2], kPalette4[3], kPalette4[0]}}});
  }
  {
    BmpLayout s;
    // 1-bit rows of 10 pixels take 2 bytes padded to 4, high bit first; they decode to 24-bit
    // colour, 30 bytes a row rounded up to a pitch of 32.
    s.width = 10, s.height = 2, s.bitCount = 1, s.palette = {0x000000, 0xFF8000};
    // Bottom row 0xF0, 0x00 sets pixels 0 to 3; top row 0x0F, 0xC0 sets pixels 4 to 9.
    s.pixels = {0xF0, 0x00, 0, 0, 0x0F, 0xC0, 0, 0};  // bottom row first
    Expected e{24, 32, {}};
    for (int x = 0; x < 10; ++x) e.argb.push_back((x >= 4 && x < 10) ? 0xFF8000 : 0);
    for (int x = 0; x < 10; ++x) e.argb.push_back(x < 4 ? 0xFF8000 : 0);
    cases.push_back({"mono1", s, e});
  }
  {
    BmpLayout s;
    s.width = 2, s.height = 1, s.bitCount = 16;
    // Without masks 16-bit pixels are 5-5-5 little-endian: 0x7FFF is all 31s and reads white, and
    // 0x4021 gives red 16, green 1, blue 1, widened to 0x84, 0x08, 0x08; two 3-byte pixels pad to
    // a pitch of 8.
    s.pixels = {0xFF, 0x7F, 0x21, 0x40};  // white; red 16, green 1, blue 1
    cases.push_back({"rgb555", s, {24, 8, {0xFFFFFF, 0x840808}}});
    BmpLayout f = s;
    // Compression 3 takes the masks from the file: 0xFC00 under 5-6-5 gives red 31 and green 32,
    // which widen to 0xFF and 0x82.
    f.compression = 3, f.masks = {0xF800, 0x07E0, 0x001F};
    f.pixels = {0x00, 0xFC, 0x1F, 0x04};  // red 31 green 32 blue 0; green 32, blue 31
    cases.push_back({"rgb565_bitfields", f, {24, 8, {0xFF8200, 0x0082FF}}});
    // A 108-byte header carries the same masks and must give the same pixels.
    f.headerSize = 108;
    cases.push_back({"rgb565_header108", f, {24, 8, {0xFF8200, 0x0082FF}}});
  }
  {
    BmpLayout s;
    // With masks picking the low byte as red, the bytes 0x11, 0x22, 0x33 come out as red, green,
    // blue, and the byte 0x44 outside every mask is dropped; 3 bytes pad to a pitch of 4.
    s.width = 1, s.height = 1, s.bitCount = 32, s.compression = 3,
    s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    s.pixels = {0x11, 0x22, 0x33, 0x44};
    cases.push_back({"bitfields32", s, {24, 4, {0x112233}}});
  }
  {
    // RLE8 6 x 3, bottom-up: a run ending the row early, a delta, an absolute run with its pad
    // byte.
    BmpLayout s;
    s.width = 6, s.height = 3, s.bitCount = 8, s.compression = 1, s.palette = kPalette4;
    // Decoded bottom-up: 3 pixels of index 2 then end of row, a delta of 2 right and 1 down, an
    // absolute run of 1, 2, 3 with one pad byte keeping records word-aligned, then end of bitmap;
    // pixels no record writes stay index 0.
    s.pixels = {3, 2, 0, 0, 0, 2, 2, 1, 0, 3, 1, 2, 3, 0, 0, 1};
    std::uint32_t z = kPalette4[0];
    Expected e{8,
               8,
               {z, z, kPalette4[1], kPalette4[2], kPalette4[3], z, z, z, z, z, z, z, kPalette4[2],
                kPalette4[2], kPalette4[2], z, z, z}};
    cases.push_back({"rle8", s, e});
  }
  {
    BmpLayout s;
    s.width = 5, s.height = 2, s.bitCount = 4, s.compression = 2, s.palette = kPalette4;
    s.palette.resize(16, 0);
    // A run of 5 alternating the nibbles 1 and 2 fills the bottom row; after end of row an
    // absolute run of 5 nibbles in 3 bytes, 0x30 0x12 0x30, plus a pad byte, fills the top row
    // with 3, 0, 1, 2, 3 before end of bitmap.
    s.pixels = {5, 0x12, 0, 0, 0, 5, 0x30, 0x12, 0x30, 0, 0, 1};
    std::uint32_t p0 = kPalette4[0], p1 = kPalette4[1], p2 = kPalette4[2], p3 = kPalette4[3];
    cases.push_back({"rle4", s, {8, 8, {p3, p0, p1, p2, p3, p1, p2, p1, p2, p1}}});
  }
  return cases;
}

// Records the tracked block count before each test and expects it unchanged after, so every
// successful decode must be paired with ReleaseStandardImage.
class BmpDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = GetTrackedBlockCount(); }
  void TearDown() override { EXPECT_EQ(GetTrackedBlockCount(), blocks_); }
  int blocks_ = 0;
};

TEST_F(BmpDecoderTest, DecodesEveryDepthTopDown) {
  for (const BmpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeBMPStream, fixtures::WriteBmp(c.layout), &image), 0);
    EXPECT_EQ(image.format.bitDepth, c.expected.bitDepth);
    EXPECT_EQ(image.pitch, c.expected.pitch);
    EXPECT_EQ(image.width, c.layout.width);
    // Negative file heights mark top-down rows; the decoded height is the positive count.
    EXPECT_EQ(image.height, std::abs(c.layout.height));
    std::vector<std::uint32_t> argb = fixtures::Argb(image);
    // Only 32-bit results carry alpha worth comparing; for the rest the top byte is masked off.
    if (c.expected.bitDepth != 32) {
      for (std::uint32_t& v : argb) v &= 0xFFFFFF;
    }
    EXPECT_EQ(argb, c.expected.argb);
    // 8-bit results keep their palette, and each entry's alpha must be 0.
    if (c.expected.bitDepth == 8) {
      for (const ColorPaletteEntry& entry : image.format.palette) EXPECT_EQ(entry.alpha, 0);
    }
    ReleaseStandardImage(&image);
  }
}

TEST_F(BmpDecoderTest, PaletteIndicesAndRowOrderAreKeptAsStored) {
  // Decoded, this file's indices stay unexpanded at pitch 8 and its rows come out top-down, so y *
  // 8 + x holds (x + y) % 4.
  BmpCase c = Cases()[0];
  StandardImage image;
  ASSERT_EQ(fixtures::DecodeWith(DecodeBMPStream, fixtures::WriteBmp(c.layout), &image), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.pixels[y * 8 + x], (x + y) % 4);
  EXPECT_EQ(image.format.palette[1].red, 0x40);
  EXPECT_EQ(image.format.palette[1].green, 0x50);
  EXPECT_EQ(image.format.palette[1].blue, 0x60);
  ReleaseStandardImage(&image);
}

TEST_F(BmpDecoderTest, AgreesWithImageMagick) {
  // ImageMagick reads each case from a temporary file, and its RGB bytes must match the decoder's.
  if (!fixtures::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const TempFolder folder("h3bmp");
  for (const BmpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string path = folder.string() + "/" + c.name + ".bmp";
    Bytes file = fixtures::WriteBmp(c.layout);
    ASSERT_TRUE(fixtures::WriteFile(path, file));
    Bytes reference;
    // A case ImageMagick cannot read is recorded as a failure and the loop goes on with the rest.
    if (!fixtures::DecodeWithImageMagick(path, "BMP", &reference)) {
      ADD_FAILURE() << "ImageMagick could not read " << c.name;
      continue;
    }
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeBMPStream, file, &image), 0);
    EXPECT_EQ(fixtures::ToRgb(image), reference);
    ReleaseStandardImage(&image);
  }
}

// "BM" and the size of a BMP header make a file a BMP: whatever then stops the decoder is its
// refusal, which no other decoder gets round. Files without them are not its format.
TEST_F(BmpDecoderTest, RefusesDamagedFiles) {
  BmpLayout good;
  // 4 x 4 at 24 bits: 12 bytes a row, no padding, 48 bytes in all.
  good.width = 4, good.height = 4, good.bitCount = 24, good.pixels.assign(48, 9);
  struct Damage {
    const char* name;
    Bytes file;
    int result;
  };
  std::vector<Damage> damages;
  // Each entry copies the good layout, applies one change and records the written file with the
  // result expected.
  auto add = [&](const char* name, int result, auto change) {
    BmpLayout s = good;
    change(s);
    damages.push_back({name, fixtures::WriteBmp(s), result});
  };
  constexpr int kDamaged = kImageDecodeDamaged;
  add("bit count 3", kDamaged, [](BmpLayout& s) { s.bitCount = 3; });
  add("bit count 0", kDamaged, [](BmpLayout& s) { s.bitCount = 0; });
  add("jpeg compression", kDamaged, [](BmpLayout& s) { s.compression = 4; });
  add("rle8 with 24 bits", kDamaged, [](BmpLayout& s) { s.compression = 1; });
  add("bit fields with 24 bits", kDamaged, [](BmpLayout& s) {
    s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF};
  });
  add("width 0", kDamaged, [](BmpLayout& s) { s.width = 0; });
  add("negative width", kDamaged, [](BmpLayout& s) { s.width = -4; });
  add("height 0", kDamaged, [](BmpLayout& s) { s.height = 0; });
  // INT_MIN has no positive int, so this top-down height cannot be negated.
  add("height INT_MIN", kDamaged, [](BmpLayout& s) { s.height = INT_MIN; });
  // Five top-down rows need 60 bytes, but only 48 follow.
  add("short top-down data", kDamaged, [](BmpLayout& s) { s.height = -5; });
  add("short bottom-up data", kDamaged, [](BmpLayout& s) { s.pixels.resize(47); });
  add("offset past the end", kDamaged, [](BmpLayout& s) { s.dataOffsetAdjust = 1000; });
  add("offset inside the header", kDamaged, [](BmpLayout& s) { s.dataOffsetAdjust = -30; });
  // An unknown header size of 64 counts as a damaged BMP, while 20 is not taken as a BMP at all.
  add("header size 64", kDamaged, [](BmpLayout& s) { s.headerSize = 64; });
  // 8 bits per pixel need a palette, and with the pixel bytes cleared nothing after the header can
  // supply one.
  add("palette missing", kDamaged, [](BmpLayout& s) { s.bitCount = 8, s.pixels.clear(); });
  add("header size 20", -1, [](BmpLayout& s) { s.headerSize = 20; });
  Bytes notBmp = fixtures::WriteBmp(good);
  notBmp[1] = 'A';
  damages.push_back({"not BM", notBmp, -1});
  notBmp[1] = 'M';
  // 14 bytes hold only the file header, too few to show a header size, so the file is not taken as
  // a BMP; 30 bytes reach the size field and so count as damaged.
  damages.push_back({"file header only", Bytes(notBmp.begin(), notBmp.begin() + 14), -1});
  damages.push_back({"cut in the header", Bytes(notBmp.begin(), notBmp.begin() + 30), kDamaged});
  damages.push_back({"ten bytes", Bytes(10, 'B'), -1});
  damages.push_back({"empty", Bytes(), -1});
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    StandardImage image;
    EXPECT_EQ(fixtures::DecodeWith(DecodeBMPStream, d.file, &image), d.result);
    // No refusal leaves a pixel buffer behind.
    EXPECT_EQ(image.pixels, nullptr);
  }
  // A header claiming more pixels than the bound is a BMP too large to take, whatever its bits
  // per pixel and however few bytes follow.
  damages.clear();
  // 100000 x 100000 is ten billion pixels, with only the 48-byte body following.
  add("huge image", 0, [](BmpLayout& s) { s.width = 100000, s.height = 100000; });
  // INT_MAX pixels at 4 bytes each overflow any 32-bit row size.
  add("width overflows rows", 0, [](BmpLayout& s) { s.width = INT_MAX, s.bitCount = 32; });
  add("4-bit pixels widened past the bound", 0, [](BmpLayout& s) {
    s.width = 16384, s.height = 4097, s.bitCount = 4, s.palette.assign(16, 0);
  });
  add("1-bit through the DIB", 0, [](BmpLayout& s) {
    s.width = 8192, s.height = 8192, s.bitCount = 1, s.palette.assign(2, 0);
  });
  add("rle4", 0, [](BmpLayout& s) {
    s.width = 8192, s.height = 8192, s.bitCount = 4, s.compression = 2, s.palette.assign(16, 0);
    // The data is only an end-of-bitmap record, so the refusal rests on the header alone.
    s.pixels = {0, 1};
  });
  add("16-bit bit fields one row past", 0, [](BmpLayout& s) {
    // 4096 x 4097 is one row past 4096 x 4096, the size PicturesAtThePixelBoundDecode decodes.
    s.width = 4096, s.height = -4097, s.bitCount = 16, s.compression = 3;
    s.masks = {0xF800, 0x7E0, 0x1F};
  });
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    StandardImage image;
    EXPECT_EQ(fixtures::DecodeWith(DecodeBMPStream, d.file, &image), kImageDecodeTooLarge);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

TEST_F(BmpDecoderTest, RunLengthRecordsStayInsideTheImage) {
  // Each set tries to go beyond the row, the image or the data: a run of 200, a delta of 255 right
  // and down, an absolute run of 200 with two bytes, more ends of row than rows, data without end
  // of bitmap, a lone trailing byte.
  struct Records {
    const char* name;
    std::uint32_t compression;
    Bytes data;
  } records[] = {
      {"run past the row", 1, {200, 1, 0, 1}},
      {"delta past the image", 1, {0, 2, 255, 255, 3, 1, 0, 1}},
      {"absolute past the data", 1, {0, 200, 1, 2}},
      {"end of row past the last row", 1, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 2, 1}},
      {"no end of image", 1, {2, 1, 2, 1}},
      {"odd byte at the end", 1, {2, 1, 0}},
      {"rle4 absolute past the data", 2, {0, 255, 0x12}},
      {"rle4 run past the row", 2, {255, 0x12, 0, 1}},
  };
  for (const Records& r : records) {
    SCOPED_TRACE(r.name);
    BmpLayout s;
    // RLE8 needs 8 bits per pixel and RLE4 4, with palettes of 4 and 16 entries.
    s.width = 3, s.height = 2, s.bitCount = r.compression == 1 ? 8 : 4,
    s.compression = r.compression;
    s.palette.assign(r.compression == 1 ? 4 : 16, 0x010203);
    s.pixels = r.data;
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeBMPStream, fixtures::WriteBmp(s), &image), 0);
    // 3 one-byte indices pad to a pitch of 4, so index 3 of each row is the pad byte an unclipped
    // run of index 1 would overwrite.
    EXPECT_EQ(image.pitch, 4);
    for (int y = 0; y < 2; ++y) EXPECT_EQ(image.pixels[y * 4 + 3], 0) << "the pad byte stays 0";
    ReleaseStandardImage(&image);
  }
}

}  // namespace
