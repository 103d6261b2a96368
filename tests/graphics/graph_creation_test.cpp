// Graph creation: divided sheets numbered row by row (and mirrored), a count beyond the cells
// refused with every handle -1, derived graphs cut to their source and refused without pixels,
// alpha images beside the file, missing and undecodable files, pictures refused for their size or
// as damaged (never then opened as movies, nor made into graphs by any other way of loading) and
// ones of the largest size, graphs of more pixels refused where their storage is made, and pixel
// upload details (the edge column and row of a tile, mip levels made by halving).
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "allocation_watch.h"
#include "files/color_convert.h"
#include "files/color_format.h"
#include "files/image_fixtures.h"
#include "graphics/graph_handle.h"
#include "graphics/graph_record.h"
#include "hostile_pictures.h"
#include "tests/graphics/graph_test_support.h"
#include "tools/archive_writer.h"
#include "write_failures.h"

namespace {

constexpr uint32_t kBackground = 0x304050;

class GraphCreationTest : public GraphTest {
 protected:
  // Writes the bytes into the test's folder and returns the path the engine opens them by.
  std::string WritePicture(const std::string& name, const std::string& bytes) {
    const std::string posix = directory_ + "/" + name;
    std::ofstream(posix, std::ios::binary) << bytes;
    std::string path;
    EXPECT_TRUE(MapPosixToEnginePath(posix, path));
    return path;
  }
};

// A graph of an image (not a movie) of 4096 x 4096, deleted once checked.
void ExpectLargestImageGraph(int graph) {
  EXPECT_EQ(GetGraphRecord(graph)->movie, -1);
  int width = 0, height = 0;
  EXPECT_EQ(GetGraphOrScreenSize(graph, &width, &height), 0);
  EXPECT_EQ(width, 4096);
  EXPECT_EQ(height, 4096);
  EXPECT_EQ(DeleteGraphHandle(graph), 0);
}

TEST_F(GraphCreationTest, DividedSheetNumbersPiecesRowByRow) {
  Start(32, kBackground);
  const TestImage sheet = MakePatternImage(16, 8, 3);
  int pieces[8];
  for (int& piece : pieces) piece = 12345;
  ASSERT_EQ(LoadDividedGraphFile(WriteFixture("sheet.bmp", sheet).c_str(), 7, 4, 2, 4, 4, pieces),
            0);
  EXPECT_EQ(pieces[7], 12345);
  ASSERT_EQ(ClearDrawTarget(), 0);
  Canvas expected(kBackground);
  for (int i = 0; i < 7; ++i) {
    int width = 0;
    int height = 0;
    EXPECT_EQ(GetGraphOrScreenSize(pieces[i], &width, &height), 0);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(DrawGraphAtPoint(10 * i, 7, pieces[i], 0), 0);
    expected.Draw(Crop(sheet, 4 * (i % 4), 4 * (i / 4), 4, 4), 10 * i, 7, false);
  }
  EXPECT_EQ(CountFrameDifferences(PresentAndRead(), expected.image), 0);
}

TEST_F(GraphCreationTest, MirroredSheetShowsEachCellMirrored) {
  Start(32, kBackground);
  const TestImage sheet = MakePatternImage(12, 4, 9);
  int pieces[3];
  ASSERT_EQ(LoadDividedGraphFileCore(WriteFixture("mirror.bmp", sheet).c_str(), 3, 3, 1, 4, 4,
                                     pieces, 0, 1),
            0);
  ASSERT_EQ(ClearDrawTarget(), 0);
  Canvas expected(kBackground);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(DrawGraphAtPoint(10 * i, 0, pieces[i], 0), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) expected.Put(10 * i + x, y, sheet.At(4 * i + 3 - x, y));
  }
  EXPECT_EQ(CountFrameDifferences(PresentAndRead(), expected.image), 0);
}

TEST_F(GraphCreationTest, CountBeyondTheCellsSetsEveryHandleToMinusOne) {
  Start(32, kBackground);
  const std::string path = WriteFixture("few.bmp", MakePatternImage(8, 8, 1));
  const int graphs = GetGraphHandleCount();
  int pieces[6];
  for (int& piece : pieces) piece = 12345;
  EXPECT_EQ(LoadDividedGraphFile(path.c_str(), 5, 2, 2, 4, 4, pieces), -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pieces[i], -1);
  EXPECT_EQ(pieces[5], 12345);
  EXPECT_EQ(GetGraphHandleCount(), graphs);
}

