// The board played through its real sequences in the headless engine: scripted pointer drags,
// the slide, the effects and the fly-in, checked against the simulator.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/board_screen.h"
#include "board/animation_curve.h"
#include "board/game_utility.h"
#include "board/play_manager.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/render/renderer.h"
#include "engine/render/resources.h"
#include "services/level_json.h"
#include "services/play_records.h"
#include "tests/support/fakes.h"
#include "tools/simulate.h"

namespace {

using namespace engine;
using board::PlayManager;

std::string FixturePath(const std::string& file) {
  return std::string(VEXMOOR_SOURCE_DIR) + "/tests/fixtures/" + file;
}

std::string Fixture(const std::string& file = "board_levels.json") {
  std::ifstream f(FixturePath(file));
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class BoardPlayTest : public ::testing::Test {
 protected:
  void Open(int level_number, uint32_t seed = 7, bool draw = false) {
    EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = draw;
    cfg.assets = Resources::FindRoot("");
    auto backend = std::make_unique<HeadlessBackend>();
    headless = backend.get();
    engine = std::make_unique<Engine>(std::move(backend), cfg);
    ASSERT_TRUE(engine->Open().ok());
    screen = app::BuildBoardScreen(engine->GetWorld());
    pm = screen.playManager;
    pm->random = std::make_unique<board::rules::SeededRandom>(seed);
    auto lv = tools::FindLevel(Fixture(fixture), level_number);
    ASSERT_TRUE(lv.ok()) << lv.error();
    level = *lv;
    pm->levelNumber = level.levelNumber;
    pm->StartSequence(pm->ActivateGameBoard());
    pm->LoadingInProgress(level, nullptr);
    ASSERT_TRUE(RunUntil([this] { return pm->continuedPlays == 1 && pm->isMovesStart; }, 600));
  }

  bool RunUntil(const std::function<bool()>& done, int max_frames) {
    for (int i = 0; i < max_frames; ++i) {
      if (done()) return true;
      engine->RunFrame();
    }
    return done();
  }

  Vec2 CellPixels(int x, int y) {
    return engine->GetWorld().CanvasToPixels(pm->CellAt(x, y)->GetNode()->CanvasPosition());
  }

  // A finger drag from the cell, `px` window pixels in the direction, over four frames.
  void Drag(int x, int y, const std::string& dir, float px = 40) {
    Vec2 from = CellPixels(x, y);
    Vec2 d = dir == "LEFT"    ? Vec2{-px, 0}
             : dir == "RIGHT" ? Vec2{px, 0}
             : dir == "UP"    ? Vec2{0, -px}
                              : Vec2{0, px};
    uint64_t f = engine->GetWorld().GetTime().FrameCount() + 1;
    headless->ScheduleSwipe(f, from, from + d, 4);
  }

  int Validations() const { return pm->validations; }

  // Plays one swipe and waits until its resolution has ended.
  void PlayMove(const board::rules::Move& m) {
    int before = Validations();
    int moves_before = PlayManager::Instance()->currentMoves;
    Drag(m.cell.x, m.cell.y, m.direction);
    // A refused swipe reopens the board without a validation.
    RunUntil([&] { return !pm->isMovesStart || Validations() > before; }, 12);
    bool accepted = PlayManager::Instance()->currentMoves < moves_before;
    if (accepted) {
      ASSERT_TRUE(RunUntil([&] { return Validations() > before && pm->isMovesStart; }, 900));
    }
    RunUntil([] { return false; }, 3);
  }

  // What the player sees, in the simulator's JSON shape.
  nlohmann::json ScreenState() {
    nlohmann::json j;
    j["blocks"] = nlohmann::json::array();
    std::vector<board::Block*> live;
    for (auto& h : pm->blocks) {
      if (board::Block* b = h.Get(); b != nullptr && b->blockData != nullptr) live.push_back(b);
    }
    std::sort(live.begin(), live.end(),
              [](auto* a, auto* b) { return a->modelIndex < b->modelIndex; });
    for (board::Block* b : live) {
      board::GridCell* cell = b->gridCell.Get();
      // The block stands where its cell is on screen.
      EXPECT_LT(Distance(b->GetNode()->CanvasPosition(), cell->GetNode()->CanvasPosition()), 0.5f);
      j["blocks"].push_back({{"x", cell->x},
                             {"y", cell->y},
                             {"blockType", b->blockData->blockType},
                             {"lockedType", b->blockData->lockedType}});
    }
    j["goals"] = nlohmann::json::array();
    for (auto& h : pm->chefCollections) {
      if (board::ChefCollection* c = h.Get(); c != nullptr && c->isChefCollect) {
        j["goals"].push_back({{"blockType", c->blockType}, {"count", c->count}});
      }
    }
    j["steps"] = pm->playerLevelSteps;
    j["movesLeft"] = PlayManager::Instance()->currentMoves;
    j["won"] = pm->IsAllElementCollected();
    return j;
  }

  std::string fixture = "board_levels.json";  // the catalogue Open reads
  HeadlessBackend* headless = nullptr;
  std::unique_ptr<Engine> engine;
  app::BoardScreen screen;
  PlayManager* pm = nullptr;
  board::Levels level;
};

TEST_F(BoardPlayTest, ScriptedDragsThroughTheRealSequencesEndLikeTheSimulator) {
  Open(3);
  // Three moves: the level is not won yet, so the win does not clear the board.
  const std::string moves = "2,4,DOWN 2,0,UP 0,3,UP";
  auto parsed = tools::ParseMoves(moves, level.levelData);
  ASSERT_TRUE(parsed.ok());
  for (const auto& m : *parsed) PlayMove(m);
  nlohmann::json expected =
      nlohmann::json::parse(tools::ToJson(tools::Simulate(level, *parsed, 7)));
  nlohmann::json shown = ScreenState();
  EXPECT_EQ(shown["blocks"], expected["blocks"]);
  EXPECT_EQ(shown["goals"], expected["goals"]);
  EXPECT_EQ(shown["steps"], expected["steps"]);
  EXPECT_EQ(shown["movesLeft"], expected["movesLeft"]);
  EXPECT_EQ(shown["won"], expected["won"]);
  // The deep copy describes the board; the catalogue entry is untouched.
  EXPECT_EQ(pm->deepClonelevels.levelData.blockDatas[3].y, 4);  // the orange went up to (2,4)
  EXPECT_EQ(level.levelData.blockDatas[0].blockType, "APPLE");
  EXPECT_EQ(PlayManager::Instance()->currentMovesAfterBlockCompletion,
            PlayManager::Instance()->currentMoves);
  // The simulator tool prints the same document.
  std::string cmd = std::string(VEXMOOR_BOARD_BINARY) + " simulate --catalogue " +
                    VEXMOOR_SOURCE_DIR + "/tests/fixtures/board_levels.json --level 3 --seed 7 " +
                    "--moves \"" + moves + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(nlohmann::json::parse(out), expected);
}

// A joker swiped right through a teleport: on level 1 the exit carries an up arrow, which it
// passes without turning, so it takes the kind of the bananas on its right; on level 2 the
// arrow lies past the exit and turns it up to the apples. The board and the simulator agree.
struct TeleportExitCase {
  int level;
  const char* left;  // the kind still on the board after the move
  const char* step;
};

class TeleportExitBoardTest : public BoardPlayTest,
                              public ::testing::WithParamInterface<TeleportExitCase> {};

TEST_P(TeleportExitBoardTest, ArrowOnTheExitLeavesTheJokersDirection) {
  const TeleportExitCase& c = GetParam();
  fixture = "teleport_arrow_levels.json";
  Open(c.level);
  const board::rules::Move move{{0, 0}, "RIGHT"};
  PlayMove(move);
  nlohmann::json shown = ScreenState();
  EXPECT_EQ(shown["steps"], nlohmann::json::array({c.step}));
  ASSERT_EQ(shown["blocks"].size(), 2u);
  for (const auto& b : shown["blocks"]) EXPECT_EQ(b["blockType"], c.left);

  std::string cmd = std::string(VEXMOOR_BOARD_BINARY) + " simulate --catalogue " +
                    FixturePath(fixture) + " --level " + std::to_string(c.level) + " --moves \"" +
                    board::rules::FormatMove(move) + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  nlohmann::json sim = nlohmann::json::parse(out);
  EXPECT_EQ(sim["blocks"], shown["blocks"]);
  EXPECT_EQ(sim["goals"], shown["goals"]);
  EXPECT_EQ(sim["steps"], shown["steps"]);
}

INSTANTIATE_TEST_SUITE_P(Levels, TeleportExitBoardTest,
                         ::testing::Values(TeleportExitCase{1, "APPLE", "1_JOKER_0-0_1-0_1-2_3-2"},
                                           TeleportExitCase{2, "BANANA",
                                                            "1_JOKER_0-0_1-0_1-2_3-2_3-2"}),
                         [](const auto& param_info) {
                           return param_info.param.level == 1 ? std::string("ArrowOnTheExit")
                                                              : std::string("ArrowAfterTheExit");
                         });

TEST_F(BoardPlayTest, DragOf24PixelsDoesNothingAnd25StartsTheMove) {
  Open(3);
  Drag(2, 4, "DOWN", 24);
  RunUntil([] { return false; }, 10);
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 8);
  Drag(2, 4, "DOWN", 25);
  RunUntil([] { return PlayManager::Instance()->currentMoves == 7; }, 10);
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 7);
}

