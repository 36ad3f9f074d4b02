/*
 * Draws random boards from a designer's options, keeps those that pass the solver, and prints kept
 * levels as catalogue text. Each try in Generate gets a fresh Drawer with its own seed, then goes
 * through rule validation, a quick proof within the most moves allowed, a full solve with the real
 * move count, a search for a pay that gives three stars, and the difficulty range. A failure at
 * any stage drops the board and moves on to the next seed. The level record is changed along the
 * way: moves and xPoint start as trial values and are replaced once the proof and the score are
 * known.
 */
#include "tools/generate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "board/rules/kinds.h"
#include "board/rules/level_check.h"
#include "board/rules/score.h"

namespace tools {

using namespace board;

namespace {

const std::vector<std::string> kFruits = {"APPLE",      "BANANA",     "ORANGE",     "GRAPES",
                                          "STRAWBERRY", "POMEGRANTE", "WATERMELON", "MANGO"};
// Indexed by Pick(4) in PlaceCell, so the size and that number must change together.
const char* const kArrowDirections[4] = {"UP", "RIGHT", "DOWN", "LEFT"};

// These go into gridCellDatas rather than blockDatas. A name added here without its own branch in
// PlaceCell would be written as a teleport pair.
bool IsCellElement(const std::string& e) {
  return e == "ARROW_CELL" || e == "STOPER_CELL" || e == "MAGNET_CELL" || e == "TELEPORT_CELL";
}
// A lock is set on a fruit already on the board and takes no cell. SINGLE_LOCKED_BLOCK and
// DOUBLE_LOCKED_BLOCK are blocks of their own, so they are not listed.
bool IsLock(const std::string& e) {
  return e == "LOCKER" || e == "SINGLE_LOCKER" || e == "DOUBLE_LOCKER";
}
// Elements the level counts as goals of their own.
bool IsGoalElement(const std::string& e) {
  // Draw adds a goal for these and Generate counts them against the goal limit, so both must use
  // this same list.
  return e == "ICE" || e == "FLOUR" || e == "MAT" || e == "DUSTBIN" || e == "TIME_BOMB";
}

// Holds the random source and the occupancy of one board while it is drawn. The order of the
// random draws is part of the result: adding or moving one changes the board a given seed
// produces.
class Drawer {
 public:
  Drawer(const GenerateOptions& o, uint32_t seed) : o_(o), rng_(seed) {}

