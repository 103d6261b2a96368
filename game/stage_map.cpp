// Map streaming, block placement and the scroll.
#include "game/stage_map.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "game/collisions.h"
#include "game/enemies.h"
#include "game/game_math.h"
#include "game/game_state.h"
#include "game/stage_objects.h"

namespace {

// Byte 0 of each 4-byte map entry; any other value leaves the entry unplaced.
enum MapEntryKind : std::uint8_t { EntryBlock = 0, EntryEnemy = 1, EntryItem = 2, EntryBoss = 3 };

int ScrollColumn() { return game.scrollPosition / 32; }

// Takes the first free slot of the 32; when all are used the block is dropped. The height runs
// from topRow down to row 16: topRow 12 gives 4 rows.
void PlaceBlock(int c, std::uint8_t type, std::uint8_t width, std::uint8_t topRow) {
  // A block type without a table entry is an empty entry.
  if (type >= kBlockTypeCount) return;
  for (StageBlock& block : game.blocks) {
    if (block.type != kFreeKind) continue;
    block.column = Wrap16(c);
    block.width = width;
    block.type = type;
    block.topRow = topRow;
    block.height = Wrap16(16 - topRow);
    // A block already past the left edge frees its slot at once. Column 2 with width 3 ends at 160
    // pixels and is freed when scrollPosition is over 160.
    if ((width + c) * 32 < game.scrollPosition) block.type = kFreeKind;
    return;
  }
}

// Items in columns already scrolled past are skipped. x is the column's centre in screen 1/16
// pixels: column 25 at scroll 640 gives (800-640+16)*16 = 2816.
void PlaceItem(int c, std::uint8_t kind, std::uint8_t row) {
  if (kind >= kItemKindCount || c - ScrollColumn() < 0) return;
  for (GameBody& item : game.items) {
    if (item.kind != kFreeKind) continue;
    const ItemType& type = tables.items[kind];
    item = GameBody{};
    item.kind = kind;
    item.x = Wrap16((c * 32 - game.scrollPosition + 16) * 16);
    item.y = Wrap16(row * 512 + 256);
    item.left = type.box.left;
    item.right = type.box.right;
    item.top = type.box.top;
    item.bottom = type.box.bottom;
    item.extra = static_cast<std::uint16_t>(type.cellWidth);
    item.last = 0;
    // An item that would appear on the player is freed again at once.
    if (BodiesOverlap(item, game.player.body)) FreeItem(item);
    return;
  }
}

// An enemy or boss whose placement is cancelled (it would overlap the player) neither counts as
// a boss nor takes an item.
void PlaceEnemy(int c, bool boss, std::uint8_t number, std::uint8_t row) {
  if (c - ScrollColumn() < 0) return;
  for (EnemyRecord& enemy : game.enemies) {
    if (enemy.body.kind != kFreeKind) continue;
    ClearEnemy(enemy);
    // Boss numbers count from type 23, so boss numbers 0-3 are valid. A larger type returns with
    // the slot cleared and still free, because its kind stays kFreeKind.
    const int type = number + (boss ? kBossTypeFirst : 0);
    if (type >= kEnemyTypeCount) return;
    const EnemyType& record = tables.enemies[type];
    enemy.body.kind = static_cast<std::uint8_t>(type);
    enemy.body.last = 0;
    // A boss is placed 32 pixels into the column instead of at its 16-pixel centre.
    enemy.body.x = Wrap16((c * 32 - game.scrollPosition + (boss ? 32 : 16)) * 16);
    enemy.body.y = Wrap16(row * 512 + 256);
    enemy.body.left = record.box.left;
    enemy.body.right = record.box.right;
    enemy.body.top = record.box.top;
    enemy.body.bottom = record.box.bottom;
    enemy.body.extra = record.contactDamage;
    enemy.hp = record.hp;
    if (BodiesOverlap(enemy.body, game.player.body)) {
      ClearEnemy(enemy);
      return;
    }
    // A counter of -1 (a stage start) or 0 becomes 1; each further boss adds one.
    if (boss) game.bossCounter = game.bossCounter > 0 ? game.bossCounter + 1 : 1;
    // The enemy carries the first placed item it overlaps, and that item's slot is freed.
    for (GameBody& item : game.items) {
      if (item.kind == kFreeKind || !BodiesOverlap(item, enemy.body)) continue;
      enemy.carriedItem = item.kind;
      FreeItem(item);
      break;
    }
    return;
  }
}

void PlaceColumn(int c, const std::array<std::uint8_t, kMapColumnSize>& entries) {
  // Reads only the first four 4-byte entries of the column record.
  for (int e = 0; e < 4; ++e) {
    const std::uint8_t* entry = &entries[4 * e];
    switch (entry[0]) {
      case EntryBlock: PlaceBlock(c, entry[1], entry[2], entry[3]); break;
      case EntryEnemy: PlaceEnemy(c, false, entry[1], entry[2]); break;
      case EntryItem: PlaceItem(c, entry[1], entry[2]); break;
      case EntryBoss: PlaceEnemy(c, true, entry[1], entry[2]); break;
      default: break;
    }
  }
}

}  // namespace