TEST_F(BoardPlayTest, EqualHorizontalAndVerticalDragNeverDecides) {
  Open(3);
  Vec2 from = CellPixels(2, 4);
  uint64_t f = engine->GetWorld().GetTime().FrameCount() + 1;
  headless->ScheduleSwipe(f, from, from + Vec2{40, 40}, 4);
  RunUntil([] { return false; }, 10);
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 8);
}

TEST_F(BoardPlayTest, LastMoveThatCollectsTheGoalItemIsValidatedAfterItLands) {
  // The apples are not goals and blast at once; the ice under the middle apple is the goal
  // and flies. Validation must see it arrive.
  Open(4);
  int before = Validations();
  Drag(1, 1, "DOWN");
  bool seen = false;
  bool collected_when_validated = false;
  for (int i = 0; i < 600 && !seen; ++i) {
    engine->RunFrame();
    if (Validations() > before) {
      seen = true;
      collected_when_validated = pm->IsAllElementCollected();
    }
  }
  ASSERT_TRUE(seen);
  EXPECT_TRUE(collected_when_validated);
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 0);
  EXPECT_EQ(PlayManager::Instance()->currentMovesAfterBlockCompletion, 0);
}

TEST_F(BoardPlayTest, SmallBoardAfterALargeOneReusesThePoolAndHidesTheRest) {
  Open(1);  // 5 x 5
  size_t pool = pm->gridCells.size();
  EXPECT_EQ(pool, 25u);
  pm->LoadingInProgress(*tools::FindLevel(Fixture(), 4), nullptr);  // 3 x 2
  ASSERT_TRUE(RunUntil([this] { return pm->continuedPlays == 2; }, 600));
  EXPECT_EQ(pm->gridCells.size(), pool);
  int shown = 0;
  for (auto& h : pm->gridCells) shown += h->GetNode()->ActiveSelf() ? 1 : 0;
  EXPECT_EQ(shown, 6);
  EXPECT_EQ(pm->CellAt(3, 0), nullptr);
  EXPECT_EQ(pm->CellAt(0, 2), nullptr);
  EXPECT_EQ(pm->blocks.size(), 4u);
}

