// Hints and tutorial scripts, played through the real board screen on the headless engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/play_manager.h"
#include "engine/ui/button.h"
#include "progress/screen_manager.h"
#include "services/level_json.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "session/purchase_hint.h"
#include "tests/support/game_fixture.h"
#include "tests/support/play_by_touch.h"

namespace {

using namespace engine;
using board::PlayManager;
using services::PreferenceManager;

std::string ReadFile(const std::string& path) {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The rectangle a node covers on the canvas, with its parents' and its own moves and scales.
Rect CanvasBounds(const Node* n) {
  Rect r = n->LocalRect();
  Affine t = n->CanvasTransform();
  Vec2 lo{1e9f, 1e9f}, hi{-1e9f, -1e9f};
  for (Vec2 c :
       {Vec2{r.x, r.y}, Vec2{r.x + r.w, r.y}, Vec2{r.x, r.y + r.h}, Vec2{r.x + r.w, r.y + r.h}}) {
    Vec2 p = t.Apply(c);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

// The canvas rectangles of a node and of everything shown below it.
void CollectBounds(const Node* n, std::vector<Rect>& out) {
  out.push_back(CanvasBounds(n));
  for (size_t i = 0; i < n->ChildCount(); ++i) {
    if (n->Child(i)->ActiveSelf()) CollectBounds(n->Child(i), out);
  }
}

// Rectangles that only touch along an edge do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

class GuidesTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    pm = board.playManager;
    Catalogue("tests/fixtures/guide_levels.json");
  }
  void Catalogue(const std::string& path) {
    auto list = board::ParseLevelList(ReadFile(path));
    ASSERT_TRUE(list.ok()) << list.error();
    screens.screenManager->SetCatalogue(*list);
  }
  void Start(int level) {
    const board::Levels* l = screens.screenManager->FindVisible(level);
    ASSERT_NE(l, nullptr);
    screens.levelPlayManager->PlaySelectedLevel(*l);
    ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }));
    ASSERT_TRUE(RunUntil([this] { return pm->isMovesStart && pm->isBlockGenerated; }));
    screens.levelStart->Play();
    ASSERT_TRUE(RunUntil([this] { return !screens.levelStart->IsOpen(); }));
    Frames(2);
  }
  Vec2 Pixels(Node* n) { return engine->GetWorld().CanvasToPixels(n->CanvasPosition()); }
  void Swipe(int x, int y, const std::string& way) {
    Vec2 from = Pixels(pm->CellAt(x, y)->GetNode());
    Vec2 d = way == "DOWN"   ? Vec2{0, 40}
             : way == "UP"   ? Vec2{0, -40}
             : way == "LEFT" ? Vec2{-40, 0}
                             : Vec2{40, 0};
    headless->ScheduleSwipe(engine->GetWorld().GetTime().FrameCount() + 1, from, from + d, 4);
  }
  void Tap(Node* n) {
    headless->ScheduleTap(engine->GetWorld().GetTime().FrameCount() + 1, Pixels(n));
  }
  // Presses at a cell and holds it until Release.
  void Press(int x, int y) {
    HeadlessBackend::ScriptedEvent e{engine->GetWorld().GetTime().FrameCount() + 1};
    e.pointer = {PointerEventKind::Down, Pixels(pm->CellAt(x, y)->GetNode())};
    headless->Schedule(e);
  }
  void Release(int x, int y) {
    HeadlessBackend::ScriptedEvent e{engine->GetWorld().GetTime().FrameCount() + 1};
    e.pointer = {PointerEventKind::Up, Pixels(pm->CellAt(x, y)->GetNode())};
    headless->Schedule(e);
  }
  bool BoxOpen() const { return pm->MessageBox()->ActiveInHierarchy(); }
  bool HandShown() const { return pm->handIcon->ActiveInHierarchy(); }
  bool BlockAt(int x, int y) const {
    board::GridCell* c = pm->CellAt(x, y);
    return c != nullptr && c->GetBlock() != nullptr;
  }
  // Notes, once each, what lies over the tutorial's message this frame: the hand over its text,
  // or (once the box has come to rest) the box over a cell the step swipes or highlights.
  void WatchMessage(std::vector<std::string>& faults) {
    if (!BoxOpen()) return;
    auto note = [&](const std::string& what) {
      std::string at = "part " + std::to_string(pm->deepClonelevels.tutorialOrder) + " step " +
                       std::to_string(pm->tutorialStep) + ": " + what;
      if (std::find(faults.begin(), faults.end(), at) == faults.end()) faults.push_back(at);
    };
    Node* box = pm->MessageBox();
    if (HandShown() &&
        Overlap(CanvasBounds(pm->handIcon), CanvasBounds(pm->tutorialMessage->GetNode())))
      note("the hand lies over the text");
    const board::HandMovement* m = pm->CurrentTutorialStep();
    bool at_rest = !pm->tutorialMessageBoxAnimator->IsPlaying("STATE") && box->alpha > 0.99f;
    if (m == nullptr || m->isOnlyMessage || !pm->isTutorialLevel || !at_rest) return;
    std::vector<board::Cell> cells = m->highlightedBlock;
    cells.insert(cells.end(), m->highlightedGrids.begin(), m->highlightedGrids.end());
    cells.insert(cells.end(), {m->swipeFrom, m->swipeTo, m->selectableBlock});
    std::vector<Rect> parts;  // the box, its text and its button
    CollectBounds(box, parts);
    for (const board::Cell& c : cells) {
      board::GridCell* g = pm->CellAt(c.x, c.y);
      if (g == nullptr) continue;
      for (const Rect& p : parts) {
        if (Overlap(CanvasBounds(g->GetNode()), p))
          note("the box lies over cell " + std::to_string(c.x) + "," + std::to_string(c.y));
      }
    }
  }
  static std::string Listed(const std::vector<std::string>& faults) {
    std::string all;
    for (const std::string& f : faults) all += "\n  " + f;
    return all;
  }
  double GameSeconds() const { return engine->GetWorld().GetTime().GameTime(); }
  float Seconds() const { return static_cast<float>(engine->GetWorld().GetTime().RealTime()); }

  app::BoardScreen board;
  app::SessionScreens screens;
  PlayManager* pm = nullptr;
};

