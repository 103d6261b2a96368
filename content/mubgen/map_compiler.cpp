// Map compiler. Grid legend: "." empty; "#" block 0, "%" block 1, "=" block 2, "~" block 3, and "&"
// block 0, "@" block 1 for a block standing on one of its own kind; "a"-"w" enemy types 0-22;
// "W" "X" "Y" "Z" bosses 0-3; "0"-"5" item kinds.
// A block reaches down to row 15 in the game, so solid blocks are written down to row 14 or onto
// another block; the drop-through ledges ("=", "~") have an open body and are one row thick.
// Blocks have no sides: a raised solid block must stand on ground, or a player walking into it
// at the ground's level falls through it.
#include "map_compiler.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace mubgen {

namespace {

// Each block's width is stored in one byte of its map entry, so no block is wider than 255
// columns. A longer run of ground is cut into several blocks, both when the grid is merged and
// when the last column's blocks are extended.
constexpr int kMaxWidth = 255;
constexpr int kViewColumns = 21;  // columns 0-20 of the screen, the last one partly visible

// '&' and '@' compile to the same types as '#' and '%', so the compiled map cannot tell them
// apart; DumpMap works the standing characters out again from how blocks sit on one another. Any
// other character gives -1, which FindBlocksAndObjects then reads as empty, an object or an
// unknown character.
int BlockType(char c) {
  switch (c) {
    case '#':
    case '&': return 0;
    case '%':
    case '@': return 1;
    case '=': return 2;
    case '~': return 3;
    default: return -1;
  }
}

// Ledge types are exempt from the floating-block and raised-block checks and are drawn one row
// thick by DumpMap; solid types fill down to the bottom row.
bool IsLedge(int type) { return type == 2 || type == 3; }

// column is the leftmost column and width the count of columns covered; top is the first row, and
// the block's body runs down from there.
struct Block {
  int column = 0, width = 0, type = 0, top = 0;
};

// p1 is the type within its kind (enemy type, item kind or boss number); line is the source line
// that errors about this object point to.
struct Object {
  int column = 0, row = 0;
  uint8_t kind = 0;  // 1 enemy, 2 item, 3 boss
  uint8_t p1 = 0;
  int line = 0;
};

// An "entry" directive, passed through unchanged into its column after every entry the grid
// produces.
struct RawEntry {
  int column = 0;
  MapEntry entry;
  int line = 0;
};

// A letter's index in these strings is its type, so 'c' is enemy 2 and 'X' is boss 1.
const char kEnemyLetters[] = "abcdefghijklmnopqrstuvw";
const char kBossLetters[] = "WXYZ";

// What a map's source says: its directives, its grid rows (with their line numbers), its
// carried items and its raw entries.
struct MapSource {
  // -1 marks a directive not yet seen, which CheckMapSource refuses. A repeated directive (other
  // than grid) simply overwrites the earlier value.
  int speed = -1, startRow = -1, length = -1, goal = -1;
  int speedLine = 0, goalLine = 0, gridLine = 0;
  std::vector<std::string> grid;
  // gridLines[r] is the source line of grid[r], so grid errors can name the exact line.
  std::vector<int> gridLines;
  std::vector<Object> carries;  // carried items: column, row, kind
  std::vector<RawEntry> raws;
};

// The blocks and objects the grid holds.
struct MapLayout {
  std::vector<Block> blocks;
  std::vector<Object> objects;
};

// Lines are read in order with a shared index, so the grid branch consumes its 15 rows itself and
// they are never parsed as directives.
MapSource ReadMapSource(const SourceFile& f) {
  MapSource s;
  size_t i = 0;
  while (i < f.lines.size()) {
    const SourceLine& l = f.lines[i++];
    if (IsBlank(l.text)) continue;
    auto w = SplitWords(l.text);
    // The word count must match exactly: "speed 3 4" is refused, as is a bare "speed".
    auto need = [&](size_t n, const char* form) {
      if (w.size() != n) f.Fail(l.number, std::string("expected \"") + form + "\"");
    };
    // A title is accepted and ignored; it is not stored, and DumpMap writes none back.
    if (w[0] == "title") {
      continue;
    } else if (w[0] == "speed") {
      need(2, "speed N");
      s.speed = int(ParseInteger(f, l.number, w[1], 1, 240, "speed"));
      s.speedLine = l.number;
    } else if (w[0] == "start_row") {
      need(2, "start_row N");
      s.startRow = int(ParseInteger(f, l.number, w[1], 0, kMapRows - 1, "start_row"));
    } else if (w[0] == "length") {
      need(2, "length N");
      // The minimum of 21 is kViewColumns, one full screen of columns.
      s.length = int(ParseInteger(f, l.number, w[1], 21, 4000, "length"));
    } else if (w[0] == "goal") {
      need(2, "goal N");
      // The goal must fit in 16 bits, since MapBytes stores it in two bytes; CheckMapSource
      // further limits it to the length.
      s.goal = int(ParseInteger(f, l.number, w[1], 21, 65535, "goal"));
      s.goalLine = l.number;
    } else if (w[0] == "carry") {
      need(4, "carry COLUMN ROW ITEM");
      Object o;
      o.column = int(ParseInteger(f, l.number, w[1], 0, 65535, "carry column"));
      o.row = int(ParseInteger(f, l.number, w[2], 0, kMapRows - 1, "carry row"));
      o.kind = 2;
      o.p1 = uint8_t(ParseInteger(f, l.number, w[3], 0, kItemKinds - 1, "item kind"));
      o.line = l.number;
      s.carries.push_back(o);
    } else if (w[0] == "entry") {
      need(6, "entry COLUMN KIND P1 P2 P3");
      RawEntry r;
      r.column = int(ParseInteger(f, l.number, w[1], 0, 65535, "entry column"));
      r.entry.kind = uint8_t(ParseInteger(f, l.number, w[2], 0, 3, "entry kind"));
      // Indexed by entry kind: 0 block type, 1 enemy type, 2 item kind, 3 boss number. For
      // example, "entry 40 1 5 3 0" puts enemy 5 in row 3 of column 40.
      static const int maxP1[] = {kBlockTypes - 1, kEnemyTypes - 1, kItemKinds - 1, kBossTypes - 1};
      r.entry.p1 = uint8_t(ParseInteger(f, l.number, w[3], 0, maxP1[r.entry.kind], "entry p1"));
      r.entry.p2 = uint8_t(ParseInteger(f, l.number, w[4], 0, 255, "entry p2"));
      r.entry.p3 = uint8_t(ParseInteger(f, l.number, w[5], 0, 255, "entry p3"));
      // For a block entry p2 is the width and p3 the top row. A top of 15 is allowed here even
      // though the grid's rows stop at 14. For the other kinds p2 is the row.
      if (r.entry.kind == 0 && (r.entry.p2 == 0 || r.entry.p3 > 15))
        f.Fail(l.number, "a block entry needs a width of 1-255 and a top row of 0-15");
      if (r.entry.kind != 0 && r.entry.p2 > kMapRows - 1)
        f.Fail(l.number, "entry row must be 0-14");
      r.line = l.number;
      s.raws.push_back(r);
    } else if (w[0] == "grid") {
      need(1, "grid");
      // Only one grid per map; the first "grid" line fills s.grid, so any later one is refused.
      if (!s.grid.empty()) f.Fail(l.number, "a second grid");
      s.gridLine = l.number;
      // The grid rows are read raw: "#" is a block there, not a comment.
      for (int r = 0; r < kMapRows; ++r) {
        // A file ending before 15 rows follow "grid" is refused here.
        if (i >= f.lines.size()) f.Fail(l.number, "the grid needs 15 rows");
        const SourceLine& g = f.lines[i++];
        // Trailing spaces, tabs and carriage returns are trimmed so they do not count as columns.
        // Leading spaces are kept, and later fail as unknown grid characters.
        std::string row = g.raw;
        while (!row.empty() && (row.back() == ' ' || row.back() == '\t' || row.back() == '\r'))
          row.pop_back();
        s.grid.push_back(row);
        s.gridLines.push_back(g.number);
      }
    } else {
      f.Fail(l.number, "unknown directive \"" + w[0] + "\"");
    }
  }
  return s;
}

// Every directive and grid row is there, and the stage can be played forward.
void CheckMapSource(const SourceFile& f, const TypeTables& types, const MapSource& s) {
  // The missing-directive checks run first, because every later check uses these values.
  const int speed = s.speed, length = s.length, goal = s.goal;
  if (speed < 0) f.Fail(0, "the speed directive is missing");
  if (s.startRow < 0) f.Fail(0, "the start_row directive is missing");
  if (length < 0) f.Fail(0, "the length directive is missing");
  if (goal < 0) f.Fail(0, "the goal directive is missing");
  if (s.grid.empty()) f.Fail(0, "the grid is missing");
  if (goal > length)
    f.Fail(s.goalLine,
           "goal " + std::to_string(goal) + " lies beyond the length " + std::to_string(length));
  // Moving right, the player advances on the screen by 2 x walk - speed.
  if (2 * types.player.walk <= speed)
    f.Fail(s.speedLine,
           "speed " + std::to_string(speed) + " is not below 2 x the player's walk speed (" +
               std::to_string(2 * types.player.walk) + "): the player could never move forward");

  // Every row must be exactly length characters. FindBlocksAndObjects relies on this to index
  // grid[r][c] for every c below length.
  for (int r = 0; r < kMapRows; ++r) {
    if (int(s.grid[size_t(r)].size()) != length)
      f.Fail(s.gridLines[size_t(r)], "grid row " + std::to_string(r) + " has " +
                                         std::to_string(s.grid[size_t(r)].size()) +
                                         " columns; the length is " + std::to_string(length));
  }
}

// Blocks: vertical runs per column, merged with the same run in the column before; the other
// characters are enemies, bosses and items.
void FindBlocksAndObjects(const SourceFile& f, const MapSource& s, MapLayout* layout) {
  // The grid is scanned column by column, each from top to bottom. A run of one character in a
  // column joins the block that the previous column had with the same type and top, widening it by
  // one. The bottom is not part of the key, so runs with the same top but different depths merge.
  // For example, '#' at rows 10-14 in columns 5 and 6 becomes one block: column 5, width 2, top
  // 10.
  const std::vector<std::string>& grid = s.grid;
  const std::vector<int>& gridLines = s.gridLines;
  std::vector<Block>& blocks = layout->blocks;
  std::vector<Object>& objects = layout->objects;
  // This holds only the previous column's runs, so a column with no run at (type, top) ends
  // merging for that key.
  std::map<std::pair<int, int>, size_t>
      openRuns;  // (type, top) -> block index, from the previous column
  for (int c = 0; c < s.length; ++c) {
    std::map<std::pair<int, int>, size_t> runs;
    int r = 0;
    while (r < kMapRows) {
      char ch = grid[size_t(r)][size_t(c)];
      int line = gridLines[size_t(r)];
      int type = BlockType(ch);
      if (type >= 0) {
        int top = r;
        while (r < kMapRows && grid[size_t(r)][size_t(c)] == ch) ++r;
        // A vertical "==" or "~~" is refused: a ledge run must be exactly one row.
        if (IsLedge(type) && r - top != 1)
          f.Fail(line, "column " + std::to_string(c) + ": a drop-through ledge \"" +
                           std::string(1, ch) + "\" is one row thick");
        // A solid run that stops above the bottom row must be followed by a block character.
        // Reaching r == kMapRows means it touched the bottom. The error names the run's last row.
        if (!IsLedge(type) && r < kMapRows && BlockType(grid[size_t(r)][size_t(c)]) < 0)
          f.Fail(gridLines[size_t(r - 1)], "column " + std::to_string(c) + ": floating block \"" +
                                               std::string(1, ch) +
                                               "\" (a solid block reaches the bottom or stands on "
                                               "a block; use a ledge, bricks or steps)");
        auto key = std::make_pair(type, top);
        auto prev = openRuns.find(key);
        // Once a block reaches 255 columns, the next column starts a new block with the same type
        // and top. A 300-column floor thus becomes widths 255 and 45.
        if (prev != openRuns.end() && blocks[prev->second].width < kMaxWidth) {
          blocks[prev->second].width++;
          runs[key] = prev->second;
        } else {
          blocks.push_back(Block{c, 1, type, top});
          runs[key] = blocks.size() - 1;
        }
        // This skips the ++r below, because the inner loop has already moved r past the run.
        continue;
      }
      if (ch != '.') {
        Object o;
        o.column = c;
        o.row = r;
        o.line = line;
        // strchr also matches the string's terminating NUL, which is why ch must be non-zero as
        // well.
        if (const char* e = std::strchr(kEnemyLetters, ch); e && ch) {
          o.kind = 1;
          o.p1 = uint8_t(e - kEnemyLetters);
          if (o.p1 == 8 || o.p1 == 12 || o.p1 == 18 || o.p1 == 19 || o.p1 == 20)
            f.Fail(line, "column " + std::to_string(c) + ": enemy \"" + std::string(1, ch) +
                             "\" is a boss minion and is never placed in a map");
        } else if (const char* b = std::strchr(kBossLetters, ch); b && ch) {
          o.kind = 3;
          o.p1 = uint8_t(b - kBossLetters);
        } else if (ch >= '0' && ch <= '5') {
          o.kind = 2;
          o.p1 = uint8_t(ch - '0');
        } else {
          f.Fail(line, "column " + std::to_string(c) + ": unknown grid character \"" +
                           std::string(1, ch) + "\"");
        }
        objects.push_back(o);
      }
      ++r;
    }
    // The runs of this column become the candidates that the next column merges into.
    openRuns = std::move(runs);
  }
}

// The screen stops with column length at its left edge: the blocks of the last column go on
// under the last screen.
void ExtendLastColumnBlocks(std::vector<Block>& blocks, int length) {
  // Each block whose right end is the map's end is widened by 21 columns. If that would pass 255,
  // it is cut in two, and the second part is 234 wide. For example, a block 250 wide gives a total
  // of 271. The first part keeps 37 columns and the rest starts 37 columns later. The rest always
  // starts 213 columns before the length, so it still lies in a map column. It ends past the
  // length, so this loop skips it.
  for (size_t b = 0; b < blocks.size(); ++b) {
    Block& bl = blocks[b];
    if (bl.column + bl.width != length) continue;
    int total = bl.width + kViewColumns;
    if (total <= kMaxWidth) {
      bl.width = total;
    } else {
      int firstPart = total - (kMaxWidth - kViewColumns);
      Block rest{bl.column + firstPart, total - firstPart, bl.type, bl.top};
      bl.width = firstPart;
      blocks.push_back(rest);
    }
  }
}

// Walking from one column into the next at its surface level must find a top at or below it.
void CheckSurfaces(const SourceFile& f, const MapSource& s, const std::vector<Block>& blocks) {
  const int length = s.length;
  const std::vector<int>& gridLines = s.gridLines;
  // The surface of a column is the highest top of any block covering it; 99 means the column is a
  // pit.
  auto surface = [&](int c) {
    int top = 99;
    for (const Block& b : blocks)
      if (b.column <= c && c < b.column + b.width) top = std::min(top, b.top);
    return top;
  };
  // Each pair of neighbouring columns is checked walking in both directions. Example: a floor at
  // row 12 in column 9, and in column 10 a solid "#" running from row 10 to the bottom. Walking
  // right meets only a raised solid top (10 < 12), so the map is refused. Writing "&&" at rows
  // 10-11 over "#" at rows 12-14 adds a block with top 12 that catches the walker.
  for (int c = 1; c < length; ++c)
    for (auto [from, to] : {std::pair{c - 1, c}, std::pair{c, c - 1}}) {
      int level = surface(from);
      if (level == 99) continue;
      bool catches = false, raisedSolid = false;
      for (const Block& b : blocks) {
        if (b.column > to || to >= b.column + b.width) continue;
        if (b.top >= level) catches = true;
        if (b.top < level && !IsLedge(b.type)) raisedSolid = true;
      }
      // The row is clamped to 14, since a level of 15 has no grid line.
      if (raisedSolid && !catches)
        f.Fail(gridLines[size_t(std::min(level, kMapRows - 1))],
               "column " + std::to_string(to) + ": walking in from column " + std::to_string(from) +
                   " at row " + std::to_string(level) +
                   " falls through this raised block (stand it on ground: \"&\" or \"@\" over "
                   "\"#\" or \"%\")");
    }
}

// Carried items go into the same cell as an enemy or boss.
void AddCarriedItems(const SourceFile& f, const MapSource& s, std::vector<Object>& objects) {
  // A carry must share its cell with an enemy or boss from the grid. Carries are appended after
  // the search, and the search looks only at kinds 1 and 3, so a carry never matches another
  // carry. Two carries naming the same cell are both refused.
  const std::vector<Object>& carries = s.carries;
  for (const Object& c : carries) {
    auto it = std::find_if(objects.begin(), objects.end(), [&](const Object& o) {
      return o.column == c.column && o.row == c.row && (o.kind == 1 || o.kind == 3);
    });
    if (it == objects.end())
      f.Fail(c.line, "carry: no enemy or boss at column " + std::to_string(c.column) + ", row " +
                         std::to_string(c.row));
    for (const Object& o : carries)
      if (&o != &c && o.column == c.column && o.row == c.row)
        f.Fail(c.line, "carry: that enemy already carries an item");
    objects.push_back(c);
  }
}

// Placement rules.
void CheckPlacement(const SourceFile& f, const MapSource& s, const MapLayout& layout) {
  const int length = s.length, startRow = s.startRow;
  const std::vector<Block>& blocks = layout.blocks;
  const std::vector<Object>& objects = layout.objects;
  int bosses = 0;
  for (const Object& o : objects) {
    // This applies to carries too, so a carry in columns 0-3 fails here even when its carrier
    // passed.
    if (o.column < 4)
      f.Fail(o.line,
             "column " + std::to_string(o.column) +
                 ": no enemies or items in columns 0-3 (they would meet the player at the start)");
    // Grid objects always lie below the length, so only a carry can fail here.
    if (o.column >= length)
      f.Fail(o.line, "carry: column " + std::to_string(o.column) + " is beyond the length");
    if (o.kind == 3) {
      ++bosses;
      if (bosses > 1) f.Fail(o.line, "one boss per stage");
      if (o.p1 == 0 && o.row != 5)
        f.Fail(o.line, "boss 0 belongs in row 5: its minions circle the point 176 pixels down");
    }
    // Item kinds 3 and 4 are the checkpoints. For example, a checkpoint at column 30, row 8 needs
    // a block covering column 31 whose top is row 9 or lower.
    if (o.kind == 2 && (o.p1 == 3 || o.p1 == 4)) {
      // The restart puts the player one column right of the checkpoint, in its row.
      bool ground = false;
      for (const Block& b : blocks)
        if (b.column <= o.column + 1 && o.column + 1 < b.column + b.width && b.top > o.row)
          ground = true;
      if (!ground)
        f.Fail(o.line, "column " + std::to_string(o.column) +
                           ": a checkpoint needs ground below its row in the next column");
    }
  }
  // A boss's 64-pixel body would take any item overlapping it as its carried item.
  for (const Object& b : objects) {
    if (b.kind != 3) continue;
    for (const Object& it : objects) {
      if (it.kind != 2) continue;
      // A carried item shares the boss's cell (the grid itself holds one thing per cell).
      bool carried = it.column == b.column && it.row == b.row;
      if (carried) continue;
      // With a boss at column 50, row 5, any uncarried item in columns 49-52 and rows 3-7 is
      // refused.
      if (it.column >= b.column - 1 && it.column <= b.column + 2 && it.row >= b.row - 2 &&
          it.row <= b.row + 2)
        f.Fail(it.line, "an item next to the boss would be taken as the boss's carried item");
    }
  }
  {
    // The player starts in column 1 at startRow, so a block covering column 1 must have its top
    // below that row.
    bool ground = false;
    for (const Block& b : blocks)
      if (b.column <= 1 && 1 < b.column + b.width && b.top > startRow) ground = true;
    if (!ground)
      f.Fail(s.gridLine, "column 1 needs ground below the start row " + std::to_string(startRow));
  }
  // Entry columns are only range-checked up to 65535 when read, so they are held to the length
  // here.
  for (const RawEntry& r : s.raws)
    if (r.column >= length)
      f.Fail(r.line, "entry: column " + std::to_string(r.column) + " is beyond the length");
}

// Columns: blocks, then items, then enemies and bosses, each group from the top row down.
void WriteColumns(const SourceFile& f, const MapSource& s, MapLayout& layout, StageMap* out) {
  // Each column has four slots filled in order: blocks by top row, then items, then enemies and
  // bosses, then raw entries in source order. A fifth entry is refused. WriteColumns sorts the
  // layout's vectors in place.
  StageMap& map = *out;
  const int length = s.length;
  const std::vector<int>& gridLines = s.gridLines;
  std::vector<Block>& blocks = layout.blocks;
  std::vector<Object>& objects = layout.objects;
  map.length = length;
  map.goal = s.goal;
  map.speed = s.speed;
  map.startRow = s.startRow;
  map.columns.assign(size_t(length), {});
  std::vector<int> used(size_t(length), 0);
  auto put = [&](int column, MapEntry e, int line) {
    // The message names the column of the entry that overflowed, which for a merged block is its
    // leftmost column.
    if (used[size_t(column)] == 4)
      f.Fail(line,
             "column " + std::to_string(column) + " holds more than 4 blocks, enemies and items");
    map.columns[size_t(column)][size_t(used[size_t(column)]++)] = e;
  };
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    return a.column != b.column ? a.column < b.column : a.top < b.top;
  });
  for (const Block& b : blocks)
    put(b.column, MapEntry{0, uint8_t(b.type), uint8_t(b.width), uint8_t(b.top)},
        gridLines[size_t(std::min(b.top, kMapRows - 1))]);
  // The stable sort orders objects by column and then row, with an item before an enemy or boss in
  // the same cell; the two passes below then put all of a column's items first.
  std::stable_sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) {
    auto rank = [](const Object& o) { return o.kind == 2 ? 0 : 1; };
    if (a.column != b.column) return a.column < b.column;
    if (a.row != b.row) return a.row < b.row;
    return rank(a) < rank(b);
  });
  // Items of a column first (a carried item must be placed before its carrier).
  for (int pass = 0; pass < 2; ++pass)
    for (const Object& o : objects)
      if ((o.kind == 2) == (pass == 0))
        put(o.column, MapEntry{o.kind, o.p1, uint8_t(o.row), 0}, o.line);
  // Raw entries go last, so they share the four slots with whatever the grid already put there.
  for (const RawEntry& r : s.raws) put(r.column, r.entry, r.line);
}