TEST_F(BoardPlayTest, LoadWithoutStartPopupContinuesPlayOnlyAfterTheLastBlock) {
  Open(1);
  EXPECT_EQ(pm->continuedPlays, 1);
  EXPECT_TRUE(pm->isBlockGenerated);
  // The start of the play is recorded with zeros.
  EXPECT_EQ(pm->userAction.status, services::LevelStatus::START);
  EXPECT_EQ(pm->userAction.points, 0);
  EXPECT_EQ(pm->userAction.star, 0);
  EXPECT_EQ(pm->userAction.usedMoves, 0);
  EXPECT_EQ(pm->movesCount->text, "6");
}

TEST(PictureCatalogueTest, FoldersInOrderAndTheOneCharacterPrefixRule) {
  EXPECT_EQ(board::GameUtility::SpriteFolders()[0], "GridCell/Stoper");
  EXPECT_EQ(board::GameUtility::SpriteFolders()[13], "Blocks/nearCollectable_SingleMatch");
  // A prefixed name in an earlier folder wins over the exact name in a later one.
  std::vector<std::string_view> names{"STOPER", "xAPPLE", "BANANA", "APPLE"};
  EXPECT_EQ(board::FindSpriteIndex(names, "APPLE"), 1);
  EXPECT_EQ(board::FindSpriteIndex(names, "BANANA"), 2);
  EXPECT_EQ(board::FindSpriteIndex(names, "PEAR"), -1);
}

