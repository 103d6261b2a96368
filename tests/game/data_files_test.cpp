// The configuration, save data and type-table files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>

#include "game/data_files.h"
#include "game/game_entry.h"
#include "game/game_state.h"
#include "game/replay.h"
#include "game_test_support.h"
#include "write_failures.h"

using namespace gametest;

namespace {

// The temporaries left in a folder by saves that did not end.
std::size_t Leftovers(const char* folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().find(".partial-") != std::string::npos;
  return count;
}

class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGameState(); }
  WorkingFolder folder;
};

TEST_F(DataFilesTest, AMissingConfigGivesTheDefaultsAndIsNotCreated) {
  game.config.arcadeMode = 7;
  LoadConfig();
  EXPECT_EQ(ConfigBytes(game.config), (std::array<std::uint8_t, 6>{0, 1, 255, 255, 1, 1}));
  EXPECT_FALSE(FileExists("data/config.dat"));
}

TEST_F(DataFilesTest, AShortConfigKeepsTheDefaultsOfTheBytesItLacks) {
  WriteFile("data/config.dat", {1, 0});
  LoadConfig();
  EXPECT_EQ(ConfigBytes(game.config), (std::array<std::uint8_t, 6>{1, 0, 255, 255, 1, 1}));
}

TEST_F(DataFilesTest, ConfigRoundTrip) {
  WriteFile("data/config.dat", {1, 0, 120, 16, 0, 1});
  LoadConfig();
  EXPECT_EQ(game.config.musicVolume, 16);
  SaveConfig();
  EXPECT_EQ(ReadFile("data/config.dat"), (Bytes{1, 0, 120, 16, 0, 1}));
  EXPECT_EQ(Leftovers("data"), 0u);
}

TEST_F(DataFilesTest, SaveDataRoundTripKeepsThePadding) {
  Bytes image(44, 0);
  image[0] = 0x40;  // 0x00000140 = 320... little-endian
  image[1] = 0x01;
  image[36] = 0xFF;  // the tenth score is negative
  image[37] = 0xFF;
  image[38] = 0xFF;
  image[39] = 0xFF;
  image[40] = 5;
  image[41] = 0xAB;
  image[43] = 0xCD;
  WriteFile("data/save.sdt", image);
  LoadSaveData();
  EXPECT_EQ(game.save.highScores[0], 320);
  EXPECT_EQ(game.save.highScores[9], -1);
  EXPECT_EQ(game.save.stagesReached, 5);
  WriteSaveData();
  EXPECT_EQ(ReadFile("data/save.sdt"), image);
}

TEST_F(DataFilesTest, NoSaveFileGivesZeros) {
  game.save.highScores[3] = 77;
  game.save.stagesReached = 9;
  LoadSaveData();
  EXPECT_EQ(game.save.highScores, (std::array<std::int32_t, 10>{}));
  EXPECT_EQ(game.save.stagesReached, 0);
  EXPECT_FALSE(FileExists("data/save.sdt"));
}

// A full disk: the previous file stays, the player is told on standard error, and the game's
// data in memory is kept for the next save.
TEST_F(DataFilesTest, AFailedSaveKeepsThePreviousFileAndSaysSo) {
  const Bytes previous(44, 3);
  WriteFile("data/save.sdt", previous);
  game.save.highScores[0] = 999;
  writefail::StderrPipe stderrPipe;
  {
    writefail::FileSizeLimit full(10);
    WriteSaveData();
  }
  const std::string said = stderrPipe.Take();
  EXPECT_EQ(ReadFile("data/save.sdt"), previous);
  EXPECT_NE(said.find("data/save.sdt"), std::string::npos) << said;
  EXPECT_NE(said.find("File too large"), std::string::npos) << said;
  EXPECT_EQ(game.save.highScores[0], 999);
  WriteSaveData();
  EXPECT_EQ(ReadFile("data/save.sdt")[0], 0xE7);
  EXPECT_EQ(ReadFile("data/save.sdt")[1], 0x03);
}

// Under a file-size limit the configuration save fails like any other write: the player is
// told, no temporary file stays, and the game goes on (in a child, whose signal handling and
// limit are its own; the default handling of the limit's signal would end it mid-write).
TEST_F(DataFilesTest, ASaveUnderAFileSizeLimitIsReportedAndTheGameGoesOn) {
  WriteFile("data/config.dat", {0, 1, 255, 255, 1, 1});
  game.config.musicVolume = 16;
  std::string said;
  const int status = writefail::RunInChild(
      [&] {
        alarm(60);  // the parent's wait is bounded by this
        std::signal(SIGXFSZ, SIG_DFL);
        KeepPlayingPastFileSizeLimits();
        const rlimit limit{3, 3};
        setrlimit(RLIMIT_FSIZE, &limit);
        SaveConfig();
        std::fputs("played on\n", stderr);
      },
      &said);
  ASSERT_EQ(status, 0) << said;
  EXPECT_NE(said.find("data/config.dat"), std::string::npos) << said;
  EXPECT_NE(said.find("File too large"), std::string::npos) << said;
  EXPECT_NE(said.find("played on"), std::string::npos) << said;
  EXPECT_EQ(ReadFile("data/config.dat"), (Bytes{0, 1, 255, 255, 1, 1}));
  EXPECT_EQ(Leftovers("data"), 0u);
}