TEST_F(GraphCreationTest, DeriveGraphCutsToItsSourceAndRefusesEmptyRectangles) {
  Start(32, kBackground);
  const TestImage image = MakePatternImage(10, 6, 21);
  const int source = LoadGraphFile(WriteFixture("source.bmp", image).c_str());
  ASSERT_NE(source, -1);
  struct Case {
    int x, y, width, height;
    int expectedWidth, expectedHeight;  // 0: refused
  };
  const Case cases[] = {
      {0, 0, 10, 6, 10, 6}, {7, 2, 10, 10, 3, 4}, {9, 5, 1, 1, 1, 1},  {10, 0, 1, 1, 0, 0},
      {0, 6, 1, 1, 0, 0},   {-1, 0, 2, 2, 0, 0},  {0, -1, 2, 2, 0, 0}, {2, 2, 0, 3, 0, 0},
      {2, 2, 3, -1, 0, 0},  {2, 2, -4, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
    const int derived = DeriveGraph(c.x, c.y, c.width, c.height, source);
    if (c.expectedWidth == 0) {
      EXPECT_EQ(derived, -1);
      continue;
    }
    ASSERT_NE(derived, -1);
    int width = 0;
    int height = 0;
    EXPECT_EQ(GetGraphOrScreenSize(derived, &width, &height), 0);
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
    EXPECT_EQ(DeleteGraphHandle(derived), 0);
  }
  EXPECT_EQ(DeriveGraph(0, 0, 1, 1, -1), -1);
  // A derived graph outlives its source.
  const int kept = DeriveGraph(3, 1, 4, 4, source);
  ASSERT_EQ(DeleteGraphHandle(source), 0);
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DrawGraphAtPoint(50, 60, kept, 0), 0);
  Canvas expected(kBackground);
  expected.Draw(Crop(image, 3, 1, 4, 4), 50, 60, false);
  EXPECT_EQ(CountFrameDifferences(PresentAndRead(), expected.image), 0);
}

TEST_F(GraphCreationTest, PartStretchedRefusesWhatDeriveGraphRefuses) {
  Start(32, kBackground);
  const TestImage image = MakePatternImage(8, 8, 4);
  const int graph = LoadGraphFile(WriteFixture("part.bmp", image).c_str());
  ASSERT_NE(graph, -1);
  const int graphs = GetGraphHandleCount();
  EXPECT_EQ(DrawGraphPartStretched(0, 0, 8, 8, 9, 0, 2, 2, graph, 0), -1);
  EXPECT_EQ(DrawGraphPartStretched(0, 0, 8, 8, 0, 0, 0, 2, graph, 0), -1);
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DrawGraphPartStretched(20, 20, 28, 28, 2, 3, 4, 4, graph, 0), 0);
  EXPECT_EQ(GetGraphHandleCount(), graphs);
  Canvas expected(kBackground);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) expected.Put(20 + x, 20 + y, image.At(2 + x / 2, 3 + y / 2));
  EXPECT_EQ(CountFrameDifferences(PresentAndRead(), expected.image), 0);
}

TEST_F(GraphCreationTest, AlphaImageBesideTheFileWeightsThePixels) {
  Start(32, kBackground);
  TestImage colour(3, 1);
  colour.At(0, 0) = 0xFF0000;
  colour.At(1, 0) = 0x00FF00;
  colour.At(2, 0) = 0x0000FF;
  TestImage alpha(3, 1);
  alpha.At(0, 0) = 0xFFFFFF;
  alpha.At(1, 0) = 0x000000;
  alpha.At(2, 0) = 0x808080;
  const std::string path = WriteFixture("alpha.bmp", colour);
  WriteFixture("alpha_a.bmp", alpha);
  const int graph = LoadGraphFile(path.c_str());
  ASSERT_NE(graph, -1);
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DrawGraphAtPoint(0, 0, graph, 1), 0);
  const std::vector<uint32_t> frame = PresentAndRead();
  ASSERT_EQ(frame.size(), 640u * 480u);
  EXPECT_EQ(frame[0], 0xFF0000u);
  EXPECT_EQ(frame[1], kBackground);
  const uint32_t mixed = frame[2];
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), (0xFF * 0x80 + 0x50 * 0x7F) / 255, 2);
  EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), (0x30 * 0x7F) / 255, 2);

  WriteFixture("odd_a.bmp", TestImage(2, 1, 0xFFFFFF));
  EXPECT_EQ(LoadGraphFile(WriteFixture("odd.bmp", colour).c_str()), -1);
}

