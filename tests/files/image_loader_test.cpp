// The decoder chain and the image loaders: order and stream position, files and memory, mirror,
// DIB output, alpha images, pictures the chain refuses refused by every load, and every stream
// closed exactly once.
#include "files/image_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/win32_file.h"
#include "hostile_pictures.h"
#include "image_fixtures.h"
#include "platform/win32/gdi_dib.h"
#include "system/tracked_memory.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// 3 x 2, 24-bit, top-down: pixel (x, y) is blue x, green y, red 0x40.
Bytes SmallBmp(std::uint8_t red = 0x40) {
  // Builds rows of blue, green, red bytes; the negative height stores row 0 first, so pixel (x, y)
  // is at byte y * 12 + x * 3.
  fixtures::BmpLayout s;
  s.width = 3, s.height = -2, s.bitCount = 24;
  for (int y = 0; y < 2; ++y) {
    // Each pixel is written in file order blue, green, red, so pixel (1, 1) reads back as
    // 0x00400101.
    for (int x = 0; x < 3; ++x)
      s.pixels.insert(s.pixels.end(),
                      {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), red});
    // Three pixels make 9 bytes, so 3 zero bytes bring each row to 12, the multiple of 4 that BMP
    // rows are stored in.
    s.pixels.insert(s.pixels.end(), 3, 0);
  }
  return fixtures::WriteBmp(s);
}

// Filled by RecordingDecoder and cleared by the test before each decode it checks.
std::vector<std::int32_t> positionsSeen;
// Notes the position at which the chain hands it the stream, reads one byte and returns -1, so the
// chain goes on to the next decoder.
int RecordingDecoder(StreamRecord* stream, StandardImage*) {
  positionsSeen.push_back(stream->ops.tell(stream->handle));
  char byte;
  stream->ops.read(&byte, 1, 1, stream->handle);  // moves on, so the next one must be put back
  return -1;
}

// Counted by the wrappers SetUp installs; TearDown requires the two to match, so each stream a
// load opens is closed once.
int openCount = 0;
int closeCount = 0;
// Only a handle that opened is counted, so a failed open of a missing file is not expected to be
// closed.
FileHandle CountingOpen(const char* path, int cache, int reserved, int noWait) {
  FileHandle handle = Win32FileOpen(path, cache, reserved, noWait);
  if (handle) ++openCount;
  return handle;
}
int CountingClose(FileHandle handle) {
  ++closeCount;
  return Win32FileClose(handle);
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  // Records the tracked block count and routes file opens and closes through the counters before
  // any test loads a file.
  void SetUp() override {
    fs::create_directory(dir_ + "/image");
    blocks_ = GetTrackedBlockCount();
    FileFunctionTable counting = *GetWin32FileFunctions();
    counting.open = CountingOpen;
    counting.close = CountingClose;
    SelectFileFunctions(&counting);
    openCount = closeCount = 0;
  }
  // Checks the counts, then puts back the default file functions and empties the user decoder
  // table so no test's decoders reach the next test.
  void TearDown() override {
    EXPECT_EQ(openCount, closeCount);
    SelectFileFunctions(nullptr);
    UserImageDecoderTable = {};
    // Every tracked block a test allocated, including DIBs freed with TrackedFree, must be
    // released by now.
    EXPECT_EQ(GetTrackedBlockCount(), blocks_);
  }
  // Writes the bytes under the temp folder and returns the name with a "Z:" prefix, the form these
  // tests give the loaders.
  std::string Put(const std::string& name, const Bytes& bytes) {
    EXPECT_TRUE(fixtures::WriteFile(dir_ + "/" + name, bytes));
    return "Z:" + dir_ + "/" + name;
  }
  TempFolder folder_{"h3load"};
  // Initialised from folder_, which is declared first and so already constructed.
  const std::string dir_ = folder_.string();
  int blocks_ = 0;
};

