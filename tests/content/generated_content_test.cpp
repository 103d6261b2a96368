// The generated game data from the shipped sources: byte-identical runs, the exact file set,
// and every file's layout as the game reads it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "content_fixture.h"
#include "generator.h"
#include "map_compiler.h"
#include "ogg_encoder.h"
#include "source_text.h"
#include "type_tables.h"
#include "write_failures.h"

using namespace content_test;

namespace {

// Keys are paths relative to root with "/" separators, so the trees of two runs in different
// folders compare key by key.
std::map<std::string, std::vector<uint8_t>> ReadTree(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[std::filesystem::relative(e.path(), root).generic_string()] =
          ReadFileBytes(e.path().string());
  return files;
}

// Generated once for the layout tests.
const mubgen::GeneratedContent& Content() {
  // Built on first use and shared by every layout test below, so the sources are generated once
  // per test program.
  static const mubgen::GeneratedContent content = mubgen::BuildContent(SourceDir());
  return content;
}

}  // namespace

TEST(GeneratedContent, TwoRunsWriteIdenticalFiles) {
  const TempFolder a("mub_content_run_a"), b("mub_content_run_b");
  std::string message;
  std::vector<std::string> warnings;
  ASSERT_EQ(mubgen::GenerateContent(SourceDir(), a.string(), message, warnings), 0) << message;
  ASSERT_EQ(mubgen::GenerateContent(SourceDir(), b.string(), message, warnings), 0) << message;
  // Both runs reuse the same message and warnings; only the written bytes are compared, file by
  // file under the same relative path.
  auto first = ReadTree(a.string()), second = ReadTree(b.string());
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [path, bytes] : first) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(second.count(path));
    EXPECT_TRUE(bytes == second[path]);
  }
  // ReadTree lists only regular files, so the replay folder the run makes is checked on its own.
  EXPECT_TRUE(std::filesystem::is_directory(a.string() + "/replay"));
}

// Every file below a folder whose name holds ".partial-", by relative path.
std::set<std::string> PartialNames(const std::filesystem::path& root) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename().string().find(".partial-") != std::string::npos)
      names.insert(std::filesystem::relative(e.path(), root).generic_string());
  return names;
}

// The generator owns the game's folders as the game does: a run killed while it writes leaves a
// temporary behind, and the next run takes away the leftovers of exactly the files it writes.
// Everything else stays, however like a leftover it looks: one of a file it does not write, of a
// file of that name in another folder, one not of the leftovers' form, and one of a player's
// replay, which the run leaves as it is.
TEST(GeneratedContent, TakesAwayTheLeftoversOfItsOwnFilesAndNothingElse) {
  const TempFolder out("mub_content_leftovers");
  // Leftovers of files the run writes: the map's suffix of only digits still counts as six letters
  // or digits.
  const std::set<std::string> leftovers = {"data/.player.dat.partial-Ab12Cd",
                                           "data/map/.00.mdt.partial-000000",
                                           "replay/.00.rp.partial-Ab12Cd"};
  // Each kept name misses the form in one way: a file not written, the right name in the wrong
  // folder, a five-character suffix, no leading dot, and the temporary of the player's replay
  // 05.rp.
  const std::set<std::string> kept = {
      "data/.notes.txt.partial-Ab12Cd", "image/.player.dat.partial-Ab12Cd",
      "data/.player.dat.partial-Ab12C", "data/player.dat.partial-Ab12Cd",
      "replay/.05.rp.partial-Ab12Cd"};
  for (const std::set<std::string>* names : {&leftovers, &kept})
    for (const std::string& name : *names) {
      std::filesystem::create_directories((out.path() / name).parent_path());
      WriteFileText((out.path() / name).string(), "mine");
    }
  WriteFileText((out.path() / "replay/05.rp").string(), "the player's");
  std::string message;
  std::vector<std::string> warnings;
  std::string said;
  // The generator is ended at its next sync, after it has created its temporary; status 128 +
  // SIGSYS is the expected result of a run ended there.
  const int status = writefail::KillAtTheNextSync(
      [&] { mubgen::GenerateContent(SourceDir(), out.string(), message, warnings); }, &said);
  // Where a run cannot be ended at a sync, the helper says so and the test is skipped rather than
  // failed.
  if (said == writefail::kCannotEndAtSync) GTEST_SKIP() << said;
  ASSERT_EQ(status, 128 + SIGSYS) << said;
  // The eight planted names plus the one temporary the killed run left.
  ASSERT_EQ(PartialNames(out.path()).size(), leftovers.size() + kept.size() + 1)
      << "the killed run left no temporary of its own";

  ASSERT_EQ(mubgen::GenerateContent(SourceDir(), out.string(), message, warnings), 0) << message;
  // After a full run the only names of that form left are the kept ones: the run also took away
  // the temporary of its own killed run.
  EXPECT_EQ(PartialNames(out.path()), kept);
  for (const std::string& name : kept)
    EXPECT_EQ(ReadFileText((out.path() / name).string()), "mine");
  EXPECT_EQ(ReadFileText((out.path() / "replay/05.rp").string()), "the player's");
}

