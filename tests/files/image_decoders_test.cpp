// The TGA, BGRA and DDS decoders and DXT decompression, with small files written here; and for
// them and the BMP decoder, the pixel bound (pictures past it refused from their headers, pictures
// at it decoded) and files of their own refused as damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/dxt_decompress.h"
#include "hostile_pictures.h"
#include "image_fixtures.h"
#include "system/tracked_memory.h"

namespace {

using fixtures::Bytes;
using fixtures::Put16;
using fixtures::Put32;

// Same leak check as the BMP tests: the tracked block count after each test must equal the count
// before.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = GetTrackedBlockCount(); }
  void TearDown() override { EXPECT_EQ(GetTrackedBlockCount(), blocks_); }
  int blocks_ = 0;
};

// Fields of an 18-byte TGA header plus the colour map, pixel data and optional footer that
// WriteTga lays out.
struct TgaLayout {
  // Type 2 is uncompressed true colour; the tests also use 1 (colour-mapped) and 9 and 10, the
  // run-length forms.
  int type = 2;
  int width = 2, height = 2;
  int depth = 24;
  // Bit 5 stores rows top-down and bit 4 right to left; 0x08 sets alpha bits and 0x40 or 0x80
  // interleaving.
  int descriptor = 0x20;  // top-down
  int mapFirst = 0, mapEntryBits = 0;
  // -1 lets WriteTga derive the map type from whether map holds bytes; any other value is written
  // as given, so a test can contradict the map.
  int mapType = -1;  // -1: 1 with a map, else 0
  Bytes map;
  Bytes data;
  int xOrigin = 0, yOrigin = 0;
  bool footer = false;
};

// The first byte, 3, is the image ID length, matching the "id!" written after the header.
Bytes WriteTga(const TgaLayout& s) {
  const int mapType = s.mapType != -1 ? s.mapType : s.map.empty() ? 0 : 1;
  Bytes b = {3, static_cast<std::uint8_t>(mapType), static_cast<std::uint8_t>(s.type)};
  // Entry size in whole bytes, 24 bits giving 3; with no entry size it falls back to 1 so the map
  // length never divides by zero.
  int entryBytes = s.mapEntryBits ? (s.mapEntryBits + 7) / 8 : 1;
  Put16(b, s.mapFirst);
  // The map length counts entries: 9 bytes of 24-bit entries give 3.
  Put16(b, s.map.empty() ? 0 : static_cast<std::uint32_t>(s.map.size() / entryBytes));
  b.push_back(static_cast<std::uint8_t>(s.mapEntryBits));
  Put16(b, s.xOrigin);
  Put16(b, s.yOrigin);
  Put16(b, s.width);
  Put16(b, s.height);
  b.push_back(static_cast<std::uint8_t>(s.depth));
  b.push_back(static_cast<std::uint8_t>(s.descriptor));
  b.insert(b.end(), {'i', 'd', '!'});
  b.insert(b.end(), s.map.begin(), s.map.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  // The footer is two zero offsets and the 17-character signature with a terminating byte, 26
  // bytes after the data.
  if (s.footer) {
    Put32(b, 0);
    Put32(b, 0);
    const char* signature = "TRUEVISION-XFILE.";
    b.insert(b.end(), signature, signature + 17);
    b.push_back(0);
  }
  return b;
}

TEST_F(DecoderTest, TgaTypesDepthsAndOrientations) {
  struct Case {
    const char* name;
    TgaLayout layout;
    int bitDepth;
    std::vector<std::uint32_t> argb;  // top-down, left to right
  };
  std::vector<Case> cases;
  {
    TgaLayout s;
    // With bit 5 clear the first stored row is the bottom one; pixels are blue, green, red, so 7,
    // 8, 9 read as 0x090807 at the top left.
    s.descriptor = 0;  // bottom-up
    s.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    cases.push_back({"24-bit bottom-up", s, 24, {0x090807, 0x0C0B0A, 0x030201, 0x060504}});
    // Bit 4 reverses each row: the top row is stored first but its pixels run right to left.
    s.descriptor = 0x30;  // top-down, right to left
    cases.push_back({"24-bit right to left", s, 24, {0x060504, 0x030201, 0x0C0B0A, 0x090807}});
  }
  {
    TgaLayout s;
    s.depth = 32, s.width = 2, s.height = 1;
    s.data = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
    cases.push_back({"32-bit", s, 32, {0x80030201, 0xFF060504}});
  }
  {
    TgaLayout s;
    s.depth = 16, s.width = 2, s.height = 1;
    // 0xFFFF sets all three 5-bit fields plus the top bit; a field of 31 reads as 0xF8, since the
    // image stays 16-bit with the top bit outside alpha.
    s.data = {0xFF, 0xFF, 0x1F, 0x00};  // top bit set (not alpha); pure blue
    cases.push_back({"16-bit", s, 16, {0xF8F8F8, 0x0000F8}});
  }
  {
    TgaLayout s;
    // Indices count from mapFirst 2, so index 2 is the first entry 0x302010, index 4 the third
    // 0x908070, and index 0, below the map, reads 0.
    s.type = 1, s.depth = 8, s.mapFirst = 2, s.mapEntryBits = 24, s.width = 3, s.height = 1;
    s.map = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    s.data = {2, 4, 0};
    cases.push_back({"colour-mapped", s, 24, {0x302010, 0x908070, 0}});
    TgaLayout r = s;
    // 0x82 is a run packet of 3 pixels (low 7 bits plus 1) of index 3, then 0x01 a raw packet of 2
    // pixels, indices 2 and 4.
    r.type = 9, r.width = 5, r.data = {0x82, 3, 0x01, 2, 4};
    cases.push_back(
        {"colour-mapped run-length", r, 24, {0x605040, 0x605040, 0x605040, 0x302010, 0x908070}});
  }
  {
    TgaLayout s;
    s.type = 10, s.width = 4, s.height = 2;
    // 0x83 repeats 1, 2, 3 four times to fill the top row; 0x03 is a raw packet of the next four
    // pixels, 12 bytes.
    s.data = {0x83, 1, 2, 3, 0x03, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<std::uint32_t> expected = {0x030201, 0x030201, 0x030201, 0x030201,
                                           0x060504, 0x090807, 0x0C0B0A, 0x0F0E0D};
    cases.push_back({"run-length", s, 24, expected});
    // The footer follows the pixel data and must not change what is decoded.
    s.footer = true;
    cases.push_back({"run-length with footer", s, 24, expected});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeTGAStream, WriteTga(c.layout), &image), 0);
    EXPECT_EQ(image.format.bitDepth, c.bitDepth);
    // TGA rows are not padded: the pitch is exactly width times bytes per pixel.
    EXPECT_EQ(image.pitch, image.width * c.bitDepth / 8);
    if (c.bitDepth == 16) {
      EXPECT_EQ(image.format.redMask, 0x7C00u);
      EXPECT_EQ(image.format.noneMask, 0x8000u);  // the top bit is not alpha
    }
    std::vector<std::uint32_t> argb = fixtures::Argb(image);
    if (c.bitDepth != 32) {
      for (std::uint32_t& v : argb) v &= 0xFFFFFF;
    }
    EXPECT_EQ(argb, c.argb);
    ReleaseStandardImage(&image);
  }
}