// ---- Hints -------------------------------------------------------------------------------

TEST_F(GuidesTest, WithoutHintsTheButtonSellsFiveForTheFeeOrNothing) {
  services::PreferenceManager::AvailableHint(0);
  Start(2);
  EXPECT_TRUE(pm->hintPurchaseIcon->ActiveSelf());
  EXPECT_FALSE(pm->hintAvailableIcon->ActiveSelf());
  struct Case {
    int coins, hints_after, coins_after;
  };
  for (Case c : {Case{224, 0, 224}, Case{225, 5, 0}}) {
    SCOPED_TRACE(c.coins);
    sync->Clear();
    services::PreferenceManager::Coin(c.coins);
    pm->OnHintPlay();
    Frames(2);
    ASSERT_TRUE(screens.purchaseHint->IsOpen());
    EXPECT_FALSE(pm->isHintPlay);
    EXPECT_EQ(screens.purchaseHint->countText->text, "x5");
    EXPECT_EQ(screens.purchaseHint->coinText->text, std::to_string(c.coins));
    screens.purchaseHint->OnHintPurchase();
    ASSERT_TRUE(RunUntil([this] { return !screens.purchaseHint->IsOpen(); }));
    EXPECT_EQ(services::PreferenceManager::AvailableHint(), c.hints_after);
    EXPECT_EQ(services::PreferenceManager::Coin(), c.coins_after);
    EXPECT_EQ(sync->Count("UpdateResourcesTransaction 225 SINK COIN PURCHASE_HINT"),
              c.hints_after > 0 ? 1 : 0);
  }
  // Bought, but the demonstration waits for the next press.
  EXPECT_FALSE(pm->isHintPlay);
  EXPECT_TRUE(pm->hintAvailableIcon->ActiveSelf());
  EXPECT_EQ(pm->hintAvaliableCount->text, "5");
  EXPECT_EQ(sync->Count("UpdateHint 5"), 1);
}