TEST(GeneratedContent, ShippedSourcesGiveNoWarnings) {
  // Each warning becomes a failure carrying its text.
  for (const std::string& w : Content().warnings) ADD_FAILURE() << w;
}

TEST(GeneratedContent, WritesExactlyTheFilesTheGameReads) {
  std::set<std::string> expected = {"data/player.dat", "data/block.dat", "data/shot.dat",
                                    "data/enemy.dat",  "data/boss.dat",  "data/item.dat"};
  // Sixteen maps, 00.mdt to 15.mdt; with 6 tables, 13 bitmaps, one b0 and seven effects e0 to e6,
  // the set holds 43 files.
  for (int s = 0; s < 16; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "data/map/%02d.mdt", s);
    expected.insert(name);
  }
  for (const char* i : {"player", "block", "shot", "enemy", "boss", "item", "step", "nmb", "hgauge",
                        "jgauge", "goal", "title", "txt"})
    expected.insert(std::string("image/") + i + ".bmp");
  expected.insert("sound/b0.ogg");
  for (int e = 0; e < 7; ++e) expected.insert("sound/e" + std::to_string(e) + ".ogg");
  std::set<std::string> got;
  for (const auto& [path, bytes] : Content().files) got.insert(path);
  EXPECT_EQ(got, expected);
  for (const std::string& p : got) EXPECT_EQ(p.find("_a.bmp"), std::string::npos) << p;
}

TEST(GeneratedContent, TypeTablesHaveTheirRecordSizes) {
  // Each size is a whole number of 16-byte records: 1 for the player, 4 for blocks and bosses, 7
  // for shots, 6 for items, 23 for enemies.
  const std::pair<const char*, size_t> sizes[] = {{"data/player.dat", 16}, {"data/block.dat", 64},
                                                  {"data/shot.dat", 112},  {"data/enemy.dat", 368},
                                                  {"data/boss.dat", 64},   {"data/item.dat", 96}};
  for (auto [path, size] : sizes) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Content().files.at(path).size(), size);
  }
  const auto& player = Content().files.at("data/player.dat");
  EXPECT_EQ(player[0], player[1]);  // left = top
  EXPECT_EQ(player[2], player[3]);  // right = bottom
  EXPECT_NE(player[4], 0);          // maximum HP divides the gauge width
  EXPECT_NE(player[9], 0);          // hover maximum likewise
  EXPECT_GT(player[10], player[11]);
  const auto& bosses = Content().files.at("data/boss.dat");
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(bosses[size_t(16 * b + 5)] & (3 | 4 | 8 | 16),
              0);                              // drift:screen, no gravity/shotproof/persist
    EXPECT_EQ(bosses[size_t(16 * b + 7)], 0);  // speed 0
    EXPECT_GE(bosses[size_t(16 * b + 6)], 8 * Content().files.at("data/shot.dat")[4]);
  }
  const auto& enemies = Content().files.at("data/enemy.dat");
  // The 23 enemy records of 16 bytes each, matching enemy.dat's 368 bytes.
  for (int e = 0; e < 23; ++e) {
    SCOPED_TRACE(e);
    EXPECT_GE(enemies[size_t(16 * e + 10)], 1);
    EXPECT_LE(enemies[size_t(16 * e + 10)], 6);
    EXPECT_EQ(enemies[size_t(16 * e + 11)], 0);
  }
  EXPECT_TRUE(enemies[16 * 6 + 5] & 16);   // type 6 stays to burst
  EXPECT_TRUE(enemies[16 * 13 + 5] & 64);  // bricks leave steps
}

