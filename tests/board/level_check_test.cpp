/*
 * Checks that the level validator accepts well-formed levels and names the first thing wrong with
 * a malformed one. One builder supplies a valid level, and the validator tests start from a fresh
 * copy of it, change a small part and read the optional fault that comes back. The refusal table
 * compares the member path exactly and the problem text by a fragment, while a second table holds
 * boundary levels that must give no fault. The last test leaves the validator out and hands an
 * oversized level straight to the board model, which has to cap its own dimensions.
 */
#include "board/rules/level_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/rules/board_model.h"
#include "board/rules/kinds.h"

namespace {

using namespace board;
using namespace board::rules;
namespace lim = board::rules::level_limits;

// A 5 x 5 level that uses every member the check looks at: a teleport pair, an arrow, a
// stopper, a locked block on ice, a hint and a two-step tutorial.
Levels Good() {
  Levels l;
  l.levelNumber = 7;
  l.levelId = 1007;
  LevelData& d = l.levelData;
  // With 5 x 5 the coordinates run from 0 to 4 and the board has 25 cells. The cases below depend
  // on this: 5 and -1 are the nearest positions off the board, and 26 entries is the first list
  // too long for it.
  d.x = 5;
  d.y = 5;
  d.moves = 4;
  d.xPoint = 12;
  d.blockPoints = 11;
  d.coins = 8;
  // The two goals have different kinds on purpose. Renaming entry 1 to APPLE is enough to make a
  // duplicate.
  d.collectableBlock = {{"APPLE", 3}, {"ICE", 1}};
  // The cases address these entries by index: 0 and 1 are teleports pointing at each other's
  // position, 2 is the arrow and 3 the stopper. Moving the stopper to (2,2) makes it collide with
  // the arrow, so the order and positions must stay in step with the table below.
  d.gridCellDatas = {
      {0, 4, "TELEPORT_CELL", "TELEPORT_TILE", ConnectedGridCell{4, 0}, ""},
      {4, 0, "TELEPORT_CELL", "TELEPORT_TILE", ConnectedGridCell{0, 4}, ""},
      {2, 2, "ARROW_CELL", "ARROW_TILE", std::nullopt, "LEFT"},
      {3, 3, "STOPER_CELL", "STOPER", std::nullopt, ""},
  };
  // Entry 0 has an empty lock and entry 1 has "NONE"; both must pass as unlocked. Entry 3 sits
  // directly above entry 1, so setting its y to 0 puts two blocks on (1,0). Rows count upwards,
  // which is why a y of 5 is above the board and -1 below it.
  d.blockDatas = {
      {0, 0, 0, false, "", "APPLE", "", ""},
      {1, 0, 0, false, "NONE", "APPLE", "", ""},
      {2, 4, 0, false, "DOUBLE_LOCKER", "APPLE", "", ""},
      {1, 1, 0, false, "", "ICE", "", ""},
  };
  d.hintStep = {{1, 2, 4, "DOWN"}};
  // The message step leaves its swipe direction unset and still has to pass, whereas the swipe
  // step is refused without one. A direction that is filled in but unknown is refused on a message
  // step too.
  HandMovement message;
  message.isOnlyMessage = true;
  message.message = "Swipe the apple down.";
  HandMovement swipe;
  swipe.swipeDirection = "DOWN";
  // The swipe starts on the locked block at (2,4) and ends on the arrow cell at (2,2). Going down
  // lowers y, which agrees with the "DOWN" above.
  swipe.swipeFrom = {2, 4};
  swipe.swipeTo = {2, 2};
  swipe.selectableBlock = {2, 4};
  // Two lit blocks here mean that one appended by a case gets index 2, the index its expected
  // member path contains.
  swipe.highlightedBlock = {{2, 4}, {0, 0}};
  swipe.highlightedGrids = {{2, 2}};
  // The order fixes the indexes used through Step: 0 is the message, 1 is the swipe.
  d.tutorial.handMovement = std::vector<HandMovement>{message, swipe};
  return l;
}

// Returns a reference into the level, so a case can edit the step in place. The level must still
// have its tutorial and i must be a valid index, since neither the optional nor the vector access
// is checked.
HandMovement& Step(Levels& l, size_t i) {
  return (*l.levelData.tutorial.handMovement)[i];
}

// One row of the refusal table: a single edit to the valid level and the fault it must produce.
struct BadLevel {
  // Used both in failure messages and, with spaces and hyphens removed, as the test's name, so two
  // rows must not reduce to the same letters and digits.
  const char* what;
  std::function<void(Levels&)> spoil;
  // The full path with indexes, compared for equality; "levelData.blockDatas[3]" would not match a
  // fault reported on one of that entry's members.
  const char* field;
  const char* reason;  // a piece of the problem's text
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct, which has no stream operator, would be shown as raw bytes.
void PrintTo(const BadLevel& c, std::ostream* os) {
  *os << c.what;
}

// A suite separate from LevelCheckTest, because GoogleTest does not allow plain TEST cases and a
// custom fixture class under one suite name.
class LevelCheckBadTest : public ::testing::TestWithParam<BadLevel> {};

// Guards the starting point of the other cases: a fault already present in Good() could be
// reported in place of the one a case plants.
TEST(LevelCheckTest, TheExampleLevelPasses) {
  const auto fault = ValidateLevel(Good());
  // Dereferencing the optional in the message is fine when it is empty, because GoogleTest
  // evaluates the streamed operands only if the expectation fails.
  EXPECT_FALSE(fault.has_value()) << fault->field << ": " << fault->problem;
}

TEST_P(LevelCheckBadTest, IsRefusedNamingTheMemberAndWhy) {
  const BadLevel& c = GetParam();
  Levels l = Good();
  c.spoil(l);
  const auto fault = ValidateLevel(l);
  // Must be an ASSERT: it ends the test when there is no fault, before the lines below dereference
  // the optional.
  ASSERT_TRUE(fault.has_value()) << c.what;
  EXPECT_EQ(fault->field, c.field) << c.what << ": " << fault->problem;
  EXPECT_NE(fault->problem.find(c.reason), std::string::npos) << c.what << ": " << fault->problem;
}

// One byte over the message limit, 1025 for a limit of 1024. At namespace scope the lambdas below
// can read it without a capture, as the table's function type takes only the level.
const std::string kLong(lim::kMaxMessageBytes + 1, 'm');

// Some rows break more than one rule, so they also pin the order of the checks. With x set to 0
// the listed cells and blocks are off the board as well, yet levelData.x must be named. Resizing a
// list to 26 adds default entries without a valid kind, yet the list's length must be the fault.
INSTANTIATE_TEST_SUITE_P(
    Members, LevelCheckBadTest,
    ::testing::Values(
        BadLevel{"level number 0", [](Levels& l) { l.levelNumber = 0; }, "levelNumber",
                 "0, must be 1 to 10000"},
        BadLevel{"level number past the limit", [](Levels& l) { l.levelNumber = 10001; },
                 "levelNumber", "10001"},
        BadLevel{"negative tutorial order", [](Levels& l) { l.tutorialOrder = -1; },
                 "tutorialOrder", "-1"},
        BadLevel{"long reward action",
                 [](Levels& l) { l.actionData.action = std::string(65, 'a'); }, "actionData.action",
                 "65 bytes"},
        BadLevel{"long reward list",
                 [](Levels& l) { l.actionData.coin.assign(lim::kMaxActionEntries + 1, 1); },
                 "actionData.coin", "1001 entries"},
        BadLevel{"no columns", [](Levels& l) { l.levelData.x = 0; }, "levelData.x",
                 "0, must be 1 to 16"},
        BadLevel{"negative columns", [](Levels& l) { l.levelData.x = -3; }, "levelData.x", "-3"},
        BadLevel{"46341 columns", [](Levels& l) { l.levelData.x = 46341; }, "levelData.x", "46341"},
        BadLevel{"no rows", [](Levels& l) { l.levelData.y = 0; }, "levelData.y", "0"},
        BadLevel{"17 rows", [](Levels& l) { l.levelData.y = 17; }, "levelData.y", "17"},
        BadLevel{"no moves", [](Levels& l) { l.levelData.moves = 0; }, "levelData.moves",
                 "0, must be 1 to 999"},
        BadLevel{"1000 moves", [](Levels& l) { l.levelData.moves = 1000; }, "levelData.moves",
                 "1000"},
        BadLevel{"negative points a move", [](Levels& l) { l.levelData.xPoint = -1; },
                 "levelData.xPoint", "-1"},
        BadLevel{"points a block past the limit", [](Levels& l) { l.levelData.blockPoints = 1001; },
                 "levelData.blockPoints", "1001"},
        BadLevel{"coins past the limit", [](Levels& l) { l.levelData.coins = 2000000000; },
                 "levelData.coins", "2000000000"},
        BadLevel{"no goal", [](Levels& l) { l.levelData.collectableBlock.clear(); },
                 "levelData.collectableBlock", "0 entries, must be 1 to 4"},
        BadLevel{"five goals",
                 [](Levels& l) {
                   // Five different kinds with a count of 1 each, so neither a repeated kind nor a
                   // zero count can be reported ahead of the list's length.
                   l.levelData.collectableBlock = {
                       {"APPLE", 1}, {"BANANA", 1}, {"ORANGE", 1}, {"GRAPES", 1}, {"MANGO", 1}};
                 },
                 "levelData.collectableBlock", "5 entries"},
        BadLevel{"a goal of no kind",
                 [](Levels& l) { l.levelData.collectableBlock[1].blockType = "apple"; },
                 "levelData.collectableBlock[1].blockType", "\"apple\" is not a block kind"},
        BadLevel{"a goal of nothing", [](Levels& l) { l.levelData.collectableBlock[0].count = 0; },
                 "levelData.collectableBlock[0].count", "0, must be 1 to 999"},
        BadLevel{"a goal past the limit",
                 [](Levels& l) { l.levelData.collectableBlock[0].count = 1000; },
                 "levelData.collectableBlock[0].count", "1000"},
        BadLevel{"the same goal twice",
                 [](Levels& l) { l.levelData.collectableBlock[1].blockType = "APPLE"; },
                 "levelData.collectableBlock[1].blockType", "already the goal of"},
        BadLevel{"a cell right of the board", [](Levels& l) { l.levelData.gridCellDatas[3].x = 5; },
                 "levelData.gridCellDatas[3].x", "5, off the 5 x 5 board"},
        BadLevel{"a cell below the board", [](Levels& l) { l.levelData.gridCellDatas[3].y = -1; },
                 "levelData.gridCellDatas[3].y", "-1, off the 5 x 5 board"},
        BadLevel{"a cell described twice",
                 [](Levels& l) {
                   l.levelData.gridCellDatas[3].x = 2;
                   l.levelData.gridCellDatas[3].y = 2;
                 },
                 "levelData.gridCellDatas[3]", "already described by levelData.gridCellDatas[2]"},
        BadLevel{"more cells than the board has",
                 [](Levels& l) { l.levelData.gridCellDatas.resize(26); }, "levelData.gridCellDatas",
                 "26 entries, must be 0 to 25"},
        BadLevel{"a cell of no kind",
                 [](Levels& l) { l.levelData.gridCellDatas[3].gridCellType = "PORTAL_CELL"; },
                 "levelData.gridCellDatas[3].gridCellType", "not a cell kind"},
        BadLevel{"a cell without a kind",
                 [](Levels& l) { l.levelData.gridCellDatas[3].gridCellType = ""; },
                 "levelData.gridCellDatas[3].gridCellType", "not a cell kind"},
        BadLevel{"a long tile name",
                 [](Levels& l) { l.levelData.gridCellDatas[3].gridCellSpriteName.assign(65, 's'); },
                 "levelData.gridCellDatas[3].gridCellSpriteName", "65 bytes, at most 64"},
        BadLevel{"an arrow without a direction",
                 [](Levels& l) { l.levelData.gridCellDatas[2].direction = ""; },
                 "levelData.gridCellDatas[2].direction", "not LEFT, RIGHT, UP or DOWN"},
        BadLevel{"an arrow pointing nowhere",
                 [](Levels& l) { l.levelData.gridCellDatas[2].direction = "NONE"; },
                 "levelData.gridCellDatas[2].direction", "\"NONE\""},
        BadLevel{"a teleport without a partner",
                 [](Levels& l) { l.levelData.gridCellDatas[1].connectedTo.reset(); },
                 "levelData.gridCellDatas[1].connectedTo", "a teleport needs"},
        BadLevel{"a teleport out of the board",
                 [](Levels& l) { l.levelData.gridCellDatas[0].connectedTo = {4, 5}; },
                 "levelData.gridCellDatas[0].connectedTo.y", "5, off the 5 x 5 board"},
        BadLevel{"a block above the board", [](Levels& l) { l.levelData.blockDatas[2].y = 5; },
                 "levelData.blockDatas[2].y", "5, off the"},
        BadLevel{"a block left of the board", [](Levels& l) { l.levelData.blockDatas[0].x = -1; },
                 "levelData.blockDatas[0].x", "-1, off the"},
        BadLevel{"two blocks on a cell", [](Levels& l) { l.levelData.blockDatas[3].y = 0; },
                 "levelData.blockDatas[3]", "(1,0) already holds levelData.blockDatas[1]"},
        BadLevel{"more blocks than cells", [](Levels& l) { l.levelData.blockDatas.resize(26); },
                 "levelData.blockDatas", "26 entries"},
        BadLevel{"a block of no kind",
                 [](Levels& l) { l.levelData.blockDatas[1].blockType = "APPLEZ"; },
                 "levelData.blockDatas[1].blockType", "\"APPLEZ\" is not a block kind"},
        BadLevel{"a block without a kind",
                 [](Levels& l) { l.levelData.blockDatas[1].blockType = ""; },
                 "levelData.blockDatas[1].blockType", "not a block kind"},
        BadLevel{"a lock of no kind",
                 [](Levels& l) { l.levelData.blockDatas[2].lockedType = "TRIPLE"; },
                 "levelData.blockDatas[2].lockedType", "\"TRIPLE\" is not a lock"},
        BadLevel{"a long picture name",
                 [](Levels& l) { l.levelData.blockDatas[2].blockSpriteLockerName.assign(65, 'p'); },
                 "levelData.blockDatas[2].blockSpriteLockerName", "65 bytes"},
        BadLevel{"a hint off the board", [](Levels& l) { l.levelData.hintStep[0].x = 9; },
                 "levelData.hintStep[0].x", "9, off the"},
        BadLevel{"a hint without a direction",
                 [](Levels& l) { l.levelData.hintStep[0].direction = "NONE"; },
                 "levelData.hintStep[0].direction", "not LEFT, RIGHT, UP or DOWN"},
        BadLevel{"a hint past the limit",
                 [](Levels& l) { l.levelData.hintStep.resize(1000, l.levelData.hintStep[0]); },
                 "levelData.hintStep", "1000 entries"},
        BadLevel{"an empty tutorial", [](Levels& l) { l.levelData.tutorial.handMovement->clear(); },
                 "levelData.tutorial.handMovement", "0 entries, must be 1 to 64"},
        BadLevel{"a tutorial past the limit",
                 [](Levels& l) { l.levelData.tutorial.handMovement->resize(65, Step(l, 0)); },
                 "levelData.tutorial.handMovement", "65 entries"},
        BadLevel{"a long message", [](Levels& l) { Step(l, 0).message = kLong; },
                 "levelData.tutorial.handMovement[0].message", "1025 bytes, at most 1024"},
        BadLevel{"a long second message", [](Levels& l) { Step(l, 1).message2 = kLong; },
                 "levelData.tutorial.handMovement[1].message2", "1025 bytes"},
        BadLevel{"a long third message", [](Levels& l) { Step(l, 1).message3 = kLong; },
                 "levelData.tutorial.handMovement[1].message3", "1025 bytes"},
        BadLevel{"a long button", [](Levels& l) { Step(l, 0).buttonText.assign(65, 'b'); },
                 "levelData.tutorial.handMovement[0].buttonText", "65 bytes, at most 64"},
        BadLevel{"a swipe step without a direction",
                 [](Levels& l) { Step(l, 1).swipeDirection = ""; },
                 "levelData.tutorial.handMovement[1].swipeDirection", "not LEFT, RIGHT"},
        BadLevel{"a message step with a made-up direction",
                 [](Levels& l) { Step(l, 0).swipeDirection = "SIDEWAYS"; },
                 "levelData.tutorial.handMovement[0].swipeDirection", "\"SIDEWAYS\""},
        BadLevel{"a hand from off the board", [](Levels& l) { Step(l, 1).swipeFrom = {2, 7}; },
                 "levelData.tutorial.handMovement[1].swipeFrom.y", "7, off the"},
        BadLevel{"a hand to off the board", [](Levels& l) { Step(l, 1).swipeTo = {-2, 2}; },
                 "levelData.tutorial.handMovement[1].swipeTo.x", "-2, off the"},
        BadLevel{"a block to swipe off the board",
                 [](Levels& l) { Step(l, 1).selectableBlock = {5, 5}; },
                 "levelData.tutorial.handMovement[1].selectableBlock.x", "5, off the"},
        BadLevel{"a lit block off the board",
                 [](Levels& l) { Step(l, 1).highlightedBlock.push_back({1, 5}); },
                 "levelData.tutorial.handMovement[1].highlightedBlock[2].y", "5, off the"},
        BadLevel{"a lit cell off the board",
                 [](Levels& l) { Step(l, 1).highlightedGrids[0] = {6, 0}; },
                 "levelData.tutorial.handMovement[1].highlightedGrids[0].x", "6, off the"},
        BadLevel{"more lit cells than the board has",
                 [](Levels& l) { Step(l, 1).highlightedGrids.resize(26); },
                 "levelData.tutorial.handMovement[1].highlightedGrids", "26 entries"}),
    [](const ::testing::TestParamInfo<BadLevel>& param_info) {
      // Builds a name of letters and digits, as GoogleTest requires, by capitalising each word and
      // joining them: "level number 0" becomes "LevelNumber0" and "made-up" becomes "MadeUp".
      std::string name;
      bool up = true;
      for (const char* p = param_info.param.what; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '-') {
          up = true;
          continue;
        }
        // Other punctuation is dropped without starting a new word. The cast to unsigned char is
        // needed because the character functions are undefined for negative values.
        if (!std::isalnum(static_cast<unsigned char>(*p))) continue;
        name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        up = false;
      }
      return name;
    });

// The limits themselves are allowed, and so are the members the check reads loosely.
TEST(LevelCheckTest, LevelsAtTheLimitsPass) {
  const std::vector<std::pair<const char*, std::function<void(Levels&)>>> cases = {
      {"one cell",
       [](Levels& l) {
         // Only (0,0) exists on a 1 x 1 board, so everything placed elsewhere has to go. Shrinking
         // the blocks to one keeps the apple at (0,0).
         LevelData& d = l.levelData;
         d.x = d.y = 1;
         d.gridCellDatas.clear();
         d.blockDatas.resize(1);
         d.hintStep.clear();
         // Resets the optional instead of clearing the list: a level without a tutorial passes,
         // but one with an empty step list is refused.
         d.tutorial.handMovement.reset();
       }},
      {"sixteen by sixteen",
       [](Levels& l) {
         l.levelData.x = l.levelData.y = lim::kMaxBoardSide;
         // On a side of 16 the last index is 15, so this block tests the far corner.
         l.levelData.blockDatas[0] = {15, 15, 0, false, "", "MANGO", "", ""};
       }},
      {"the most moves, points and coins",
       [](Levels& l) {
         l.levelData.moves = lim::kMaxMoves;
         l.levelData.xPoint = l.levelData.blockPoints = lim::kMaxPoints;
         l.levelData.coins = lim::kMaxCoins;
         l.levelNumber = l.tutorialOrder = lim::kMaxLevelNumber;
       }},
      {"four goals of the most",
       [](Levels& l) {
         // Both limits at once: four goals is the longest list allowed and 999 the highest count,
         // with different kinds so that no goal is a duplicate.
         l.levelData.collectableBlock = {
             {"APPLE", 999}, {"DUSTBIN", 999}, {"TIME_BOMB", 999}, {"MAT", 999}};
       }},
      {"texts at the limit",
       [](Levels& l) {
         // The accepting side of the boundary: 1024 bytes pass here, while kLong with 1025 is
         // refused above.
         Step(l, 0).message.assign(lim::kMaxMessageBytes, 'm');
         Step(l, 0).buttonText.assign(lim::kMaxButtonTextBytes, 'b');
       }},
      {"a teleport to its own cell",
       [](Levels& l) {
         // Cell 0 is itself at (0,4). The partner need not be a different cell, nor must the link
         // be mutual, as cell 1 still points here.
         l.levelData.gridCellDatas[0].connectedTo = {0, 4};
       }},
      {"a stopper with a partner on the board",
       [](Levels& l) {
         // Only a teleport reads its partner; another kind's need only lie on the board.
         l.levelData.gridCellDatas[3].connectedTo = {1, 1};
       }},
  };
  for (const auto& [what, change] : cases) {
    // A new copy for each case, so one change cannot carry over into the next.
    Levels l = Good();
    change(l);
    const auto fault = ValidateLevel(l);
    EXPECT_FALSE(fault.has_value()) << what << ": " << fault->field << ": " << fault->problem;
  }
}

// A hostile text reaches the log as a short, single line.
TEST(LevelCheckTest, AFaultShowsAShortPieceOfTheValue) {
  Levels l = Good();
  // Combines a line break near the start with 100000 further characters, so that escaping and
  // shortening are both exercised by one value.
  l.levelData.blockDatas[0].blockType = std::string("BAD\nLINE") + std::string(100000, 'x');
  const auto fault = ValidateLevel(l);
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->problem.find('\n'), std::string::npos);
  EXPECT_LT(fault->problem.size(), 100u) << fault->problem;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // text opens with a quote and the value, its line break replaced by a question mark.
  EXPECT_EQ(fault->problem.rfind("\"BAD?LINE", 0), 0u) << fault->problem;
}

// The board model never overflows its cell count, whatever level it is handed.
TEST(LevelCheckTest, TheBoardOfAnUncheckedHugeLevelStaysWithinTheLimit) {
  LevelData d;
  d.x = d.y = 46341;  // 46341 * 46341 is past the largest int
  // This is the last cell by the level's own size, with indexes from 0 to 46340, so the block is
  // lost only because the board is cut down.
  d.blockDatas = {{46340, 46340, 0, false, "", "APPLE", "", ""}};
  Board b = Board::FromLevel(d, DefaultAllBlockType());
  EXPECT_EQ(b.width, lim::kMaxBoardSide);
  EXPECT_EQ(b.height, lim::kMaxBoardSide);
  // 16 * 16 gives 256 cells, computed from the capped sides and not from the level's own.
  EXPECT_EQ(b.cells.size(), static_cast<size_t>(lim::kMaxBoardSide * lim::kMaxBoardSide));
  EXPECT_TRUE(b.blocks.empty());  // its block lies beyond the cells the board keeps
}

}  // namespace