TEST_F(GuidesTest, ADemonstrationCostsNoMoveOrPointsAndClosingGivesTheLevelBack) {
  services::PreferenceManager::AvailableHint(2);
  Start(2);
  pm->playingScore = 150;  // earned before asking for help
  Tap(pm->hintButton->GetNode());
  ASSERT_TRUE(RunUntil([this] { return pm->isHintPlay; }));
  EXPECT_EQ(services::PreferenceManager::AvailableHint(), 1);
  EXPECT_EQ(pm->userAction.usedHint, 1);
  EXPECT_TRUE(pm->HintPanel->ActiveSelf());
  EXPECT_TRUE(pm->analogGlitch->ActiveSelf());
  EXPECT_FALSE(pm->hintButton->GetNode()->ActiveSelf());
  EXPECT_FLOAT_EQ(pm->scoreFillProgress->fill_amount, 0);

  // The player's own swipe is ignored while the hand shows the way.
  ASSERT_TRUE(RunUntil([this] { return pm->isBlockGenerated && HandShown(); }));
  Swipe(0, 2, "DOWN");
  // The hand's swipe clears the apples: no move used, no points, but the step is recorded.
  ASSERT_TRUE(RunUntil([this] { return !BlockAt(6, 1); }));
  EXPECT_TRUE(BlockAt(0, 2));
  ASSERT_TRUE(RunUntil([this] { return !pm->swipingCompleted; }));
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 5);
  EXPECT_EQ(pm->playingScore, 150);
  EXPECT_EQ(pm->playerLevelSteps.size(), 1u);
  EXPECT_FALSE(screens.levelCompleted->IsOpen());
  // Half a second later the board is laid out afresh for the next pass.
  ASSERT_TRUE(RunUntil([this] { return BlockAt(6, 1) && BlockAt(5, 0) && pm->isBlockGenerated; }));

  pm->DismissHint();
  ASSERT_TRUE(RunUntil([this] { return pm->hintButton->GetNode()->ActiveSelf(); }));
  EXPECT_FALSE(pm->isHintPlay);
  EXPECT_FALSE(pm->HintPanel->ActiveSelf());
  EXPECT_FALSE(pm->analogGlitch->ActiveSelf());
  EXPECT_FALSE(HandShown());
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 5);
  EXPECT_EQ(pm->movesCount->text, "5");
  EXPECT_EQ(pm->playingScore, 150);
  for (auto [x, y] : {std::pair{6, 1}, {6, 2}, {5, 0}, {0, 2}})
    EXPECT_TRUE(BlockAt(x, y)) << x << "," << y;
  // The player now plays it for real.
  Swipe(5, 0, "RIGHT");
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }, 2400));
}

TEST_F(GuidesTest, HandTargetsLieThreeCellsAwayWithinTheBoard) {
  Start(2);  // 7 columns, 3 rows
  auto corner_x = [this](int x, int y, bool lower_left) {
    Node* n = pm->CellAt(x, y)->GetNode();
    Rect r = n->LocalRect();
    return n->CanvasTransform().Apply(lower_left ? Vec2{r.x, r.y} : Vec2{r.x + r.w, r.y + r.h}).x;
  };
  struct Case {
    int x, y;
    const char* dir;
    int tx, ty;
    bool lower_left;
  };
  const Case cases[] = {
      {5, 0, "RIGHT", 5, 0, true},  // beyond the edge: columns - 2, the hand stays on its cell
      {1, 1, "right", 4, 1, true},  // the direction is read in any case
      {2, 2, "LEFT", 0, 2, false}, {4, 0, "UP", 4, 1, true},  // three rows: rows - 2
      {3, 2, "DOWN", 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " from " + std::to_string(c.x) + "," + std::to_string(c.y));
    Vec2 end = pm->HintHandTarget(c.x, c.y, c.dir);
    EXPECT_NEAR(end.x, corner_x(c.tx, c.ty, c.lower_left), 0.01);
    EXPECT_NEAR(end.y, pm->CellAt(c.tx, c.ty)->GetNode()->CanvasPosition().y, 0.01);
  }
  Vec2 none = pm->HintHandTarget(1, 1, "NONE");
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0);
}

