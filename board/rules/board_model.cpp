/*
 * Turns level data into a playable board and answers what the rules ask of it: where a swiped
 * block slides, which blocks line up, and which kind a joker or hidden block takes.
 * Board::FromLevel fills cells, blocks and goals. Cells refer to blocks by index, so a removed
 * block is flagged dead and keeps its slot, and lookups through BlockAt and KindAt pass over it.
 * The route, line and joker functions only read the board and leave applying the result to the
 * caller. The hidden-block functions do change it, counting down the kinds still owed to the
 * goals.
 */
#include "board/rules/board_model.h"

#include <algorithm>
#include <charconv>

#include "board/rules/level_check.h"

namespace board::rules {

// ---- Positions and moves -----------------------------------------------------------------

namespace {
bool ParseInt(std::string_view s, int& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up: "2x" parses a 2 but stops before the end and is refused, as is
  // a number too large for int.
  return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

// Checks the form only: the cell may be negative or off any board. Spaces around the numbers are
// dropped but not around the direction, so " 2,0,UP" passes and "2,0, UP" is refused.
std::optional<Move> ParseMove(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Move> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  size_t a = text.find(',');
  size_t b = a == std::string_view::npos ? a : text.find(',', a + 1);
  // Exactly two commas are accepted: "2,0" and "2,0,UP,1" both fail here.
  if (b == std::string_view::npos || text.find(',', b + 1) != std::string_view::npos) {
    return fail("a move is X,Y,DIRECTION, got \"" + std::string(text) + "\"");
  }
  Move m;
  if (!ParseInt(text.substr(0, a), m.cell.x) ||
      !ParseInt(text.substr(a + 1, b - a - 1), m.cell.y)) {
    return fail("bad cell in move \"" + std::string(text) + "\"");
  }
  m.direction = std::string(text.substr(b + 1));
  if (!IsDirection(m.direction)) {
    return fail("bad direction \"" + m.direction + "\" (LEFT, RIGHT, UP or DOWN)");
  }
  return m;
}

std::string FormatMove(const Move& m) {
  return std::to_string(m.cell.x) + "," + std::to_string(m.cell.y) + "," + m.direction;
}

// ---- Board model -------------------------------------------------------------------------

Board Board::FromLevel(const LevelData& level, const std::vector<std::string>& allBlockType) {
  Board b;
  // Levels from outside have passed ValidateLevel; one that has not still never overflows the
  // cell count.
  b.width = std::clamp(level.x, 0, level_limits::kMaxBoardSide);
  b.height = std::clamp(level.y, 0, level_limits::kMaxBoardSide);
  b.cells.resize(static_cast<size_t>(b.width * b.height));
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      // Every cell starts as a normal cell that knows its own place, so a level need only list the
      // special ones.
      GridCellData& d = b.cells[static_cast<size_t>(y * b.width + x)].data;
      d.x = x;
      d.y = y;
      d.gridCellType = std::string(GridCellType::NORMAL_CELL);
      d.direction = std::string(MoveDirection::NONE);
    }
  }
  for (const GridCellData& e : level.gridCellDatas) {
    // The entry replaces the whole cell record, so the last of several entries for one cell wins.
    if (CellModel* c = b.CellAt({e.x, e.y})) c->data = e;
  }
  for (const CollectableBlocks& g : level.collectableBlock) {
    if (b.goals.size() == 4) break;  // the panel has four slots
    // The total keeps the level's figure as given, while the count still to collect starts at 0 or
    // more.
    b.goals.push_back({g.blockType, g.count, std::max(0, g.count)});
  }
  // Goal flags look at every goal entry, as the panel lookup does.
  auto collectable = [&level](std::string_view kind) {
    return std::any_of(level.collectableBlock.begin(), level.collectableBlock.end(),
                       [kind](const CollectableBlocks& g) { return g.blockType == kind; });
  };
  for (const BlockData& e : level.blockDatas) {
    CellModel* c = b.CellAt({e.x, e.y});
    if (c == nullptr) continue;
    BlockModel m;
    m.data = e;
    m.data.isCollectable = collectable(e.blockType);
    m.isSwipable = KindSwipable(e.blockType) && !HasLock(e.lockedType);
    int index = static_cast<int>(b.blocks.size());
    b.blocks.push_back(std::move(m));
    c->block = index;
    // An on-tile item is recorded in both references, so it can still be found here once another
    // block has slid over it and taken c->block.
    c->defaultBlock = OnTileBlock(e.blockType) ? index : -1;
    const std::string& kind = e.blockType;
    // Keeps the kinds that are both allowed and on the starting board, once each in placement
    // order. GetNewBlockName draws an index into this list, so a repeated kind would come up more
    // often.
    if (std::find(allBlockType.begin(), allBlockType.end(), kind) != allBlockType.end() &&
        std::find(b.availableBlockOnLevel.begin(), b.availableBlockOnLevel.end(), kind) ==
            b.availableBlockOnLevel.end()) {
      b.availableBlockOnLevel.push_back(kind);
    }
  }
  CalculateHiddenBlockElements(b, level);
  return b;
}

void Board::AssignPlayState(const Board& from) {
  // Blocks, cells and goals are matched by index below, so differing sizes force a full copy.
  if (cells.size() != from.cells.size() || blocks.size() != from.blocks.size() ||
      goals.size() != from.goals.size()) {
    *this = from;  // not a board of the same level after all
    return;
  }
  // Names are compared before they are copied: most moves change none.
  auto copy = [](std::string& to, const std::string& v) {
    if (to != v) to = v;
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    BlockModel& to = blocks[i];
    const BlockModel& b = from.blocks[i];
    to.data.x = b.data.x;
    to.data.y = b.data.y;
    to.data.count = b.data.count;
    to.data.isCollectable = b.data.isCollectable;
    copy(to.data.blockType, b.data.blockType);
    copy(to.data.lockedType, b.data.lockedType);
    copy(to.data.blockSpriteLockerName, b.data.blockSpriteLockerName);
    to.alive = b.alive;
    to.isSwipable = b.isSwipable;
    to.heldByMagnet = b.heldByMagnet;
    copy(to.blockMovesDirection, b.blockMovesDirection);
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i].block = from.cells[i].block;
    cells[i].defaultBlock = from.cells[i].defaultBlock;
  }
  // Kind and total are fixed when the board is built; only what is left to collect changes in
  // play.
  for (size_t i = 0; i < goals.size(); ++i) goals[i].count = from.goals[i].count;
  // Compared whole, because GetNewBlockName erases entries and the two lists can differ in length.
  if (hiddenBlockElements != from.hiddenBlockElements) {
    hiddenBlockElements = from.hiddenBlockElements;
  }
  blockOfHiddenTypeBlock = from.blockOfHiddenTypeBlock;
}