  // One board under the options, before any proof; false when the draw ran out of room.
  bool Draw(LevelData& d) {
    d = LevelData{};
    d.x = o_.width;
    d.y = o_.height;
    blocks_.assign(static_cast<size_t>(d.x * d.y), -1);
    cells_.assign(static_cast<size_t>(d.x * d.y), false);
    std::vector<std::string> fruits = kFruits;
    std::shuffle(fruits.begin(), fruits.end(), rng_);
    // The shuffled list is split in two: the first goalKinds fruits are goals and the rest supply
    // the extra blocks, so an extra is never a goal fruit.
    const std::vector<std::string> goals(fruits.begin(), fruits.begin() + o_.goalKinds);
    // Visible blocks still to place for each goal. With two goals of 3 and three hidden blocks,
    // the counts go from 3,3 to 1,2.
    std::vector<int> placed(goals.size(), o_.goalCount);

    // Cells come before blocks: PlaceCell wants a cell without a block, and block placement reads
    // the teleports already recorded.
    for (const std::string& e : o_.mechanics) {
      for (int n = 0; n < o_.mechanicCount; ++n) {
        if (IsCellElement(e) && !PlaceCell(d, e)) return false;
      }
    }
    // A hidden block stands in for one block of a goal fruit, so its reveal is that fruit.
    int hidden = 0;
    for (const std::string& e : o_.mechanics) {
      if (e == "HIDDEN_BLOCK") hidden += o_.mechanicCount;
    }
    for (int h = 0; h < hidden; ++h) {
      const size_t g = static_cast<size_t>(h) % goals.size();
      // At least one visible block of each goal fruit must remain, so too many hidden blocks fail
      // the draw.
      if (placed[g] <= 1) return false;
      --placed[g];
      if (!PlaceBlock(d, "HIDDEN_BLOCK", "")) return false;
    }
    for (size_t g = 0; g < goals.size(); ++g) {
      // The goal asks for the full goalCount, since hidden blocks were taken out of the visible
      // blocks and not out of the goal.
      d.collectableBlock.push_back({goals[g], o_.goalCount});
      // Places threes and then the remainder: 7 blocks become groups of 3, 3 and 1.
      for (int left = placed[g]; left > 0; left -= 3) {
        if (!PlaceGroup(d, goals[g], std::min(3, left))) return false;
      }
    }
    for (int n = 0; n < o_.extraBlocks; ++n) {
      // With two goals, extras 0 to 5 take the six other fruits in turn and extra 6 starts again
      // at the first of them.
      const std::string& kind = fruits[static_cast<size_t>(o_.goalKinds) +
                                       static_cast<size_t>(n) % (fruits.size() - goals.size())];
      if (!PlaceBlock(d, kind, "")) return false;
    }
    // The remaining elements come last because locks need goal fruits to sit on.
    for (const std::string& e : o_.mechanics) {
      if (IsCellElement(e) || e == "HIDDEN_BLOCK") continue;
      // At least three bombs are placed even when mechanicCount is 1, and the goal added below
      // asks for the same number.
      const int times = e == "TIME_BOMB" ? std::max(3, o_.mechanicCount) : o_.mechanicCount;
      for (int n = 0; n < times; ++n) {
        if (IsLock(e)) {
          // On a goal fruit already placed.
          std::vector<size_t> fruit;
          for (size_t i = 0; i < d.blockDatas.size(); ++i) {
            const BlockData& b = d.blockDatas[i];
            // Skipping fruit that already has a lock keeps a second lock from overwriting the
            // first.
            if (b.lockedType.empty() &&
                std::find(goals.begin(), goals.end(), b.blockType) != goals.end()) {
              fruit.push_back(i);
            }
          }
          if (fruit.empty()) return false;
          d.blockDatas[fruit[Pick(fruit.size())]].lockedType = e;
        } else if (KindOnTile(e)) {
          if (!PlaceOnTile(d, e)) return false;
        } else if (!PlaceBlock(d, e, "")) {
          return false;
        }
      }
      if (IsGoalElement(e)) d.collectableBlock.push_back({e, times});
    }
    return !HasLineAlready(d);
  }

 private:
  // Uniform index from 0 to n - 1. n must be at least 1, because n - 1 would wrap round for 0.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // A free cell: no block and, for a cell element, plain.
  bool FreeCell(bool forCell, int& x, int& y) {
    // Random probing with a limit, so a crowded board can fail although a free cell is left. Draw
    // then returns false and Generate goes on to the next seed.
    for (int t = 0; t < 200; ++t) {
      x = static_cast<int>(Pick(static_cast<size_t>(o_.width)));
      y = static_cast<int>(Pick(static_cast<size_t>(o_.height)));
      const size_t i = static_cast<size_t>(y * o_.width + x);
      if (blocks_[i] < 0 && !cells_[i]) return true;
      // A block may share a cell with a cell element. PlaceBlock rules out teleports itself.
      if (!forCell && blocks_[i] < 0) return true;
    }
    return false;
  }

  bool PlaceCell(LevelData& d, const std::string& e) {
    int x, y;
    if (!FreeCell(true, x, y)) return false;
    // Marked before a teleport draws its other end, so the two ends cannot land on the same cell.
    cells_[static_cast<size_t>(y * o_.width + x)] = true;
    GridCellData c;
    c.x = x;
    c.y = y;
    c.gridCellType = e;
    c.direction = "NONE";
    if (e == "ARROW_CELL") {
      c.gridCellSpriteName = "ARROW_TILE";
      c.direction = kArrowDirections[Pick(4)];
    } else if (e == "STOPER_CELL") {
      c.gridCellSpriteName = "STOPER";
    } else if (e == "MAGNET_CELL") {
      c.gridCellSpriteName = "MAGNET_TILE";
    } else {
      int x2, y2;
      if (!FreeCell(true, x2, y2)) return false;
      cells_[static_cast<size_t>(y2 * o_.width + x2)] = true;
      c.gridCellSpriteName = "TELEPORT_TILE";
      c.connectedTo = ConnectedGridCell{x2, y2};
      // The copy takes the type, sprite and direction, then swaps the coordinates so that each end
      // names the other.
      GridCellData exit = c;
      exit.x = x2;
      exit.y = y2;
      exit.connectedTo = ConnectedGridCell{x, y};
      d.gridCellDatas.push_back(exit);
    }
    d.gridCellDatas.push_back(c);
    return true;
  }