TEST_F(GuidesTest, AStepAtAnEmptyCellEndsThePassAndItStartsOver) {
  Start(3);  // its second step points at an empty cell
  pm->OnHintPlay();
  ASSERT_TRUE(RunUntil([this] { return pm->playerLevelSteps.size() == 1; }, 2400));
  // The pass ends at the empty cell; the next pass swipes the first step again.
  ASSERT_TRUE(RunUntil([this] { return pm->playerLevelSteps.size() == 2; }, 2400));
  // Records start with their step number; the swipe itself is the same.
  EXPECT_EQ(pm->playerLevelSteps[0].substr(1), pm->playerLevelSteps[1].substr(1));
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 5);
}

TEST_F(GuidesTest, TheHintButtonPulsesAfterAMinuteWithoutAMatchThenAfterHalfAMinute) {
  Start(2);
  auto pulsing = [this] { return pm->hintIconAnimator->GetInteger("STATE") == 1; };
  ASSERT_FALSE(pulsing());
  ASSERT_TRUE(RunUntil(pulsing, 60 * 70));
  EXPECT_NEAR(GameSeconds() - pm->lastMatchedTime, 60, 1.5);
  Swipe(5, 0, "RIGHT");  // a match starts the 30 s timer over
  ASSERT_TRUE(RunUntil([&] { return !pulsing(); }));
  double matched = GameSeconds();
  ASSERT_TRUE(RunUntil(pulsing, 60 * 40));
  EXPECT_NEAR(GameSeconds() - matched, 30, 1.5);
}

// A fast player swipes before the goal panel has finished coming in; the end of that panel's
// entrance must not reopen the board mid-move, or a second swipe would cut the first one short
// and its resolution (and so the level's end) would never come.
TEST_F(GuidesTest, ASwipeWhileTheGoalsComeInKeepsTheBoardClosedUntilItsMoveResolves) {
  pm->isMovesStart = true;  // as a won level leaves it: the next level's board takes swipes early
  screens.screenManager->ScreenTransition(2, false);  // the start pop-up first, then the board
  ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }));
  screens.levelStart->Play();
  ASSERT_TRUE(
      RunUntil([this] { return pm->isBlockGenerated && pm->isMovesStart && BlockAt(0, 2); }));
  Swipe(0, 2, "DOWN");
  ASSERT_TRUE(RunUntil([this] { return pm->playerLevelSteps.size() == 1; }, 30));
  // The board opens again only once the banana's move has resolved.
  ASSERT_TRUE(RunUntil([this] { return pm->isMovesStart; }, 600));
  EXPECT_EQ(PlayManager::Instance()->currentMovesAfterBlockCompletion,
            PlayManager::Instance()->currentMoves);
  EXPECT_FALSE(pm->IsResolving());
  EXPECT_TRUE(BlockAt(0, 0));  // the banana's slide ran to its end
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 4);
}

// ---- Tutorials ---------------------------------------------------------------------------