TEST(BackgroundTest, LevelNumberChoosesTheBackground) {
  const std::pair<int, int> cases[] = {{0, 1},  {1, 1},   {30, 1},  {31, 2},  {55, 2},
                                       {56, 3}, {100, 3}, {101, 4}, {150, 4}, {151, 1}};
  for (auto [level, id] : cases) EXPECT_EQ(PlayManager::GetObjectId(level), id) << level;
}

// The start pop-up has the level's background made ahead, hidden; the board then shows that
// one, not another.
TEST(BackgroundTest, TheBackgroundPreparedBeforeALevelIsTheOneItShows) {
  EngineConfig cfg;
  cfg.audio = false;
  cfg.backend.draw = true;
  cfg.assets = Resources::FindRoot("");
  Engine engine(std::make_unique<HeadlessBackend>(), cfg);
  ASSERT_TRUE(engine.Open().ok());
  PlayManager* pm = app::BuildBoardScreen(engine.GetWorld()).playManager;
  PicturePreparer* pictures = engine.GetWorld().GetServices().pictures;
  ASSERT_NE(pictures, nullptr);
  pm->PrepareBackground(40);
  Node* made = pm->BackgroundFor(PlayManager::GetObjectId(40));
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->ActiveSelf());
  EXPECT_FALSE(pictures->Prepared(made)) << "asked for, not looked at yet";
  engine.RunFrame();
  engine.GetRenderer()->Rasters().WaitIdle();
  EXPECT_TRUE(pictures->Prepared(made));
  // Shown once made: the board waits for it behind the transition.
  auto show = [&](int level, Node* background) {
    pm->levelNumber = level;
    pm->StartSequence(pm->SetBackground());
    for (int i = 0; i < 600 && !background->ActiveSelf(); ++i) {
      engine.RunFrame();
      engine.GetRenderer()->Rasters().WaitIdle();
    }
    return background->ActiveSelf();
  };
  EXPECT_TRUE(show(40, made));
  EXPECT_EQ(pm->backgroundInstantiate.size(), 1u);
  // Another level of another kind: that one is shown and this one hidden.
  Node* other = pm->BackgroundFor(PlayManager::GetObjectId(120));
  ASSERT_NE(other, made);
  EXPECT_TRUE(show(120, other));
  EXPECT_FALSE(made->ActiveSelf());
  EXPECT_EQ(pm->backgroundInstantiate.size(), 2u);
}

}  // namespace

namespace {

using namespace engine;
using board::PlayManager;

// A board screen with a level built from records, for panel and fly-in checks.
class BoardScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = false;
    cfg.assets = Resources::FindRoot("");
    engine = std::make_unique<Engine>(std::make_unique<HeadlessBackend>(), cfg);
    ASSERT_TRUE(engine->Open().ok());
    screen = app::BuildBoardScreen(engine->GetWorld());
    pm = screen.playManager;
  }
  // Loads a level and lets the load and the goal panel's intro finish.
  void Load(const board::Levels& l) {
    auto plays = [this] { return pm->continuedPlays; };
    auto before = plays();
    pm->LoadingInProgress(l, nullptr);
    for (int i = 0; i < 600 && plays() == before; ++i) engine->RunFrame();
    Frames(90);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine->RunFrame();
  }
  static board::Levels WithGoals(std::vector<board::CollectableBlocks> goals) {
    board::Levels l;
    l.levelNumber = 5;
    l.levelData.x = 3;
    l.levelData.y = 3;
    l.levelData.moves = 5;
    l.levelData.collectableBlock = std::move(goals);
    l.levelData.blockDatas = {{0, 0, 0, false, "", "APPLE", "", ""}};
    return l;
  }
  std::unique_ptr<Engine> engine;
  app::BoardScreen screen;
  PlayManager* pm = nullptr;
  testing_support::FakeAdService ads;
};

