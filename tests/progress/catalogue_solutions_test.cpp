// The built-in level catalogue: every level's stored hint must win it, whatever the hidden
// blocks turn into, and the catalogue as a whole must show the player every board element.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/level_json.h"
#include "board/rules/board_model.h"
#include "tools/simulate.h"

namespace {

// Each path set on the level map holds this many level cells.
constexpr int kCellsPerPathSet = 12;

std::string CatalogueText() {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json",
                  std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<board::rules::Move> HintMoves(const board::Levels& level) {
  std::vector<board::rules::Move> moves;
  for (const board::HintStep& s : level.levelData.hintStep) {
    moves.push_back(board::rules::Move{{s.x, s.y}, s.direction});
  }
  return moves;
}

TEST(CatalogueSolutionsTest, EveryHintWinsItsLevelWithEverySeed) {
  const std::string text = CatalogueText();
  ASSERT_FALSE(text.empty()) << "assets/Levels/profile1_levels.json is missing";
  auto levels = board::ParseLevelList(text);
  ASSERT_TRUE(levels.ok()) << levels.error();
  ASSERT_GE(levels->size(), 30u);

  std::set<int> ids;
  for (size_t i = 0; i < levels->size(); ++i) {
    const board::Levels& level = (*levels)[i];
    const board::LevelData& d = level.levelData;
    const std::string name = "level " + std::to_string(level.levelNumber);
    EXPECT_EQ(level.levelNumber, static_cast<int>(i) + 1) << "levels out of order at " << name;
    EXPECT_TRUE(ids.insert(level.levelId).second) << name << ": levelId used twice";
    EXPECT_FALSE(level.isHidden) << name;
    EXPECT_FALSE(level.HasTutorial()) << name;
    EXPECT_TRUE(d.x >= 3 && d.x <= 8 && d.y >= 3 && d.y <= 8) << name << ": board size";
    EXPECT_TRUE(d.coins >= 5 && d.coins <= 30) << name << ": coins " << d.coins;
    EXPECT_TRUE(d.xPoint >= 10 && d.xPoint <= 30) << name << ": xPoint " << d.xPoint;
    EXPECT_TRUE(d.blockPoints >= 10 && d.blockPoints <= 20) << name;
    EXPECT_TRUE(!d.collectableBlock.empty() && d.collectableBlock.size() <= 4) << name;
    ASSERT_FALSE(d.hintStep.empty()) << name << " has no hint";
    EXPECT_LE(static_cast<int>(d.hintStep.size()), d.moves) << name;

    const std::vector<board::rules::Move> moves = HintMoves(level);
    // A hint that only wins for one seed leans on a hidden block's random reveal.
    for (uint32_t seed : {1u, 2u, 3u}) {
      tools::SimulationResult r = tools::Simulate(level, moves, seed);
      EXPECT_TRUE(r.won) << name << " is not won by its hint (seed " << seed << ")";
      EXPECT_EQ(r.steps.size(), d.hintStep.size())
          << name << ": a hint step was refused (seed " << seed << ")";
      EXPECT_GE(r.movesLeft, 0) << name << " (seed " << seed << ")";
    }
  }
}

TEST(CatalogueSolutionsTest, CatalogueShowsEveryElementAndFillsTheMap) {
  const std::string text = CatalogueText();
  ASSERT_FALSE(text.empty());
  auto levels = board::ParseLevelList(text);
  ASSERT_TRUE(levels.ok()) << levels.error();
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(doc.is_object());

  std::set<std::string> blocks, locks, cells, arrows;
  std::set<size_t> goal_sizes;
  int hard = 0;
  bool plain_cell = false;
  for (const board::Levels& level : *levels) {
    const board::LevelData& d = level.levelData;
    const std::string name = "level " + std::to_string(level.levelNumber);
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
      for (const board::GridCellData& e : d.gridCellDatas) {
        paired |= e.x == c.connectedTo->x && e.y == c.connectedTo->y &&
                  e.gridCellType == board::GridCellType::TELEPORT_CELL;
      }
      EXPECT_TRUE(paired) << name << ": teleport at " << c.x << "," << c.y << " leads nowhere";
    }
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

  ASSERT_TRUE(doc.contains("levelMap") && doc["levelMap"].is_array());
  EXPECT_GE(static_cast<int>(doc["levelMap"].size()) * kCellsPerPathSet,
            static_cast<int>(levels->size()))
      << "the level map has too few path sets for every level";
  for (const auto& entry : doc["levelMap"]) {
    EXPECT_TRUE(entry.contains("pathId") && entry.contains("mapBackground")) << entry.dump();
  }
}

}  // namespace