// TGA has no signature: a header whose every field is a TGA's makes the file one, and whatever
// then stops the decoder is its refusal; any other header is not its format.
TEST_F(DecoderTest, TgaRefusals) {
  // The good file is 2 x 2 at 24 bits with its 12 data bytes; each case changes one thing.
  TgaLayout good;
  good.data.assign(12, 7);
  auto with = [&](auto change) {
    TgaLayout s = good;
    change(s);
    return WriteTga(s);
  };
  struct Case {
    const char* name;
    Bytes file;
    int result = kImageDecodeDamaged;
  } cases[] = {
      {"y origin", with([](TgaLayout& s) { s.yOrigin = 1; })},
      {"grey", with([](TgaLayout& s) { s.type = 3, s.depth = 8; })},
      {"depth 15", with([](TgaLayout& s) { s.depth = 15; })},
      {"short data", with([](TgaLayout& s) { s.data.resize(11); })},
      {"map past 256", with([](TgaLayout& s) {
         // Ten 24-bit entries starting at 250 reach index 259, past what an 8-bit index can
         // address.
         s.type = 1, s.depth = 8, s.mapFirst = 250, s.mapEntryBits = 24, s.map.assign(30, 1),
         s.data.assign(4, 0);
       })},
      {"16-bit indices", with([](TgaLayout& s) {
         s.type = 1, s.depth = 16, s.mapEntryBits = 24, s.map.assign(6, 1), s.data.assign(8, 0);
       })},
      {"run-length data ends",
       with([](TgaLayout& s) { s.type = 10, s.data = {0x81, 1, 2, 3, 0x05, 1, 2}; })},
      {"run-length packet cut", with([](TgaLayout& s) {
         // A run packet needs 3 colour bytes but only 2 follow.
         s.type = 10, s.data = {0x83, 1, 2};
       })},
      {"interleaved", with([](TgaLayout& s) { s.descriptor = 0x60, s.data.resize(5); })},
      {"type 0", with([](TgaLayout& s) { s.type = 0; }), -1},
      {"width 0", with([](TgaLayout& s) { s.width = 0; }), -1},
      {"depth 12", with([](TgaLayout& s) { s.depth = 12; }), -1},
      {"map type 2", with([](TgaLayout& s) { s.mapType = 2, s.data.resize(5); }), -1},
      {"mapped without a map", with([](TgaLayout& s) { s.type = 1, s.depth = 8; }), -1},
      {"map length in a true-colour header",
       with([](TgaLayout& s) { s.data.resize(5), s.mapFirst = 3; }), -1},
      {"header only", Bytes(18, 0), -1},
      {"tiny", Bytes(5, 2), -1},
  };
  // Damaged headers must give kImageDecodeDamaged and the -1 cases must be declined, neither
  // leaving pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardImage image;
    EXPECT_EQ(fixtures::DecodeWith(DecodeTGAStream, c.file, &image), c.result);
    EXPECT_EQ(image.pixels, nullptr);
  }
  // A whole header naming more pixels than the bound (a side past 8192, or 8192 x 8192 at 32
  // bits in run-length packets that could hold them) is a TGA too large to take.
  const Case tooLarge[] = {
      {"width 8193", with([](TgaLayout& s) { s.width = 8193; })},
      {"8192 x 8192 at 32 bits", with([](TgaLayout& s) {
         // Each packet 0xFF is a run of 128 32-bit pixels in 5 bytes; 8192 * 64 packets give
         // 67,108,864 pixels, exactly 8192 x 8192, so the data could fill the image yet the header
         // alone refuses it.
         s.type = 10, s.depth = 32, s.width = 8192, s.height = 8192;
         s.data.clear();
         for (int packet = 0; packet < 8192 * 64; ++packet)
           s.data.insert(s.data.end(), {0xFF, 1, 2, 3, 4});
       })},
  };
  for (const Case& c : tooLarge) {
    SCOPED_TRACE(c.name);
    StandardImage image;
    EXPECT_EQ(fixtures::DecodeWith(DecodeTGAStream, c.file, &image), kImageDecodeTooLarge);
    EXPECT_EQ(image.pixels, nullptr);
  }
  // A packet longer than the image is cut at its end.
  TgaLayout s = good;
  // One run packet of 128 pixels on a 2 x 2 image: only 4 are written, and the file still decodes.
  s.type = 10, s.data = {0xFF, 1, 2, 3};
  StandardImage image;
  ASSERT_EQ(fixtures::DecodeWith(DecodeTGAStream, WriteTga(s), &image), 0);
  EXPECT_EQ(fixtures::Argb(image)[3] & 0xFFFFFF, 0x030201u);
  ReleaseStandardImage(&image);
}