TEST_F(GraphCreationTest, MissingAndUndecodableFilesAreToldApart) {
  Start(32, kBackground);
  std::string missing;
  ASSERT_TRUE(MapPosixToEnginePath(directory_ + "/none.bmp", missing));
  EXPECT_EQ(LoadGraphFile(missing.c_str()), -1);
  EXPECT_NE(ReadLog().find("グラフィックファイル " + missing + " がありません"), std::string::npos);

  const std::string posix = directory_ + "/junk.bmp";
  FILE* file = std::fopen(posix.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("not an image at all", file);
  std::fclose(file);
  std::string junk;
  ASSERT_TRUE(MapPosixToEnginePath(posix, junk));
  EXPECT_EQ(LoadGraphFile(junk.c_str()), -1);
  EXPECT_NE(ReadLog().find("右記のグラフィックファイルのロードに失敗しました：" + junk),
            std::string::npos);
  int pieces[2];
  EXPECT_EQ(LoadDividedGraphFile(junk.c_str(), 2, 2, 1, 1, 1, pieces), -1);
}

// A load that the image decoders refused with the log line of a file that did not load, and that
// never reached the movie path (which would read the file without the decoder's checks).
void ExpectRefusedAsAPicture(const std::string& log, const std::string& path) {
  EXPECT_NE(log.find("右記のグラフィックファイルのロードに失敗しました：" + path),
            std::string::npos);
  EXPECT_EQ(log.find("ファイル:" + path), std::string::npos) << "opened as a movie";
  EXPECT_EQ(log.find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos)
      << "opened as a movie";
}

// A few bytes claiming a picture beyond the image bound are refused by the image decoders for
// their size, and are then not opened as a movie either: nothing near the claimed size is
// allocated (that part is seen only through a sanitizer's allocation hooks).
TEST_F(GraphCreationTest, PicturesRefusedForTheirSizeAreNotOpenedAsMovies) {
  Start(32, kBackground);
  fixtures::BmpLayout bmp;
  bmp.width = 30000;
  bmp.height = 30000;
  const fixtures::Bytes bmpBytes = fixtures::WriteBmp(bmp);
  std::vector<hostile::ClaimingPicture> cases = hostile::OversizedPictures();
  cases.push_back({"header.bmp", std::string(bmpBytes.begin(), bmpBytes.end())});
  for (hostile::ClaimingPicture& c : hostile::OversizedBmpTgaBgraDds()) cases.push_back(c);
  for (const hostile::ClaimingPicture& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = WritePicture(c.file, c.bytes);
    LargestAllocationWatch watch;
    EXPECT_EQ(LoadGraphFile(path.c_str()), -1);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), static_cast<std::size_t>(kImagePixelsMax));
    }
    ExpectRefusedAsAPicture(ReadLog(), path);
  }
}

// A file that an image decoder knows for its own but cannot read (here each cut short) is refused
// by that decoder, and goes to no other decoder and not to the movie path.
TEST_F(GraphCreationTest, DamagedPicturesOfAKnownFormatAreNotOpenedAsMovies) {
  Start(32, kBackground);
  for (const hostile::ClaimingPicture& c : hostile::DamagedBmpTgaBgraDds()) {
    SCOPED_TRACE(c.file);
    const std::string path = WritePicture(c.file, c.bytes);
    EXPECT_EQ(LoadGraphFile(path.c_str()), -1);
    ExpectRefusedAsAPicture(ReadLog(), path);
  }
}