TEST_F(ImageLoaderTest, EveryDecoderStartsAtTheBeginning) {
  positionsSeen.clear();
  UserImageDecoderTable.decoders[0] = RecordingDecoder;
  UserImageDecoderTable.decoders[1] = RecordingDecoder;
  UserImageDecoderTable.decoders[2] = RecordingDecoder;
  UserImageDecoderTable.count = 3;
  Bytes bmp = SmallBmp();
  StandardImage image;
  StreamRecord stream{*GetMemoryStreamOps(),
                      reinterpret_cast<std::intptr_t>(
                          OpenMemoryStream(bmp.data(), static_cast<std::int32_t>(bmp.size())))};
  // Moving to byte 20 first shows the chain rewinds: every decoder still saw position 0.
  stream.ops.seek(stream.handle, 20, 0);
  // The three recording decoders fail, yet the result is 0 and the width 3, so the chain went on
  // to a decoder that read the BMP.
  ASSERT_EQ(DecodeImageStream(&stream, &image), 0);
  EXPECT_EQ(positionsSeen, std::vector<std::int32_t>({0, 0, 0}));
  EXPECT_EQ(image.width, 3);
  ReleaseStandardImage(&image);

  // 64 bytes of 0x55, which no decoder accepts.
  Bytes junk(64, 0x55);
  MemoryStreamRecord* memory = OpenMemoryStream(junk.data(), 64);
  stream.ops.close(stream.handle);
  // Swapping only the handle keeps the memory stream operations.
  stream.handle = reinterpret_cast<std::intptr_t>(memory);
  positionsSeen.clear();
  // A non-null pixels pointer before the call shows a failed decode sets it back to null.
  image.pixels = reinterpret_cast<std::uint8_t*>(&junk);
  EXPECT_EQ(DecodeImageStream(&stream, &image), -1);
  EXPECT_EQ(image.pixels, nullptr);
  // Each of the three user decoders is still tried on the failing input.
  EXPECT_EQ(positionsSeen.size(), 3u);
  stream.ops.close(stream.handle);
}

TEST_F(ImageLoaderTest, FileAndMemoryGiveTheSameImage) {
  Bytes bmp = SmallBmp();
  std::string path = Put("image/Player.BMP", bmp);
  StandardImage fromFile, fromMemory;
  // The file was written as "image/Player.BMP" but is opened with backslashes and other letter
  // case; the fourth argument is 0 for a path and 1 for bytes in memory.
  ASSERT_EQ(LoadStandardImagePlain(("Z:" + dir_ + "\\IMAGE\\player.bmp").c_str(), nullptr, 0, 0,
                                   &fromFile, 0),
            0);
  ASSERT_EQ(LoadStandardImagePlain(nullptr, bmp.data(), static_cast<std::int32_t>(bmp.size()), 1,
                                   &fromMemory, 0),
            0);
  EXPECT_EQ(fixtures::Argb(fromFile), fixtures::Argb(fromMemory));
  // Index 4 is (1, 1): alpha 0, red 0x40, green 1, blue 1.
  EXPECT_EQ(fixtures::Argb(fromFile)[4], 0x00400101u);
  ReleaseStandardImage(&fromFile);
  ReleaseStandardImage(&fromMemory);
  // Only the file load opens a file; the memory load opens none.
  EXPECT_EQ(openCount, 1);
}

TEST_F(ImageLoaderTest, MirrorReversesEveryRow) {
  Bytes bmp = SmallBmp();
  StandardImage plain, mirrored;
  ASSERT_EQ(LoadStandardImagePlain(nullptr, bmp.data(), static_cast<std::int32_t>(bmp.size()), 1,
                                   &plain, 0),
            0);
  // Last argument 1 mirrors the picture.
  ASSERT_EQ(LoadStandardImagePlain(nullptr, bmp.data(), static_cast<std::int32_t>(bmp.size()), 1,
                                   &mirrored, 1),
            0);
  std::vector<std::uint32_t> a = fixtures::Argb(plain), b = fixtures::Argb(mirrored);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b[y * 3 + x], a[y * 3 + (2 - x)]);
  ReleaseStandardImage(&plain);
  ReleaseStandardImage(&mirrored);
}