TEST(GeneratedContent, MapsFollowTheirHeaderAndHoldOnlyValidEntries) {
  const auto& player = Content().files.at("data/player.dat");
  for (int s = 0; s < 16; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "data/map/%02d.mdt", s);
    SCOPED_TRACE(name);
    const auto& m = Content().files.at(name);
    ASSERT_GE(m.size(), 16u);
    // The 16-byte header starts with two little-endian 16-bit values and a byte; bytes 6 to 15
    // must be zero.
    int length = Le16(m, 0), goal = Le16(m, 2), speed = m[4];
    // After the header come length columns of 16 bytes, each with four entries of 4 bytes.
    EXPECT_EQ(m.size(), size_t(16 + 16 * length));
    EXPECT_LE(goal, length);
    EXPECT_GE(goal, 21);
    EXPECT_GE(speed, 1);
    EXPECT_LT(speed, 2 * player[5]);
    EXPECT_LE(m[5], 14);
    for (size_t i = 6; i < 16; ++i) EXPECT_EQ(m[i], 0);
    int bosses = 0;
    for (int c = 0; c < length; ++c)
      for (int k = 0; k < 4; ++k) {
        const uint8_t* e = &m[size_t(16 + 16 * c + 4 * k)];
        // An empty entry is all four bytes 0xFF; only entries of kind 0 to 3 may appear otherwise.
        if (e[0] == 0xFF) {
          EXPECT_TRUE(e[1] == 0xFF && e[2] == 0xFF && e[3] == 0xFF);
          continue;
        }
        // The highest second byte allowed for each of the four kinds, indexed by the first byte.
        static const int maxType[] = {3, 22, 5, 3};
        ASSERT_LE(e[0], 3);
        EXPECT_LE(e[1], maxType[e[0]]);
        if (e[0] == 0) {
          EXPECT_GE(e[2], 1);
          EXPECT_LE(e[3], 15);
        } else {
          EXPECT_LE(e[2], 14);
          EXPECT_GE(c, 4);
        }
        if (e[0] == 3) ++bosses;
      }
    // Exactly one kind-3 entry in every fourth map (03, 07, 11, 15) and none in the others.
    EXPECT_EQ(bosses, s % 4 == 3 ? 1 : 0);
  }
}

TEST(GeneratedContent, MapsSurviveATripThroughTheirTextForm) {
  mubgen::TypeTables types = mubgen::ReadTypeTables(SourceDir(), SourceDir());
  for (int s = 0; s < 16; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "data/map/%02d.mdt", s);
    SCOPED_TRACE(name);
    const auto& bytes = Content().files.at(name);
    // The map is dumped to text and compiled back with the tables read from the sources; the bytes
    // must come back unchanged.
    std::string text = mubgen::DumpMap(bytes);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> warnings;
    auto again = mubgen::MapBytes(
        mubgen::CompileMap(mubgen::SourceFromString(text, "dump"), types, warnings));
    EXPECT_TRUE(again == bytes);
  }
}

TEST(GeneratedContent, BitmapsAre24BitWithTheGamesSizes) {
  struct Size {
    const char* name;
    int w, h;
  };
  const Size sizes[] = {{"player", 256, 32}, {"block", 384, 96},  {"shot", 128, 224},
                        {"enemy", 512, 736}, {"boss", 1024, 256}, {"item", 128, 192},
                        {"step", 512, 32},   {"nmb", 80, 12},     {"hgauge", 320, 64},
                        {"jgauge", 240, 72}, {"goal", 4, 480},    {"title", 512, 224},
                        {"txt", 120, 96}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.name);
    const auto& b = Content().files.at(std::string("image/") + s.name + ".bmp");
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // BMP header fields: file size at 2, pixel data offset 54 at 10, a 40-byte info header, width
    // and height, 1 plane, 24 bits, no compression at 30 and no palette colours at 46.
    EXPECT_EQ(Le32(b, 2), b.size());
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(int32_t(Le32(b, 18)), s.w);
    EXPECT_EQ(int32_t(Le32(b, 22)), s.h);  // positive: bottom-up rows
    EXPECT_EQ(Le16(b, 26), 1);
    EXPECT_EQ(Le16(b, 28), 24);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 46), 0u);
    // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
    size_t row = (size_t(s.w) * 3 + 3) & ~size_t(3);
    EXPECT_EQ(b.size(), 54 + row * size_t(s.h));
  }
}

namespace {

// The pixel at (x, y) counted from the top, as (r, g, b).
std::array<int, 3> Pixel(const std::vector<uint8_t>& bmp, int x, int y) {
  int w = int(Le32(bmp, 18)), h = int(Le32(bmp, 22));
  size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
  // Rows are stored bottom-up, so y 0 is the last row in the file; each pixel takes 3 bytes.
  size_t at = 54 + row * size_t(h - 1 - y) + size_t(x) * 3;
  // Pixels are stored blue, green, red, and are reversed here into (r, g, b).
  return {bmp[at + 2], bmp[at + 1], bmp[at]};
}

// Pure black is the key colour, the pixels the tests count as transparent.
bool IsKey(const std::array<int, 3>& p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

}  // namespace

TEST(GeneratedContent, FontIsWhiteOnTheKeyWithAnEmptySpace) {
  const auto& txt = Content().files.at("image/txt.bmp");
  // Sixty glyph cells of 12 by 16 pixels in rows of ten, which fills the sheet's 120 by 96 pixels.
  for (int g = 0; g < 60; ++g) {
    SCOPED_TRACE(g);
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 12; ++x) {
        auto p = Pixel(txt, 12 * (g % 10) + x, 16 * (g / 10) + y);
        if (IsKey(p)) continue;
        ++opaque;
        EXPECT_EQ(p, (std::array<int, 3>{255, 255, 255}));
        // Ink stays in the first 10 of a cell's 12 columns.
        EXPECT_LT(x, 10);
      }
    // Cell 59 is the empty space; every other glyph has at least one white pixel.
    if (g == 59)
      EXPECT_EQ(opaque, 0);
    else
      EXPECT_GT(opaque, 0);
  }
}