// TGA has no signature, so one test of the header says which files are TGAs, whatever they
// claim: a header the decoder reads when its picture is small makes it refuse the picture (and
// no other decoder read it) when cut short or when it claims too many pixels or too long a
// side; any other header is not a TGA at any size.
TEST_F(DecoderTest, TgaHeadersAreTheDecodersAtEverySize) {
  // Each case pairs a header change with whether the decoder takes the file as a TGA.
  struct Case {
    const char* name;
    std::function<void(TgaLayout&)> change;
    bool tga;
  };
  const Case cases[] = {
      {"plain", [](TgaLayout&) {}, true},
      {"alpha bits", [](TgaLayout& s) { s.descriptor |= 0x08; }, true},
      {"interleaved two ways", [](TgaLayout& s) { s.descriptor |= 0x40; }, true},
      {"interleaved four ways", [](TgaLayout& s) { s.descriptor |= 0x80; }, true},
      {"both interleave bits", [](TgaLayout& s) { s.descriptor |= 0xC0; }, true},
      {"colour map of no entries", [](TgaLayout& s) { s.mapType = 1, s.mapEntryBits = 24; }, true},
      {"true colour with a colour map",
       [](TgaLayout& s) { s.mapEntryBits = 24, s.map.assign(6, 1); }, true},
      {"colour-mapped with no entries",
       [](TgaLayout& s) {
         s.type = 1, s.depth = 8, s.mapType = 1, s.mapEntryBits = 24, s.data.assign(4, 0);
       },
       true},
      {"colour map type 2", [](TgaLayout& s) { s.mapType = 2; }, false},
      {"colour map of 8-bit entries", [](TgaLayout& s) { s.mapEntryBits = 8, s.map.assign(2, 1); },
       false},
      {"colour-map fields without a map", [](TgaLayout& s) { s.mapFirst = 3; }, false},
      {"colour-mapped without a map",
       [](TgaLayout& s) { s.type = 1, s.depth = 8, s.data.assign(4, 0); }, false},
      {"image type 0", [](TgaLayout& s) { s.type = 0; }, false},
      {"depth 12", [](TgaLayout& s) { s.depth = 12; }, false},
  };
  struct Size {
    int width, height;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TgaLayout small;
    small.data.assign(12, 7);
    c.change(small);
    const Bytes whole = WriteTga(small);
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeTGAStream, whole, &image), c.tga ? 0 : -1);
    ReleaseStandardImage(&image);
    // Dropping the last two data bytes turns an accepted header into a damaged file, while a
    // declined header stays declined.
    const Bytes cut(whole.begin(), whole.end() - 2);
    EXPECT_EQ(fixtures::DecodeWith(DecodeTGAStream, cut, &image), c.tga ? kImageDecodeDamaged : -1);
    // 8000 x 8000 and 30000 x 30000 pass the pixel count and 16384 x 1 passes only the side
    // length; none carries data for its size.
    for (const Size size : {Size{8000, 8000}, Size{30000, 30000}, Size{16384, 1}}) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
      TgaLayout large = small;
      large.width = size.width, large.height = size.height;
      const Bytes bytes = WriteTga(large);
      const int expected = c.tga ? kImageDecodeTooLarge : -1;
      EXPECT_EQ(fixtures::DecodeWith(DecodeTGAStream, bytes, &image), expected);
      // DecodeImageStream must return the same code, so once the TGA decoder claims a header no
      // other decoder in the chain reads it, and a declined one is read by none.
      EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, bytes, &image), expected);
      EXPECT_EQ(image.pixels, nullptr);
    }
  }
}