TEST_F(GuidesTest, AScriptTeachesOneBlockAtATimeAndItsPartsFollowInPlace) {
  Start(1);
  // Step 0 only talks: the board is covered, nothing moves, "-" stands for the moves.
  ASSERT_TRUE(RunUntil([this] { return BoxOpen(); }));
  EXPECT_TRUE(pm->isTutorialLevel);
  EXPECT_EQ(pm->tutorialMessage->text, "Welcome!");
  EXPECT_EQ(pm->buttonText->text, "Next");
  EXPECT_EQ(pm->movesCount->text, "-");
  EXPECT_FALSE(HandShown());
  EXPECT_FALSE(pm->hintButton->GetNode()->ActiveSelf());
  EXPECT_TRUE(pm->CellAt(2, 0)->GetBlock()->blockCoverImage->GetNode()->ActiveSelf());
  Tap(pm->tutorialButton->GetNode());
  ASSERT_TRUE(RunUntil([this] { return pm->tutorialStep == 1 && BoxOpen(); }));
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 3);
  EXPECT_EQ(pm->tutorialMessage->text, "Swipe the apple up.");
  Tap(pm->tutorialButton->GetNode());
  ASSERT_TRUE(RunUntil([this] { return HandShown() && !BoxOpen(); }));
  board::Block* apple = pm->CellAt(2, 0)->GetBlock();
  EXPECT_TRUE(apple->isSelectable);
  EXPECT_FALSE(apple->blockCoverImage->GetNode()->ActiveSelf());
  EXPECT_FALSE(pm->CellAt(0, 0) != nullptr && BlockAt(0, 0));

  // A swipe the wrong way moves nothing and the hand starts again.
  Swipe(2, 0, "LEFT");
  Frames(10);
  EXPECT_TRUE(BlockAt(2, 0));
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 3);
  ASSERT_TRUE(RunUntil([this] { return HandShown(); }));
  // Touching stops the hand; letting go without a swipe brings it back at the start cell.
  Press(2, 0);
  Frames(2);
  EXPECT_TRUE(pm->IsBlockSelect);
  EXPECT_FALSE(HandShown());
  Frames(200);
  EXPECT_FALSE(HandShown());
  Release(2, 0);
  ASSERT_TRUE(RunUntil([this] { return HandShown(); }, 5));
  Vec2 at = pm->handIcon->CanvasPosition();
  Vec2 cell = pm->CellAt(2, 0)->GetNode()->CanvasPosition();
  EXPECT_NEAR(at.x, cell.x, 0.5);
  EXPECT_NEAR(at.y, cell.y, 0.5);

  // The right swipe: the match waits for its message, then the result message shows 3 s.
  Swipe(2, 0, "UP");
  ASSERT_TRUE(
      RunUntil([this] { return BoxOpen() && pm->tutorialMessage->text == "Three in a row!"; }));
  EXPECT_EQ(pm->buttonText->text, "Go");
  Frames(120);
  EXPECT_TRUE(BlockAt(2, 2));  // held until the button
  Tap(pm->tutorialButton->GetNode());
  ASSERT_TRUE(RunUntil([this] { return pm->tutorialMessage->text == "Well done!"; }));
  float shown = Seconds();
  // Part 2 loads in place on the same level, with the record and the score carried on.
  std::string play_id = pm->userAction.playId;
  int score = pm->playingScore;
  EXPECT_GT(score, 0);
  ASSERT_TRUE(RunUntil([this] { return pm->deepClonelevels.tutorialOrder == 2; }, 600));
  EXPECT_GE(Seconds() - shown, 3.0f);
  EXPECT_FALSE(screens.levelCompleted->IsOpen());
  EXPECT_EQ(pm->deepClonelevels.levelNumber, 1);
  EXPECT_EQ(pm->userAction.playId, play_id);
  EXPECT_EQ(pm->playerLevelSteps.size(), 1u);
  ASSERT_TRUE(RunUntil([this] { return BoxOpen() && pm->isBlockGenerated; }));
  EXPECT_EQ(pm->tutorialStep, 0);
  EXPECT_EQ(pm->playingScore, score);
  EXPECT_EQ(pm->tutorialMessage->text, "Now the bananas.");
  // A step that highlights the moves shows the number; its hand runs beside the message.
  EXPECT_EQ(pm->movesCount->text, "2");
  ASSERT_TRUE(RunUntil([this] { return HandShown(); }));
  Swipe(0, 2, "RIGHT");
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }, 2400));
  EXPECT_TRUE(services::PreferenceManager::IsCompletedTutorial());
  EXPECT_EQ(pm->playerLevelSteps.size(), 2u);
}