// Saves killed part way (here by the kernel as each syncs its file) leave temporaries in data/ and
// replay/; the game's next save of that file (the configuration, the save data, a stage's replay)
// removes them, and only them: a file of the player's stays.
TEST_F(DataFilesTest, TheNextSaveRemovesWhatAKilledSaveLeft) {
  WriteFile("data/save.sdt.tmpQ1w2E3", {1});
  struct Case {
    const char* path;
    void (*save)();
  };
  const Case cases[] = {
      {"data/config.dat", SaveConfig},
      {"data/save.sdt", WriteSaveData},
      {"replay/03.rp", CommitStageReplay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string said;
    const int status = writefail::KillAtTheNextSync([&] { SaveFile(c.path, Bytes{7}); }, &said);
    if (said == writefail::kCannotEndAtSync) GTEST_SKIP() << said;
    ASSERT_EQ(status, 128 + SIGSYS) << said;
  }
  EXPECT_EQ(Leftovers("data"), 2u);
  EXPECT_EQ(Leftovers("replay"), 1u);
  // A stage's recording, to be kept as its replay.
  const Bytes recording(40, 5);
  WriteFile(kRecordingPath, recording);
  game.stage = 3;
  game.stageScore = 10;
  // Each save takes one leftover away, so each takes its own.
  std::size_t left = std::size(cases);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    c.save();
    EXPECT_EQ(Leftovers("data") + Leftovers("replay"), --left);
  }
  EXPECT_TRUE(FileExists("data/save.sdt.tmpQ1w2E3"));
  const Bytes replay = ReadFile("replay/03.rp");
  ASSERT_EQ(replay.size(), recording.size());
  EXPECT_TRUE(std::equal(replay.begin(), replay.begin() + 24, recording.begin()));
}

TEST_F(DataFilesTest, TypeRecordsAreConverted) {
  const std::uint8_t player[16] = {6, 7, 26, 27, 64, 16, 208, 20, 16, 180, 4, 1, 4, 6, 0, 0};
  const PlayerType p = ParsePlayerRecord(player);
  EXPECT_EQ(p.box.left, -10);
  EXPECT_EQ(p.box.top, -9);
  EXPECT_EQ(p.box.right, 10);
  EXPECT_EQ(p.box.bottom, 11);
  EXPECT_EQ(p.hoverMax, 180);
  EXPECT_EQ(p.framesPerStep, 6);

  const std::uint8_t boss[16] = {8, 9, 56, 57, 24, 0, 200, 0, 48, 32, 6, 0, 4, 8, 5, 4};
  const EnemyType b = ParseEnemyRecord(boss, 64);
  EXPECT_EQ(b.box.left, -24);
  EXPECT_EQ(b.box.top, -23);
  EXPECT_EQ(b.box.right, 24);
  EXPECT_EQ(b.box.bottom, 25);
  EXPECT_EQ(b.cellWidth, 64);
  EXPECT_EQ(b.score, 50000u);

  struct ScoreCase {
    std::uint8_t mantissa, exponent;
    std::uint32_t score;
  };
  for (const ScoreCase c :
       {ScoreCase{5, 3, 5000}, ScoreCase{0, 9, 0}, ScoreCase{7, 0, 7}, ScoreCase{1, 6, 1000000}}) {
    std::uint8_t record[16] = {};
    record[14] = c.mantissa;
    record[15] = c.exponent;
    EXPECT_EQ(ParseEnemyRecord(record, 32).score, c.score);
  }
}

TEST_F(DataFilesTest, TypeTablesLoadAndAMissingOneFails) {
  WriteTables(DefaultTables());
  LoadTypeTables();
  EXPECT_EQ(tables.player.maxHp, 64);
  EXPECT_EQ(tables.shots[0].speed, 160);
  EXPECT_EQ(tables.enemies[5].score, 1000u);
  EXPECT_EQ(tables.enemies[23].hp, 200);
  EXPECT_EQ(tables.blocks[0].flags, 1);
  EXPECT_EQ(tables.items[3].animationFrames, 4);
  std::filesystem::remove("data/boss.dat");
  EXPECT_THROW(LoadTypeTables(), error_);
}

TEST_F(DataFilesTest, AShortTypeTableReadsZeros) {
  WriteFile("data/shot.dat", Bytes(20, 9));
  LoadShotTable();
  EXPECT_EQ(tables.shots[0].speed, 9);
  EXPECT_EQ(tables.shots[1].box.left, 9 - 16);
  EXPECT_EQ(tables.shots[1].speed, 0);
  EXPECT_EQ(tables.shots[6].damage, 0);
}

}  // namespace
