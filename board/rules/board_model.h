#pragma once
// The board as the rules see it: cells, blocks and goals, with no drawing, time or files.
// The game's controllers keep one of these in step with what is on screen; the simulator and
// the solver use it alone.
//
// [SECTION] Positions, moves and random numbers
// [SECTION] Board model
// [SECTION] Cell tests and routes
// [SECTION] Lines and joker side runs
// [SECTION] Hidden-block bookkeeping

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/rules/kinds.h"
#include "board/rules/records.h"

namespace board::rules {

// ---- [SECTION] Positions, moves and random numbers ---------------------------------------

struct Pos {
  int x = 0;
  int y = 0;
  constexpr bool operator==(const Pos&) const = default;
};

// One swipe: the cell of the block and a direction. Input, hints, tutorials, the simulator
// and the records all speak this.
struct Move {
  Pos cell;
  std::string direction;
  bool operator==(const Move&) const = default;
};

// "X,Y,DIR", e.g. "2,0,RIGHT". Anything else is refused with a reason.
std::optional<Move> ParseMove(std::string_view text, std::string* error = nullptr);
std::string FormatMove(const Move& m);

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Uniform integer in [lo, hi], both included.
  virtual int Range(int lo, int hi) = 0;
};

class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint32_t seed) : engine_(seed) {}
  int Range(int lo, int hi) override {
    if (hi <= lo) return lo;
    return std::uniform_int_distribution<int>(lo, hi)(engine_);
  }

 private:
  std::mt19937 engine_;
};

// ---- [SECTION] Board model ---------------------------------------------------------------

struct BlockModel {
  BlockData data;
  bool alive = true;
  bool isSwipable = false;
  // Came to rest on a magnet: held there for the rest of the level, whatever happens to it.
  bool heldByMagnet = false;
  std::string blockMovesDirection = "NONE";
};

struct CellModel {
  GridCellData data;
  int block = -1;         // index into Board::blocks of what stands here, or -1
  int defaultBlock = -1;  // the on-tile item lying here, or -1
};

struct Goal {
  std::string blockType;
  int totalCollect = 0;
  int count = 0;  // still to collect, never below 0
};

struct Board {
  int width = 0;
  int height = 0;
  std::vector<CellModel> cells;    // row by row from the bottom, each row from the left
  std::vector<BlockModel> blocks;  // placement order; removed blocks stay with alive = false
  std::vector<Goal> goals;
  // Goal kinds the level needs more of than it starts with, in goal order.
  std::vector<std::pair<std::string, int>> hiddenBlockElements;
  std::vector<std::string> availableBlockOnLevel;
  std::vector<int> blockOfHiddenTypeBlock;

  // Builds the board a level starts with. Entries off the board are skipped; `allBlockType`
  // lists the kinds a revealed hidden block may become.
  static Board FromLevel(const LevelData& level, const std::vector<std::string>& allBlockType);

  // Makes this board play on as `from` does, copying only what moves change: blocks' places,
  // kinds, locks and flags, the cells' references, goal counts and the reveal bookkeeping. This
  // board must come from the same level as `from` (the solver keeps a board per depth and
  // refills it for every move; a full copy of the names of every cell and block is most of the
  // cost of a move). A rule that starts to change anything else must be copied here too.
  void AssignPlayState(const Board& from);

  bool OnBoard(Pos p) const { return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height; }
  CellModel* CellAt(Pos p) { return OnBoard(p) ? &cells[Index(p)] : nullptr; }
  const CellModel* CellAt(Pos p) const { return OnBoard(p) ? &cells[Index(p)] : nullptr; }
  // The live block on a cell (what `GridCell.block` reads as), or -1.
  int BlockAt(Pos p) const;
  int DefaultBlockAt(Pos p) const;
  BlockModel* Block(int i) {
    return i >= 0 && i < static_cast<int>(blocks.size()) ? &blocks[static_cast<size_t>(i)]
                                                         : nullptr;
  }
  const BlockModel* Block(int i) const {
    return i >= 0 && i < static_cast<int>(blocks.size()) ? &blocks[static_cast<size_t>(i)]
                                                         : nullptr;
  }
  std::string_view KindAt(Pos p) const;  // "" when the cell holds no block

  bool IsCollectable(std::string_view kind) const;
  bool IsAllElementCollected() const;
  const std::string& CellKind(Pos p) const;
  // Whether the kind and lock let a block move: the rule applied at every kind change.
  bool IsSwipablObject(const BlockModel& b) const;

 private:
  size_t Index(Pos p) const { return static_cast<size_t>(p.y * width + p.x); }
};

// ---- [SECTION] Cell tests and routes -----------------------------------------------------

bool OnTileBlock(std::string_view kind);
// The block on the cell may be slid onto ("MAT", "FLOUR", "ICE").
bool IsBlockMoveWhenGridCellHaveBlock(const Board& b, Pos cell);
bool IsNextGridFreeToMove(const Board& b, Pos cell);
// The block at `from` can leave its cell in `direction` (only the first cell is tested).
bool IsSwipBlock(const Board& b, Pos from, std::string_view direction);

struct Route {
  std::vector<Pos> cells;  // turning and stopping cells; the last is where the block rests
  std::string notes;       // "_x-y" for every cell noted on the way
  bool bounded = false;    // the route went round in circles and was cut short
};

// The route of a block leaving `from` in `direction`. The block's own cell must already have
// been emptied (it may be passed through). Routes that never end are cut after
// RouteStepLimit(b) steps, resting where the block then is.
Route CalculateSwipPath(const Board& b, Pos from, std::string_view direction);
int RouteStepLimit(const Board& b);

// "3_APPLE_2-0": the head of a step record, before the route's notes.
std::string StepRecordHead(int stepNumber, std::string_view kind, Pos origin);

// ---- [SECTION] Lines and joker side runs -------------------------------------------------

bool IsGridHaveBlock(const Board& b, Pos cell);
bool IsCommonBlock(const Board& b, Pos cell, std::string_view blockKind,
                   std::string_view actuallyMatchBlock);
// The cell, then its run to the right (nearest first), then its run to the left.
std::vector<Pos> GetHorizontalGridCell(const Board& b, Pos cell);
// The cell, then its run upwards, then its run downwards.
std::vector<Pos> GetVerticalGridCell(const Board& b, Pos cell);
std::vector<Pos> GetLeftGridCell(const Board& b, Pos cell);
std::vector<Pos> GetRightGridCell(const Board& b, Pos cell);
std::vector<Pos> GetUpGridCell(const Board& b, Pos cell);
std::vector<Pos> GetDownGridCell(const Board& b, Pos cell);

// Which side run a joker that came to rest takes its kind from, and from which cell of it.
// nullopt: it takes no kind.
std::optional<Pos> ChooseJokerSource(const Board& b, Pos joker, std::string_view movesDirection);

// ---- [SECTION] Hidden-block bookkeeping --------------------------------------------------

void CalculateHiddenBlockElements(Board& b, const LevelData& level);
void OnValidateHiddenBlock(Board& b, std::string_view kind);
// The kind a hidden block becomes; nullopt when there is nothing to choose from (the block
// then stays hidden).
std::optional<std::string> GetNewBlockName(Board& b, RandomSource& rng);

}  // namespace board::rules