  // Up to three blocks of a kind, drawn so that a line is near: all but one on three cells of a
  // row or column, the last somewhere on the row or column of the cell it leaves free, from
  // where a slide might bring it in (or anywhere, now and then).
  bool PlaceGroup(LevelData& d, const std::string& kind, int n) {
    // Remainders, and about one full group in five, are scattered with no line prepared.
    if (n < 3 || Pick(10) < 2) {
      for (int i = 0; i < n; ++i) {
        if (!PlaceBlock(d, kind, "")) return false;
      }
      return true;
    }
    for (int t = 0; t < 100; ++t) {
      const bool across = Pick(2) == 0;
      const int len = across ? o_.width : o_.height;
      // The start leaves room for three cells: on a side of 6 it is 0 to 3, so the last cell is at
      // most 5. A side under 3 would break the draw.
      const int at = static_cast<int>(Pick(static_cast<size_t>(len - 2)));
      const int line = static_cast<int>(Pick(static_cast<size_t>(across ? o_.height : o_.width)));
      auto cell = [&](int k) { return across ? std::pair{at + k, line} : std::pair{line, at + k}; };
      const int gap = static_cast<int>(Pick(3));
      bool free = true;
      for (int k = 0; k < 3; ++k) {
        auto [x, y] = cell(k);
        if (blocks_[static_cast<size_t>(y * o_.width + x)] >= 0 || IsTeleport(d, x, y))
          free = false;
      }
      if (!free) continue;
      // The third block: on the gap's cross line, away from it.
      auto [gx, gy] = cell(gap);
      // Example: a row group at x 1 to 3, y 2, with its gap at x 2. Blocks go on 1,2 and 3,2, and
      // the third goes somewhere in column 2 except 2,2, where it would complete the line at once.
      std::vector<std::pair<int, int>> from;
      for (int k = 0; k < (across ? o_.height : o_.width); ++k) {
        const int x = across ? gx : k, y = across ? k : gy;
        if ((x != gx || y != gy) && blocks_[static_cast<size_t>(y * o_.width + x)] < 0 &&
            !IsTeleport(d, x, y)) {
          from.push_back({x, y});
        }
      }
      if (from.empty()) continue;
      // Nothing is written until this point, so an abandoned attempt leaves the board as it was.
      // These two cells are off the gap's cross line and cannot clash with the third block.
      for (int k = 0; k < 3; ++k) {
        if (k != gap) Put(d, kind, cell(k).first, cell(k).second);
      }
      const auto [fx, fy] = from[Pick(from.size())];
      Put(d, kind, fx, fy);
      return true;
    }
    return false;
  }

  // Makes no checks: the caller must have found the cell empty and not a teleport.
  void Put(LevelData& d, const std::string& kind, int x, int y) {
    BlockData b;
    b.x = x;
    b.y = y;
    b.blockType = kind;
    // The index is read before push_back, while the size still equals the new block's position.
    blocks_[static_cast<size_t>(y * o_.width + x)] = static_cast<int>(d.blockDatas.size());
    d.blockDatas.push_back(b);
  }

  bool PlaceBlock(LevelData& d, const std::string& kind, const std::string& lock) {
    int x, y;
    // Blocks may stand on special cells, except that nothing starts on a teleport.
    for (int t = 0; t < 50; ++t) {
      if (!FreeCell(false, x, y)) return false;
      if (!IsTeleport(d, x, y)) break;
      // The fiftieth pick was a teleport too, so the draw fails rather than start a block there.
      if (t == 49) return false;
    }
    BlockData b;
    b.x = x;
    b.y = y;
    b.blockType = kind;
    b.lockedType = lock;
    blocks_[static_cast<size_t>(y * o_.width + x)] = static_cast<int>(d.blockDatas.size());
    d.blockDatas.push_back(b);
    return true;
  }

  // On a cell of its own: blocks slide over it, and a line through it takes it.
  bool PlaceOnTile(LevelData& d, const std::string& kind) { return PlaceBlock(d, kind, ""); }

  // Both ends of a pair have their own record in gridCellDatas, so matching on a record's own
  // position finds either one.
  static bool IsTeleport(const LevelData& d, int x, int y) {
    return std::any_of(d.gridCellDatas.begin(), d.gridCellDatas.end(), [&](const GridCellData& c) {
      return c.x == x && c.y == y && c.gridCellType == "TELEPORT_CELL";
    });
  }