// Every way of making a graph from a picture reads it through the image decoders: a picture they
// refuse (for its size, or as damaged) makes no graph, goes to no movie decoder and costs nothing
// of its claimed size, whether it is cut into pieces, mirrored, in memory, refilled into a graph,
// or inside an archive (stored, or packed and unpacked at its open). Refused as the alpha image
// beside a colour image (its "_a" file, or bytes in memory), it leaves a graph of the colour image.
TEST_F(GraphCreationTest, EveryWayOfMakingAGraphRefusesWhatTheDecodersRefuse) {
  Start(32, kBackground);
  const std::string colour = hostile::BmpFile(2, 2, 24, 0, std::string(16, '\x40'));
  const int target =
      CreateGraphFromMemoryImage(colour.data(), static_cast<int>(colour.size()), nullptr, 0, 0, 0);
  ASSERT_NE(target, -1);
  // The archive that stands for the folder `stem`, holding the picture as PICTURE.BMP; its size.
  auto archive = [&](const std::string& stem, const std::string& bytes, bool pack) {
    ArchiveWriterFile file;
    file.path = "PICTURE.BMP";
    file.bytes.assign(bytes.begin(), bytes.end());
    ArchiveWriterOptions options;
    options.pack = pack;
    const std::vector<std::uint8_t> written = WriteArchive({file}, options);
    WritePicture(stem + ".kva", std::string(written.begin(), written.end()));
    std::string path;
    EXPECT_TRUE(MapPosixToEnginePath(directory_ + "/" + stem + "/picture.bmp", path));
    return std::make_pair(path, written.size());
  };
  auto size = [](const std::string& bytes) { return static_cast<int>(bytes.size()); };
  // Each load is given a name of its own and the picture, and names the file it loaded, if any.
  using Load =
      std::function<int(const std::string& stem, const std::string& bytes, std::string* path)>;
  struct Case {
    const char* name;
    bool made;  // a graph of the colour image alone
    Load load;
  } cases[] = {
      {"divided", false,
       [&](const std::string& stem, const std::string& bytes, std::string* path) {
         *path = WritePicture(stem + ".bmp", bytes);
         int pieces[2];
         return LoadDividedGraphFile(path->c_str(), 2, 2, 1, 1, 1, pieces);
       }},
      {"mirrored", false,
       [&](const std::string& stem, const std::string& bytes, std::string* path) {
         *path = WritePicture(stem + ".bmp", bytes);
         return LoadGraphFileCore(path->c_str(), 1, 1, 0);
       }},
      {"memory", false,
       [&](const std::string&, const std::string& bytes, std::string*) {
         return CreateGraphFromMemoryImage(bytes.data(), size(bytes), nullptr, 0, 0, 0);
       }},
      {"refilled from memory", false,
       [&](const std::string&, const std::string& bytes, std::string*) {
         return RefillGraphFromMemoryImage(bytes.data(), size(bytes), target, nullptr, 0, 0, 0);
       }},
      {"stored in an archive", false,
       [&](const std::string& stem, const std::string& bytes, std::string* path) {
         *path = archive(stem, bytes, false).first;
         return LoadGraphFile(path->c_str());
       }},
      {"packed in an archive", false,
       [&](const std::string& stem, const std::string& bytes, std::string* path) {
         const auto packed = archive(stem, bytes, true);
         EXPECT_LT(packed.second, archive(stem + "-stored", bytes, false).second) << "not packed";
         *path = packed.first;
         return LoadGraphFile(path->c_str());
       }},
      {"alpha file beside", true,
       [&](const std::string& stem, const std::string& bytes, std::string*) {
         WritePicture(stem + "_a.bmp", bytes);
         return LoadGraphFile(WritePicture(stem + ".bmp", colour).c_str());
       }},
      {"alpha in memory", true,
       [&](const std::string&, const std::string& bytes, std::string*) {
         return CreateGraphFromMemoryImage(colour.data(), size(colour), bytes.data(), size(bytes),
                                           0, 0);
       }},
  };
  for (const hostile::RefusedPicture& picture : hostile::RefusedPictures()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(picture.name) + ", " + c.name);
      std::string path;
      LargestAllocationWatch watch;
      const int graph = c.load(std::string(picture.name) + "-" + std::to_string(&c - cases),
                               picture.bytes, &path);
      if (LargestAllocationWatch::Available()) {
        EXPECT_LT(watch.Largest(), static_cast<std::size_t>(kImagePixelsMax));
      }
      EXPECT_EQ(graph != -1, c.made);
      if (!path.empty()) ExpectRefusedAsAPicture(ReadLog(), path);
      if (c.made) {
        int width = 0, height = 0;
        EXPECT_EQ(GetGraphOrScreenSize(graph, &width, &height), 0);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(DeleteGraphHandle(graph), 0);
      }
    }
  }
  EXPECT_EQ(ReadLog().find("ムービーファイルオープン処理時にエラーが発生しました"),
            std::string::npos);
}