// A cell may still hold the index of a removed block; the alive test makes it read as empty.
int Board::BlockAt(Pos p) const {
  const CellModel* c = CellAt(p);
  if (c == nullptr) return -1;
  const BlockModel* m = Block(c->block);
  return m != nullptr && m->alive ? c->block : -1;
}

int Board::DefaultBlockAt(Pos p) const {
  const CellModel* c = CellAt(p);
  if (c == nullptr) return -1;
  const BlockModel* m = Block(c->defaultBlock);
  return m != nullptr && m->alive ? c->defaultBlock : -1;
}

// The view points into the block's own string, so it must not be kept across a change of that
// block's kind or of the blocks vector. SideRun copies the kinds it holds on to.
std::string_view Board::KindAt(Pos p) const {
  int i = BlockAt(p);
  return i < 0 ? std::string_view{}
               : std::string_view(blocks[static_cast<size_t>(i)].data.blockType);
}

bool Board::IsCollectable(std::string_view kind) const {
  return std::any_of(goals.begin(), goals.end(),
                     [kind](const Goal& g) { return g.blockType == kind; });
}

// A board without goals counts as collected, since all_of is true for an empty list.
bool Board::IsAllElementCollected() const {
  return std::all_of(goals.begin(), goals.end(), [](const Goal& g) { return g.count <= 0; });
}

// The static string gives positions off the board something to return a reference to.
const std::string& Board::CellKind(Pos p) const {
  static const std::string kNone;
  const CellModel* c = CellAt(p);
  return c == nullptr ? kNone : c->data.gridCellType;
}

// A block held by a magnet stays put even after its lock is gone or its kind changes.
bool Board::IsSwipablObject(const BlockModel& m) const {
  return KindSwipable(m.data.blockType) && !HasLock(m.data.lockedType) && !m.heldByMagnet;
}

// ---- Cell tests and routes ---------------------------------------------------------------