TEST_F(GuidesTest, AStepThatKeepsItsBoxAndCollectsEveryGoalWinsAtOnce) {
  Start(4);
  ASSERT_TRUE(RunUntil([this] { return HandShown() && BoxOpen(); }));  // together: no button first
  Swipe(2, 0, "UP");
  ASSERT_TRUE(RunUntil([this] { return pm->tutorialMessage->text == "Nice!"; }));
  // The box stays open with its result: no closing animation and no 3 s wait before the win.
  float shown = Seconds();
  bool closed = false;
  ASSERT_TRUE(RunUntil([&] {
    closed |= !BoxOpen() || pm->tutorialMessageBoxAnimator->GetInteger("STATE") == 4;
    return pm->isALLElementCollected;
  }));
  EXPECT_FALSE(closed);
  EXPECT_LT(Seconds() - shown, 0.5f);
  EXPECT_TRUE(services::PreferenceManager::IsCompletedTutorial());
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }, 2400));
}

// The built-in tutorial levels, played by pointer alone, as a new player meets them.
class CatalogueTutorialTest : public GuidesTest, public ::testing::WithParamInterface<int> {};

TEST_P(CatalogueTutorialTest, PlaysThroughItsScriptByTouchToTheWin) {
  const int level = GetParam();
  Catalogue("assets/Levels/profile1_levels.json");
  services::PreferenceManager::LastPlayLevel(level);
  Start(level);
  testing_support::TouchPlayer player(*engine, headless, pm);
  ASSERT_TRUE(player.PlayToWin([this] { return screens.levelCompleted->IsOpen(); }));
  EXPECT_TRUE(services::PreferenceManager::IsCompletedTutorial());
  EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), level + 1);
}

// Wherever a step works on the board, its message stays readable: the hand never passes over the
// text, and the box never lies over a cell the step swipes or highlights.
TEST_P(CatalogueTutorialTest, TheHandAndTheStepsCellsLeaveItsMessageClear) {
  const int level = GetParam();
  Catalogue("assets/Levels/profile1_levels.json");
  services::PreferenceManager::LastPlayLevel(level);
  Start(level);
  std::vector<std::string> faults;
  auto watched = [&](const std::function<bool()>& done, int frames) {
    return RunUntil(
        [&] {
          WatchMessage(faults);
          return done();
        },
        frames);
  };
  auto won = [this] { return screens.levelCompleted->IsOpen(); };
  testing_support::TouchPlayer player(*engine, headless, pm);
  int passes_beside_box = 0;
  for (int turn = 0; turn < 60 && !won(); ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    ASSERT_TRUE(watched(
        [&] {
          return won() || (pm->isBlockGenerated &&
                           (HandShown() || (BoxOpen() && pm->tutorialButton->ListenerCount() > 0) ||
                            (pm->CurrentTutorialStep() == nullptr && pm->isMovesStart)));
        },
        2400));
    if (won()) break;
    const board::HandMovement* m = pm->CurrentTutorialStep();
    if (pm->isTutorialLevel && m != nullptr && HandShown()) {
      // One whole pass of the hand, from its press at the start cell to its release at the end.
      ASSERT_TRUE(watched([this] { return pm->handAnimator->GetInteger("STATE") == 1; }, 600));
      if (BoxOpen()) ++passes_beside_box;
      size_t before = pm->playerLevelSteps.size();
      player.Swipe(m->selectableBlock.x, m->selectableBlock.y, m->swipeDirection);
      ASSERT_TRUE(watched([&] { return pm->playerLevelSteps.size() > before; }, 30));
    } else if (pm->isTutorialLevel && BoxOpen()) {
      player.Tap(pm->tutorialButton->GetNode());
      watched([] { return false; }, 3);
    } else {
      auto used = static_cast<size_t>(PlayManager::Instance()->numberOfMoves -
                                      PlayManager::Instance()->currentMoves);
      if (used >= pm->hintStep.size()) break;
      const board::HintStep& s = pm->hintStep[used];
      player.Swipe(s.x, s.y, s.direction);
      ASSERT_TRUE(watched([this] { return !pm->isMovesStart; }, 30));
    }
  }
  ASSERT_TRUE(watched(won, 2400));
  EXPECT_GT(passes_beside_box, 0);  // the hand did run beside an open message
  EXPECT_TRUE(faults.empty()) << "level " << level << ":" << Listed(faults);
}