// Pictures of 4096 x 4096 pixels are graphs, whatever their bits per pixel: an 8-bit BMP becomes
// a graph of 32 bits a pixel, a DXT1 surface a compressed one.
TEST_F(GraphCreationTest, PicturesAtThePixelBoundLoadAsGraphs) {
  Start(32, kBackground);
  const hostile::ClaimingPicture pictures[] = {
      {"largest.bmp", hostile::BmpFile(4096, 4096, 8, 0, std::string(4096 * 4096, '\x01'))},
      {"largest.dds", hostile::DdsFile(4096, 4096, "DXT1", std::string(4096 * 4096 / 2, '\0'))},
  };
  for (const hostile::ClaimingPicture& c : pictures) {
    SCOPED_TRACE(c.file);
    const int graph = LoadGraphFile(WritePicture(c.file, c.bytes).c_str());
    ASSERT_NE(graph, -1) << ReadLog();
    ExpectLargestImageGraph(graph);
  }
}

// Wherever a graph's pixels are made (textures, or a software image), more than 4096 x 4096 of
// them are refused before anything of that size is allocated, so that no way of making a graph
// gets round the bound; 4096 x 4096, or as many in another shape, is made.
void MakeEmptyGraphsAroundThePixelBound() {
  const int graphs = GetGraphHandleCount();
  struct Case {
    int width, height;
    bool made;
  } cases[] = {{4096, 4096, true}, {8192, 2048, true}, {4096, 4097, false}, {8193, 2048, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    LargestAllocationWatch watch;
    const int graph = MakeEmptyGraph(c.width, c.height);
    EXPECT_EQ(graph != -1, c.made);
    if (!c.made && LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), static_cast<std::size_t>(kImagePixelsMax));
    }
    if (graph != -1) {
      EXPECT_EQ(DeleteGraphHandle(graph), 0);
    }
  }
  EXPECT_EQ(GetGraphHandleCount(), graphs);
}

TEST_F(GraphCreationTest, TexturesPastThePixelBoundAreRefused) {
  Start(32, kBackground);
  MakeEmptyGraphsAroundThePixelBound();
  EXPECT_NE(ReadLog().find("書き込み専用テクスチャの作成に失敗しました"), std::string::npos);
}

TEST_F(GraphCreationTest, SoftwareImagesPastThePixelBoundAreRefused) {
  Start(32, kBackground, true);
  MakeEmptyGraphsAroundThePixelBound();
  EXPECT_NE(ReadLog().find("メモリイメージの作成に失敗しました"), std::string::npos);
}

// The largest picture the bound allows, 4096 x 4096 at 32 bits, is an image, read by the PNG
// decoder with nothing on standard error.
TEST_F(GraphCreationTest, APngOfTheLargestSizeLoadsAsAnImage) {
  Start(32, kBackground);
  const std::string path =
      WritePicture("largest.png", hostile::BlankPng(4096, 4096, PNG_COLOR_TYPE_RGBA, 8));
  writefail::StderrPipe stderrPipe;
  const int graph = LoadGraphFile(path.c_str());
  EXPECT_EQ(stderrPipe.Take(), "");
  ASSERT_NE(graph, -1) << ReadLog();
  ExpectLargestImageGraph(graph);
}