TEST_F(BoardScreenTest, GoalPanelSizesAndSpacingFollowTheNumberOfGoals) {
  Load(WithGoals({{"APPLE", 3}}));
  EXPECT_EQ(pm->containerList_1->cell_size, pm->singleGridCell);
  EXPECT_FALSE(pm->containerList_2->GetNode()->ActiveSelf());
  EXPECT_EQ(pm->collectionBlockContainer->spacing, (Vec2{20, 0}));
  EXPECT_EQ(pm->chefCollections[0]->collectBlock->size, pm->singleTikCell);
  EXPECT_EQ(pm->chefCollections[0]->countText->text, "3");
  EXPECT_TRUE(pm->chefCollections[0]->UnCollectBlock->ActiveSelf());
  EXPECT_FALSE(pm->chefCollections[1]->isChefCollect);

  Load(WithGoals({{"APPLE", 1}, {"BANANA", 2}, {"ICE", 3}, {"MAT", 4}}));
  EXPECT_EQ(pm->containerList_1->cell_size, pm->tripleGridCell);
  EXPECT_EQ(pm->containerList_2->cell_size, pm->tripleGridCell);
  EXPECT_TRUE(pm->containerList_2->GetNode()->ActiveSelf());
  EXPECT_EQ(pm->collectionBlockContainer->spacing, (Vec2{10, 0}));
  EXPECT_EQ(pm->chefCollections[3]->blockType, "MAT");
  EXPECT_EQ(pm->chefCollections[3]->collectBlock->size, pm->tripleTikCell);
}

TEST_F(BoardScreenTest, SlotCountsStopAtZeroAndMetGoalsCountAsCollected) {
  Load(WithGoals({{"APPLE", 2}}));
  board::ChefCollection* slot = pm->chefCollections[0].Get();
  EXPECT_FALSE(pm->IsAllElementCollected());
  for (int i = 0; i < 3; ++i) slot->OnCollect();
  EXPECT_EQ(slot->count, 0);
  EXPECT_EQ(slot->countText->text, "0");
  EXPECT_TRUE(slot->collectBlock->ActiveSelf());
  EXPECT_TRUE(pm->IsAllElementCollected());
  Load(WithGoals({{"APPLE", 0}}));
  EXPECT_TRUE(pm->IsAllElementCollected());
}

TEST_F(BoardScreenTest, TutorialLevelPlacesEveryBlockCoveredAndShowsNoBanner) {
  board::Levels l = WithGoals({{"APPLE", 3}});
  l.levelData.blockDatas.push_back({1, 0, 0, false, "", "BANANA", "", ""});
  l.levelData.tutorial.handMovement = std::vector<board::HandMovement>{{}};
  Load(l);
  ASSERT_EQ(pm->blocks.size(), 2u);
  for (auto& b : pm->blocks) EXPECT_TRUE(b->blockCoverImage->GetNode()->ActiveSelf());
  EXPECT_EQ(ads.Count("ShowBanner"), 0);
  EXPECT_EQ(pm->movesCount->text, "-");
}

TEST_F(BoardScreenTest, FlyInCapsAtFifteenItemsReusesThePoolAndStopsCleanly) {
  board::AnimationCurve* curve = screen.animationCurve;
  Node* target = pm->chefCollections[0]->GetNode();
  int started = 0, arrived = 0, completed = 0;
  curve->Collect(
      20, kNoPicture, {0, 0}, target, [&](bool) { ++started; }, true, [&](bool) { ++completed; },
      [&] { ++arrived; });
  Frames(15 * 32 + 120);
  EXPECT_EQ(started, 15);
  EXPECT_EQ(arrived, 15);
  EXPECT_EQ(completed, 1);
  size_t pool = curve->PoolSize();
  EXPECT_LE(pool, 15u);
  // Again, one at a time: the hidden items are taken before new ones are made.
  curve->Collect(3, kNoPicture, {0, 0}, target, {}, false, {}, {});
  Frames(200);
  EXPECT_EQ(curve->PoolSize(), pool);
  // Stopped mid-flight: the item hides and no callback follows.
  int late = 0;
  curve->Collect(
      1, kNoPicture, {0, 0}, target, {}, true, [&](bool) { ++late; }, [&] { ++late; });
  Frames(40);  // flying now
  curve->StopAnimation();
  Frames(120);
  EXPECT_EQ(late, 0);
  for (auto& h : curve->collEcteObject) EXPECT_FALSE(h->ActiveSelf());
}

}  // namespace
