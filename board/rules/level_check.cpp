/*
 * Checks one level record against the bounds in level_limits and reports the first value that
 * breaks a rule. ValidateLevel makes one Check from the board's sides and hands it to the group
 * checks for goals, cells, blocks, hint and tutorial. They share its fault slot and return false
 * at the first failure, which stops the chain. The sides must pass their own ranges before a group
 * check runs, because the cell counts, the lookup tables and the position tests are computed from
 * them.
 */
#include "board/rules/level_check.h"

#include <array>
#include <string_view>
#include <vector>

#include "board/rules/kinds.h"

namespace board::rules {

using namespace level_limits;

namespace {

constexpr std::array<std::string_view, 5> kCellKinds{
    GridCellType::NORMAL_CELL, GridCellType::MAGNET_CELL, GridCellType::ARROW_CELL,
    GridCellType::STOPER_CELL, GridCellType::TELEPORT_CELL};
// No lock has two spellings, the empty text and NONE, so a record that never sets lockedType
// passes.
constexpr std::array<std::string_view, 5> kLocks{"", "NONE", BlockLockedType::LOCKER,
                                                 BlockLockedType::SINGLE_LOCKER,
                                                 BlockLockedType::DOUBLE_LOCKER};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view s : set) {
    if (s == value) return true;
  }
  return false;
}

