// One play of a level through the session: moves, validation, score, result screens, lives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/chef_collection.h"
#include "board/play_manager.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "progress/home.h"
#include "progress/screen_manager.h"
#include "services/date_utility.h"
#include "services/level_json.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "session/life_manager.h"
#include "tests/support/game_fixture.h"
#include "tools/simulate.h"

namespace {

using namespace engine;
using board::PlayManager;
using services::DateUtility;
using services::LifePreference;
using services::PreferenceManager;
namespace fs = std::filesystem;

// Plays levels on a headless engine: a test acts on a screen or a counter, then runs frames until
// the game reaches the state it expects. Levels come from a JSON fixture that is read once per
// test, and Start takes one of them through selection, board and start pop-up. Most results are
// reached without real play: the tests set the move counters or zero the goals, start
// ValidateGames as a sequence and let it decide between win and loss. Lives, coins and progress
// sit in static preferences over the test's own store, so they carry over between two plays in one
// test. Calls to the server are read back from the fake sync's list.
std::string Fixture() {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/tests/fixtures/board_levels.json");
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SessionTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    // The base goes first: it opens the store behind the preferences and creates the engine whose
    // world the screens are built in.
    GameTest::SetUp();
    services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
        services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
    board = app::BuildBoardScreen(engine->GetWorld());
    // The session screens are given the finished board, so the board has to be built before them.
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    pm = board.playManager;
    auto list = board::ParseLevelList(Fixture());
    // The list is dereferenced on the next line, so a fixture that does not parse must stop the
    // set-up here.
    ASSERT_TRUE(list.ok());
    screens.screenManager->SetCatalogue(*list);
  }
  // Road B up to the start pop-up, then its Play button.
  void Start(int level) {
    const board::Levels* l = screens.screenManager->FindVisible(level);
    ASSERT_NE(l, nullptr);
    screens.levelPlayManager->PlaySelectedLevel(*l);
    // The pop-up and the board become ready separately, so each has its own wait. Play is pressed
    // only when the pop-up is open and both board flags are set.
    ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }));
    ASSERT_TRUE(RunUntil([this] { return pm->isMovesStart && pm->isBlockGenerated; }));
    screens.levelStart->Play();
    ASSERT_TRUE(RunUntil([this] { return !screens.levelStart->IsOpen(); }));
    Frames(2);
  }
  // Any word other than DOWN, UP or LEFT swipes to the right. The 40 is added after the conversion
  // to pixels, so the swipe has the same length on screen whatever the canvas scale, and a
  // positive y goes down.
  void Swipe(int x, int y, const std::string& way) {
    Vec2 from = engine->GetWorld().CanvasToPixels(pm->CellAt(x, y)->GetNode()->CanvasPosition());
    Vec2 d = way == "DOWN"   ? Vec2{0, 40}
             : way == "UP"   ? Vec2{0, -40}
             : way == "LEFT" ? Vec2{-40, 0}
                             : Vec2{40, 0};
    // The swipe is only scheduled, from the next frame on; nothing moves on the board until the
    // caller runs frames.
    headless->ScheduleSwipe(engine->GetWorld().GetTime().FrameCount() + 1, from, from + d, 4);
  }

  app::BoardScreen board;
  app::SessionScreens screens;
  PlayManager* pm = nullptr;
};

TEST_F(SessionTest, RoadBOpensTheStartPopupAfterTheBoardAndPlayContinues) {
  Start(3);
  EXPECT_EQ(pm->continuedPlays, 1);
  // Level 3 allows 8 moves, a number that the extra-moves and warning-pulse tests also build on.
  EXPECT_EQ(pm->movesCount->text, "8");
  EXPECT_EQ(services::PreferenceManager::CurrentLevel(), 3);
  EXPECT_EQ(pm->mayorAnimationState, PlayManager::MayorAnimationState::Idle);
  // The animation's name is compared letter for letter, so the text here has to stay spelled as
  // the animation is.
  EXPECT_EQ(pm->mayor->CurrentAnimation(1), "Idel");
}