bool OnTileBlock(std::string_view kind) {
  return KindOnTile(kind);
}

bool IsBlockMoveWhenGridCellHaveBlock(const Board& b, Pos cell) {
  return OnTileBlock(b.KindAt(cell));
}

// A position off the board has no cell kind and no block and so counts as free here. Callers must
// test the board's edge first, as IsSwipBlock and CalculateSwipPath do.
bool IsNextGridFreeToMove(const Board& b, Pos cell) {
  if (b.CellKind(cell) == GridCellType::STOPER_CELL) return false;
  if (b.BlockAt(cell) >= 0) return IsBlockMoveWhenGridCellHaveBlock(b, cell);
  return true;
}

bool IsSwipBlock(const Board& b, Pos from, std::string_view direction) {
  GridStep d = Vector2Direction(direction);
  Pos next{from.x + d.x, from.y + d.y};
  if (!b.OnBoard(next)) return false;
  return IsNextGridFreeToMove(b, next);
}

// A 6 by 6 board gives 8 * 36 + 8 = 296 steps, over twice its 144 pairs of cell and direction.
int RouteStepLimit(const Board& b) {
  // A block entering the same cell in the same direction twice is in a loop; every cell in
  // every direction, plus the teleport jumps, bounds any route that ends.
  return 8 * b.width * b.height + 8;
}

// Walks one cell per step, with `next` the cell about to be entered and `d` the current step. On
// an empty row five cells wide, a block leaving 0,0 to the RIGHT runs until next is 5,0, off the
// board; it rests at 4,0 and the notes are "_4-0".
Route CalculateSwipPath(const Board& b, Pos from, std::string_view direction) {
  Route r;
  auto note = [&r](Pos p) { r.notes += "_" + std::to_string(p.x) + "-" + std::to_string(p.y); };
  std::string dir(direction);
  GridStep d = Vector2Direction(dir);
  Pos next{from.x + d.x, from.y + d.y};
  const int limit = RouteStepLimit(b);
  for (int steps = 0;; ++steps) {
    // Right after an arrow or teleport this is the arrow or exit cell itself, because next was set
    // one step on from it.
    Pos back{next.x - d.x, next.y - d.y};
    if (steps >= limit) {
      // Cut short: rest on the last cell entered, as if something stopped the block there.
      r.bounded = true;
      if (!b.OnBoard(back)) back = from;
      if (!r.cells.empty() && r.cells.back() == back) r.cells.pop_back();
      note(back);
      r.cells.push_back(back);
      return r;
    }
    const CellModel* c = b.CellAt(next);
    if (c == nullptr) {
      r.cells.push_back(back);
      note(back);
      return r;
    }
    if (!IsNextGridFreeToMove(b, next)) {
      // A block stopped just after turning rests on the arrow cell already listed; dropping that
      // entry first keeps it from appearing twice.
      if (!r.cells.empty() && r.cells.back() == back) r.cells.pop_back();
      note(back);
      r.cells.push_back(back);
      return r;
    }
    const std::string& kind = c->data.gridCellType;
    if (kind == GridCellType::ARROW_CELL) {
      // An arrow pointing the way the block already moves is noted but is no turn, so it is not
      // listed in cells.
      if (dir != c->data.direction) {
        r.cells.push_back(next);
        dir = c->data.direction;
      }
      note(next);
      d = Vector2Direction(dir);
      // An arrow with an unknown direction gives a zero step: next stays on this cell until the
      // step limit ends the route.
      next = {next.x + d.x, next.y + d.y};
      continue;
    }
    if (kind == GridCellType::MAGNET_CELL) {
      r.cells.push_back(next);
      note(next);
      return r;
    }
    if (kind == GridCellType::TELEPORT_CELL) {
      r.cells.push_back(next);
      note(next);
      std::optional<Pos> exit;
      if (c->data.connectedTo) exit = Pos{c->data.connectedTo->x, c->data.connectedTo->y};
      // With no exit, or one off the board or occupied, the block rests on the teleport cell.
      if (!exit || !b.OnBoard(*exit) || !IsNextGridFreeToMove(b, *exit)) return r;
      note(*exit);
      r.cells.push_back(*exit);
      // The walk resumes one cell past the exit in the same direction, so an arrow, magnet or
      // teleport on the exit cell itself has no effect.
      next = {exit->x + d.x, exit->y + d.y};
      continue;
    }
    next = {next.x + d.x, next.y + d.y};
  }
}

