// Configuration, save data and type tables.
#include "game/data_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"
#include "game/byte_fields.h"

namespace {

constexpr const char* kConfigPath = "data/config.dat";
constexpr const char* kSavePath = "data/save.sdt";

// File order left, top, right, bottom in cell pixels; memory order left, right, top, bottom
// relative to the cell's centre.
HitBox ParseBox(const std::uint8_t* record, int centre) {
  HitBox box;
  // Each byte is 0 to 255 before the centre is taken off, so with a centre of 16 a left of 4
  // becomes -12 and a right of 28 becomes 12. The difference always fits in 16 bits.
  box.left = static_cast<std::int16_t>(record[0] - centre);
  box.top = static_cast<std::int16_t>(record[1] - centre);
  box.right = static_cast<std::int16_t>(record[2] - centre);
  box.bottom = static_cast<std::int16_t>(record[3] - centre);
  return box;
}

// The score is mantissa times ten to the exponent. For example, mantissa 25 and exponent 3 give 25
// 000. The loop runs once per unit of exponent, up to 255 times.
std::uint32_t ScoreOf(std::uint8_t mantissa, std::uint8_t exponent) {
  std::uint32_t score = mantissa;
  for (int i = 0; i < exponent; ++i) score *= 10u;
  return score;
}

// Reads `count` 16-byte records; each record is zeroed before its read, so a short file gives
// zero bytes rather than stale ones.
template <typename Store>
void ReadTable(const char* path, int count, Store store) {
  std::FILE* file = std::fopen(path, "rb");
  // Passing false marks the failure as one of these C runtime reads rather than an engine load,
  // and ReportLoadFailure later looks for the cause by that flag.
  if (!file) ThrowLoadFailed(path, false);
  std::uint8_t record[kTypeRecordSize];
  // The loop always runs `count` times, so every entry is stored even when the file holds fewer
  // records.
  for (int i = 0; i < count; ++i) {
    std::fill(std::begin(record), std::end(record), 0);
    [[maybe_unused]] const std::size_t read = std::fread(record, 1, sizeof record, file);
    store(i, record);
  }
  std::fclose(file);
}

}  // namespace

GameConfig ParseConfig(std::span<const std::uint8_t> bytes) {
  GameConfig config;
  // Fields are kept in file byte order, and ConfigBytes writes them back in the same order. Bytes
  // past the end of a short file leave GameConfig's own values.
  std::uint8_t* fields[kConfigFileSize] = {&config.arcadeMode,   &config.windowMode,
                                           &config.effectVolume, &config.musicVolume,
                                           &config.saveReplays,  &config.playReplays};
  for (std::size_t i = 0; i < bytes.size() && i < kConfigFileSize; ++i) *fields[i] = bytes[i];
  return config;
}

std::array<std::uint8_t, kConfigFileSize> ConfigBytes(const GameConfig& config) {
  return {config.arcadeMode,  config.windowMode,  config.effectVolume,
          config.musicVolume, config.saveReplays, config.playReplays};
}

SaveData ParseSaveData(std::span<const std::uint8_t> bytes) {
  // Starting from zeros, a 20-byte file gives five scores and leaves the other five, the stage
  // count and the padding at zero.
  std::array<std::uint8_t, kSaveFileSize> image{};
  for (std::size_t i = 0; i < bytes.size() && i < image.size(); ++i) image[i] = bytes[i];
  SaveData save;
  // The layout is scores at bytes 0 to 39 (four bytes each), the stage count at 40 and padding at
  // 41 to 43, which makes up the 44 bytes.
  for (int i = 0; i < 10; ++i) save.highScores[i] = ReadInt32(&image[4 * i]);
  save.stagesReached = image[40];
  for (int i = 0; i < 3; ++i) save.padding[i] = image[41 + i];
  return save;
}

// This mirrors ParseSaveData byte for byte, so parsing these bytes gives back the same SaveData.
std::array<std::uint8_t, kSaveFileSize> SaveDataBytes(const SaveData& save) {
  std::array<std::uint8_t, kSaveFileSize> image{};
  for (int i = 0; i < 10; ++i) WriteInt32(&image[4 * i], save.highScores[i]);
  image[40] = save.stagesReached;
  for (int i = 0; i < 3; ++i) image[41 + i] = save.padding[i];
  return image;
}

long ReadFilePrefix(const char* path, std::span<std::uint8_t> buffer) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return -1;
  // A short file gives a smaller count. Bytes of the buffer past that count keep what the caller
  // put there.
  const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);
  return static_cast<long>(read);
}

void LoadConfig() {
  std::array<std::uint8_t, kConfigFileSize> bytes{};
  const long read = ReadFilePrefix(kConfigPath, bytes);
  // A missing file returns -1, which becomes an empty span, so every field keeps its default.
  game.config = ParseConfig(std::span<const std::uint8_t>(bytes.data(), read > 0 ? read : 0));
}

void SaveConfig() {
  const auto bytes = ConfigBytes(game.config);
  SaveFile(kConfigPath, bytes);
}

void LoadSaveData() {
  std::array<std::uint8_t, kSaveFileSize> bytes{};
  const long read = ReadFilePrefix(kSavePath, bytes);
  game.save = ParseSaveData(std::span<const std::uint8_t>(bytes.data(), read > 0 ? read : 0));
}

