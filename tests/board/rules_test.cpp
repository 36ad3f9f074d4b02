/*
 * Exercises the board rules through their plain functions, from level text and move text up to
 * whole resolved moves. Boards are drawn as rows of letters with the top row first, so the last
 * string is y 0 and UP raises y. The route tests call the path calculation directly, while most
 * later tests go through Play, which builds a board, applies one move and hands back the changed
 * board together with its events. The checks then compare both sides: the board shows what is
 * left, the events show how it came about. Random draws come from a scripted source, which makes
 * reveals predictable.
 */
#include <gtest/gtest.h>

#include <deque>

#include "board/event_cues.h"
#include "board/rules/board_model.h"
#include "board/rules/resolve.h"
#include "services/level_json.h"
#include "tests/board/board_builder.h"

namespace {

using namespace board;
using namespace board::rules;
using test_boards::Level;

// A random source that answers from a script (then always its lower bound).
class ScriptedRandom : public RandomSource {
 public:
  // With no script the source answers with the lower bound from the first call on, which is how
  // Play uses it when a test passes no generator.
  explicit ScriptedRandom(std::deque<int> answers = {}) : answers_(std::move(answers)) {}
  // The bounds are recorded before the answer is chosen, so draws answered by the fallback are
  // logged too. A scripted answer is returned as it stands, without a check against lo and hi, so
  // a script must fit the ranges the rules will ask for.
  int Range(int lo, int hi) override {
    calls.push_back({lo, hi});
    if (answers_.empty()) return lo;
    int v = answers_.front();
    answers_.pop_front();
    return v;
  }
  // Lets a test prove which ranges were asked for, or that no draw was made at all.
  std::vector<std::pair<int, int>> calls;

 private:
  std::deque<int> answers_;
};

std::string Notes(const Route& r) {
  return r.notes;
}

// ---- Records ------------------------------------------------------------------------------

TEST(LevelRecordsTest, JsonDefaultsTutorialPresenceAndDeepCopy) {
  // The text leaves out lockedType and the first buttonText and carries a key the records do not
  // know. Parsing must fill in the defaults ("" and "Okay!") and pass over the unknown key instead
  // of failing.
  auto lv = ParseLevels(R"({"levelNumber": 4, "levelData": {"x": 3, "y": 2,
      "blockDatas": [{"x": 1, "y": 0, "blockType": "APPLE", "unknown": 1}],
      "tutorial": {"handMovement": [{"message": "Swipe!"}, {"buttonText": "Go"}]}}})");
  ASSERT_TRUE(lv.ok()) << lv.error();
  EXPECT_EQ(lv->levelNumber, 4);
  EXPECT_EQ(lv->levelData.blockDatas[0].lockedType, "");
  ASSERT_TRUE(lv->HasTutorial());
  EXPECT_EQ((*lv->levelData.tutorial.handMovement)[0].buttonText, "Okay!");
  EXPECT_EQ((*lv->levelData.tutorial.handMovement)[1].buttonText, "Go");
  // Three ways to have no tutorial: no key, an empty object, and a null handMovement. They parse
  // without error, so HasTutorial is what callers have to ask before they dereference
  // handMovement.
  for (const char* text :
       {R"({"levelData": {"x": 1, "y": 1}})", R"({"levelData": {"tutorial": {}}})",
        R"({"levelData": {"tutorial": {"handMovement": null}}})"}) {
    auto plain = ParseLevels(text);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->HasTutorial()) << text;
  }
  // A value of the wrong type and text that is not JSON both come back as a failed result, not as
  // a level filled with defaults.
  EXPECT_FALSE(ParseLevels(R"({"levelData": {"x": "three"}})").ok());
  EXPECT_FALSE(ParseLevels("{not json").ok());
  // The clone is edited in two places, the block list and the list inside the optional
  // handMovement, because a copy that shared either one would let a change leak back into the
  // source level.
  Levels copy = lv->DeepClone();
  copy.levelData.blockDatas[0].blockType = "BANANA";
  (*copy.levelData.tutorial.handMovement)[0].message = "changed";
  EXPECT_EQ(lv->levelData.blockDatas[0].blockType, "APPLE");
  EXPECT_EQ((*lv->levelData.tutorial.handMovement)[0].message, "Swipe!");
}