// Route notes begin with "_", so they can be appended directly: "3_APPLE_2-0" and "_4-0" give
// "3_APPLE_2-0_4-0".
std::string StepRecordHead(int stepNumber, std::string_view kind, Pos origin) {
  return std::to_string(stepNumber) + "_" + std::string(kind) + "_" + std::to_string(origin.x) +
         "-" + std::to_string(origin.y);
}

// ---- Lines and joker side runs -----------------------------------------------------------

bool IsGridHaveBlock(const Board& b, Pos cell) {
  // On-tile items, dustbins and hidden blocks occupy a cell but do not count in lines, so they end
  // a run just as a gap does.
  return b.BlockAt(cell) >= 0 && KindInLines(b.KindAt(cell));
}

// Two kinds are accepted because a joker's side run may begin with another joker and still has to
// admit the real kind behind it. Test IsGridHaveBlock first, as an empty cell would equal an empty
// kind.
bool IsCommonBlock(const Board& b, Pos cell, std::string_view blockKind,
                   std::string_view actuallyMatchBlock) {
  std::string_view k = b.KindAt(cell);
  return k == blockKind || k == BlockType::JOKER || k == actuallyMatchBlock;
}

namespace {
// Jokers extend a run of the centre's kind: from an APPLE followed by JOKER, APPLE, MANGO, two
// cells are added. A joker in the centre matches only other jokers.
void AppendRun(const Board& b, Pos c, GridStep d, std::vector<Pos>& out) {
  std::string_view k = b.KindAt(c);
  for (Pos p{c.x + d.x, c.y + d.y}; b.OnBoard(p); p = {p.x + d.x, p.y + d.y}) {
    if (!IsGridHaveBlock(b, p) || !IsCommonBlock(b, p, k, k)) break;
    out.push_back(p);
  }
}

// The run beside a joker, nearest cell first and without the joker's own cell. With JOKER, APPLE,
// APPLE, MANGO on that side, `actual` becomes APPLE and the run has three cells.
std::vector<Pos> SideRun(const Board& b, Pos c, GridStep d) {
  std::string actual(b.KindAt(c));
  if (actual == BlockType::JOKER) {
    // Look past empty and non-counting cells for the first real kind on this side.
    for (Pos p{c.x + d.x, c.y + d.y}; b.OnBoard(p); p = {p.x + d.x, p.y + d.y}) {
      if (IsGridHaveBlock(b, p) && b.KindAt(p) != BlockType::JOKER) {
        actual = std::string(b.KindAt(p));
        break;
      }
    }
  }
  std::vector<Pos> run;
  Pos n{c.x + d.x, c.y + d.y};
  // The search above looks across gaps, but the run does not: an empty neighbour means no run on
  // this side.
  if (!IsGridHaveBlock(b, n)) return run;
  run.push_back(n);
  std::string nk(b.KindAt(n));
  for (Pos p{n.x + d.x, n.y + d.y}; b.OnBoard(p); p = {p.x + d.x, p.y + d.y}) {
    if (!IsGridHaveBlock(b, p) || !IsCommonBlock(b, p, nk, actual)) break;
    run.push_back(p);
  }
  return run;
}

// Needs a run that is not empty. The nearest real kind is preferred; a run of jokers alone gives
// its first cell.
Pos RunSource(const Board& b, const std::vector<Pos>& run) {
  for (Pos p : run) {
    if (b.KindAt(p) != BlockType::JOKER) return p;
  }
  return run.front();
}
}  // namespace

std::vector<Pos> GetHorizontalGridCell(const Board& b, Pos cell) {
  std::vector<Pos> out{cell};
  AppendRun(b, cell, {1, 0}, out);
  AppendRun(b, cell, {-1, 0}, out);
  return out;
}

std::vector<Pos> GetVerticalGridCell(const Board& b, Pos cell) {
  std::vector<Pos> out{cell};
  AppendRun(b, cell, {0, 1}, out);
  AppendRun(b, cell, {0, -1}, out);
  return out;
}