// Writes the 4-byte name, a channel word, width and height, then the pixels.
Bytes WriteBgra(std::uint32_t channels, std::int32_t width, std::int32_t height,
                const Bytes& pixels) {
  Bytes b = {'B', 'G', 'R', 'A'};
  Put32(b, channels);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(height));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

TEST_F(DecoderTest, BgraEightAndSixteenBitChannels) {
  StandardImage image;
  // Channel word 0x10101010 gives four 16-bit channels: the little-endian values 0x1234, 0x5678,
  // 0x9ABC, 0xDEF0 keep their high bytes as blue, green, red, alpha, giving 0xDE9A5612.
  ASSERT_EQ(
      fixtures::DecodeWith(
          DecodeBGRAStream,
          WriteBgra(0x10101010, 1, 1, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}), &image),
      0);
  EXPECT_EQ(fixtures::Argb(image), std::vector<std::uint32_t>({0xDE9A5612}));
  EXPECT_EQ(image.format.bitDepth, 32);
  EXPECT_EQ(image.pitch, 4);
  ReleaseStandardImage(&image);
  // With 8-bit channels each 4 bytes are blue, green, red, alpha.
  ASSERT_EQ(fixtures::DecodeWith(DecodeBGRAStream,
                                 WriteBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), &image),
            0);
  EXPECT_EQ(fixtures::Argb(image), std::vector<std::uint32_t>({0x04030201, 0x08070605}));
  ReleaseStandardImage(&image);
  // The name and a channel word of its own make a file a BGRA image, refused when damaged.
  struct Case {
    const char* name;
    Bytes file;
    int result = kImageDecodeDamaged;
  } refused[] = {
      {"short pixels", WriteBgra(0x08080808, 2, 1, Bytes(7, 0))},
      {"short 16-bit pixels", WriteBgra(0x10101010, 1, 1, Bytes(7, 0))},
      {"negative width", WriteBgra(0x08080808, -1, 1, Bytes(4, 0))},
      {"zero height", WriteBgra(0x08080808, 1, 0, Bytes(4, 0))},
      {"cut in the header", Bytes({'B', 'G', 'R', 'A', 8, 8, 8, 8, 1, 0})},
      {"channel word", WriteBgra(0x08080800, 1, 1, Bytes(4, 0)), -1},
      {"magic", Bytes({'B', 'G', 'R', 'X', 8, 8, 8, 8, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4}), -1},
      {"name alone", Bytes({'B', 'G', 'R', 'A', 8, 8}), -1},
  };
  // Two 8-bit pixels or one 16-bit pixel need 8 bytes, so 7 is damaged; another channel word,
  // another name or a file ending after the name is not BGRA at all.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixtures::DecodeWith(DecodeBGRAStream, c.file, &image), c.result);
  }
  // A size past the bound (here past 32 bits too) is a BGRA image too large to take.
  EXPECT_EQ(fixtures::DecodeWith(DecodeBGRAStream,
                                 WriteBgra(0x08080808, 0x40000000, 4, Bytes(64, 0)), &image),
            kImageDecodeTooLarge);
}

// The default flags 0x1007 name caps, height, width and pixel format; pixelFlags 4 says the format
// is a FourCC; caps 0x1000 marks a texture.
struct DdsLayout {
  std::uint32_t flags = 0x1007;
  std::uint32_t width = 4, height = 4, pitch = 0, mipCount = 0;
  std::uint32_t pixelFlags = 4, fourCC = 0, bitCount = 0;
  std::uint32_t masks[4] = {};
  std::uint32_t caps = 0x1000;
  Bytes data;
};