// With the only move spent, both counters stand at zero just as they do in a loss. The collected
// goal has to decide, so neither the offer nor the lost screen may appear.
TEST_F(SessionTest, LastMoveCollectingTheLastGoalWinsWithBothCountersAtZero) {
  Start(4);  // one move: the apples blast, the ice under them is the goal
  Swipe(1, 1, "DOWN");
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }));
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 0);
  EXPECT_EQ(PlayManager::Instance()->currentMovesAfterBlockCompletion, 0);
  EXPECT_FALSE(screens.levelLose->OfferShown());
  EXPECT_FALSE(screens.levelLose->LostShown());
  // The score bar stayed below 0.3: three stars.
  EXPECT_LT(pm->BarFill(), 0.3f);
  EXPECT_EQ(services::PreferenceManager::GetLevelStar(4), 3);
  // The rating is stored by the time the screen opens, but its stars may still be appearing, hence
  // a second wait.
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->StarsShown() == 3; }));
  EXPECT_EQ(pm->mayorAnimationState, PlayManager::MayorAnimationState::Happy);
}

// A loss needs both counters at zero. currentMoves can reach zero while the last move is still
// running, and currentMovesAfterBlockCompletion holds the verdict back until that move has
// finished, since it may still collect the goal.
TEST_F(SessionTest, AMoveStillResolvingKeepsTheLevelFromBeingLost) {
  Start(3);
  PlayManager::Instance()->currentMoves = 0;
  PlayManager::Instance()->currentMovesAfterBlockCompletion =
      1;  // the last move is still playing out
  pm->StartSequence(pm->ValidateGames());
  // Sixty frames are about one second of game time, long enough for a wrong loss to show itself.
  Frames(60);
  EXPECT_FALSE(screens.levelLose->OfferShown());
  EXPECT_FALSE(screens.levelLose->LostShown());
  PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
  // The coins make the offer of extra moves possible; without enough of them the level would be
  // lost at once.
  services::PreferenceManager::Coin(50);
  // The check runs as a sequence of its own each time, so it is started again after the counter
  // has changed.
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunUntil([this] { return screens.levelLose->OfferShown(); }));
  EXPECT_EQ(pm->mayorAnimationState, PlayManager::MayorAnimationState::Sad);
}

TEST_F(SessionTest, OfferIsMadeOnceExtraMovesLeaveTheLimitAndASecondLossIsFinal) {
  Start(3);
  // Extra moves cost 20 coins here: 30 before the purchase leave the 10 checked below.
  services::PreferenceManager::Coin(30);
  PlayManager::Instance()->currentMoves =
      PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunUntil([this] { return screens.levelLose->OfferShown(); }));
  // The flag is already set while the offer is on screen, before the player has accepted anything.
  EXPECT_TRUE(pm->IsExtraMoveTake);
  EXPECT_EQ(pm->mayorAnimationState, PlayManager::MayorAnimationState::Sad);
  screens.levelLose->UseCoinsForExtraMoves();
  EXPECT_EQ(services::PreferenceManager::Coin(), 10);
  // The two counters are checked in turn: currentMoves climbs to 5 first, then 30 more frames let
  // currentMovesAfterBlockCompletion be seen at 5 as well.
  ASSERT_TRUE(RunUntil([] { return PlayManager::Instance()->currentMoves == 5; }));
  Frames(30);
  EXPECT_EQ(PlayManager::Instance()->currentMovesAfterBlockCompletion, 5);
  EXPECT_EQ(PlayManager::Instance()->numberOfMoves, 8);  // the level's limit is unchanged
  EXPECT_EQ(pm->userAction.rewardAd, 1);                 // counted for coins too
  EXPECT_EQ(pm->userAction.extraMoves, 5);
  EXPECT_TRUE(pm->isMovesStart);
  EXPECT_EQ(pm->mayorAnimationState, PlayManager::MayorAnimationState::Idle);
  // Lives are read after the purchase and before the second loss, so the check below measures that
  // loss alone.
  int lives = services::LifePreference::Life();
  PlayManager::Instance()->currentMoves =
      PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunUntil([this] { return screens.levelLose->LostShown(); }));
  EXPECT_FALSE(screens.levelLose->OfferShown());
  EXPECT_EQ(services::LifePreference::Life(), lives - 1);
  // The queue holds the START record and the LOSE record of this play, with the same id.
  std::vector<services::UserAction> queued = services::QueuedUserActions();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].status, services::LevelStatus::START);
  EXPECT_EQ(queued[1].status, services::LevelStatus::LOSE);
  EXPECT_EQ(queued[1].playId, queued[0].playId);
  // The bought moves have a field of their own: used and total both stay at the level's 8, and the
  // 5 extra are not added to either.
  EXPECT_EQ(queued[1].usedMoves, 8);
  EXPECT_EQ(queued[1].totalMoves, 8);
  EXPECT_EQ(queued[1].extraMoves, 5);
  EXPECT_EQ(services::PreferenceManager::LastPlayMatchStatus(), "LOSE");
}