TEST(MoveTest, ParsesAndRefusesBadMoves) {
  auto m = ParseMove("2,0,RIGHT");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Move{{2, 0}, "RIGHT"}));
  EXPECT_EQ(FormatMove(*m), "2,0,RIGHT");
  // In turn: empty text, too few fields, a direction in lower case, a column that is no number, a
  // field too many, an empty field, and NONE, which Vector2Direction knows only as a zero step.
  // Each refusal must also give its reason through the second argument.
  for (const char* bad : {"", "2,0", "2,0,right", "a,0,UP", "1,2,UP,3", "1,,UP", "1,2,NONE"}) {
    std::string why;
    EXPECT_FALSE(ParseMove(bad, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(KindsTest, DirectionStepsAndKindTable) {
  // UP is +1 in y, so rows count from the bottom. A direction that is not recognised, lower-case
  // "up" included, gives the same zero step as NONE, so a zero step has to be read as "does not
  // move".
  EXPECT_EQ(Vector2Direction("UP"), (GridStep{0, 1}));
  EXPECT_EQ(Vector2Direction("LEFT"), (GridStep{-1, 0}));
  EXPECT_EQ(Vector2Direction("NONE"), (GridStep{0, 0}));
  EXPECT_EQ(Vector2Direction("up"), (GridStep{0, 0}));
  EXPECT_TRUE(KindSwipable("TIME_BOMB"));
  EXPECT_FALSE(KindSwipable("apple"));  // case matters: an unknown kind
  EXPECT_FALSE(KindInLines("apple"));
  EXPECT_TRUE(KindInLines("DOUBLE_LOCKED_BLOCK"));
  EXPECT_TRUE(KindOnTile("MAT"));
  // Colour and swipability are separate answers: TIME_BOMB can be swiped and still has no match
  // colour.
  EXPECT_EQ(KindMatchColour("JOKER"), MatchColour::Red);
  EXPECT_EQ(KindMatchColour("TIME_BOMB"), MatchColour::None);
}

// ---- Routes -------------------------------------------------------------------------------

struct RouteCase {
  // Becomes part of the test's name after its punctuation is replaced, so two names must still
  // differ once that is done.
  const char* name;
  // Block letters, top row first; in {"...", "A.."} the apple is at (0,0).
  std::vector<std::string> blocks;
  // Cell letters laid out like the blocks. An empty list leaves the board without special cells.
  std::vector<std::string> cells;
  // Entry cell first, then exit cell: {1, 0, 4, 1} leads from (1,0) to (4,1).
  std::vector<test_boards::Teleport> teleports;
  Pos from;
  const char* dir;
  // The cells where the route turns, enters or leaves a teleport, and comes to rest; cells merely
  // slid over are not listed.
  std::vector<Pos> route;
  // The same journey as text, "_x-y" per entry. It can hold more entries than the route: an arrow
  // passed in its own direction is noted but is no route cell.
  const char* notes;
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, RouteAndNotes) {
  const RouteCase& c = GetParam();
  Board b = Board::FromLevel(Level(c.blocks, c.cells, c.teleports), DefaultAllBlockType());
  b.CellAt(c.from)->block = -1;  // the origin is emptied before the route is computed
  Route r = CalculateSwipPath(b, c.from, c.dir);
  // Cells and notes are compared separately because they repeat cells under different conditions,
  // so neither can be derived from the other.
  EXPECT_EQ(r.cells, c.route);
  EXPECT_EQ(Notes(r), c.notes);
}

// Two traces. "arrow turns": the apple leaves (0,0) to the right, meets the up arrow at (1,0),
// climbs to (1,1) and stops at the top edge, giving "_1-0_1-1". "blocked arrow": a banana at (1,1)
// bars the way up, so the apple rests on the arrow; the route lists (1,0) once while the notes
// hold it twice, once as arrow and once as resting cell.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    ::testing::Values(
        RouteCase{"edge", {"A...."}, {}, {}, {0, 0}, "RIGHT", {{4, 0}}, "_4-0"},
        RouteCase{"stopper", {"A..."}, {"..#."}, {}, {0, 0}, "RIGHT", {{1, 0}}, "_1-0"},
        RouteCase{"blocking block", {"A..B"}, {}, {}, {0, 0}, "RIGHT", {{2, 0}}, "_2-0"},
        RouteCase{"over on-tile items, rests on one",
                  {"AIM.L"},
                  {},
                  {},
                  {0, 0},
                  "RIGHT",
                  {{4, 0}},
                  "_4-0"},
        RouteCase{
            "arrow the same way", {"A...."}, {"..>.."}, {}, {0, 0}, "RIGHT", {{4, 0}}, "_2-0_4-0"},
        RouteCase{"arrow turns",
                  {"...", "A.."},
                  {"...", ".^."},
                  {},
                  {0, 0},
                  "RIGHT",
                  {{1, 0}, {1, 1}},
                  "_1-0_1-1"},
        RouteCase{"blocked arrow listed once",
                  {".B.", "A.."},
                  {"...", ".^."},
                  {},
                  {0, 0},
                  "RIGHT",
                  {{1, 0}},
                  "_1-0_1-0"},
        RouteCase{"magnet holds", {"A...."}, {"..m.."}, {}, {0, 0}, "RIGHT", {{2, 0}}, "_2-0"},
        RouteCase{"teleport with free exit",
                  {"A.....", "......"},
                  {"....t.", ".t...."},
                  {{1, 0, 4, 1}},
                  {0, 0},
                  "RIGHT",
                  {{1, 0}, {4, 1}, {5, 1}},
                  "_1-0_4-1_5-1"},
        RouteCase{"teleport with occupied exit",
                  {"....B.", "A....."},
                  {"......", ".t...."},
                  {{1, 0, 4, 1}},
                  {0, 0},
                  "RIGHT",
                  {{1, 0}},
                  "_1-0"},
        RouteCase{"teleport exit on the edge listed twice",
                  {"A....", "....."},
                  {".....", ".t..."},
                  {{1, 0, 4, 1}},
                  {0, 0},
                  "RIGHT",
                  {{1, 0}, {4, 1}, {4, 1}},
                  "_1-0_4-1_4-1"},
        RouteCase{"teleport to nowhere rests on it",
                  {"A...."},
                  {".t..."},
                  {},
                  {0, 0},
                  "RIGHT",
                  {{1, 0}},
                  "_1-0"},
        RouteCase{
            "through its own start", {"..A"}, {"<.."}, {}, {2, 0}, "LEFT", {{0, 0}}, "_0-0_0-0"}),
    [](const auto& param_info) {
      // GoogleTest accepts only letters, digits and underscores here, so "over on-tile items,
      // rests on one" turns into "over_on_tile_items__rests_on_one". The cast is needed because
      // isalnum is undefined for negative char values.
      std::string n = param_info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// The arrow at (1,0) sends the block right and the one at (2,0) sends it back left, so the slide
// would go on for ever. The calculation must cut it short and say so in bounded. Which of the two
// cells it stops on depends on where the cut falls, so either is accepted.
TEST(RouteBoundTest, ArrowsPointingAtEachOtherAreCutShort) {
  Board b = Board::FromLevel(Level({"A..."}, {".><."}), DefaultAllBlockType());
  b.CellAt({0, 0})->block = -1;
  Route r = CalculateSwipPath(b, {0, 0}, "RIGHT");
  EXPECT_TRUE(r.bounded);
  ASSERT_FALSE(r.cells.empty());
  Pos rest = r.cells.back();
  EXPECT_TRUE(rest == (Pos{1, 0}) || rest == (Pos{2, 0}));
}

TEST(SwipeTest, IsSwipBlockTestsOnlyTheFirstCell) {
  // The apple is at (0,1), the banana at (1,1) and the ice at (3,1), with the stopper on (3,0).
  // The answers depend on the neighbouring cell alone: the banana may go right because (2,1) is
  // empty, however short that slide is.
  Board b = Board::FromLevel(Level({"AB.I", "...."}, {"....", "...#"}), DefaultAllBlockType());
  EXPECT_FALSE(IsSwipBlock(b, {0, 1}, "RIGHT"));  // banana next to it
  EXPECT_FALSE(IsSwipBlock(b, {0, 1}, "LEFT"));   // edge
  EXPECT_TRUE(IsSwipBlock(b, {0, 1}, "DOWN"));
  EXPECT_TRUE(IsSwipBlock(b, {1, 1}, "RIGHT"));
  EXPECT_FALSE(IsSwipBlock(b, {3, 1}, "DOWN"));  // stopper below the ice
}

// ---- Moves: slides, jokers, matches --------------------------------------------------------

struct Outcome {
  // The board after the move. result.block is an index into its blocks, so the two have to be kept
  // together.
  Board board;
  MoveResult result;
};

// The level comes in by value and a fresh board is built from it, so a test can play the same
// level twice without the first move showing in the second. A refused move is returned like any
// other; tests that depend on it being accepted check that themselves.
Outcome Play(LevelData level, Move move, RandomSource* rng = nullptr) {
  ScriptedRandom fallback;
  Outcome o{Board::FromLevel(level, DefaultAllBlockType()), {}};
  o.result = ApplyMove(o.board, move, {3, false}, rng != nullptr ? *rng : fallback);
  return o;
}

// Draws a row by the first letter of each kind, with '.' for an empty cell. These are not always
// the letters a level is built from: the 'C' of a drawn board comes back as 'H' for
// HIDDEN_COLOR_BLOCK. Kinds with the same initial look alike, so use KindAt where that matters.
std::string Row(const Board& b, int y) {
  std::string s;
  for (int x = 0; x < b.width; ++x) {
    std::string_view k = b.KindAt({x, y});
    s += k.empty() ? '.' : k == "JOKER" ? 'J' : k[0];
  }
  return s;
}

// Gives the first event of the type in the order of the list, or nullptr. The pointer leads into
// r.events and is valid only as long as that result lives, which is why tests keep the Outcome in
// a local variable.
const Event* FindEvent(const MoveResult& r, EventType t) {
  for (const Event& e : r.events) {
    if (e.type == t) return &e;
  }
  return nullptr;
}

// Needed beside FindEvent when one move can raise a type several times, since FindEvent shows just
// the first.
int CountEvents(const MoveResult& r, EventType t) {
  int n = 0;
  for (const Event& e : r.events) n += e.type == t ? 1 : 0;
  return n;
}

TEST(MatchTest, ThreeInARowMiddleMovedIn) {
  Outcome o = Play(Level({".A.", "A.A"}), {{1, 1}, "DOWN"});
  ASSERT_TRUE(o.result.accepted);
  // The record joins count, kind, start cell and resting cell: three apples, moved from (1,1) to
  // (1,0).
  EXPECT_EQ(o.result.stepRecord, "3_APPLE_1-1_1-0");
  const Event* m = FindEvent(o.result, EventType::MatchFound);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 3);
  EXPECT_EQ(EventSound(*m), "MATCH_3");
  EXPECT_EQ(FindEvent(o.result, EventType::MatchDone)->cell, (Pos{1, 0}));
  EXPECT_EQ(Row(o.board, 0), "...");
  // The three apples were all there was on the board, so the move ends for that reason and not
  // with an ordinary one.
  EXPECT_EQ(FindEvent(o.result, EventType::ResolutionEnd)->reason, EndReason::LastBlockRemoved);
}

TEST(MatchTest, LShapeIsOneMatchOfFive) {
  // The apple rises from (0,0) to (0,1), under the one at (0,2). It now belongs to the row (0,1)
  // to (2,1) and to the column (0,1) to (0,3), and the shared cell counts once: 3 + 3 - 1 = 5.
  Outcome o = Play(Level({"A...", "A...", ".AA.", "A..."}), {{0, 0}, "UP"});
  const Event* m = FindEvent(o.result, EventType::MatchFound);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 5);
  EXPECT_EQ(EventSound(*m), "MATCH_5");
  // The order is part of the check: the row from left to right, then the rest of the column
  // upwards.
  EXPECT_EQ(m->cells, (std::vector<Pos>{{0, 1}, {1, 1}, {2, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(CountEvents(o.result, EventType::Remove), 5);
}

TEST(MatchTest, LineNotThroughTheMovedBlockIsNotMatched) {
  // The banana slides from (0,1) to (3,1). The three apples below it were in line beforehand and
  // must stay, because matches are looked for from the moved block and not across the board.
  Outcome o = Play(Level({"B...", "AAA."}), {{0, 1}, "RIGHT"});
  EXPECT_EQ(FindEvent(o.result, EventType::MatchFound), nullptr);
  EXPECT_EQ(Row(o.board, 0), "AAA.");
  EXPECT_EQ(FindEvent(o.result, EventType::ResolutionEnd)->reason, EndReason::NoMatch);
}

TEST(MatchTest, EightBlocksPlayNoSoundGoalFirstPlaysCollect) {
  // The apple moves up into the gap at (4,1) and joins four on its left and three on its right.
  // Match sounds stop at seven, so eight give an empty name.
  Outcome o = Play(Level({"AAAA.AAA", "....A..."}), {{4, 0}, "UP"});
  const Event* m = FindEvent(o.result, EventType::MatchFound);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 8);
  EXPECT_EQ(EventSound(*m), "");
  // The same three-apple match again, now with apples as a goal: the goal's sound replaces
  // MATCH_3, and the blocks fly to the goal.
  LevelData goal = Level({".A.", "A.A"});
  test_boards::Goal(goal, "APPLE", 3);
  Outcome g = Play(goal, {{1, 1}, "DOWN"});
  EXPECT_EQ(EventSound(*FindEvent(g.result, EventType::MatchFound)), "COLLECT_BLOCK");
  EXPECT_EQ(CountEvents(g.result, EventType::Remove), 3);
  EXPECT_EQ(FindEvent(g.result, EventType::Remove)->removal, Removal::FlyToGoal);
  // The goal holds what is still to be collected, so 3 apples matched against a goal of 3 leave 0.
  EXPECT_EQ(g.board.goals[0].count, 0);
  EXPECT_TRUE(g.board.IsAllElementCollected());
}

TEST(MatchTest, DoubleIceInTheMatchStaysInSingleIce) {
  LevelData d = Level({".A.", "A.A"});
  // The apple at (2,0) counts towards the line of three but loses one lock level instead of being
  // removed. One level is left, so it still cannot be swiped.
  test_boards::Lock(d, 2, 0, "DOUBLE_LOCKER");
  Outcome o = Play(d, {{1, 1}, "DOWN"});
  EXPECT_EQ(Row(o.board, 0), "..A");
  EXPECT_EQ(o.board.blocks[static_cast<size_t>(o.board.BlockAt({2, 0}))].data.lockedType,
            "SINGLE_LOCKER");
  EXPECT_FALSE(o.board.blocks[static_cast<size_t>(o.board.BlockAt({2, 0}))].isSwipable);
}

TEST(MatchTest, LockBreakAtTheFirstCellEndsTheMoveAfterTwoSeconds) {
  LevelData d = Level({".A.", "A.A"});
  // The locked apple is the left end of the line (0,0) to (2,0), while the moved one lands in the
  // middle. Breaking the lock there gives the move its own end reason, and EndHold turns that
  // reason into the two seconds.
  test_boards::Lock(d, 0, 0, "LOCKER");
  Outcome o = Play(d, {{1, 1}, "DOWN"});
  const Event* end = FindEvent(o.result, EventType::ResolutionEnd);
  EXPECT_EQ(end->reason, EndReason::LockBreakAtFirst);
  EXPECT_DOUBLE_EQ(EndHold(*end), 2.0);
  // The lock is spent in place of the block: the apple is still on its cell and may now be swiped.
  EXPECT_TRUE(o.board.blocks[static_cast<size_t>(o.board.BlockAt({0, 0}))].isSwipable);
}

struct JokerCase {
  const char* name;
  std::vector<std::string> blocks;
  std::vector<std::string> cells;
  std::vector<test_boards::Teleport> teleports;
  Move move;
  const char* takes;  // kind the joker takes; "" when it takes none
  // Also decides whether the joker is expected to be alive afterwards: a matched joker is removed
  // with its line.
  bool matched;
};

class JokerTest : public ::testing::TestWithParam<JokerCase> {};

TEST_P(JokerTest, TakesItsKind) {
  const JokerCase& c = GetParam();
  Outcome o = Play(Level(c.blocks, c.cells, c.teleports), c.move);
  ASSERT_TRUE(o.result.accepted);
  const Event* taken = FindEvent(o.result, EventType::JokerTakesKind);
  // A null event stands for a joker that kept its own kind. That does not rule out a match, as the
  // line of three jokers shows, so the kind and the match are checked apart.
  EXPECT_EQ(taken == nullptr ? "" : taken->kind, c.takes);
  EXPECT_EQ(FindEvent(o.result, EventType::MatchFound) != nullptr, c.matched);
  // The block is looked up by its index after it may have been removed; a removed block keeps its
  // entry and is marked as not alive.
  EXPECT_EQ(o.board.blocks[static_cast<size_t>(o.result.block)].alive, !c.matched);
}

// Resting cells: the first joker stops at (1,0) between the apples; the second leaves the teleport
// at (1,1) and is held there by the apple at (0,1); the third stops at (2,2), above apples at
// (2,1) and (2,0) and beside bananas at (0,2) and (1,2); the fourth stops at (1,0) against two
// jokers.
INSTANTIATE_TEST_SUITE_P(
    Table, JokerTest,
    ::testing::Values(
        // Slid down between two single apples: becomes an apple and the three match.
        JokerCase{
            "between_two_apples", {".J.", "...", "A.A"}, {}, {}, {{1, 2}, "DOWN"}, "APPLE", true},
        // Out of a teleport between an apple and a banana, a grape above and below: no kind.
        JokerCase{"apple_banana_with_grapes",
                  {"...J", ".G..", "A.B.", ".G.."},
                  {"..t.", "....", "....", "...."},
                  {{2, 3, 1, 1}},
                  {{3, 3}, "LEFT"},
                  "",
                  false},
        // Slid down: its own direction's run (two apples) wins over the bananas on the left,
        // although the left is tried first otherwise.
        JokerCase{"own_direction_first",
                  {"..J", "BB.", "..A", "..A"},
                  {},
                  {},
                  {{2, 3}, "DOWN"},
                  "APPLE",
                  true},
        // Only jokers around: it stays a joker, and the line of jokers is matched.
        JokerCase{"jokers_only", {"J.JJ"}, {}, {}, {{0, 0}, "RIGHT"}, "", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(JokerTest, KindTakenOnAMagnetLeavesTheBlockHeld) {
  // The joker slides onto the magnet at (2,0) and takes its kind from the bananas at (3,0) and
  // (4,0).
  Outcome held = Play(Level({"J..BB"}, {"..m.."}), {{0, 0}, "RIGHT"});
  // Found through result.block and not through its cell, so the record is reached whatever
  // happened to the cell. The reference points into held.board; read it before another move is
  // applied to that board.
  const BlockModel& j = held.board.blocks[static_cast<size_t>(held.result.block)];
  ASSERT_EQ(j.data.x, 2);
  EXPECT_EQ(j.data.blockType, "BANANA");
  EXPECT_FALSE(j.isSwipable);  // a kind change never frees a block held by a magnet
  ScriptedRandom rng;
  EXPECT_FALSE(ApplyMove(held.board, {{2, 0}, "LEFT"}, {}, rng).accepted);
}

// The arrows a slide passes decide the direction a joker looks first. A teleport's exit is
// passed over with its teleport: an arrow drawn on the exit turns neither the route nor the
// joker. On every board here two apples stand above the resting cell and two bananas beside
// it, so the kind taken tells which way the joker believed it moved.
struct TeleportArrowCase {
  const char* name;
  std::vector<std::string> blocks;
  std::vector<std::string> cells;
  std::vector<test_boards::Teleport> teleports;
  Move move;
  std::vector<Pos> route;
  const char* notes;
  const char* direction;  // the joker's direction at rest
  const char* takes;
};

class TeleportArrowJokerTest : public ::testing::TestWithParam<TeleportArrowCase> {};

TEST_P(TeleportArrowJokerTest, ExitArrowLeavesTheDirection) {
  const TeleportArrowCase& c = GetParam();
  Outcome o = Play(Level(c.blocks, c.cells, c.teleports), c.move);
  ASSERT_TRUE(o.result.accepted) << o.result.refusal;
  EXPECT_EQ(o.result.route.cells, c.route);
  EXPECT_EQ(Notes(o.result.route), c.notes);
  // The direction at rest is checked by itself, so a failure tells whether the route went wrong or
  // the choice of kind.
  EXPECT_EQ(o.board.blocks[static_cast<size_t>(o.result.block)].blockMovesDirection, c.direction);
  const Event* taken = FindEvent(o.result, EventType::JokerTakesKind);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->kind, c.takes);
  const Event* found = FindEvent(o.result, EventType::MatchFound);
  ASSERT_NE(found, nullptr);
  // The joker and the pair it turned towards: 1 + 2 = 3. The other pair must not be counted in.
  EXPECT_EQ(found->count, 3);
}

// Compare how a resting exit is listed. Stopped by a block, as at (3,2), it is one route cell but
// two notes, and its arrow does not turn the joker. Stopped by the edge, as at (5,2), it appears
// twice in both, and the second entry does turn it. A change to how cells are listed can therefore
// change which kind a joker takes.
INSTANTIATE_TEST_SUITE_P(
    Table, TeleportArrowJokerTest,
    ::testing::Values(
        // Out of the teleport onto an up arrow: it slides on to the right and looks right.
        TeleportArrowCase{"arrow_on_the_exit",
                          {"...A..", "...A..", "....BB", "......", "J....."},
                          {"......", "......", ".^....", "......", ".t...."},
                          {{1, 0, 1, 2}},
                          {{0, 0}, "RIGHT"},
                          {{1, 0}, {1, 2}, {3, 2}},
                          "_1-0_1-2_3-2",
                          "RIGHT",
                          "BANANA"},
        // The exit is also where it stops: still no turn.
        TeleportArrowCase{"rests_on_an_arrowed_exit",
                          {"...A..", "...A..", "....BB", "......", "J....."},
                          {"......", "......", "...^..", "......", ".t...."},
                          {{1, 0, 3, 2}},
                          {{0, 0}, "RIGHT"},
                          {{1, 0}, {3, 2}},
                          "_1-0_3-2_3-2",
                          "RIGHT",
                          "BANANA"},
        // An arrow past the exit turns it like any other: it rests on the arrow, facing up.
        TeleportArrowCase{"arrow_after_the_exit",
                          {"...A..", "...A..", "....BB", "......", "J....."},
                          {"......", "......", "...^..", "......", ".t...."},
                          {{1, 0, 1, 2}},
                          {{0, 0}, "RIGHT"},
                          {{1, 0}, {1, 2}, {3, 2}},
                          "_1-0_1-2_3-2_3-2",
                          "UP",
                          "APPLE"},
        // The same arrow reached without a teleport.
        TeleportArrowCase{"no_teleport",
                          {"...A..", "...A..", "J...BB", "......", "......"},
                          {"......", "......", "...^..", "......", "......"},
                          {},
                          {{0, 2}, "RIGHT"},
                          {{3, 2}},
                          "_3-2_3-2",
                          "UP",
                          "APPLE"},
        // An exit on the edge is listed again as the resting cell, and that entry is an
        // arrow the block stops on: it turns the joker up.
        TeleportArrowCase{"exit_on_the_edge_rests_on_its_arrow",
                          {".....A", ".....A", "...BB.", "......", "J....."},
                          {"......", "......", ".....^", "......", ".t...."},
                          {{1, 0, 5, 2}},
                          {{0, 0}, "RIGHT"},
                          {{1, 0}, {5, 2}, {5, 2}},
                          "_1-0_5-2_5-2",
                          "UP",
                          "APPLE"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Neighbours, locks, on-tile items, reveals ---------------------------------------------

TEST(NeighbourTest, DustbinRemovedHiddenColourUntouchedOnTileOnlyThroughItsCell) {
  // The apple comes down onto a mat and completes the bottom row. The dustbin above the left
  // apple goes; the hidden colour block and the ice beside the line stay; the mat goes with
  // the match through its cell.
  Outcome o = Play(Level({".A..", "D.CI", "AMA."}), {{1, 2}, "DOWN"});
  // The dustbin at (0,1) touched the matched (0,0) and is gone. The 'H' is the colour block drawn
  // as 'C', and the 'I' is the ice.
  EXPECT_EQ(Row(o.board, 1), "..HI");
  EXPECT_EQ(Row(o.board, 0), "....");
  EXPECT_EQ(o.board.KindAt({2, 1}), "HIDDEN_COLOR_BLOCK");
  int removed_on_tile = 0;
  // Counts just removals flagged onTile, because the apples and the dustbin raise Remove events as
  // well. The one left over is the mat at (1,0).
  for (const Event& e : o.result.events) removed_on_tile += e.type == EventType::Remove && e.onTile;
  EXPECT_EQ(removed_on_tile, 1);
}

// An L of five apples: the corner apple slides in from the right. The block at (1,1) touches
// two matched cells, (1,0) and (2,1).
LevelData CornerL(char at_1_1) {
  // With the given letter at (1,1), the apple at (3,0) swiped left stops at (2,0). The row (0,0)
  // to (2,0) and the column (2,0) to (2,2) share that corner, which makes five.
  std::string mid = std::string(".") + at_1_1 + "A.";
  return Level({"..A.", mid, "AA.A"});
}

TEST(LockTest, NeighbourBreaksOneLevelPerTouchingMatchedCell) {
  // The grape at (3,0) touches one matched cell, (2,0), so DOUBLE_LOCKER drops one level.
  LevelData once = Level({".A..", "A.AG"});
  test_boards::Lock(once, 3, 0, "DOUBLE_LOCKER");
  Outcome a = Play(once, {{1, 1}, "DOWN"});
  const BlockModel& ga = a.board.blocks[static_cast<size_t>(a.board.BlockAt({3, 0}))];
  EXPECT_EQ(ga.data.lockedType, "SINGLE_LOCKER");
  EXPECT_FALSE(ga.isSwipable);

  // Here the grape touches two cells of the same match, so both levels go in one move, with a
  // LockBreak event for each.
  LevelData twice = CornerL('G');
  test_boards::Lock(twice, 1, 1, "DOUBLE_LOCKER");
  Outcome b = Play(twice, {{3, 0}, "LEFT"});
  ASSERT_EQ(FindEvent(b.result, EventType::MatchFound)->count, 5);
  const BlockModel& gb = b.board.blocks[static_cast<size_t>(b.board.BlockAt({1, 1}))];
  EXPECT_EQ(gb.data.lockedType, "");
  EXPECT_TRUE(gb.isSwipable);
  EXPECT_EQ(CountEvents(b.result, EventType::LockBreak), 2);
}

TEST(LockTest, LockedKindsFollowTheirKindRule) {
  Outcome dbl = Play(CornerL('2'), {{3, 0}, "LEFT"});
  const BlockModel& d = dbl.board.blocks[static_cast<size_t>(dbl.board.BlockAt({1, 1}))];
  EXPECT_EQ(d.data.blockType, "DOUBLE_LOCKED_BLOCK");
  EXPECT_FALSE(d.isSwipable);  // hit twice, still never swipable
  Outcome sgl = Play(CornerL('1'), {{3, 0}, "LEFT"});
  const BlockModel& s1 = sgl.board.blocks[static_cast<size_t>(sgl.board.BlockAt({1, 1}))];
  EXPECT_TRUE(s1.isSwipable);  // freed, whatever its kind
  LevelData jail = CornerL('B');
  test_boards::Lock(jail, 1, 1, "LOCKER");
  // The jailed banana has one level and is touched twice. The first touch frees it; the second
  // finds nothing to break and must not raise another event.
  Outcome j = Play(jail, {{3, 0}, "LEFT"});
  const Event* brk = FindEvent(j.result, EventType::LockBreak);
  ASSERT_NE(brk, nullptr);
  // Compared letter by letter, so the name has to be kept exactly as the cue code spells it.
  EXPECT_EQ(EventSound(*brk), "JAIL_BRAEK");
  EXPECT_EQ(brk->breakType, BreakType::JailFull);
  EXPECT_EQ(CountEvents(j.result, EventType::LockBreak), 1);  // already free at the 2nd touch
}

TEST(RevealTest, GoalShortfallDecidesRevealsThenAnyKindPresent) {
  // Goal of 5 apples with 2 on the board: the map holds APPLE 3.
  LevelData d = Level({"H.H.H.H", "A......", ".A....."});
  test_boards::Goal(d, "APPLE", 5);
  Board b = Board::FromLevel(d, DefaultAllBlockType());
  ASSERT_EQ(b.hiddenBlockElements.size(), 1u);
  EXPECT_EQ(b.hiddenBlockElements[0], (std::pair<std::string, int>{"APPLE", 3}));
  ScriptedRandom rng;
  // Each reveal uses up one of the three missing apples, so the goal can be met by the time the
  // entry is spent.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetNewBlockName(b, rng).value_or(""), "APPLE");
  EXPECT_TRUE(rng.calls.empty());  // one entry left: index 0, no draw
  // With the shortfall spent, the choice falls to the kinds listed here. Two kinds give an
  // inclusive range of 0 to 1, and the scripted 1 picks the second.
  b.availableBlockOnLevel = {"APPLE", "BANANA"};
  ScriptedRandom pick({1});
  EXPECT_EQ(GetNewBlockName(b, pick).value_or(""), "BANANA");
  EXPECT_EQ(pick.calls, (std::vector<std::pair<int, int>>{{0, 1}}));
  // With neither a shortfall nor a kind to offer there is no name to give, and the result is an
  // empty optional.
  b.availableBlockOnLevel.clear();
  EXPECT_FALSE(GetNewBlockName(b, pick).has_value());
}

TEST(RevealTest, WithTwoEntriesTheFirstIsTakenUntilUsedUp) {
  LevelData d = Level({"A.B"});
  // One apple and one banana are on the board, so the shortfalls are 3 - 1 = 2 apples and 2 - 1 =
  // 1 banana.
  test_boards::Goal(d, "APPLE", 3);
  test_boards::Goal(d, "BANANA", 2);
  Board b = Board::FromLevel(d, DefaultAllBlockType());
  // With two entries the range [0, n-2] is [0, 0], so the draw cannot reach the second one. The
  // banana comes up once the apples are used up and it is the sole entry.
  ScriptedRandom rng;  // always the lower bound of [0, n-2]
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(GetNewBlockName(b, rng).value_or(""));
  EXPECT_EQ(got, (std::vector<std::string>{"APPLE", "APPLE", "BANANA"}));
  // Validating a kind whose shortfall is already spent must not push its count below zero; the
  // entry may be gone or stay at 0.
  OnValidateHiddenBlock(b, "BANANA");
  EXPECT_TRUE(b.hiddenBlockElements.empty() || b.hiddenBlockElements[0].second == 0);
}

TEST(RevealTest, RevealedBlockGetsItsOwnMatchCheckAfterTheMatch) {
  // The apple line reveals the hidden block at (3,1); as a banana it completes the column of
  // bananas at (3,2) and (3,0), which its own check then removes and collects.
  LevelData d = Level({".A.B", "A.AH", "BB.B"});
  test_boards::Goal(d, "BANANA", 3);  // four on the board: no shortfall, any kind present
  ScriptedRandom rng({1});            // available kinds: APPLE, BANANA
  Outcome o = Play(d, {{1, 2}, "DOWN"}, &rng);
  const Event* rev = FindEvent(o.result, EventType::Reveal);
  ASSERT_NE(rev, nullptr);
  EXPECT_EQ(rev->kind, "BANANA");
  // One check for the swiped apple and one for the revealed banana. Both belong to the same move,
  // so ResolutionEnd must still come just once.
  EXPECT_EQ(CountEvents(o.result, EventType::MatchCheck), 2);
  EXPECT_EQ(CountEvents(o.result, EventType::MatchFound), 2);
  EXPECT_EQ(Row(o.board, 2), "....");
  EXPECT_EQ(Row(o.board, 1), "....");
  // The pair at (0,0) and (1,0) is not in the revealed block's line and stays, although bananas
  // are the goal.
  EXPECT_EQ(Row(o.board, 0), "BB..");
  EXPECT_EQ(o.board.goals[0].count, 0);
  EXPECT_EQ(CountEvents(o.result, EventType::ResolutionEnd), 1);
}

TEST(RefusalTest, RefusedSwipesChangeNothing) {
  // In order: the apple against the banana beside it, a block that does not move although (1,0)
  // next to it is free, an empty cell, and the apple against the top edge. The moves share one
  // board, so a change left behind by one would show up in those after it.
  LevelData d = Level({"AB", "F."}, {"..", ".."});
  Board b = Board::FromLevel(d, DefaultAllBlockType());
  ScriptedRandom rng;
  for (Move m :
       {Move{{0, 1}, "RIGHT"}, Move{{0, 0}, "RIGHT"}, Move{{1, 0}, "UP"}, Move{{0, 1}, "UP"}}) {
    MoveResult r = ApplyMove(b, m, {}, rng);
    EXPECT_FALSE(r.accepted) << FormatMove(m);
    EXPECT_FALSE(r.refusal.empty());
  }
  EXPECT_EQ(Row(b, 1), "AB");
}

}  // namespace