// A value as it goes into a log line: quoted, cut short, control characters shown as '?', so a
// hostile text neither floods the log nor breaks its lines.
std::string Shown(std::string_view s) {
  constexpr size_t kShown = 40;
  std::string out = "\"";
  // At most 40 bytes are kept, not 40 letters. A byte of the form 10xxxxxx continues a letter, so
  // the loop steps back to the letter's first byte: a three-byte letter in bytes 39 to 41 moves
  // end from 40 to 39 and is left out whole.
  size_t end = s.size() <= kShown ? s.size() : kShown;
  // Never cut a UTF-8 letter in two.
  while (end < s.size() && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  // Without the cast a signed char of 0x80 or more is negative, falls below 0x20 and turns letters
  // outside ASCII into question marks.
  for (char c : s.substr(0, end)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  out += end < s.size() ? "\"..." : "\"";
  return out;
}

std::string Index(std::string_view list, size_t i) {
  return std::string(list) + "[" + std::to_string(i) + "]";
}

// Collects the first fault; every check says whether the value passed.
class Check {
 public:
  // Stores the sides before they are ranged and computes nothing from them; Cells and CellIndex
  // may be used only after the sides have passed.
  explicit Check(const LevelData& d) : width_(d.x), height_(d.y) {}

  std::optional<LevelFault> fault;

  // Keeps the first fault and drops later ones. The result is false each time, so a caller can
  // record the fault and leave in one return statement.
  bool Fail(std::string field, std::string problem) {
    if (!fault) fault = LevelFault{std::move(field), std::move(problem)};
    return false;
  }
  bool Range(const std::string& field, int v, int lo, int hi) {
    if (v >= lo && v <= hi) return true;
    return Fail(
        field, std::to_string(v) + ", must be " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  bool Count(const std::string& field, size_t n, size_t lo, size_t hi) {
    if (n >= lo && n <= hi) return true;
    return Fail(field, std::to_string(n) + " entries, must be " + std::to_string(lo) + " to " +
                           std::to_string(hi));
  }
  bool Text(const std::string& field, std::string_view s, size_t max) {
    if (s.size() <= max) return true;
    return Fail(field, std::to_string(s.size()) + " bytes, at most " + std::to_string(max));
  }
  bool Direction(const std::string& field, std::string_view d) {
    if (IsDirection(d)) return true;
    return Fail(field, Shown(d) + " is not LEFT, RIGHT, UP or DOWN");
  }
  // The board's size is checked first, so these know it.
  bool OnBoard(const std::string& at, int x, int y) {
    if (x >= 0 && x < width_ && y >= 0 && y < height_) return true;
    // When both are off, only x is named: on an 8 x 8 board, (9,-1) gives "9, off the 8 x 8 board"
    // for the .x member.
    const bool bad_x = x < 0 || x >= width_;
    return Fail(at + (bad_x ? ".x" : ".y"), std::to_string(bad_x ? x : y) + ", off the " +
                                                std::to_string(width_) + " x " +
                                                std::to_string(height_) + " board");
  }
  // With both sides at most 16 this is at most 256, which also bounds the tables and lists sized
  // by it.
  size_t Cells() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
  // Row by row: on a board 5 wide, (2,3) gives 3 * 5 + 2 = 17. The position must have passed
  // OnBoard, or the index can leave the table.
  size_t CellIndex(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

 private:
  int width_;
  int height_;
};

// A kind may be a goal once only, since DestroyObJect counts a removed block toward the first goal
// of its kind and a second one would never go down.
bool CheckGoals(Check& c, const LevelData& d) {
  const std::string list = "levelData.collectableBlock";
  if (!c.Count(list, d.collectableBlock.size(), 1, kMaxGoals)) return false;
  for (size_t i = 0; i < d.collectableBlock.size(); ++i) {
    const CollectableBlocks& g = d.collectableBlock[i];
    const std::string at = Index(list, i);
    if (!IsBlockKind(g.blockType)) {
      return c.Fail(at + ".blockType", Shown(g.blockType) + " is not a block kind");
    }
    if (!c.Range(at + ".count", g.count, 1, kMaxGoalCount)) return false;
    for (size_t j = 0; j < i; ++j) {
      if (d.collectableBlock[j].blockType == g.blockType) {
        return c.Fail(at + ".blockType",
                      Shown(g.blockType) + " is already the goal of " + Index(list, j));
      }
    }
  }
  return true;
}

bool CheckCells(Check& c, const LevelData& d) {
  const std::string list = "levelData.gridCellDatas";
  // No cell may be described twice, so a list longer than the board has cells must be wrong; it is
  // refused before its entries are read.
  if (!c.Count(list, d.gridCellDatas.size(), 0, c.Cells())) return false;
  // For each cell, the index of the entry that described it, or -1; keeping the index and not a
  // flag lets the message name the earlier entry.
  std::vector<int> taken(c.Cells(), -1);
  for (size_t i = 0; i < d.gridCellDatas.size(); ++i) {
    const GridCellData& e = d.gridCellDatas[i];
    const std::string at = Index(list, i);
    if (!c.OnBoard(at, e.x, e.y)) return false;
    int& first = taken[c.CellIndex(e.x, e.y)];
    if (first >= 0) {
      return c.Fail(at, "cell (" + std::to_string(e.x) + "," + std::to_string(e.y) +
                            ") is already described by " + Index(list, static_cast<size_t>(first)));
    }
    first = static_cast<int>(i);
    if (!OneOf(kCellKinds, e.gridCellType)) {
      return c.Fail(at + ".gridCellType", Shown(e.gridCellType) + " is not a cell kind");
    }
    if (!c.Text(at + ".gridCellSpriteName", e.gridCellSpriteName, kMaxNameBytes)) return false;
    // An arrow turns the block, so its direction must be a real one. In other cells the text is
    // only held to a length.
    if (e.gridCellType == GridCellType::ARROW_CELL) {
      if (!c.Direction(at + ".direction", e.direction)) return false;
    } else if (!c.Text(at + ".direction", e.direction, kMaxNameBytes)) {
      return false;
    }
    if (e.gridCellType == GridCellType::TELEPORT_CELL && !e.connectedTo) {
      return c.Fail(at + ".connectedTo", "a teleport needs the cell it leads to");
    }
    if (e.connectedTo && !c.OnBoard(at + ".connectedTo", e.connectedTo->x, e.connectedTo->y)) {
      return false;
    }
  }
  return true;
}

// Uses a table of its own, so a cell may have both a description and a block; only two blocks on
// one cell clash.
bool CheckBlocks(Check& c, const LevelData& d) {
  const std::string list = "levelData.blockDatas";
  if (!c.Count(list, d.blockDatas.size(), 0, c.Cells())) return false;
  std::vector<int> taken(c.Cells(), -1);
  for (size_t i = 0; i < d.blockDatas.size(); ++i) {
    const BlockData& b = d.blockDatas[i];
    const std::string at = Index(list, i);
    if (!c.OnBoard(at, b.x, b.y)) return false;
    // One block a cell at the start, an on-tile item included.
    int& first = taken[c.CellIndex(b.x, b.y)];
    if (first >= 0) {
      return c.Fail(at, "cell (" + std::to_string(b.x) + "," + std::to_string(b.y) +
                            ") already holds " + Index(list, static_cast<size_t>(first)));
    }
    first = static_cast<int>(i);
    if (!IsBlockKind(b.blockType)) {
      return c.Fail(at + ".blockType", Shown(b.blockType) + " is not a block kind");
    }
    if (!OneOf(kLocks, b.lockedType)) {
      return c.Fail(at + ".lockedType", Shown(b.lockedType) + " is not a lock");
    }
    if (!c.Text(at + ".spriteName", b.spriteName, kMaxNameBytes) ||
        !c.Text(at + ".blockSpriteLockerName", b.blockSpriteLockerName, kMaxNameBytes)) {
      return false;
    }
  }
  return true;
}

// Looks at each step alone: a cell on the board and a direction. The moves are not played, so a
// hint that passes is not proof of a solution.
bool CheckHint(Check& c, const LevelData& d) {
  const std::string list = "levelData.hintStep";
  if (!c.Count(list, d.hintStep.size(), 0, kMaxHintSteps)) return false;
  for (size_t i = 0; i < d.hintStep.size(); ++i) {
    const HintStep& s = d.hintStep[i];
    const std::string at = Index(list, i);
    if (!c.OnBoard(at, s.x, s.y) || !c.Direction(at + ".direction", s.direction)) return false;
  }
  return true;
}

bool CheckCellList(Check& c, const std::string& list, const std::vector<Cell>& cells) {
  if (!c.Count(list, cells.size(), 0, c.Cells())) return false;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!c.OnBoard(Index(list, i), cells[i].x, cells[i].y)) return false;
  }
  return true;
}

bool CheckTutorial(Check& c, const LevelData& d) {
  if (!d.tutorial.handMovement) return true;
  const std::vector<HandMovement>& steps = *d.tutorial.handMovement;
  const std::string list = "levelData.tutorial.handMovement";
  // Present, the script starts at its first step, so it needs one.
  if (!c.Count(list, steps.size(), 1, kMaxTutorialSteps)) return false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const HandMovement& m = steps[i];
    const std::string at = Index(list, i);
    if (!c.Text(at + ".message", m.message, kMaxMessageBytes) ||
        !c.Text(at + ".message2", m.message2, kMaxMessageBytes) ||
        !c.Text(at + ".message3", m.message3, kMaxMessageBytes) ||
        !c.Text(at + ".buttonText", m.buttonText, kMaxButtonTextBytes)) {
      return false;
    }
    // A step that waits for a swipe takes only its own direction: without one it never ends.
    if (m.isOnlyMessage) {
      if (!m.swipeDirection.empty() && !c.Direction(at + ".swipeDirection", m.swipeDirection)) {
        return false;
      }
    } else if (!c.Direction(at + ".swipeDirection", m.swipeDirection)) {
      return false;
    }
    // These cells are tested in message-only steps too. One left unset is (0,0), which lies on
    // every board of at least 1 x 1, so it passes.
    if (!c.OnBoard(at + ".swipeFrom", m.swipeFrom.x, m.swipeFrom.y) ||
        !c.OnBoard(at + ".swipeTo", m.swipeTo.x, m.swipeTo.y) ||
        !c.OnBoard(at + ".selectableBlock", m.selectableBlock.x, m.selectableBlock.y) ||
        !CheckCellList(c, at + ".highlightedBlock", m.highlightedBlock) ||
        !CheckCellList(c, at + ".highlightedGrids", m.highlightedGrids)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Each term runs only if those before it passed, so Cells() is between 1 and 256 when the tables
// are made. A new check that uses positions belongs after the range of levelData.y.
std::optional<LevelFault> ValidateLevel(const Levels& level) {
  const LevelData& d = level.levelData;
  Check c(d);
  // The board's size first: every position below is checked against it.
  bool ok = c.Range("levelNumber", level.levelNumber, 1, kMaxLevelNumber) &&
            c.Range("tutorialOrder", level.tutorialOrder, 0, kMaxLevelNumber) &&
            c.Text("actionData.action", level.actionData.action, kMaxNameBytes) &&
            c.Count("actionData.coin", level.actionData.coin.size(), 0, kMaxActionEntries) &&
            c.Count("actionData.life", level.actionData.life.size(), 0, kMaxActionEntries) &&
            c.Count("actionData.hint", level.actionData.hint.size(), 0, kMaxActionEntries) &&
            c.Range("levelData.x", d.x, kMinBoardSide, kMaxBoardSide) &&
            c.Range("levelData.y", d.y, kMinBoardSide, kMaxBoardSide) &&
            c.Range("levelData.moves", d.moves, 1, kMaxMoves) &&
            c.Range("levelData.xPoint", d.xPoint, 0, kMaxPoints) &&
            c.Range("levelData.blockPoints", d.blockPoints, 0, kMaxPoints) &&
            c.Range("levelData.coins", d.coins, 0, kMaxCoins) && CheckGoals(c, d) &&
            CheckCells(c, d) && CheckBlocks(c, d) && CheckHint(c, d) && CheckTutorial(c, d);
  if (ok) return std::nullopt;
  // Set whenever ok is false, since each failing path above goes through Fail.
  return c.fault;
}

}  // namespace board::rules