TEST_F(SessionTest, TooFewCoinsAndNoAdLosesAtOnceAndRetryWithoutLivesGoesHome) {
  Start(3);
  // One life is left so that the loss takes the last one, which is what makes Retry go home
  // instead of restarting the level.
  services::LifePreference::Life(1);
  PlayManager::Instance()->currentMoves =
      PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunUntil([this] { return screens.levelLose->LostShown(); }));
  EXPECT_EQ(services::LifePreference::Life(), 0);
  screens.levelLose->Retry();
  // Home arrives together with the lives panel: the life manager's background is up while the
  // current screen is HOME.
  ASSERT_TRUE(RunUntil([this] { return screens.lifeManager->background->ActiveSelf(); }));
  EXPECT_EQ(screens.screenManager->currentScreenName, progress::ScreenName::HOME);
  EXPECT_TRUE(screens.homePage->ActiveSelf());
}

TEST_F(SessionTest, WinProgressAtTheFrontierBelowItAndAtTheLastLevel) {
  // total visible levels in the fixture: 3 (level 2 is hidden)
  struct Case {
    // Each row gives the level played, then LastPlayLevel and CurrentLevel before the win, then
    // the same two after it.
    int level, last_before, current_before, last_after, current_after;
  } cases[] = {{3, 3, 3, 3, 3},   // last level at the frontier: LastPlayLevel stays at the total
               {1, 1, 1, 2, 2},   // frontier: both move on
               {1, 3, 1, 3, 2}};  // below the frontier: only CurrentLevel moves
  for (const Case& c : cases) {
    Start(c.level);
    // These are written after Start, because starting a level sets CurrentLevel itself and would
    // overwrite the row's value.
    services::PreferenceManager::LastPlayLevel(c.last_before);
    services::PreferenceManager::CurrentLevel(c.current_before);
    // Zeroing the count of each collected goal makes the next ValidateGames find the level won
    // without a single swipe.
    for (auto& h : pm->chefCollections) {
      if (h->isChefCollect) h->count = 0;
    }
    pm->StartSequence(pm->ValidateGames());
    ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); })) << c.level;
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), c.last_after) << c.level;
    EXPECT_EQ(services::PreferenceManager::CurrentLevel(), c.current_after) << c.level;
    // The next row waits for this same screen to open; if it were still open, that wait would be
    // over before the next win.
    screens.levelCompleted->Dismiss();
  }
}

TEST_F(SessionTest, CoinsArePaidOncePerLevelButEveryWinSendsItsTransaction) {
  services::PreferenceManager::Coin(0);
  screens.levelCompleted->OnLevelCompletedInfo(7, false, 25, 2, 400);
  // About four seconds of game time, so that the coins, points and stars have finished counting
  // before their final values are read.
  Frames(240);
  EXPECT_EQ(services::PreferenceManager::Coin(), 25);
  EXPECT_EQ(services::PreferenceManager::GetLevelCoin(7), 25);
  EXPECT_EQ(screens.levelCompleted->coinsText->text, "x25");
  EXPECT_EQ(screens.levelCompleted->pointsText->text, "400");
  EXPECT_EQ(screens.levelCompleted->StarsShown(), 2);
  // The second win of level 7 has more stars and points but the same 25 coins. The level already
  // has its coins on record, so the balance stays at 25 and the coin display is hidden.
  screens.levelCompleted->OnLevelCompletedInfo(7, false, 25, 3, 500);
  Frames(240);
  EXPECT_EQ(services::PreferenceManager::Coin(), 25);
  EXPECT_FALSE(screens.levelCompleted->coinContainer->ActiveSelf());
  // Both wins send the transaction, including the one that paid nothing.
  EXPECT_EQ(sync->Count("UpdateResourcesTransaction 25 SOURCE COIN WIN"), 2);
}