  // Three of a kind in a row before any move: the first swipe near them would take them free.
  bool HasLineAlready(const LevelData& d) const {
    // An empty string marks a cell with no block that counts here. On-tile kinds are left out and
    // so break a run.
    std::vector<std::string> at(static_cast<size_t>(d.x * d.y));
    for (const BlockData& b : d.blockDatas) {
      if (!KindOnTile(b.blockType)) at[static_cast<size_t>(b.y * d.x + b.x)] = b.blockType;
    }
    auto kind = [&](int x, int y) -> const std::string& {
      return at[static_cast<size_t>(y * d.x + x)];
    };
    for (int y = 0; y < d.y; ++y) {
      for (int x = 0; x < d.x; ++x) {
        const std::string& k = kind(x, y);
        if (k.empty() || !KindInLines(k)) continue;
        // Looking right and down is enough, because a line is found from its leftmost or topmost
        // cell. The bounds test must come first, as kind() does not check its arguments.
        if (x + 2 < d.x && kind(x + 1, y) == k && kind(x + 2, y) == k) return true;
        if (y + 2 < d.y && kind(x, y + 1) == k && kind(x, y + 2) == k) return true;
      }
    }
    return false;
  }

  // A reference, so the options must outlive the Drawer.
  const GenerateOptions& o_;
  std::mt19937 rng_;
  // Per cell, at y * width + x: the block's index in blockDatas, or -1 for none.
  std::vector<int> blocks_;
  // Same indexing: true where a cell element, including either end of a teleport, has been placed.
  std::vector<bool> cells_;
};

// The smallest move pay from 10 to 30 at which a fewest-moves win earns three stars, or 0.
int XPointForThreeStars(const LevelData& d, int matchPoints, int spare) {
  for (int x = 10; x <= 30; x += 5) {
    // Works on a copy so the caller's level keeps its pay. The target is worked out again for each
    // value tried.
    LevelData probe = d;
    probe.xPoint = x;
    const int target = TargetScore(probe);
    if (WinStars(ScoreAtWin(matchPoints, spare, probe, target), target) == 3) return x;
  }
  return 0;
}

}  // namespace

const std::vector<std::string>& GeneratorElements() {
  static const std::vector<std::string> elements = {"ARROW_CELL",
                                                    "STOPER_CELL",
                                                    "MAGNET_CELL",
                                                    "TELEPORT_CELL",
                                                    "JOKER",
                                                    "FIXED_BLOCK",
                                                    "TIME_BOMB",
                                                    "ICE",
                                                    "FLOUR",
                                                    "MAT",
                                                    "DUSTBIN",
                                                    "LOCKER",
                                                    "SINGLE_LOCKER",
                                                    "DOUBLE_LOCKER",
                                                    "SINGLE_LOCKED_BLOCK",
                                                    "DOUBLE_LOCKED_BLOCK",
                                                    "HIDDEN_BLOCK"};
  return elements;
}

engine::Result<std::vector<Generated>> Generate(const GenerateOptions& o, int* drawn) {
  using namespace board::rules::level_limits;
  // Three is the least side on which PlaceGroup can lay out a line.
  if (o.width < 3 || o.height < 3 || o.width > kMaxBoardSide || o.height > kMaxBoardSide) {
    return engine::Error{"board sides must be 3 to " + std::to_string(kMaxBoardSide)};
  }
  int goals = o.goalKinds;
  for (const std::string& e : o.mechanics) {
    const auto& known = GeneratorElements();
    if (std::find(known.begin(), known.end(), e) == known.end()) {
      return engine::Error{"unknown element " + e};
    }
    // Element goals share one limit with the fruit goals: two fruits plus ICE and MAT make four.
    goals += IsGoalElement(e) ? 1 : 0;
  }
  if (o.goalKinds < 1 || goals > kMaxGoals) {
    return engine::Error{"1 to 4 goals in all, fruits and elements (asked for " +
                         std::to_string(goals) + ")"};
  }
  // A hidden block opens beside a line, and stands in for a block of another goal.
  if (std::find(o.mechanics.begin(), o.mechanics.end(), "HIDDEN_BLOCK") != o.mechanics.end() &&
      o.goalKinds < 2) {
    return engine::Error{"HIDDEN_BLOCK needs two fruit goals or more"};
  }
  if (o.goalCount < 1 || o.minMoves < 1 || o.maxMoves < o.minMoves || o.maxMoves > 30 ||
      o.spareMoves < 0 || o.count < 1) {
    return engine::Error{"goal count, moves and count must be positive, min moves <= max moves"};
  }
  std::vector<Generated> kept;
  // Only reports the reason; the caller must still continue to the next try.
  auto reject = [&](const std::string& why) {
    if (o.log) o.log(why);
  };
  int tries = 0;
  // Running out of tries is not an error: the result then holds fewer levels than asked for,
  // possibly none.
  for (; tries < o.tries && static_cast<int>(kept.size()) < o.count; ++tries) {
    // Seeds step by 7919 from the given one: seed 1 gives 1, 7920, 15839. With the same options, a
    // try can be repeated by passing its seed as the first.
    Drawer drawer(o, o.seed + static_cast<uint32_t>(tries) * 7919u);
    Levels level;
    // Numbers follow the levels kept, so dropped boards leave no gaps.
    level.levelNumber = o.firstNumber + static_cast<int>(kept.size());
    level.levelId = 1000 + level.levelNumber;
    LevelData& d = level.levelData;
    if (!drawer.Draw(d)) {
      reject("no room");
      continue;
    }
    // The widest move budget, so the proof can find any win up to maxMoves. The real count is set
    // after it.
    d.moves = o.maxMoves;
    // This trial pay must stay until matchPoints is worked out, which subtracts it again.
    d.xPoint = 30;
    d.blockPoints = 10;
    d.coins = 10;
    if (auto fault = board::rules::ValidateLevel(level)) {
      reject(fault->field + ": " + fault->problem);
      continue;
    }

    // The proof first, alone: most boards fall here.
    SolveOptions quick;
    quick.measure = quick.score = false;
    quick.stateLimit = o.stateLimit;
    const Solution proof = Solve(level, quick);
    // minMoves is at least 1, so the negative count that means no sure win is caught by the same
    // comparison.
    if (proof.gaveUp || proof.guaranteedMoves < o.minMoves || proof.lineWinProbability < 1) {
      reject(proof.gaveUp                ? "the proof gave up"
             : proof.guaranteedMoves < 0 ? "no sure win in " + std::to_string(o.maxMoves)
             : proof.guaranteedMoves < o.minMoves
                 ? "won in " + std::to_string(proof.guaranteedMoves)
                 : "only an adaptive play wins");
      continue;
    }
    // Three stars must be in reach of a fewest-moves win: more spare moves when the pay of a
    // move left (10 to 30) cannot make up the bar.
    SolveOptions full;
    full.stateLimit = o.stateLimit * 4;
    // A board won in 4 moves with 2 to spare becomes a 6-move level.
    d.moves = proof.guaranteedMoves + o.spareMoves;
    Solution s = Solve(level, full);
    if (s.gaveUp || s.guaranteedMoves != proof.guaranteedMoves) {
      reject("the measure gave up");
      continue;
    }
    // Takes the pay for unused moves out of the best score, leaving what the matches earned. With
    // 2 spare moves at 30 each, 60 comes off.
    const int matchPoints = s.bestScore - o.spareMoves * d.xPoint;
    int spare = o.spareMoves;
    // Tries the asked spare moves and up to four more. From 2 it tries 2 to 6, and ending at 7
    // means none worked.
    for (; spare <= o.spareMoves + 4; ++spare) {
      if (XPointForThreeStars(d, matchPoints, spare) != 0) break;
    }
    if (spare > o.spareMoves + 4) {
      reject("three stars out of reach");
      continue;
    }
    d.xPoint = XPointForThreeStars(d, matchPoints, spare);
    if (spare != o.spareMoves) {
      d.moves = proof.guaranteedMoves + spare;
      // The move count changed, so the solution and its difficulty have to be worked out again
      // before the range is checked.
      s = Solve(level, full);
    }
    if (s.difficulty.score < o.minDifficulty || s.difficulty.score > o.maxDifficulty) {
      reject("difficulty " + std::to_string(static_cast<int>(s.difficulty.score)));
      continue;
    }
    const int target = TargetScore(d);
    // The solve may have used the trial pay of 30, so the score and stars are set again from the
    // final pay and spare moves.
    s.bestScore = ScoreAtWin(matchPoints, spare, d, target);
    s.bestStars = WinStars(s.bestScore, target);
    // Harder levels pay more: difficulty 50 gives 5 + 12 = 17 coins, and 100 gives 30.
    d.coins = std::clamp(5 + static_cast<int>(s.difficulty.score / 4), 5, 30);
    for (size_t i = 0; i < s.moves.size(); ++i) {
      d.hintStep.push_back(
          {static_cast<int>(i) + 1, s.moves[i].cell.x, s.moves[i].cell.y, s.moves[i].direction});
    }
    kept.push_back({level, s});
  }
  // Counts kept and dropped boards alike. It is left untouched when the options are refused.
  if (drawn != nullptr) *drawn = tries;
  return kept;
}

// In the built-in catalogue's style: a member or a small record per line, so a designer can
// paste a level into it and review it line by line.
std::string GeneratedCatalogue(const std::vector<Generated>& levels) {
  using json = nlohmann::ordered_json;
  // Writes one named array with one compact record per line. `last` leaves off the comma after the
  // final member, which JSON does not allow.
  auto lines = [](const std::string& name, const json& list, bool last) {
    std::string s = "        \"" + name + "\": [";
    for (size_t i = 0; i < list.size(); ++i) {
      s += (i == 0 ? "\n" : ",\n") + std::string(10, ' ') + list[i].dump();
    }
    s += list.empty() ? "]" : "\n        ]";
    return s + (last ? "\n" : ",\n");
  };
  std::string out = "{\n  \"levelVersion\": 1,\n  \"levelMap\": [],\n  \"levels\": [\n";
  for (size_t n = 0; n < levels.size(); ++n) {
    const Levels& l = levels[n].level;
    const LevelData& d = l.levelData;
    json goals = json::array(), cells = json::array(), blocks = json::array(), hint = json::array();
    for (const CollectableBlocks& g : d.collectableBlock) {
      goals.push_back({{"blockType", g.blockType}, {"count", g.count}});
    }
    for (const GridCellData& c : d.gridCellDatas) {
      json j = {{"x", c.x},
                {"y", c.y},
                {"gridCellType", c.gridCellType},
                {"gridCellSpriteName", c.gridCellSpriteName},
                {"direction", c.direction}};
      // Written for teleport ends alone, as no other cell has a partner set.
      if (c.connectedTo) j["connectedTo"] = {{"x", c.connectedTo->x}, {"y", c.connectedTo->y}};
      cells.push_back(j);
    }
    for (const BlockData& b : d.blockDatas) {
      blocks.push_back(
          {{"x", b.x}, {"y", b.y}, {"blockType", b.blockType}, {"lockedType", b.lockedType}});
    }
    for (const HintStep& h : d.hintStep) {
      hint.push_back({{"stepId", h.stepId}, {"x", h.x}, {"y", h.y}, {"direction", h.direction}});
    }
    out += "    {\n";
    out += "      \"levelNumber\": " + std::to_string(l.levelNumber) + ",\n";
    out += "      \"levelId\": " + std::to_string(l.levelId) + ",\n";
    // Fixed values: a generated level is visible and has no place in the tutorial, whatever its
    // record holds.
    out += "      \"tutorialOrder\": 0,\n      \"isHidden\": false,\n";
    out += std::string("      \"isHardLevel\": ") + (l.isHardLevel ? "true" : "false") + ",\n";
    out += "      \"actionData\": {\"action\": \"\", \"coin\": [], \"life\": [], \"hint\": []},\n";
    out += "      \"levelData\": {\n";
    out += "        \"x\": " + std::to_string(d.x) + ", \"y\": " + std::to_string(d.y) +
           ", \"moves\": " + std::to_string(d.moves) +
           ", \"basePoint\": 0, \"xPoint\": " + std::to_string(d.xPoint) +
           ", \"blockPoints\": " + std::to_string(d.blockPoints) +
           ", \"coins\": " + std::to_string(d.coins) + ",\n";
    out += lines("collectableBlock", goals, false);
    out += lines("gridCellDatas", cells, false);
    out += lines("blockDatas", blocks, false);
    out += lines("hintStep", hint, true);
    out += "      }\n    }";
    out += n + 1 < levels.size() ? ",\n" : "\n";
  }
  return out + "  ]\n}";
}

}  // namespace tools