// Packs four characters with the first in the low byte; the fourth is widened to 32 bits before
// the shift by 24 so it stays out of int's sign bit.
constexpr std::uint32_t FourCC(const char* s) {
  return static_cast<std::uint8_t>(s[0]) | (static_cast<std::uint8_t>(s[1]) << 8) |
         (static_cast<std::uint8_t>(s[2]) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

Bytes WriteDds(const DdsLayout& s) {
  Bytes b = {'D', 'D', 'S', ' '};
  Bytes h(124, 0);
  // Stores v little-endian at the header offset.
  auto at = [&](int offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Height comes before width; offset 16 is the pitch, 24 the mip count, and 72 holds 32, the
  // pixel-format block size.
  at(0, 124), at(4, s.flags), at(8, s.height), at(12, s.width), at(16, s.pitch), at(24, s.mipCount);
  at(72, 32), at(76, s.pixelFlags), at(80, s.fourCC), at(84, s.bitCount);
  for (int i = 0; i < 4; ++i) at(88 + 4 * i, s.masks[i]);
  at(104, s.caps);
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

TEST_F(DecoderTest, DdsReadsEveryMipLevel) {
  // DXT1 stores 8 bytes per 4 x 4 block, so 256 x 256 takes 64 x 64 blocks, 32768 bytes; the 2 x 2
  // and 1 x 1 levels still take a whole block. DXT5 doubles every level with 16-byte blocks;
  // bitDepth is 4 and 8 bits per pixel.
  struct Case {
    const char* fourCC;
    std::int64_t bytes;
    int bitDepth;
  } cases[] = {
      {"DXT1", 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8, 4},
      {"DXT5", 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 16 + 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourCC);
    DdsLayout s;
    // 0x20000 marks the mip count valid and caps 0x400008 adds the complex and mipmap bits; the
    // levels are read only with these set.
    s.flags |= 0x20000, s.caps |= 0x400008, s.width = s.height = 256, s.mipCount = 9,
                                            s.fourCC = FourCC(c.fourCC);
    s.data.assign(static_cast<std::size_t>(c.bytes), 0x5A);
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(s), &image), 0);
    EXPECT_EQ(image.mipLevelCount, 9);
    EXPECT_EQ(image.format.bitDepth, c.bitDepth);
    // Compressed images carry pitch 0.
    EXPECT_EQ(image.pitch, 0);
    // The last byte of the last level lies in pixels, so all levels are held in the one buffer.
    EXPECT_EQ(image.pixels[c.bytes - 1], 0x5A);
    ReleaseStandardImage(&image);
    // One byte short of the full chain is damaged.
    s.data.pop_back();
    EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(s), &image), kImageDecodeDamaged);
    // Without the mipmap caps only the top level is read, and the data, though a byte short of the
    // chain, is more than it needs.
    s.caps = 0x1000;  // without the caps the levels are not read
    EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(s), &image), 0);
    EXPECT_EQ(image.mipLevelCount, 0);
    ReleaseStandardImage(&image);
  }
}

TEST_F(DecoderTest, DdsFormatsFromTheTableAndFromMasks) {
  DdsLayout s;
  // FourCC 23 is a numbered format, here 5-6-5; flag 0x8 makes the pitch count, 6 bytes a row for
  // two 2-byte pixels plus 2 pad bytes.
  s.flags |= 0x8, s.fourCC = 23, s.width = 2, s.height = 2, s.pitch = 6;
  // Top row red 0xF800 and green 0x07E0, bottom row blue 0x001F and white 0xFFFF, each row ending
  // in 2 pad bytes.
  s.data = {0x00, 0xF8, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0xFF, 0xFF, 0, 0};
  StandardImage image;
  ASSERT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(s), &image), 0);
  EXPECT_EQ(image.format.redMask, 0xF800u);
  EXPECT_EQ(image.format.greenMask, 0x7E0u);
  EXPECT_EQ(image.format.blueMask, 0x1Fu);
  EXPECT_EQ(image.pitch, 6);
  // Pitch 6 is kept, so the bottom row's white pixel sits at bytes 8 and 9.
  EXPECT_EQ(image.pixels[6 + 2], 0xFF);
  EXPECT_EQ(image.pixels[6 + 3], 0xFF);
  // Pixel 2 is the bottom row's blue, whose field of 31 reads as 0xF8.
  EXPECT_EQ(fixtures::Argb(image)[2] & 0xFFFFFF, 0x0000F8u);
  ReleaseStandardImage(&image);

  DdsLayout rgb;
  // Flags 0x41 mean RGB with alpha through the four masks: red from the low byte, alpha from the
  // high byte.
  rgb.pixelFlags = 0x41, rgb.bitCount = 32, rgb.width = 1, rgb.height = 1;
  rgb.masks[0] = 0xFF, rgb.masks[1] = 0xFF00, rgb.masks[2] = 0xFF0000, rgb.masks[3] = 0xFF000000;
  rgb.data = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(rgb), &image), 0);
  EXPECT_EQ(fixtures::Argb(image)[0], 0x44112233u);
  ReleaseStandardImage(&image);

  // "DDS " makes a file a DDS, refused when the decoder cannot read it.
  auto refused = [&](const char* name, DdsLayout layout) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(layout), &image), kImageDecodeDamaged);
  };
  DdsLayout bad = s;
  // Two bytes cannot hold a row of two 2-byte pixels.
  bad.pitch = 2;
  refused("pitch shorter than a row", bad);
  bad = s;
  bad.fourCC = FourCC("ATI2");
  refused("unknown FourCC", bad);
  bad = rgb;
  bad.bitCount = 8;
  refused("8-bit RGB", bad);
  bad = s;
  bad.fourCC = 27;
  refused("R3G3B2", bad);
  bad = rgb;
  // 1000 levels is far more than a 1 x 1 image can have.
  bad.flags |= 0x20000, bad.caps |= 0x400008, bad.mipCount = 1000;
  refused("mip count", bad);
  bad = rgb;
  bad.data.pop_back();
  refused("short data", bad);
  bad = rgb;
  bad.width = 0;
  refused("width 0", bad);
  bad = rgb;
  // A side of 0x40000000 is refused as too large rather than damaged for its missing data.
  bad.width = 0x40000000;
  EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, WriteDds(bad), &image), kImageDecodeTooLarge);
  Bytes cut = WriteDds(rgb);
  // 60 bytes end inside the 128 bytes of magic and header.
  cut.resize(60);
  EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, cut, &image), kImageDecodeDamaged);
}