// A win's coins and its transaction go together: the win screen's buttons end its counting, and
// the app may be killed during it, so the transaction cannot wait for the counting to end.
enum class WinScreenExit { kNext, kRetry, kHome };

class WinScreenExitTest : public SessionTest,
                          public ::testing::WithParamInterface<WinScreenExit> {};

TEST_P(WinScreenExitTest, TheWinsTransactionIsQueuedWithItsCoins) {
  Start(1);
  PreferenceManager::LastPlayLevel(1);
  const int coins = pm->levelData->coins;
  const int before = PreferenceManager::Coin();
  const std::string transaction =
      "UpdateResourcesTransaction " + std::to_string(coins) + " SOURCE COIN WIN";
  for (auto& h : pm->chefCollections) {
    if (h->isChefCollect) h->count = 0;
  }
  pm->StartSequence(pm->ValidateGames());
  // The wait is on the balance and not on the screen, so it ends at the first frame that shows the
  // credit. The transaction must already be queued at that moment, while the win screen may still
  // be counting.
  ASSERT_TRUE(RunUntil([&] { return PreferenceManager::Coin() == before + coins; }));
  EXPECT_EQ(sync->Count(transaction), 1) << "credited without its transaction";

  // Each way out ends somewhere else, so each sets its own sign of arrival: the win screen closed,
  // the start pop-up open, or the home page active.
  std::function<bool()> arrived;
  switch (GetParam()) {
    case WinScreenExit::kNext:
      screens.levelCompleted->NextLevel();
      arrived = [this] { return !screens.levelCompleted->IsOpen(); };
      break;
    case WinScreenExit::kRetry:
      screens.levelCompleted->Retry();
      arrived = [this] { return screens.levelStart->IsOpen(); };
      break;
    case WinScreenExit::kHome:
      screens.levelCompleted->GotoHome();
      arrived = [this] { return screens.homePage->ActiveSelf(); };
      break;
  }
  ASSERT_TRUE(RunUntil(arrived));
  EXPECT_FALSE(screens.levelCompleted->IsOpen());
  // Leaving the screen must neither send the transaction a second time nor change the balance
  // again.
  EXPECT_EQ(sync->Count(transaction), 1);
  EXPECT_EQ(PreferenceManager::Coin(), before + coins);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, WinScreenExitTest,
                         ::testing::Values(WinScreenExit::kNext, WinScreenExit::kRetry,
                                           WinScreenExit::kHome),
                         [](const ::testing::TestParamInfo<WinScreenExit>& way) {
                           // The returned word becomes the last part of the test's name, so it has
                           // to be unique within the suite and made of letters, digits or
                           // underscores.
                           switch (way.param) {
                             case WinScreenExit::kNext: return std::string("Next");
                             case WinScreenExit::kRetry: return std::string("Retry");
                             case WinScreenExit::kHome: return std::string("Home");
                           }
                           // An enum variable can hold a value outside its enumerators, so the
                           // function needs a return after the switch too.
                           return std::string("Unknown");
                         });

// The same quit is made twice, first with counted lives and then with unlimited ones. The first
// leaves 4 and the second leaves it at 4, and each shows its own warning panel.
TEST_F(SessionTest, QuitCostsALifeUnlessLivesAreUnlimited) {
  Start(3);
  pm->OpenQuitPanel();
  EXPECT_TRUE(pm->quitOnLoseLifePanel->ActiveSelf());
  pm->OnQuit();
  ASSERT_TRUE(RunUntil(
      [this] { return screens.screenManager->currentScreenName == progress::ScreenName::HOME; }));
  EXPECT_EQ(services::LifePreference::Life(), 4);
  // The duration is in minutes, and it outlasts the second play.
  services::LifePreference::SetInfiniteLifeDuration(30);
  Start(3);
  pm->OpenQuitPanel();
  EXPECT_TRUE(pm->quitOnInfiniteLifePanel->ActiveSelf());
  pm->OnQuit();
  ASSERT_TRUE(RunUntil(
      [this] { return screens.screenManager->currentScreenName == progress::ScreenName::HOME; }));
  EXPECT_EQ(services::LifePreference::Life(), 4);
}