std::vector<Pos> GetLeftGridCell(const Board& b, Pos c) {
  return SideRun(b, c, {-1, 0});
}
std::vector<Pos> GetRightGridCell(const Board& b, Pos c) {
  return SideRun(b, c, {1, 0});
}
std::vector<Pos> GetUpGridCell(const Board& b, Pos c) {
  return SideRun(b, c, {0, 1});
}
std::vector<Pos> GetDownGridCell(const Board& b, Pos c) {
  return SideRun(b, c, {0, -1});
}

// A run of two or more completes a line of three with the joker, so such runs come first, starting
// with the side the joker was moving towards. Only then are single neighbours on opposite sides
// considered.
std::optional<Pos> ChooseJokerSource(const Board& b, Pos joker, std::string_view dir) {
  std::vector<Pos> L = GetLeftGridCell(b, joker), R = GetRightGridCell(b, joker),
                   U = GetUpGridCell(b, joker), D = GetDownGridCell(b, joker);
  const std::vector<Pos>* own = dir == MoveDirection::LEFT    ? &L
                                : dir == MoveDirection::RIGHT ? &R
                                : dir == MoveDirection::UP    ? &U
                                : dir == MoveDirection::DOWN  ? &D
                                                              : nullptr;
  if (own != nullptr && own->size() >= 2) return RunSource(b, *own);
  // With several long runs, the order left, right, up, down decides.
  for (const auto* run : {&L, &R, &U, &D}) {
    if (run->size() >= 2) return RunSource(b, *run);
  }
  auto fits = [&b](Pos p, Pos q) {
    std::string_view kp = b.KindAt(p), kq = b.KindAt(q);
    return kp == kq || kp == BlockType::JOKER || kq == BlockType::JOKER;
  };
  if (L.size() == 1 && R.size() == 1) {
    // A pair across the joker decides alone; the column is not tried after it.
    if (!fits(L[0], R[0])) return std::nullopt;
    // Of a matching pair, the real kind is the source; the right cell is returned when the left is
    // a joker.
    return b.KindAt(L[0]) == BlockType::JOKER ? R[0] : L[0];
  }
  if (U.size() == 1 && D.size() == 1 && fits(U[0], D[0])) {
    return b.KindAt(U[0]) == BlockType::JOKER ? D[0] : U[0];
  }
  return std::nullopt;
}

// ---- Hidden-block bookkeeping ------------------------------------------------------------

void CalculateHiddenBlockElements(Board& b, const LevelData& level) {
  b.hiddenBlockElements.clear();
  for (const CollectableBlocks& g : level.collectableBlock) {
    auto have = std::count_if(level.blockDatas.begin(), level.blockDatas.end(),
                              [&g](const BlockData& d) { return d.blockType == g.blockType; });
    // A goal of 10 with 7 such blocks placed leaves 3 to come out of hidden blocks.
    if (g.count > have) {
      b.hiddenBlockElements.emplace_back(g.blockType, g.count - static_cast<int>(have));
    }
  }
}

// An entry that reaches 0 stays in the list until GetNewBlockName next clears it out.
void OnValidateHiddenBlock(Board& b, std::string_view kind) {
  for (auto& [k, n] : b.hiddenBlockElements) {
    if (k == kind) {
      n = std::max(0, n - 1);
      return;
    }
  }
}

// Kinds still owed to the goals are drawn first; otherwise any available kind may come up.
std::optional<std::string> GetNewBlockName(Board& b, RandomSource& rng) {
  auto& m = b.hiddenBlockElements;
  std::erase_if(m, [](const auto& e) { return e.second == 0; });
  if (!m.empty()) {
    // The upper bound leaves the last entry out unless it is the only one.
    int n = static_cast<int>(m.size());
    // Range includes both ends: three entries draw from 0 to 1, and two entries give the first.
    int i = n == 1 ? 0 : rng.Range(0, n - 2);
    auto& [kind, left] = m[static_cast<size_t>(i)];
    bool was_positive = left > 0;
    left = std::max(0, left - 1);
    // An owed kind that is not available falls through to the general draw below, with its count
    // already lowered.
    if (was_positive && std::find(b.availableBlockOnLevel.begin(), b.availableBlockOnLevel.end(),
                                  kind) != b.availableBlockOnLevel.end()) {
      return kind;
    }
  }
  if (b.availableBlockOnLevel.empty()) return std::nullopt;
  int i = rng.Range(0, static_cast<int>(b.availableBlockOnLevel.size()) - 1);
  return b.availableBlockOnLevel[static_cast<size_t>(i)];
}

}  // namespace board::rules