TEST_F(GraphCreationTest, UploadRepeatsTheLastColumnAndRowIntoTheTile) {
  Start(32, kBackground);
  const TestImage image = MakePatternImage(100, 100, 8);
  const int graph = LoadGraphFile(WriteFixture("hundred.bmp", image).c_str());
  ASSERT_NE(graph, -1);
  const GraphImageTile& tile = GetGraphRecord(graph)->image->tiles[0];
  ASSERT_EQ(tile.textureWidth, 128);
  ASSERT_EQ(tile.usedWidth, 100);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(tile.texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto texel = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                             y * locked.Pitch)[x] &
           0xFFFFFF;
  };
  for (int y = 0; y < 100; y += 33) {
    EXPECT_EQ(texel(99, y), image.At(99, y));
    EXPECT_EQ(texel(100, y), image.At(99, y));
  }
  for (int x = 0; x < 100; x += 33) EXPECT_EQ(texel(x, 100), image.At(x, 99));
  EXPECT_EQ(texel(100, 100), image.At(99, 99));
  EXPECT_EQ(texel(101, 50), 0u);
  tile.texture->UnlockRect(0);
}

TEST_F(GraphCreationTest, MipLevelsAreMadeByHalving) {
  Start(32, kBackground);
  StandardImage image{};
  ASSERT_EQ(CreateXRGB8StandardImage(8, 8, &image), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      SetStandardImagePixel(&image, x, y, x * 32, y * 32, (x + y) * 16, 255);
  const int graph = AllocateGraphHandle();
  ASSERT_EQ(BuildGraphImageRecord(graph, 8, 8, 0, 0, 0, 4), 0);
  EXPECT_EQ(TransferImageToGraph(nullptr, &image, nullptr, 0, 0, graph, 0), 0);
  ReleaseStandardImage(&image);
  const GraphImageRecord* record = GetGraphRecord(graph)->image;
  ASSERT_EQ(record->textureMipLevels, 4);
  IDirect3DTexture9* texture = record->tiles[0].texture;
  ASSERT_EQ(texture->GetLevelCount(), 4u);
  auto read = [&](int level, int x, int y) {
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(static_cast<UINT>(level), &locked, nullptr, D3DLOCK_READONLY),
              D3D_OK);
    const uint32_t value = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
    texture->UnlockRect(static_cast<UINT>(level));
    return value & 0xFFFFFF;
  };
  // Level 1 pixel (1, 2) averages level 0 pixels (2..3, 4..5).
  const uint32_t red = (64 + 96) / 2;
  const uint32_t green = (128 + 160) / 2;
  const uint32_t blue = ((6 + 7 + 7 + 8) * 16) / 4;
  EXPECT_EQ(read(1, 1, 2), (red << 16) | (green << 8) | blue);
  // The last level holds the average of the whole image.
  EXPECT_EQ(read(3, 0, 0) >> 16, (0 + 32 + 64 + 96 + 128 + 160 + 192 + 224) / 8u);
}

TEST_F(GraphCreationTest, DrawTargetReadsBackAndCopiesIntoAGraph) {
  Start(32, kBackground);
  const TestImage sprite = MakePatternImage(6, 4, 90);
  const int graph = LoadGraphFile(WriteFixture("readback.bmp", sprite).c_str());
  ASSERT_NE(graph, -1);
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DrawGraphAtPoint(20, 10, graph, 0), 0);
  StandardImage pixels{};
  const RECT outside{630, 0, 641, 4};
  EXPECT_EQ(LockDrawTargetPixels(&outside, &pixels), -1);
  const RECT rect{19, 10, 26, 14};
  ASSERT_EQ(LockDrawTargetPixels(&rect, &pixels), 0);
  EXPECT_EQ(pixels.width, 7);
  EXPECT_EQ(pixels.height, 4);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(GetStandardImagePixelARGB(&pixels, 0, y) & 0xFFFFFF, kBackground);
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(GetStandardImagePixelARGB(&pixels, x + 1, y) & 0xFFFFFF, sprite.At(x, y));
  }
  EXPECT_EQ(UnlockDrawTargetPixels(), 0);

  const int copy = MakeEmptyGraph(6, 4);
  ASSERT_NE(copy, -1);
  EXPECT_EQ(CopyDrawTargetToGraph(20, 10, 27, 14, copy), -1);
  EXPECT_EQ(CopyDrawTargetToGraph(20, 10, 26, 14, copy), 0);
  EXPECT_EQ(DrawGraphAtPoint(100, 100, copy, 0), 0);
  Canvas expected(kBackground);
  expected.Draw(sprite, 20, 10, false);
  expected.Draw(sprite, 100, 100, false);
  EXPECT_EQ(CountFrameDifferences(PresentAndRead(), expected.image), 0);
}

}  // namespace