TEST_F(SessionTest, MovesWarningPulseThresholds) {
  EXPECT_EQ(PlayManager::MovesOffSet(6), 3);
  EXPECT_EQ(PlayManager::MovesOffSet(7), 5);
  Start(3);  // 8 moves: the pulse starts below 5
  // With 8 moves the threshold is 5 and the pulse needs a value below it: 5 is off and 4 is on.
  // The 6 after the 4 checks that the pulse also stops again when moves are gained.
  const std::pair<int, bool> cases[] = {{5, false}, {4, true}, {6, false}, {0, true}};
  for (auto [value, on] : cases) {
    pm->ChangeMoves(value);
    EXPECT_EQ(pm->movesCountAnimator->Enabled(), on) << value;
  }
  // Changing the level's limit moves the threshold at once: with 6 moves it is 3, so 3 stays still
  // and 2 pulses.
  PlayManager::Instance()->numberOfMoves = 6;
  pm->ChangeMoves(3);
  EXPECT_FALSE(pm->movesCountAnimator->Enabled());
  pm->ChangeMoves(2);
  EXPECT_TRUE(pm->movesCountAnimator->Enabled());
}

TEST_F(SessionTest, ScorePointsPopupsAndTheCountingThatStopsAStepShort) {
  Start(3);
  board::Levels l;
  l.levelData.xPoint = 20;
  l.levelData.blockPoints = 10;
  l.levelData.collectableBlock = {{"APPLE", 6}, {"MAT", 4}};
  pm->ScorePartition(l);
  // This total is what the bar is measured against in the fill check below.
  EXPECT_EQ(pm->totalstarProgressScore, 200);
  // The step by which a score is counted up grows with the amount: 10 for 49, 20 for 70, 120 for
  // 500.
  EXPECT_EQ(PlayManager::AdditionalIncrementScore(49), 10);
  EXPECT_EQ(PlayManager::AdditionalIncrementScore(70), 20);
  EXPECT_EQ(PlayManager::AdditionalIncrementScore(500), 120);
  pm->playingScore = 0;
  pm->StartSequence(pm->SetScore(70));
  Frames(30);
  EXPECT_EQ(pm->playingScore, 70);
  // Counting to 70 in steps of 20 passes 20, 40 and 60, and another step would overshoot. The
  // score still becomes 70, but the bar keeps its last full step, 60 of 200.
  EXPECT_FLOAT_EQ(pm->BarFill(), 60.0f / 200.0f);  // the bar stops at 60
  EXPECT_TRUE(pm->starImage[0]->ActiveSelf());
  EXPECT_FALSE(pm->starImage[1]->ActiveSelf());
  // The partition above used a local level; the pop-up takes its points from the level in play, so
  // the value is set there.
  pm->levelData->blockPoints = 10;
  pm->StartSequence(pm->InstiateScoreAnimation({0, 0}, 3));
  Frames(2);
  Text* popup = pm->scoreObject.back()->Child(0)->Child(0)->GetComponent<Text>();
  // The argument 3 pays for four blocks here: 4 times 10 is 40, which takes the score from 70 to
  // 110.
  EXPECT_EQ(popup->text, "40+");
  Frames(90);
  EXPECT_EQ(pm->playingScore, 110);
  // During a hint play the same animation adds nothing, so the score must still be 110 afterwards.
  pm->isHintPlay = true;
  pm->StartSequence(pm->InstiateScoreAnimation({0, 0}, 7));
  Frames(90);
  EXPECT_EQ(pm->playingScore, 110);
  pm->isHintPlay = false;
}

TEST_F(SessionTest, PlayClockStandsStillWhileTheApplicationIsPaused) {
  Start(3);
  double t0 = pm->playTime;
  Frames(60);
  // Sixty frames should add about one second; the tolerance of 0.05 leaves room for a few frames
  // either way.
  EXPECT_NEAR(pm->playTime - t0, 1.0, 0.05);
  engine->GetWorld().NotifyPause(true);
  double t1 = pm->playTime;
  Frames(60);
  // The comparison is exact on purpose: frames go on running during the pause, but not even one of
  // them may add time.
  EXPECT_DOUBLE_EQ(pm->playTime, t1);
  engine->GetWorld().NotifyPause(false);
  Frames(6);
  EXPECT_GT(pm->playTime, t1);
}

