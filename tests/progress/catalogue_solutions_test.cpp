// The built-in level catalogue: its records are in playing order with every tutorial part
// behind its level, every record's stored hint wins it whatever the hidden blocks turn into,
// every tutorial script can be played through, and the catalogue as a whole shows the player
// every board element.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/rules/board_model.h"
#include "board/rules/resolve.h"
#include "services/level_json.h"
#include "tools/simulate.h"

namespace {

// Each path set on the level map holds this many level cells.
constexpr int kCellsPerPathSet = 12;

// Reads the file as raw bytes into one string. A file that cannot be opened gives an empty string
// and no failure here, so the callers have to check what they make of the text.
std::string CatalogueText() {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json",
                  std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A failed parse is recorded with EXPECT, because gtest's ASSERT cannot be used in a function that
// returns a value, and an empty list comes back. A test that only loops over the result would then
// check nothing, so each test also demands a minimum size or count.
std::vector<board::Levels> Catalogue() {
  auto levels = board::ParseLevelList(CatalogueText());
  EXPECT_TRUE(levels.ok()) << "assets/Levels/profile1_levels.json: " << levels.error();
  return levels.ok() ? *levels : std::vector<board::Levels>{};
}

// The part number tells records with the same level number apart in failure messages: levelNumber
// 2 with tutorialOrder 2 reads "level 2 part 2", while order 0 gives just "level 2".
std::string Name(const board::Levels& level) {
  std::string name = "level " + std::to_string(level.levelNumber);
  if (level.tutorialOrder > 0) name += " part " + std::to_string(level.tutorialOrder);
  return name;
}

// Keeps the stored order and makes one move per hint step, so positions in the result can be
// compared directly with the swipes of a script.
std::vector<board::rules::Move> HintMoves(const board::Levels& level) {
  std::vector<board::rules::Move> moves;
  for (const board::HintStep& s : level.levelData.hintStep) {
    moves.push_back(board::rules::Move{{s.x, s.y}, s.direction});
  }
  return moves;
}

TEST(CatalogueSolutionsTest, LevelsAreInOrderAndTutorialPartsFollowTheirLevel) {
  const std::vector<board::Levels> levels = Catalogue();
  ASSERT_GE(levels.size(), 30u);
  std::set<int> ids;
  std::set<int> multi_part;
  int visible = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    const board::Levels& level = levels[i];
    const std::string name = Name(level);
    // This runs before hidden and visible records part ways, so a hidden part may not reuse the id
    // of a visible level either.
    EXPECT_TRUE(ids.insert(level.levelId).second) << name << ": levelId used twice";
    if (!level.isHidden) {
      ++visible;
      // The counter is raised before the comparison, so the first visible level must be number 1
      // and no number may be skipped or repeated. Hidden records leave it alone: visible 1, hidden
      // 1, visible 2 is in order.
      EXPECT_EQ(level.levelNumber, visible) << "levels out of order at " << name;
      continue;
    }
    // A hidden record is only ever loaded as the next part of the record before it, found by
    // its level number and the next tutorialOrder; parts count from 1.
    ASSERT_GT(i, 0u) << name << ": a hidden record opens the catalogue";
    // The ASSERT above has to stay in front of this: at i == 0 the unsigned subtraction would wrap
    // round and index far outside the list.
    const board::Levels& before = levels[i - 1];
    EXPECT_EQ(level.levelNumber, before.levelNumber) << name << ": hidden record out of place";
    // Together with the next check this numbers the parts. A hidden record of order 2 needs a
    // record of order 1 before it; order 1 after order 0 fits this line but fails the next.
    EXPECT_EQ(level.tutorialOrder, before.tutorialOrder + 1) << name;
    EXPECT_GE(level.tutorialOrder, 2) << name;
    EXPECT_TRUE(level.HasTutorial() && before.HasTutorial()) << name << ": part without a script";
    multi_part.insert(level.levelNumber);
  }
  for (int n = 1; n <= 3; ++n) {
    // Takes the first record with the number, so a script found only in a later part does not
    // count.
    auto first = std::find_if(levels.begin(), levels.end(),
                              [n](const board::Levels& l) { return l.levelNumber == n; });
    EXPECT_TRUE(first != levels.end() && first->HasTutorial())
        << "level " << n << " teaches nothing";
  }
  EXPECT_TRUE(std::any_of(multi_part.begin(), multi_part.end(), [](int n) { return n <= 3; }))
      << "no tutorial level has a second part";
}

TEST(CatalogueSolutionsTest, EveryHintWinsItsRecordWithEverySeed) {
  const std::vector<board::Levels> levels = Catalogue();
  ASSERT_FALSE(levels.empty());
  for (const board::Levels& level : levels) {
    const board::LevelData& d = level.levelData;
    const std::string name = Name(level);
    EXPECT_TRUE(d.x >= 3 && d.x <= 8 && d.y >= 3 && d.y <= 8) << name << ": board size";
    EXPECT_TRUE(d.coins >= 5 && d.coins <= 30) << name << ": coins " << d.coins;
    EXPECT_TRUE(d.xPoint >= 10 && d.xPoint <= 30) << name << ": xPoint " << d.xPoint;
    EXPECT_TRUE(d.blockPoints >= 10 && d.blockPoints <= 20) << name;
    EXPECT_TRUE(!d.collectableBlock.empty() && d.collectableBlock.size() <= 4) << name;
    ASSERT_FALSE(d.hintStep.empty()) << name << " has no hint";
    // A hint may use up the whole move budget, which is why zero moves left is accepted below.
    EXPECT_LE(static_cast<int>(d.hintStep.size()), d.moves) << name;

    const std::vector<board::rules::Move> moves = HintMoves(level);
    // A hint that only wins for one seed leans on a hidden block's random reveal.
    for (uint32_t seed : {1u, 2u, 3u}) {
      tools::SimulationResult r = tools::Simulate(level, moves, seed);
      EXPECT_TRUE(r.won) << name << " is not won by its hint (seed " << seed << ")";
      // The win alone is not enough: the number of steps played must also equal the number stored.
      EXPECT_EQ(r.steps.size(), d.hintStep.size())
          << name << ": a hint step was refused (seed " << seed << ")";
      EXPECT_GE(r.movesLeft, 0) << name << " (seed " << seed << ")";
    }
  }
}

// The script is played with the real rules: a refused swipe would leave the player stuck on
// that step, a goal completed before the last step wins the level at once and skips the rest
// of the script and any next part, and the hint must carry on from where the script leaves
// the board, so the free play after it can still be won.
TEST(CatalogueSolutionsTest, EveryTutorialScriptPlaysThroughAndLeavesTheLevelWinnable) {
  namespace rules = board::rules;
  // Counted so that an empty catalogue, or one without scripts, fails at the end instead of
  // passing through a loop that never runs.
  int scripts = 0;
  for (const board::Levels& level : Catalogue()) {
    if (!level.HasTutorial()) continue;
    ++scripts;
    const board::LevelData& d = level.levelData;
    // The script is dereferenced here, so the HasTutorial check has to come first.
    const std::vector<board::HandMovement>& script = *d.tutorial.handMovement;
    const std::string name = Name(level);
    ASSERT_FALSE(script.empty()) << name << ": empty script";
    // Each record starts on a board built from its own data, so a hidden part does not inherit
    // what the part before it left behind. Within one script the same board goes through every
    // step.
    rules::Board b = rules::Board::FromLevel(d, board::DefaultAllBlockType());
    // A fixed seed makes the run repeatable. One generator serves the whole script and is not
    // restarted for each swipe.
    rules::SeededRandom rng(1);
    std::vector<rules::Move> swipes;
    for (size_t i = 0; i < script.size(); ++i) {
      const board::HandMovement& m = script[i];
      const std::string at = name + " step " + std::to_string(i + 1);
      // Looked at before each step, message steps included, so a win made by one swipe is caught
      // at the following step. A win on the very last step is allowed.
      ASSERT_FALSE(b.IsAllElementCollected()) << at << ": the level is already won";
      // A message step swipes nothing and leaves the loop body here, so it enters neither the move
      // count nor the comparison with the hint.
      if (m.isOnlyMessage) {
        EXPECT_FALSE(m.message.empty()) << at << ": a message step without a message";
        continue;
      }
      EXPECT_TRUE(m.swipeFrom.x == m.selectableBlock.x && m.swipeFrom.y == m.selectableBlock.y)
          << at << ": the hand does not start on the block to swipe";
      for (const board::Cell& c : m.highlightedBlock) {
        EXPECT_GE(b.BlockAt({c.x, c.y}), 0) << at << ": no block to show at " << c.x << "," << c.y;
      }
      for (const board::Cell& c : m.highlightedGrids) {
        EXPECT_NE(b.CellKind({c.x, c.y}), board::GridCellType::NORMAL_CELL)
            << at << ": no special cell at " << c.x << "," << c.y;
      }
      const rules::Move move{{m.selectableBlock.x, m.selectableBlock.y}, m.swipeDirection};
      // The number handed over counts swipes from 1 and passes over message steps: with two swipes
      // already stored, the next one gets 3.
      rules::MoveResult r =
          rules::ApplyMove(b, move, {static_cast<int>(swipes.size()) + 1, false}, rng);
      ASSERT_TRUE(r.accepted) << at << ": " << rules::FormatMove(move) << " is refused ("
                              << r.refusal << ")";
      swipes.push_back(move);
      // The last cell of the route is where the block stops. It is read only after the ASSERT on
      // acceptance, since back() on an empty route would be undefined.
      const rules::Pos rest = r.route.cells.back();
      EXPECT_TRUE(rest.x == m.swipeTo.x && rest.y == m.swipeTo.y)
          << at << ": the block comes to rest on " << rest.x << "," << rest.y << ", the hand shows "
          << m.swipeTo.x << "," << m.swipeTo.y;
      const bool matched = std::any_of(r.events.begin(), r.events.end(), [](const rules::Event& e) {
        return e.type == rules::EventType::MatchFound;
      });
      // A swipe without a match is fine as long as its step has no message2.
      EXPECT_TRUE(matched || m.message2.empty())
          << at << ": the swipe makes no match, so message2 never shows";
    }
    const std::vector<rules::Move> hint = HintMoves(level);
    // The size is compared first because std::equal reads as many hint moves as there are swipes
    // and would run past a shorter hint. With 2 swipes and a hint of 5, the first 2 must agree and
    // the other 3 are the free play.
    EXPECT_TRUE(hint.size() >= swipes.size() &&
                std::equal(swipes.begin(), swipes.end(), hint.begin()))
        << name << ": the hint does not begin with the script's swipes";
  }
  EXPECT_GE(scripts, 3);
}

// Everything is gathered over the whole catalogue first and checked after the loop, so an element
// may appear in any level and a missing one is reported once.
TEST(CatalogueSolutionsTest, CatalogueShowsEveryElementAndFillsTheMap) {
  const std::string text = CatalogueText();
  const std::vector<board::Levels> levels = Catalogue();
  ASSERT_FALSE(levels.empty());
  // The last argument turns exceptions off: bad text gives a discarded value, which is not an
  // object and stops the test at the next line.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(doc.is_object());

  std::set<std::string> blocks, locks, cells, arrows;
  std::set<size_t> goal_sizes;
  int hard = 0;
  bool plain_cell = false;
  int visible = 0;
  for (const board::Levels& level : levels) {
    const board::LevelData& d = level.levelData;
    const std::string name = Name(level);
    // Only visible records need room on the map: 30 of them take three path sets of 12 cells, as
    // two would give 24.
    visible += level.isHidden ? 0 : 1;
    for (const board::BlockData& b : d.blockDatas) {
      blocks.insert(b.blockType);
      if (board::HasLock(b.lockedType)) locks.insert(b.lockedType);
    }
    for (const board::GridCellData& c : d.gridCellDatas) {
      cells.insert(c.gridCellType);
      if (c.gridCellType == board::GridCellType::ARROW_CELL) arrows.insert(c.direction);
      if (c.gridCellType != board::GridCellType::TELEPORT_CELL) continue;
      // A teleport leads to another teleport on the same board.
      ASSERT_TRUE(c.connectedTo.has_value()) << name << ": teleport without an exit";
      bool paired = false;
      // Position and type must match in the same entry, so an exit on a cell of another kind
      // counts as missing.
      for (const board::GridCellData& e : d.gridCellDatas) {
        paired |= e.x == c.connectedTo->x && e.y == c.connectedTo->y &&
                  e.gridCellType == board::GridCellType::TELEPORT_CELL;
      }
      EXPECT_TRUE(paired) << name << ": teleport at " << c.x << "," << c.y << " leads nowhere";
    }
    // Fewer entries than cells means at least one cell has none: a 3 by 3 board with 8 entries
    // leaves one plain.
    plain_cell |= static_cast<int>(d.gridCellDatas.size()) < d.x * d.y;
    goal_sizes.insert(d.collectableBlock.size());
    hard += level.isHardLevel ? 1 : 0;
  }

  for (const char* kind :
       {"APPLE", "BANANA", "ORANGE", "GRAPES", "STRAWBERRY", "POMEGRANTE", "WATERMELON", "MANGO",
        "JOKER", "TIME_BOMB", "FIXED_BLOCK", "SINGLE_LOCKED_BLOCK", "DOUBLE_LOCKED_BLOCK", "ICE",
        "FLOUR", "MAT", "DUSTBIN", "HIDDEN_BLOCK", "HIDDEN_COLOR_BLOCK"}) {
    EXPECT_TRUE(blocks.count(kind)) << "no level has a " << kind;
  }
  for (const char* lock : {"LOCKER", "SINGLE_LOCKER", "DOUBLE_LOCKER"}) {
    EXPECT_TRUE(locks.count(lock)) << "no level has a " << lock << " lock";
  }
  for (const char* cell : {"STOPER_CELL", "ARROW_CELL", "MAGNET_CELL", "TELEPORT_CELL"}) {
    EXPECT_TRUE(cells.count(cell)) << "no level has a " << cell;
  }
  EXPECT_TRUE(plain_cell);
  for (const char* dir : {"LEFT", "RIGHT", "UP", "DOWN"}) {
    EXPECT_TRUE(arrows.count(dir)) << "no arrow points " << dir;
  }
  for (size_t n = 1; n <= 4; ++n) {
    EXPECT_TRUE(goal_sizes.count(n)) << "no level has " << n << " goal(s)";
  }
  EXPECT_GE(hard, 4);

  // The key is tested before it is read, because operator[] on a const JSON object must not be
  // given a missing key.
  ASSERT_TRUE(doc.contains("levelMap") && doc["levelMap"].is_array());
  // Hidden parts take no cell on the map.
  EXPECT_GE(static_cast<int>(doc["levelMap"].size()) * kCellsPerPathSet, visible)
      << "the level map has too few path sets for every level";
  for (const auto& entry : doc["levelMap"]) {
    EXPECT_TRUE(entry.contains("pathId") && entry.contains("mapBackground")) << entry.dump();
  }
}

}  // namespace