// "DDS" makes a file a DDS, whatever the magic's fourth byte: the decoder that reads such a file
// when its picture is small refuses it (and no other decoder reads it) when cut short or when it
// claims too many pixels; a file without it is not a DDS at any size.
TEST_F(DecoderTest, DdsMagicIsTheDecodersAtEverySize) {
  // Only the first three bytes decide; the fourth may be anything.
  struct Case {
    const char* magic;
    bool dds;
  };
  const Case cases[] = {{"DDS ", true},  {"DDS!", true},  {"DDSX", true},
                        {"DDX ", false}, {"dds ", false}, {" DDS", false}};
  DdsLayout small;
  small.pixelFlags = 0x41, small.bitCount = 32, small.width = 1, small.height = 1;
  small.masks[0] = 0xFF, small.masks[1] = 0xFF00, small.masks[2] = 0xFF0000;
  small.data = {1, 2, 3, 4};
  DdsLayout large = small;
  // 30000 x 30000 claimed with only 4 data bytes behind it.
  large.width = large.height = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    auto withMagic = [&c](Bytes bytes) {
      std::memcpy(bytes.data(), c.magic, 4);
      return bytes;
    };
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(DecodeDDSStream, withMagic(WriteDds(small)), &image),
              c.dds ? 0 : -1);
    ReleaseStandardImage(&image);
    Bytes cut = withMagic(WriteDds(small));
    // Cut by one data byte or inside the header, a file with matching magic is a damaged DDS;
    // without it, still not a DDS.
    cut.pop_back();
    EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, cut, &image), c.dds ? kImageDecodeDamaged : -1);
    cut.resize(60);
    EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, cut, &image), c.dds ? kImageDecodeDamaged : -1);
    const Bytes claiming = withMagic(WriteDds(large));
    const int expected = c.dds ? kImageDecodeTooLarge : -1;
    EXPECT_EQ(fixtures::DecodeWith(DecodeDDSStream, claiming, &image), expected);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, claiming, &image), expected);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

// A compressed image over the given blocks.
StandardImage Compressed(int compression, int width, int height, const Bytes& blocks) {
  StandardImage image{};
  MakeARGB8ColorFormat(&image.format);
  image.format.compression = compression;
  image.width = width;
  image.height = height;
  image.pixels = static_cast<std::uint8_t*>(TrackedAlloc(static_cast<std::int64_t>(blocks.size())));
  std::memcpy(image.pixels, blocks.data(), blocks.size());
  return image;
}

// Decompresses in place, checks the result is uncompressed at 4 bytes per pixel, then returns the
// pixels as ARGB and releases the image.
std::vector<std::uint32_t> Decompress(int compression, int width, int height, const Bytes& blocks) {
  StandardImage image = Compressed(compression, width, height, blocks);
  EXPECT_EQ(DecompressDXTStandardImage(&image), 0);
  EXPECT_EQ(image.format.compression, 0);
  EXPECT_EQ(image.pitch, width * 4);
  std::vector<std::uint32_t> argb = fixtures::Argb(image);
  ReleaseStandardImage(&image);
  return argb;
}