TEST_F(SessionTest, LivesCatchUpOnceCountDownAndRefill) {
  // Two lives, the next one due 45 minutes ago, a 30-minute interval.
  services::LifePreference::Life(2);
  services::LifePreference::NextLifeAddTime(services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::CurrentServerTime().AddMinutes(-45),
      services::DateUtility::SERVER_FORMAT_WITH_ZONE));
  screens.lifeManager->OpenLives();
  // One life from the catch-up, one more from the countdown's first tick (it ticks at once).
  EXPECT_EQ(services::LifePreference::Life(), 4);
  // A few more frames must not hand out a third life, although the old due time was 45 minutes
  // back. The next life is now a full interval away, counted from the present.
  Frames(3);
  EXPECT_EQ(services::LifePreference::Life(), 4);
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(services::LifePreference::NextLifeAddTime()),
            30 * 60);
  // Just over a second passes, enough for the display to fall from 30:00 to 29 minutes and some
  // seconds.
  Frames(62);
  // Searching backwards from position 0 finds the text only at the very start, so this compares
  // the beginning and leaves the exact seconds open.
  EXPECT_EQ(screens.lifeManager->nextLifeAddTimerText->text.rfind("Time to next life : 29:", 0),
            0u);
  EXPECT_EQ(screens.homeLives->text.substr(0, 3), "29:");
  // Refill: 90 coins for exactly five lives; too few coins do nothing.
  services::PreferenceManager::Coin(89);
  screens.lifeManager->BuyMaxLife();
  EXPECT_EQ(services::LifePreference::Life(), 4);
  services::PreferenceManager::Coin(100);
  screens.lifeManager->BuyMaxLife();
  EXPECT_EQ(services::LifePreference::Life(), 5);
  EXPECT_EQ(services::PreferenceManager::Coin(), 10);
  EXPECT_EQ(screens.home.home->coinText->text, "10");  // the home page shows what is left
  EXPECT_FALSE(screens.lifeManager->NextLifeCountdownRunning());
  EXPECT_EQ(screens.homeLives->text, "Full");
  // Losing from five sets the next life an interval from now; from four keeps it.
  screens.lifeManager->DecreasedLife();
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(services::LifePreference::NextLifeAddTime()),
            30 * 60);
  // Ten minutes pass between the two losses. The second one keeps the due time set by the first,
  // so 20 of the 30 minutes remain.
  headless->Virtual()->Advance(600);
  Frames(1);
  screens.lifeManager->DecreasedLife();
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(services::LifePreference::NextLifeAddTime()),
            20 * 60);
}

TEST_F(SessionTest, UnlimitedCountdownShowsHoursThenEndsBackToCountedLives) {
  services::LifePreference::SetInfiniteLifeDuration(61);
  screens.lifeManager->SetData();
  Frames(2);
  EXPECT_EQ(screens.lifeManager->infiniteLifeCountDownText->text, "01:01:00");
  // The 61 minutes lose one here, which alone would leave exactly an hour; the 70 frames take more
  // than another second and bring it under the hour, where the hours part is dropped.
  headless->Virtual()->Advance(60);
  Frames(70);
  EXPECT_EQ(screens.lifeManager->infiniteLifeCountDownText->text.size(), 5u);  // mm:ss now
  // With the earlier 60 seconds this makes 3660, the whole 61 minutes, so the unlimited time is
  // over and the life type returns to counted lives.
  headless->Virtual()->Advance(3600);
  Frames(70);
  EXPECT_EQ(services::LifePreference::LifeType(), "USE_LIFES");
}

// A level chosen straight onto the board (the designer's road) opens on its own background:
// levels 31 to 55 have the second one.
TEST_F(SessionTest, AChosenLevelOpensOnTheBackgroundOfItsNumber) {
  for (auto [number, background] : {std::pair{1, 1}, std::pair{40, 2}, std::pair{120, 4}}) {
    SCOPED_TRACE(number);
    // Level 1 is copied and only its number changed, so high numbers can be tried without such
    // levels in the fixture, and the number alone accounts for the background.
    board::Levels l = *screens.screenManager->FindVisible(1);
    l.levelNumber = number;
    screens.levelPlayManager->PlaySelectedLevel(l);
    ASSERT_TRUE(RunUntil([this] { return pm->isBlockGenerated; }));
    int shown = 0;
    for (const auto& bg : pm->backgroundInstantiate) {
      if (bg.node && bg.node->ActiveSelf()) shown = bg.objectId;
    }
    EXPECT_EQ(shown, background);
  }
}