TEST_F(ImageLoaderTest, MakesADibInsteadOfAnImage) {
  Bytes bmp = SmallBmp();
  StandardImage image{};
  BITMAPINFO* info = nullptr;
  void* pixels = nullptr;
  // With the fifth argument 1, the loader fills info and pixels and leaves image.pixels null.
  ASSERT_EQ(LoadStandardImage(nullptr, bmp.data(), static_cast<std::int32_t>(bmp.size()), 1, 1, 0,
                              &image, &info, &pixels),
            0);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(info->bmiHeader.biWidth, 3);
  // The sign of the height is left open, so only its size is checked.
  EXPECT_EQ(std::abs(info->bmiHeader.biHeight), 2);
  TrackedFree(pixels);
  TrackedFree(info);
}

TEST_F(ImageLoaderTest, AlphaImageBesideTheColourImage) {
  std::string title = Put("image/title.bmp", SmallBmp());
  StandardImage colour, alpha;
  // No title_a.bmp exists yet: result 1 means the colour image loaded without an alpha image.
  EXPECT_EQ(
      LoadStandardImageWithAlpha(title.c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 0),
      1);
  EXPECT_EQ(colour.width, 3);
  ReleaseStandardImage(&colour);

  // With title_a.bmp beside it, the alpha image comes from that file: red 0x99, green and blue 0.
  Put("image/title_a.bmp", SmallBmp(0x99));
  ASSERT_EQ(
      LoadStandardImageWithAlpha(title.c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 0),
      0);
  EXPECT_EQ(fixtures::Argb(alpha)[0], 0x00990000u);
  ReleaseStandardImage(&colour);
  ReleaseStandardImage(&alpha);

  Bytes alphaBytes = SmallBmp(0x77);
  // Alpha bytes in memory are used instead of title_a.bmp, giving red 0x77.
  ASSERT_EQ(LoadStandardImageWithAlpha(title.c_str(), nullptr, 0, 0, alphaBytes.data(),
                                       static_cast<std::int32_t>(alphaBytes.size()), 1, &colour,
                                       &alpha, 0),
            0);
  EXPECT_EQ(fixtures::Argb(alpha)[0], 0x00770000u);
  ReleaseStandardImage(&colour);
  ReleaseStandardImage(&alpha);
  // Three bytes cannot be decoded, so the colour image comes back alone with result 1.
  EXPECT_EQ(LoadStandardImageWithAlpha(title.c_str(), nullptr, 0, 0, alphaBytes.data(), 3, 1,
                                       &colour, &alpha, 0),
            1);
  ReleaseStandardImage(&colour);
  EXPECT_EQ(
      LoadStandardImageWithAlpha(title.c_str(), nullptr, 0, 0, nullptr, 0, 2, &colour, &alpha, 0),
      1);
  ReleaseStandardImage(&colour);

  // A missing colour file gives -1, as does a colour file that is not a picture.
  std::string missing = "Z:" + dir_ + "/image/none.bmp";
  EXPECT_EQ(
      LoadStandardImageWithAlpha(missing.c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 0),
      -1);
  std::string notImage = Put("image/text.bmp", Bytes(100, 'x'));
  EXPECT_EQ(LoadStandardImageWithAlpha(notImage.c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour,
                                       &alpha, 0),
            -1);
}

// A decoder of the engine's user that makes a picture past the pixel bound has it refused by the
// chain all the same (and released), as a built-in decoder's would be.
int OversizedDecoder(StreamRecord*, StandardImage* image) {
  // Claims 8192 x 8192 ARGB pixels, 268,435,456 bytes, while allocating only 16, so the refusal
  // must come from the claimed size.
  MakeARGB8ColorFormat(&image->format);
  image->width = 8192;
  image->height = 8192;
  image->pitch = 8192 * 4;
  image->pixels = static_cast<std::uint8_t*>(TrackedAlloc(16));
  return 0;
}

TEST_F(ImageLoaderTest, AUserDecodersPicturePastTheBoundIsRefused) {
  UserImageDecoderTable.decoders[0] = OversizedDecoder;
  UserImageDecoderTable.count = 1;
  const std::string path = Put("image/user.bmp", SmallBmp());
  StandardImage image{};
  EXPECT_EQ(LoadStandardImagePlain(path.c_str(), nullptr, 0, 0, &image, 0), kImageDecodeTooLarge);
  // A null pointer shows the chain released the decoder's 16-byte block.
  EXPECT_EQ(image.pixels, nullptr);
}