// Live blocks: placed when their column comes into view, freed when their right end leaves.
void CheckLiveBlocks(const SourceFile& f, const MapSource& s, const std::vector<Block>& blocks) {
  // For each left-edge column from 0 to the length, this counts the blocks overlapping columns
  // column to column+20. A block whose right end equals column is counted too. This runs after the
  // last-column extension, so the widened and split blocks are included.
  for (int column = 0; column <= s.length; ++column) {
    int live = 0;
    for (const Block& b : blocks)
      if (b.column <= column + 20 && b.column + b.width >= column) ++live;
    if (live > 32)
      f.Fail(s.gridLine, "around column " + std::to_string(column) +
                             " more than 32 blocks are on the screen at once; merge or simplify");
  }
}

// Pool headroom, the boss fight's length and pit widths: fairness hints.
void WarnUnfairPlaces(const SourceFile& f, const MapSource& source, const MapLayout& layout,
                      std::vector<std::string>& warnings) {
  const int length = source.length, goal = source.goal, speed = source.speed;
  const std::vector<Block>& blocks = layout.blocks;
  const std::vector<Object>& objects = layout.objects;
  // A 21-column window slides across the map. Bosses count as enemies here, and only the first
  // crowded window is reported.
  for (int s = 0; s + kViewColumns <= length; ++s) {
    int items = 0, enemies = 0;
    for (const Object& o : objects) {
      if (o.column < s || o.column >= s + kViewColumns) continue;
      if (o.kind == 2)
        ++items;
      else
        ++enemies;
    }
    if (items > 16 || enemies > 48) {
      warnings.push_back(f.path + ": around column " + std::to_string(s) +
                         " more than 16 items or 48 enemies at once");
      break;
    }
  }
  // A boss fights from coming into view until the screen carries it past the goal.
  for (const Object& o : objects)
    if (o.kind == 3) {
      // The fight is judged at 45 frames a second. For example, with goal 300, the boss at column
      // 280 and speed 16: 32 × 23 × 16 / 16 = 736 frames, about 16 seconds, which draws the
      // warning.
      int frames = 32 * (goal - o.column + 3) * 16 / speed;
      if (frames < 45 * 45)
        warnings.push_back(f.path + ": the boss fight lasts about " + std::to_string(frames / 45) +
                           " seconds; give it at least 45 (move the boss left or the goal right)");
    }
  int pit = 0;
  // Running to c == length closes a pit that reaches the map's end. For example, if columns 40-46
  // are empty, then at c = 47 the pit is 7, and enemy type 13 is sought in columns 38-46.
  for (int c = 0; c <= length; ++c) {
    bool hasBlock = false;
    if (c < length)
      for (const Block& b : blocks)
        if (b.column <= c && c < b.column + b.width) hasBlock = true;
    if (c < length && !hasBlock) {
      ++pit;
      continue;
    }
    if (pit > 5) {
      bool bricks = std::any_of(objects.begin(), objects.end(), [&](const Object& o) {
        return o.kind == 1 && o.p1 == 13 && o.column >= c - pit - 2 && o.column < c;
      });
      if (!bricks)
        warnings.push_back(f.path + ": columns " + std::to_string(c - pit) + "-" +
                           std::to_string(c - 1) + ": a pit wider than 5 columns without bricks");
    }
    pit = 0;
  }
}

}  // namespace