// A player climbing the whole game sees the board's background change where it should: the
// second at 31, the third at 56, the fourth at 101, and the first again from 151.
TEST_F(SessionTest, TheBoardBackgroundChangesAsAPlayerClimbsTheWholeGame) {
  // Each change is tested on both sides, such as 30 with 31 and 150 with 151, so a limit that is
  // off by one fails.
  const std::pair<int, int> climb[] = {{30, 1},  {31, 2},  {55, 2},  {56, 3},  {100, 3},
                                       {101, 4}, {120, 4}, {150, 4}, {151, 1}, {152, 1}};
  for (auto [number, background] : climb) {
    SCOPED_TRACE(number);
    board::Levels l = *screens.screenManager->FindVisible(1);
    l.levelNumber = number;
    screens.levelPlayManager->PlaySelectedLevel(l);
    ASSERT_TRUE(RunUntil([this] { return pm->isBlockGenerated; }));
    // All active backgrounds are collected, so the comparison also fails when a previous one was
    // left showing beside the right one.
    std::vector<int> shown;
    for (const auto& bg : pm->backgroundInstantiate) {
      if (bg.node && bg.node->ActiveSelf()) shown.push_back(bg.objectId);
    }
    EXPECT_EQ(shown, std::vector<int>{background});
  }
}

// The home page and the splash show the player code of the account and the game's version.
TEST_F(SessionTest, TheHomePageShowsThePlayerCodeAndTheVersion) {
  progress::UserData account;
  account.playerId = 42;
  account.playerCode = "VX100042";
  account.userType = "GUEST";
  screens.screenManager->SetUserData(account);
  engine::Node* n = screens.homePage->Find("Safe/PlayerCode");
  ASSERT_NE(n, nullptr);
  // The version macro is joined to the text by the compiler, so it must be a string literal. The
  // player code is shown, not the numeric playerId.
  EXPECT_EQ(n->GetComponent<engine::Text>()->text, "ID VX100042   v" VEXMOOR_VERSION);
}

TEST_F(SessionTest, TheWinScreensCloseButtonGoesHome) {
  Start(1);
  for (auto& h : pm->chefCollections) {
    if (h->isChefCollect) h->count = 0;
  }
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }));
  ASSERT_NE(screens.levelCompleted->cancelButton, nullptr);
  ASSERT_TRUE(screens.levelCompleted->cancelButton->ActiveInHierarchy());
  screens.levelCompleted->cancelButton->GetComponent<engine::Button>()->Click();
  // The home page may become active before the win screen has closed, so the closing is waited for
  // separately at the end.
  ASSERT_TRUE(RunUntil([this] { return screens.homePage->ActiveSelf(); }));
  EXPECT_EQ(screens.screenManager->currentScreenName, progress::ScreenName::HOME);
  ASSERT_TRUE(RunUntil([this] { return !screens.levelCompleted->IsOpen(); }));
}

TEST_F(SessionTest, RetryAfterAWinRestartsTheWonLevelWithTheStartPopup) {
  Start(1);
  // This makes level 1 the frontier, so the win moves CurrentLevel on to 2 and gives Retry
  // something to take back.
  services::PreferenceManager::LastPlayLevel(1);
  for (auto& h : pm->chefCollections) {
    if (h->isChefCollect) h->count = 0;
  }
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }));
  EXPECT_EQ(services::PreferenceManager::CurrentLevel(), 2);
  screens.levelCompleted->Retry();
  // No frame is run in between: Retry sets CurrentLevel back to the won level during the call
  // itself, before the pop-up opens.
  EXPECT_EQ(services::PreferenceManager::CurrentLevel(), 1);
  ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }));
  EXPECT_EQ(screens.levelStart->levelNumber, 1);
  // After a retry the start pop-up offers no cancel button.
  EXPECT_FALSE(screens.levelStart->cancelButton->ActiveSelf());
}

}  // namespace