void StreamMapColumns(int first, int last) {
  // Past the map's end nothing is read. first 0 is always let through, so the header is read even
  // for an empty map.
  if (first != 0 && first >= game.mapLength) return;
  CullPassedBlocks();
  char path[32];
  std::snprintf(path, sizeof path, "data/map/%02d.mdt", game.stage);
  std::FILE* file = std::fopen(path, "rb");
  // The file is read through the C library, so the load failure is reported without archives.
  if (!file) ThrowLoadFailed(path, false);
  if (first == 0) {
    // A header cut short reads as zeros from the cut on.
    std::array<std::uint8_t, kMapHeaderSize> header{};
    [[maybe_unused]] const std::size_t read = std::fread(header.data(), 1, header.size(), file);
    // The 16-bit header values are little-endian by construction: bytes 0x2C, 0x01 give a map
    // length of 300.
    game.mapLength = header[0] | (header[1] << 8);
    game.goalColumn = header[2] | (header[3] << 8);
    game.scrollSpeed = header[4];
    // Only a restart from column 0 takes its row from the header; a later restart point keeps its
    // own row.
    if (game.restartColumn == 0) {
      game.restartRow = header[5];
      game.player.body.y = Wrap16(game.restartRow * 512 + 256);
    }
  }
  last = std::min(last, game.mapLength);
  if (first < last &&
      std::fseek(file, static_cast<long>(first + 1) * kMapColumnSize, SEEK_SET) == 0) {
    for (int c = first; c < last; ++c) {
      // Bytes past the end of the file read as 0xFF: empty entries, or out-of-range values
      // that leave a cut entry unplaced.
      std::array<std::uint8_t, kMapColumnSize> entries;
      entries.fill(0xFF);
      [[maybe_unused]] const std::size_t read = std::fread(entries.data(), 1, entries.size(), file);
      PlaceColumn(c, entries);
    }
  }
  std::fclose(file);
}

// scrollSpeed is in 1/16 pixel per frame, and the remainder carries the fraction: speed 40 with
// remainder 10 gives a sum of 50, that is 3 pixels with remainder 2.
void AdvanceScroll() {
  const int oldColumn = ScrollColumn();
  const std::uint8_t sum = static_cast<std::uint8_t>(game.scrollRemainder + game.scrollSpeed);
  game.scrollPosition += sum / 16;
  game.scrollRemainder = sum % 16;
  ++game.stageFrame;
  const int newColumn = ScrollColumn();
  if (newColumn == oldColumn) return;
  // Each column crossed scores 100, or 1000 while bossCounter is 0. No score is given once the
  // screen's right side reaches the map's end (newColumn + 20 >= mapLength).
  if (newColumn + 20 < game.mapLength)
    game.stageScore = WrapAdd(game.stageScore, game.bossCounter == 0 ? 1000 : 100);
  // A scroll column above mapLength steps back one column, so scrolling cannot run on past the
  // map.
  if (newColumn > game.mapLength) game.scrollPosition -= 32;
  const int column = ScrollColumn();
  // Streams the one column entering at the right edge, 20 columns after the left one.
  StreamMapColumns(column + 20, column + 21);
}

void ClearStageObjects() {
  game.scrollPosition = 0;
  game.scrollRemainder = 0;
  for (StageBlock& block : game.blocks) block.type = kFreeKind;
  for (EnemyRecord& enemy : game.enemies) ClearEnemy(enemy);
  for (GameBody& item : game.items) FreeItem(item);
  for (GameBody& step : game.steps) step = GameBody{};
  // A popup with timer -1 counts as free.
  for (ScorePopup& popup : game.popups) popup.timer = -1;
}

// The test matches PlaceBlock's: a block is freed once its right edge in pixels is less than
// scrollPosition.
void CullPassedBlocks() {
  for (StageBlock& block : game.blocks)
    if (block.type != kFreeKind && (block.column + block.width) * 32 < game.scrollPosition)
      block.type = kFreeKind;
}

// x and y are a tile's world pixel position. h is 0 at the first column, 2 at the last and 1
// between, and a one-column block gets 0+1 = 1. v is 0 at topRow, 2 at y 480 (row 15, the last)
// and 1 otherwise. The index is h*3+v: the top-left tile gives 0, the bottom-right tile 8.
int BlockTileIndex(const StageBlock& block, int x, int y) {
  int h = x == block.column * 32 ? 0 : 1;
  if (x == (block.column + block.width - 1) * 32) h += 1;
  int v = y == block.topRow * 32 ? 0 : 1;
  if (y == 480) v += 1;
  return h * 3 + v;
}