INSTANTIATE_TEST_SUITE_P(FirstLevels, CatalogueTutorialTest, ::testing::Values(1, 2, 3));

// A one-step script on boards of every size, its swipe along one row: the message finds a place
// clear of the hand and the cells whichever row the step works on.
struct RowStep {
  int columns, rows, row;
};

class RowStepTutorialTest : public GuidesTest, public ::testing::WithParamInterface<RowStep> {};

TEST_P(RowStepTutorialTest, TheHandAndTheStepsCellsLeaveItsMessageClear) {
  const RowStep c = GetParam();
  board::Levels level;
  level.levelNumber = 1;
  level.levelId = 9100;
  board::LevelData& d = level.levelData;
  d.x = c.columns;
  d.y = c.rows;
  d.moves = 3;
  d.collectableBlock = {{"APPLE", 3}};
  for (auto [x, kind] : {std::pair{0, "APPLE"}, {c.columns - 1, "BANANA"}}) {
    board::BlockData b;
    b.x = x;
    b.y = c.row;
    b.blockType = kind;
    d.blockDatas.push_back(b);
  }
  board::HandMovement m;
  m.message = "Swipe the apple right.";
  m.isMessageAndActionTogether = true;
  m.swipeDirection = "RIGHT";
  m.selectableBlock = m.swipeFrom = {0, c.row};
  m.swipeTo = {c.columns - 2, c.row};
  m.highlightedBlock = {{c.columns - 1, c.row}};
  d.tutorial.handMovement = std::vector<board::HandMovement>{m};
  screens.screenManager->SetCatalogue({level});
  const Vec2 home = pm->MessageBox()->CanvasPosition();  // beside the mayor, below the board
  Start(1);
  std::vector<std::string> faults;
  ASSERT_TRUE(RunUntil([this] { return HandShown() && BoxOpen(); }));
  // One whole pass of the hand, from its press at the start cell to its release at the end.
  ASSERT_TRUE(RunUntil(
      [&] {
        WatchMessage(faults);
        return pm->handAnimator->GetInteger("STATE") == 1 &&
               !pm->tutorialMessageBoxAnimator->IsPlaying("STATE");
      },
      600));
  WatchMessage(faults);
  EXPECT_TRUE(faults.empty()) << c.columns << "x" << c.rows << ", row " << c.row << ":"
                              << Listed(faults);
  // The box leaves its place only for a step that needs the room: the bottom row always does,
  // the top row never.
  bool moved = std::abs(pm->MessageBox()->CanvasPosition().y - home.y) > 0.5f;
  if (c.row == 0) {
    EXPECT_TRUE(moved);
  } else if (c.row == c.rows - 1) {
    EXPECT_FALSE(moved);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, RowStepTutorialTest,
                         ::testing::Values(RowStep{3, 3, 0}, RowStep{3, 3, 2}, RowStep{4, 4, 1},
                                           RowStep{5, 5, 0}, RowStep{5, 5, 4}, RowStep{7, 3, 0},
                                           RowStep{8, 8, 0}, RowStep{8, 8, 3}, RowStep{8, 8, 7},
                                           RowStep{9, 9, 0}, RowStep{9, 9, 8}));

}  // namespace