// Every load reads its picture through the decoder chain: from a file or from memory, mirrored,
// as a DIB or as the colour image of a pair, a picture the chain refuses (for its size, or as
// damaged) comes back with that refusal and nothing of its claimed size allocated. Refused as the
// alpha image of a pair (the "_a" file beside the colour image, or bytes in memory), it leaves the
// colour image without one.
TEST_F(ImageLoaderTest, EveryLoadRefusesWhatTheDecodersRefuse) {
  // A valid colour picture for the cases where only the alpha image is hostile.
  const std::string colourPath = Put("image/colour.bmp", SmallBmp());
  for (const hostile::RefusedPicture& p : hostile::RefusedPictures()) {
    SCOPED_TRACE(p.name);
    const Bytes bytes(p.bytes.begin(), p.bytes.end());
    const std::string path = Put("image/hostile.bmp", bytes);
    // The same hostile bytes also become the "_a" file beside colour.bmp.
    Put("image/colour_a.bmp", bytes);
    const auto size = static_cast<std::int32_t>(bytes.size());
    StandardImage image{}, alpha{};
    BITMAPINFO* info = nullptr;
    void* dib = nullptr;
    struct Load {
      const char* name;
      std::function<int()> run;
      int result;
    } loads[] = {
        {"file", [&] { return LoadStandardImagePlain(path.c_str(), nullptr, 0, 0, &image, 0); },
         p.refusal},
        {"memory",
         [&] { return LoadStandardImagePlain(nullptr, bytes.data(), size, 1, &image, 0); },
         p.refusal},
        {"mirrored", [&] { return LoadStandardImagePlain(path.c_str(), nullptr, 0, 0, &image, 1); },
         p.refusal},
        {"DIB",
         [&] {
           return LoadStandardImage(nullptr, bytes.data(), size, 1, 1, 0, &image, &info, &dib);
         },
         p.refusal},
        {"colour of a pair",
         [&] {
           return LoadStandardImageWithAlpha(path.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image,
                                             &alpha, 0);
         },
         p.refusal},
        {"alpha file beside",
         [&] {
           // Expected 1: colour.bmp loads and its hostile alpha image is refused.
           return LoadStandardImageWithAlpha(colourPath.c_str(), nullptr, 0, 0, nullptr, 0, 0,
                                             &image, &alpha, 0);
         },
         1},
        {"alpha in memory",
         [&] {
           return LoadStandardImageWithAlpha(colourPath.c_str(), nullptr, 0, 0, bytes.data(), size,
                                             1, &image, &alpha, 0);
         },
         1},
    };
    // Each load runs under its own watch so a large allocation is tied to that load.
    for (const Load& load : loads) {
      SCOPED_TRACE(load.name);
      LargestAllocationWatch watch;
      EXPECT_EQ(load.run(), load.result);
      fixtures::ExpectNoLargeAllocation(watch);
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(alpha.pixels, nullptr);
      // A colour image that loaded is released and reset before the next load reuses image.
      if (load.result == 1) {
        EXPECT_EQ(image.width, 3);
        ReleaseStandardImage(&image);
        image = StandardImage{};
      }
      EXPECT_EQ(image.pixels, nullptr);
    }
  }
}

// "_a" goes before the last dot of the final name; a dot in a directory name such as "dir.v2" is
// not taken as an extension, and a name without one just gets "_a" appended.
TEST(MakeAlphaImageFileName, InsertsBeforeTheExtension) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"image/txt.bmp", "image/txt_a.bmp"},
      {"image\\title.BMP", "image\\title_a.BMP"},
      {"noext", "noext_a"},
      {"a.b.c", "a.b_a.c"},
      {"dir.v2\\image", "dir.v2\\image_a"},
      {"\x95\x5C.bmp", "\x95\x5C_a.bmp"},
      {"\x95\x5C\\x.png", "\x95\x5C\\x_a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // 64 bytes hold every expected name here.
    char out[64];
    EXPECT_EQ(MakeAlphaImageFileName(c.source, out), 0);
    EXPECT_STREQ(out, c.expected);
  }
}

}  // namespace