// The order matters. The last-column blocks are extended before the surface check, the writing and
// the live-block count, so those see the widened blocks. Carries are added before CheckPlacement,
// so their columns are checked too.
StageMap CompileMap(const SourceFile& f, const TypeTables& types,
                    std::vector<std::string>& warnings) {
  const MapSource source = ReadMapSource(f);
  CheckMapSource(f, types, source);
  MapLayout layout;
  FindBlocksAndObjects(f, source, &layout);
  ExtendLastColumnBlocks(layout.blocks, source.length);
  CheckSurfaces(f, source, layout.blocks);
  AddCarriedItems(f, source, layout.objects);
  CheckPlacement(f, source, layout);
  StageMap map;
  WriteColumns(f, source, layout, &map);
  CheckLiveBlocks(f, source, layout.blocks);
  WarnUnfairPlaces(f, source, layout, warnings);
  return map;
}

// The header is 16 bytes: length and goal as little-endian 16-bit values, then speed and start
// row, then ten zero bytes. Each column follows as four 4-byte entries. For example, a length of
// 300 is written as 0x2C, 0x01.
std::vector<uint8_t> MapBytes(const StageMap& map) {
  std::vector<uint8_t> out(16, 0);
  out[0] = uint8_t(map.length & 0xFF);
  out[1] = uint8_t(map.length >> 8);
  out[2] = uint8_t(map.goal & 0xFF);
  out[3] = uint8_t(map.goal >> 8);
  out[4] = uint8_t(map.speed);
  out[5] = uint8_t(map.startRow);
  for (const auto& column : map.columns)
    for (const MapEntry& e : column) {
      out.push_back(e.kind);
      out.push_back(e.p1);
      out.push_back(e.p2);
      out.push_back(e.p3);
    }
  return out;
}