TEST_F(DecoderTest, DxtBlocksDecodeByTheEnginesRules) {
  // Four-colour mode: red and blue endpoints, indices 0, 1, 2, 3 in the first row.
  std::vector<std::uint32_t> p = Decompress(1, 4, 4, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0});
  EXPECT_EQ(p[0], 0xFFFF0000u);
  EXPECT_EQ(p[1], 0xFF0000FFu);
  EXPECT_EQ(p[2], 0xFFAA0055u);
  EXPECT_EQ(p[3], 0xFF5500AAu);
  EXPECT_EQ(p[4], 0xFFFF0000u);
  // Endpoint widening: field x 255 / 31 and x 255 / 63.
  p = Decompress(1, 4, 4, {0x21, 0x08, 0x00, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(p[0], 0xFF080408u);
  // Equal endpoints: colour 2 opaque, colour 3 transparent with the same colour.
  p = Decompress(1, 4, 4, {0xE0, 0x07, 0xE0, 0x07, 0xE0, 0, 0, 0});
  EXPECT_EQ(p[0], 0xFF00FF00u);
  EXPECT_EQ(p[2], 0xFF00FF00u);
  EXPECT_EQ(p[3], 0x0000FF00u);
  // DXT3: 4-bit alpha x 17.
  p = Decompress(3, 4, 4, {0x10, 0xF8, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(p[0] >> 24, 0u);
  EXPECT_EQ(p[1] >> 24, 17u);
  EXPECT_EQ(p[2] >> 24, 8u * 17u);
  EXPECT_EQ(p[3] >> 24, 255u);
  EXPECT_EQ(p[0] & 0xFFFFFF, 0xFFFFFFu);
  // DXT5: six-step ramp when alpha 0 > alpha 1, else four steps with 0 and 255.
  // Indices of the first pixels: 0, 1, 2, 7 (3 bits each).
  const Bytes white = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // Index bytes 0x88, 0x0E read little-endian as 3-bit fields 0, 1, 2, 7.
  Bytes six = {200, 60, 0x88, 0x0E, 0, 0, 0, 0};
  six.insert(six.end(), white.begin(), white.end());
  p = Decompress(5, 4, 4, six);
  EXPECT_EQ(p[0] >> 24, 200u);
  EXPECT_EQ(p[1] >> 24, 60u);
  EXPECT_EQ(p[2] >> 24, (6u * 200 + 60) / 7);
  EXPECT_EQ(p[3] >> 24, (200u + 6 * 60) / 7);
  // Endpoints in rising order give five steps, index 2 one fifth toward 200 and index 7 fixed at
  // 255.
  Bytes four = {60, 200, 0x88, 0x0E, 0, 0, 0, 0};
  four.insert(four.end(), white.begin(), white.end());
  p = Decompress(5, 4, 4, four);
  EXPECT_EQ(p[2] >> 24, (4u * 60 + 200) / 5);
  EXPECT_EQ(p[3] >> 24, 255u);
  // 0x0C clears the low bit of that byte, turning the fourth field into 6, which is fixed at 0.
  four[3] = 0x0C;  // index 6 for the fourth pixel
  p = Decompress(5, 4, 4, four);
  EXPECT_EQ(p[3] >> 24, 0u);
  // DXT2: colours divided back by alpha; no alpha, no colour.
  p = Decompress(2, 4, 4, {0x08, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x42, 0x08, 0x42, 0, 0, 0, 0});
  EXPECT_EQ(p[0], (136u << 24) | (121u << 16) | (120u << 8) | 121u);
  EXPECT_EQ(p[1], 0u);
}

TEST_F(DecoderTest, DxtImagesOfOddSizesWriteEveryPixel) {
  // 5 x 3: two blocks across, one down; the second block is all blue.
  std::vector<std::uint32_t> p =
      Decompress(1, 5, 3, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0});
  // 5 x 3 needs blocks covering 8 x 4 but yields 15 pixels: pixel 3 ends the red block in row 0,
  // pixel 4 starts the blue one, and pixel 14 is row 2, x 4.
  ASSERT_EQ(p.size(), 15u);
  EXPECT_EQ(p[3], 0xFFFF0000u);
  EXPECT_EQ(p[4], 0xFF0000FFu);
  EXPECT_EQ(p[14], 0xFF0000FFu);
  p = Decompress(1, 1, 1, {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(p, std::vector<std::uint32_t>({0xFF0000FF}));
  // An image with no compression is left as it is and the call succeeds.
  StandardImage plain{};
  MakeXRGB8ColorFormat(&plain.format);
  EXPECT_EQ(DecompressDXTStandardImage(&plain), 0);
  EXPECT_EQ(plain.pixels, nullptr);
}

// 6 x 2 DXT1 takes two blocks across, red then green; the chain returns it still compressed until
// DecompressDXTStandardImage runs.
TEST_F(DecoderTest, DdsDxtThroughTheChainAndDecompression) {
  DdsLayout s;
  s.fourCC = FourCC("DXT1"), s.width = 6, s.height = 2;
  s.data = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
  Bytes file = WriteDds(s);
  StandardImage image;
  ASSERT_EQ(fixtures::DecodeWith(DecodeImageStream, file, &image), 0);
  EXPECT_EQ(image.format.compression, 1);
  ASSERT_EQ(DecompressDXTStandardImage(&image), 0);
  std::vector<std::uint32_t> p = fixtures::Argb(image);
  EXPECT_EQ(p[3], 0xFFFF0000u);
  EXPECT_EQ(p[4], 0xFF00FF00u);
  // Pixel 11 is row 1, x 5, inside the green block.
  EXPECT_EQ(p[11], 0xFF00FF00u);
  ReleaseStandardImage(&image);
}

// The decoder of a file named by its kind.
ImageDecodeFunc OwnDecoder(const std::string& file) {
  // The kind is the name's suffix from its last dot; any name not ending .bmp, .tga or .bgra goes
  // to the DDS decoder.
  const std::string kind = file.substr(file.rfind('.'));
  return kind == ".bmp"    ? DecodeBMPStream
         : kind == ".tga"  ? DecodeTGAStream
         : kind == ".bgra" ? DecodeBGRAStream
                           : DecodeDDSStream;
}

TEST_F(DecoderTest, PicturesPastThePixelBoundAreRefusedFromTheirHeaders) {
  for (const hostile::ClaimingPicture& c : hostile::OversizedBmpTgaBgraDds()) {
    SCOPED_TRACE(c.file);
    StandardImage image;
    // The watch spans both decodes, so the refusals can be checked to allocate nothing large.
    LargestAllocationWatch watch;
    EXPECT_EQ(fixtures::DecodeWith(OwnDecoder(c.file), c.bytes, &image), kImageDecodeTooLarge);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, c.bytes, &image), kImageDecodeTooLarge);
    EXPECT_EQ(image.pixels, nullptr);
    fixtures::ExpectNoLargeAllocation(watch);
  }
}

// A file its decoder knows, cut short, ends the chain with that decoder's refusal.
TEST_F(DecoderTest, DamagedFilesOfAKnownFormatAreRefused) {
  for (const hostile::ClaimingPicture& c : hostile::DamagedBmpTgaBgraDds()) {
    SCOPED_TRACE(c.file);
    StandardImage image;
    EXPECT_EQ(fixtures::DecodeWith(OwnDecoder(c.file), c.bytes, &image), kImageDecodeDamaged);
    EXPECT_EQ(fixtures::DecodeWith(DecodeImageStream, c.bytes, &image), kImageDecodeDamaged);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

// Genuine pictures of 4096 x 4096 pixels (or as many in another shape) decode, whatever their bits
// per pixel: among them a 32-bit DDS whose mip levels take 85 MiB, a BMP strip and a DDS column of
// 16,777,216 pixels, and the widest TGA (8192 x 2048, its sides ending at 8192).
TEST_F(DecoderTest, PicturesAtThePixelBoundDecode) {
  using hostile::BmpFile;
  using hostile::DdsFile;
  using hostile::TgaFile;
  using hostile::TgaRuns;
  // Each case's top image holds kPixels, 16,777,216 pixels, in whatever shape.
  constexpr std::int64_t kSide = 4096;
  constexpr std::size_t kPixels = kSide * kSide;
  struct Case {
    const char* file;
    int width, height;
    // Each file is made on demand inside the loop, so only one large file is held at a time; the
    // mipmapped body of 89,478,484 bytes is 4 bytes for each of the 22,369,621 pixels of 13 levels
    // from 4096 x 4096 to 1 x 1, and the DXT1 column's 4,194,304 blocks of 8 bytes come to kPixels
    // times 2.
    std::function<std::string()> make;
  } cases[] = {
      {"8-bit.bmp", kSide, kSide,
       [] { return BmpFile(kSide, kSide, 8, 0, std::string(kPixels, '\x01')); }},
      {"32-bit.bmp", kSide, kSide,
       [] { return BmpFile(kSide, -kSide, 32, 0, std::string(kPixels * 4, '\x01')); }},
      {"rle8.bmp", kSide, kSide,
       [] { return BmpFile(kSide, kSide, 8, 1, hostile::Rle8Rows(kSide, kSide)); }},
      {"32-bit.tga", kSide, kSide,
       [] { return TgaFile(10, kSide, kSide, 32, TgaRuns(kPixels, "\x01\x02\x03\x04")); }},
      {"16-bit.tga", 8192, 2048,
       [] { return TgaFile(10, 8192, 2048, 16, TgaRuns(kPixels, "\x01\x02")); }},
      {"strip.bmp", static_cast<int>(kPixels), 1,
       [] { return BmpFile(kPixels, 1, 8, 0, std::string(kPixels, '\x01')); }},
      {"column.dds", 1, static_cast<int>(kPixels),
       [] { return DdsFile(1, kPixels, "DXT1", std::string(kPixels * 2, '\x01')); }},
      {"8-bit.bgra", kSide, kSide,
       [] { return hostile::BgraFile(kSide, kSide, std::string(kPixels * 4, '\x01')); }},
      {"dxt1.dds", kSide, kSide,
       [] { return DdsFile(kSide, kSide, "DXT1", std::string(kPixels / 2, '\x01')); }},
      {"dxt5.dds", kSide, kSide,
       [] { return DdsFile(kSide, kSide, "DXT5", std::string(kPixels, '\x01')); }},
      {"mipmapped.dds", kSide, kSide,
       [] { return DdsFile(kSide, kSide, "\x15\0\0\0", std::string(89478484, '\x01'), 13); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = c.make();
    StandardImage image;
    ASSERT_EQ(fixtures::DecodeWith(OwnDecoder(c.file), bytes, &image), 0);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_NE(image.pixels, nullptr);
    ReleaseStandardImage(&image);
  }
}

// Decompression refuses a compressed image past the bound, whoever made it, before it allocates.
TEST_F(DecoderTest, DxtDecompressionRefusesImagesPastThePixelBound) {
  // 4096 x 4097 needs 1024 x 1025 blocks of 8 bytes, one row past the size that decodes.
  StandardImage image = Compressed(1, 4096, 4097, Bytes(1024 * 1025 * 8, 0));
  std::uint8_t* blocks = image.pixels;
  LargestAllocationWatch watch;
  EXPECT_EQ(DecompressDXTStandardImage(&image), -1);
  // The refusal leaves the blocks and the compression as they were, so the image is still released
  // normally.
  EXPECT_EQ(image.pixels, blocks);
  EXPECT_EQ(image.format.compression, 1);
  fixtures::ExpectNoLargeAllocation(watch);
  ReleaseStandardImage(&image);
}

}  // namespace