TEST(GeneratedContent, GaugeFillsLeaveTheirFirstFourColumnsTransparent) {
  struct Fill {
    const char* name;
    int top, height, barEnd;
  };
  // Each band of rows has key-only columns 0 to 3 and from barEnd to the sheet's width, and at
  // least one coloured pixel in every column between.
  for (Fill f :
       {Fill{"hgauge", 32, 32, 316}, Fill{"jgauge", 24, 24, 236}, Fill{"jgauge", 48, 24, 236}}) {
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.top));
    const auto& b = Content().files.at(std::string("image/") + f.name + ".bmp");
    for (int x = 0; x < int(Le32(b, 18)); ++x) {
      bool any = false;
      for (int y = f.top; y < f.top + f.height; ++y) any = any || !IsKey(Pixel(b, x, y));
      EXPECT_EQ(any, x >= 4 && x < f.barEnd) << "column " << x;
    }
  }
}

TEST(GeneratedContent, EverySheetCellTheGameDrawsHasPixels) {
  // Player: 2 poses x 4 frames; enemies by their frames and poses.
  const auto& player = Content().files.at("image/player.bmp");
  // Eight cells of 32 by 32 in one row, which is the sheet's 256 by 32; each needs more than 40
  // coloured pixels.
  for (int cell = 0; cell < 8; ++cell) {
    int opaque = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) opaque += !IsKey(Pixel(player, 32 * cell + x, y));
    EXPECT_GT(opaque, 40) << "player cell " << cell;
  }
  const auto& table = Content().files.at("data/enemy.dat");
  const auto& enemies = Content().files.at("image/enemy.bmp");
  for (int t = 0; t < 23; ++t) {
    // Types 10, 15 and 11 have more than one pose; their cells number poses times the frame count
    // in byte 12 of the type's record.
    int poses = t == 10 ? 7 : t == 15 ? 6 : t == 11 ? 2 : 1;
    for (int cell = 0; cell < poses * table[size_t(16 * t + 12)]; ++cell) {
      int opaque = 0;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) opaque += !IsKey(Pixel(enemies, 32 * cell + x, 32 * t + y));
      EXPECT_GT(opaque, 0) << "enemy " << t << " cell " << cell;
    }
  }
}

TEST(GeneratedContent, SoundsDecodeAsMonoVorbisWithFixedSerials) {
  for (int i = 0; i < 8; ++i) {
    // Index 0 is the music b0; 1 to 7 are the effects e0 to e6.
    const std::string name = i == 0 ? "b0" : std::string("e").append(std::to_string(i - 1));
    SCOPED_TRACE(name);
    const auto& ogg = Content().files.at("sound/" + name + ".ogg");
    ASSERT_GE(ogg.size(), 28u);
    EXPECT_EQ(std::string(ogg.begin(), ogg.begin() + 4), "OggS");
    uint32_t serial = Le32(ogg, 14);
    // The Ogg stream serial sits at byte 14 of the first page; each file has its own fixed value,
    // the effects counting up by one.
    EXPECT_EQ(serial, i == 0 ? 0x4D554210u : 0x4D554220u + uint32_t(i - 1));
    int rate = 0, channels = 0;
    std::vector<int16_t> pcm;
    ASSERT_TRUE(mubgen::DecodeOggVorbis(ogg, rate, channels, pcm));
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 1);
    // Mono, so samples divided by the rate give seconds: 51.2 seconds at 22050 Hz is 1,128,960
    // samples.
    double seconds = double(pcm.size()) / rate;
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
    if (i == 0) {
      EXPECT_NEAR(seconds, 51.2, 0.01);
      EXPECT_GT(peak, 8000);
    } else {
      EXPECT_GT(seconds, 0.02);
      EXPECT_LT(seconds, 0.5);
      EXPECT_GT(peak, 6000);
      // An effect is cut off when it restarts: it starts and ends near silence.
      EXPECT_LT(std::abs(int(pcm.front())), 2000);
      EXPECT_LT(std::abs(int(pcm.back())), 2000);
    }
  }
}