std::string DumpMap(const std::vector<uint8_t>& bytes) {
  // An empty result means the bytes are too short for the header or for 16 bytes per column.
  if (bytes.size() < 16) return {};
  int length = bytes[0] | bytes[1] << 8;
  int goal = bytes[2] | bytes[3] << 8;
  if (bytes.size() < size_t(16 + 16 * length)) return {};
  std::vector<std::string> grid(kMapRows, std::string(size_t(length), '.'));
  std::string extra;
  struct Drawn {
    int column, width, type, top;
  };
  std::vector<Drawn> blocks;
  for (int c = 0; c < length; ++c)
    for (int k = 0; k < 4; ++k) {
      const uint8_t* e = &bytes[size_t(16 + 16 * c + 4 * k)];
      // Kind 0 entries with a valid type and a top below 16 are taken as blocks; a slot of zero
      // bytes passes this test as a block of width 0, which draws nothing.
      if (e[0] == 0 && e[1] < 4 && e[3] < 16) blocks.push_back({c, e[2], e[1], e[3]});
    }
  // Blocks are drawn in order of top row, so a lower block overwrites the body of a higher one
  // where they overlap, and owner records which block drew each cell.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Drawn& a, const Drawn& b) { return a.top < b.top; });
  const char blockChars[] = "#%=~";
  std::vector<std::vector<int>> owner(kMapRows, std::vector<int>(size_t(length), -1));
  for (size_t n = 0; n < blocks.size(); ++n) {
    const Drawn& b = blocks[n];
    // Drawing stops at the length, so the columns added by ExtendLastColumnBlocks do not show in
    // the grid.
    for (int c = b.column; c < b.column + b.width && c < length; ++c)
      for (int r = b.top; r < kMapRows; ++r) {
        if (r > b.top && IsLedge(b.type)) break;
        grid[size_t(r)][size_t(c)] = blockChars[b.type];
        owner[size_t(r)][size_t(c)] = int(n);
      }
  }
  // A solid block that ends on another block of its type is written with the second character.
  for (int c = 0; c < length; ++c)
    for (int r = 0; r + 1 < kMapRows; ++r) {
      // When a cell of one block lies directly above a cell of another block of the same type,
      // that upper block's cells in the column, walking up from there, are rewritten with the
      // standing character, so "#" over "#" reads back as "&" over "#".
      int a = owner[size_t(r)][size_t(c)], b = owner[size_t(r + 1)][size_t(c)];
      if (a < 0 || b < 0 || a == b || blocks[size_t(a)].type != blocks[size_t(b)].type) continue;
      for (int k = r; k >= 0 && owner[size_t(k)][size_t(c)] == a; --k)
        grid[size_t(k)][size_t(c)] = blocks[size_t(a)].type == 0 ? '&' : '@';
    }
  for (int c = 0; c < length; ++c) {
    int pendingItem = -1, pendingRow = -1;
    for (int k = 0; k < 4; ++k) {
      const uint8_t* e = &bytes[size_t(16 + 16 * c + 4 * k)];
      // Blocks were already drawn above; kinds above 3 are skipped entirely.
      if (e[0] > 3 || e[0] == 0) continue;
      // Entries that the grid cannot show (a row outside the grid or an unknown type) are written
      // back as "entry" lines.
      if (e[2] >= kMapRows || (e[0] == 1 && e[1] >= kEnemyTypes) ||
          (e[0] == 2 && e[1] >= kItemKinds) || (e[0] == 3 && e[1] >= kBossTypes)) {
        extra += "entry " + std::to_string(c) + " " + std::to_string(e[0]) + " " +
                 std::to_string(e[1]) + " " + std::to_string(e[2]) + " " + std::to_string(e[3]) +
                 "\n";
        continue;
      }
      char& cell = grid[e[2]][size_t(c)];
      if (e[0] == 2) {
        // An item whose cell is already taken by a block or another object becomes an entry line
        // instead.
        if (cell != '.') {
          extra += "entry " + std::to_string(c) + " 2 " + std::to_string(e[1]) + " " +
                   std::to_string(e[2]) + " 0\n";
          continue;
        }
        cell = char('0' + e[1]);
        pendingItem = e[1];
        pendingRow = e[2];
      } else {
        // WriteColumns puts a column's items before its enemies and bosses. So an item directly
        // followed by a carrier in the same row is read back as a carry line, and its cell goes to
        // the carrier's letter.
        if (pendingItem >= 0 && pendingRow == e[2]) {
          extra += "carry " + std::to_string(c) + " " + std::to_string(e[2]) + " " +
                   std::to_string(pendingItem) + "\n";
          cell = '.';
          pendingItem = -1;
        }
        cell = e[0] == 1 ? kEnemyLetters[e[1]] : kBossLetters[e[1]];
      }
    }
  }
  // Header bytes 6-15 and any title are not shown; extra entry and carry lines come before the
  // grid.
  std::string out = "speed " + std::to_string(bytes[4]) + "\nstart_row " +
                    std::to_string(bytes[5]) + "\nlength " + std::to_string(length) + "\ngoal " +
                    std::to_string(goal) + "\n" + extra + "grid\n";
  for (const std::string& row : grid) out += row + "\n";
  return out;
}

}  // namespace mubgen