void WriteSaveData() {
  const auto bytes = SaveDataBytes(game.save);
  SaveFile(kSavePath, bytes);
}

bool SaveFile(const char* path, std::span<const std::uint8_t> bytes) {
  // The game's folders are its own: what an interrupted save left behind goes with the next save.
  if (WriteFileAtomically(path, bytes, StaleTemporaries::kRemove) == 0) return true;
  // The reason is taken before fprintf runs, since fprintf may change errno. The same text then
  // goes to both outputs.
  const char* reason = std::strerror(errno);
  std::fprintf(stderr, reinterpret_cast<const char*>(u8"mub: %s を保存できませんでした: %s\n"),
               path, reason);
  LogPrintf("%s を保存できませんでした: %s", path, reason);
  return false;
}

PlayerType ParsePlayerRecord(const std::uint8_t* r) {
  PlayerType type;
  // In records, bytes 0 to 3 are the box and the type's own fields follow from byte 4.
  type.box = ParseBox(r, 16);
  type.maxHp = r[4];
  type.walkSpeed = r[5];
  type.jumpImpulse = r[6];
  type.hoverLift = r[7];
  type.hoverRiseLimit = r[8];
  type.hoverMax = r[9];
  type.hoverCost = r[10];
  type.hoverRegeneration = r[11];
  type.animationFrames = r[12];
  type.framesPerStep = r[13];
  return type;
}

BlockType ParseBlockRecord(const std::uint8_t* r) {
  BlockType type;
  type.flags = r[0];
  return type;
}

ShotType ParseShotRecord(const std::uint8_t* r) {
  ShotType type;
  type.box = ParseBox(r, 16);
  type.damage = r[4];
  type.flags = r[5];
  type.speed = r[6];
  type.animationFrames = r[7];
  type.framesPerStep = r[8];
  return type;
}

// Byte 11 is not read. Half the cell is the box centre: 16 for 32-pixel enemies and 32 for
// 64-pixel bosses.
EnemyType ParseEnemyRecord(const std::uint8_t* r, int cellSize) {
  EnemyType type;
  type.box = ParseBox(r, cellSize / 2);
  type.contactDamage = r[4];
  type.flags = r[5];
  type.hp = r[6];
  type.speed = r[7];
  type.paramA = r[8];
  type.paramB = r[9];
  type.bulletType = r[10];
  type.animationFrames = r[12];
  type.framesPerStep = r[13];
  type.score = ScoreOf(r[14], r[15]);
  type.cellWidth = cellSize;
  type.cellHeight = cellSize;
  return type;
}

ItemType ParseItemRecord(const std::uint8_t* r) {
  ItemType type;
  type.animationFrames = r[0];
  type.framesPerStep = r[1];
  return type;
}

void LoadPlayerTable() {
  ReadTable("data/player.dat", 1, [](int, const std::uint8_t* r) {
    // The whole entry is replaced, so the graph handle is saved and put back. Without that,
    // reloading the table would drop a bitmap already loaded.
    const int graph = tables.player.graph;
    tables.player = ParsePlayerRecord(r);
    tables.player.graph = graph;
  });
}

void LoadBlockTable() {
  ReadTable("data/block.dat", kBlockTypeCount, [](int i, const std::uint8_t* r) {
    // Only the flags are copied, so the tiles cut from the block sheet stay.
    tables.blocks[i].flags = ParseBlockRecord(r).flags;
  });
}

void LoadShotTable() {
  ReadTable("data/shot.dat", kShotTypeCount, [](int i, const std::uint8_t* r) {
    const int graph = tables.shots[i].graph;
    tables.shots[i] = ParseShotRecord(r);
    tables.shots[i].graph = graph;
  });
}

void LoadEnemyTable() {
  ReadTable("data/enemy.dat", kBossTypeFirst, [](int i, const std::uint8_t* r) {
    const int graph = tables.enemies[i].graph;
    tables.enemies[i] = ParseEnemyRecord(r, 32);
    tables.enemies[i].graph = graph;
  });
}

void LoadBossTable() {
  ReadTable("data/boss.dat", kEnemyTypeCount - kBossTypeFirst, [](int i, const std::uint8_t* r) {
    // Boss record i lands after the ordinary enemies, in the same table that LoadSheets fills with
    // the boss sheet.
    EnemyType& type = tables.enemies[kBossTypeFirst + i];
    const int graph = type.graph;
    type = ParseEnemyRecord(r, 64);
    type.graph = graph;
  });
}

void LoadItemTable() {
  ReadTable("data/item.dat", kItemKindCount, [](int i, const std::uint8_t* r) {
    const int graph = tables.items[i].graph;
    tables.items[i] = ParseItemRecord(r);
    tables.items[i].graph = graph;
  });
}

// Each table is read on its own, and any of them may throw LoadFailed, which stops the remaining
// reads.
void LoadTypeTables() {
  LoadPlayerTable();
  LoadBlockTable();
  LoadShotTable();
  LoadEnemyTable();
  LoadBossTable();
  LoadItemTable();
}
