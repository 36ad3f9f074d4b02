// Leaving a level before its end: the board panel's Restart and Exit and the play records they
// leave, and the bottom banner on every way from the board back home.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/session_screens.h"
#include "board/chef_collection.h"
#include "board/play_manager.h"
#include "engine/ui/button.h"
#include "progress/screen_manager.h"
#include "progress/small_popups.h"
#include "services/level_json.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "session/completed_all.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "tests/support/game_fixture.h"

namespace {

using namespace engine;
using board::PlayManager;
using services::LevelStatus;
using services::LifePreference;
using services::PreferenceManager;
using services::UserAction;

// A file that can't be opened raises no error here: the stream stays empty and so does the
// returned text. SetUp's check on list.ok() is the first to look at what the parser made of it.
std::string Fixture() {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/tests/fixtures/board_levels.json");
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The helpers and screens are public because the lambdas in kWaysHome, which are not members,
// drive the test through a LeaveLevelTest reference.
class LeaveLevelTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    ads = std::make_unique<testing_support::FakeAdService>();
    services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
        services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
    // The order is fixed by the arguments: the session screens are built around the board, and the
    // extra screens around both.
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    extra = app::BuildExtraScreens(engine->GetWorld(), screens, board);
    pm = board.playManager;
    auto list = board::ParseLevelList(Fixture());
    ASSERT_TRUE(list.ok());
    // Start looks its level up through the screen manager, so the catalogue has to be set before a
    // test body runs.
    screens.screenManager->SetCatalogue(*list);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the ad service goes first, then the base fixture
    // it was created after.
    ads.reset();
    GameTest::TearDown();
  }

 public:
  // Road B up to the start pop-up, then its Play button.
  void Start(int level) {
    // A failed ASSERT returns from this helper alone, not from the test that called it, so the
    // calls after Start would still run. The same holds for the other helpers.
    const board::Levels* l = screens.screenManager->FindVisible(level);
    ASSERT_NE(l, nullptr);
    screens.levelPlayManager->PlaySelectedLevel(*l);
    ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }));
    // The pop-up can be open while the board is still being filled, so Play waits until the blocks
    // exist and moves are allowed.
    ASSERT_TRUE(RunUntil([this] { return pm->isMovesStart && pm->isBlockGenerated; }));
    screens.levelStart->Play();
    ASSERT_TRUE(RunUntil([this] { return !screens.levelStart->IsOpen(); }));
    ASSERT_TRUE(pm->settingsButton->GetNode()->ActiveInHierarchy());
  }
  // One swipe that the board takes, played out to its end.
  void Swipe(int x, int y, const std::string& way) {
    // The step count before the swipe is the proof that the board took it. A swipe that records no
    // step never meets the condition below, and the helper fails with the cell and direction in
    // its message.
    size_t before = pm->playerLevelSteps.size();
    Vec2 from = engine->GetWorld().CanvasToPixels(pm->CellAt(x, y)->GetNode()->CanvasPosition());
    // The offsets are in screen pixels, where y grows downwards, while the board's own rows count
    // upwards: DOWN from cell 3-3 is recorded as ending in 3-2. Any text other than DOWN, UP or
    // LEFT swipes right.
    Vec2 d = way == "DOWN"   ? Vec2{0, 40}
             : way == "UP"   ? Vec2{0, -40}
             : way == "LEFT" ? Vec2{-40, 0}
                             : Vec2{40, 0};
    headless->ScheduleSwipe(engine->GetWorld().GetTime().FrameCount() + 1, from, from + d, 4);
    ASSERT_TRUE(RunUntil([&] {
      return pm->playerLevelSteps.size() > before && pm->isMovesStart && !pm->IsResolving();
    })) << x
        << "," << y << " " << way;
  }
  // Click() is called on the component itself and not through a touch at a position, so the check
  // on ActiveInHierarchy is what ties the press to a button that is really showing.
  static void Press(Node* root, const std::string& path) {
    ASSERT_NE(root, nullptr);
    Node* n = root->Find(path);
    ASSERT_NE(n, nullptr) << path;
    ASSERT_TRUE(n->ActiveInHierarchy()) << path;
    n->GetComponent<Button>()->Click();
  }
  // The gear on the board, then one of the panel's buttons.
  void PressOnPanel(const std::string& button) {
    pm->settingsButton->Click();
    ASSERT_TRUE(extra.settings->boardPanel->ActiveSelf());
    Press(extra.settings->boardPanel, "Panel/" + button);
  }
  void Win() {
    // Sets what is still to be collected to zero, then lets the board's own end check find the
    // level won. Entries without isChefCollect keep their counts.
    for (auto& h : pm->chefCollections) {
      if (h->isChefCollect) h->count = 0;
    }
    pm->StartSequence(pm->ValidateGames());
    ASSERT_TRUE(RunUntil([this] { return screens.levelCompleted->IsOpen(); }));
  }
  // Out of moves with neither coins nor an ad for more: lost at once.
  void Lose() {
    PreferenceManager::Coin(0);
    // Both move counters go to zero together, before ValidateGames runs as a sequence and finds
    // the level lost.
    PlayManager::Instance()->currentMoves =
        PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
    pm->StartSequence(pm->ValidateGames());
    ASSERT_TRUE(RunUntil([this] { return screens.levelLose->LostShown(); }));
  }
  bool HomeShown() const { return screens.homePage->ActiveSelf(); }
  // The bottom banner as the last call to the ad service left it.
  bool BannerUp() const {
    // Replays the log in order, so the last show or hide wins: ShowBanner, HideBanner, ShowBanner
    // gives true. Other calls change nothing, and an empty log gives false.
    bool up = false;
    for (const std::string& c : ads->calls) {
      if (c == "ShowBanner") up = true;
      if (c == "HideBanner") up = false;
    }
    return up;
  }

  std::unique_ptr<testing_support::FakeAdService> ads;
  app::BoardScreen board;
  app::SessionScreens screens;
  app::ExtraScreens extra;
  PlayManager* pm = nullptr;
};

// Fits level 3 of the fixture only, as its id 103 and its 8 moves are written in. The lastStep
// text is looked for inside actionData, which may hold earlier steps too. It reads as step number,
// colour, start cell and end cell: "1_ORANGE_3-3_3-2" is the first step, from 3-3 to 3-2.
void ExpectSurrender(const UserAction& r, LevelStatus status, const UserAction& start,
                     int usedMoves, const std::string& lastStep) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.playId, start.playId);  // the same play as its START record
  EXPECT_EQ(r.sessionId, start.sessionId);
  EXPECT_EQ(r.levelNumber, 3);
  EXPECT_EQ(r.levelId, 103);
  EXPECT_EQ(r.points, 0);
  EXPECT_EQ(r.star, 0);
  EXPECT_EQ(r.usedMoves, usedMoves);
  EXPECT_EQ(r.totalMoves, 8);
  EXPECT_GT(r.playTime, start.playTime);
  EXPECT_NE(r.actionData.find(lastStep), std::string::npos) << r.actionData;
}

TEST_F(LeaveLevelTest, RestartFromTheBoardPanelRecordsThePlayAsReloadedAndCostsNoLife) {
  Start(3);
  Swipe(3, 3, "DOWN");
  Swipe(3, 2, "UP");
  // Lives and sends are read after the level has started, so the comparisons below cover the
  // restart alone.
  const int lives = LifePreference::Life();
  const int sends = sync->Count("updatePlayerActionData");
  ASSERT_EQ(services::QueuedUserActions().size(), 1u);

  PressOnPanel("Restart");
  // No frame runs between the press and this read, so the RELOAD record must be queued within the
  // click itself.
  std::vector<UserAction> queued = services::QueuedUserActions();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].status, LevelStatus::START);
  ExpectSurrender(queued[1], LevelStatus::RELOAD, queued[0], 2, "2_ORANGE_3-2_3-4");
  EXPECT_EQ(PreferenceManager::LastPlayMatchStatus(), "RELOAD");
  EXPECT_EQ(sync->Count("updatePlayerActionData"), sends + 1);
  EXPECT_FALSE(extra.settings->boardPanel->ActiveSelf());

  // The level starts over with a new play of its own.
  ASSERT_TRUE(RunUntil([] { return services::QueuedUserActions().size() == 3; }));
  EXPECT_EQ(services::QueuedUserActions()[2].status, LevelStatus::START);
  EXPECT_EQ(PlayManager::Instance()->currentMoves, 8);
  EXPECT_EQ(LifePreference::Life(), lives);
  EXPECT_FALSE(HomeShown());
}

TEST_F(LeaveLevelTest, ARetryAfterALossIsNoReload) {
  Start(3);
  Lose();
  Press(screens.levelLose->LevelFailedRetry, "Panel/Retry");
  ASSERT_TRUE(RunUntil([] { return services::QueuedUserActions().size() == 3; }));
  std::vector<UserAction> queued = services::QueuedUserActions();
  EXPECT_EQ(queued[0].status, LevelStatus::START);
  EXPECT_EQ(queued[1].status, LevelStatus::LOSE);
  // A RELOAD written by Retry would come third here and push the new START back, so this line
  // would catch it.
  EXPECT_EQ(queued[2].status, LevelStatus::START);
}

TEST_F(LeaveLevelTest, ExitRecordsThePlayAsLeftOnlyOnceThePlayerQuits) {
  struct Case {
    bool unlimited;
    const char* body;  // the quit pop-up's body that says what leaving costs
    int livesLost;
  } cases[] = {{false, "Panel/LoseLife", 1}, {true, "Panel/Infinite", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unlimited ? "unlimited lives" : "counted lives");
    // Both rounds share one fixture. Emptying the queue lets each round count its records from one
    // again.
    PreferenceManager::UserActionData("");
    LifePreference::Life(5);
    if (c.unlimited) LifePreference::SetInfiniteLifeDuration(30);
    Start(3);
    Swipe(3, 3, "DOWN");
    ASSERT_EQ(services::QueuedUserActions().size(), 1u);

    // Exit asks first; playing on leaves nothing behind.
    PressOnPanel("Exit");
    ASSERT_TRUE(pm->quitPanel->ActiveSelf());
    EXPECT_TRUE(pm->quitPanel->Find(c.body)->ActiveSelf());
    Press(pm->quitPanel, "Panel/Continue");
    ASSERT_TRUE(RunUntil([this] { return !pm->quitPanel->ActiveSelf(); }));
    EXPECT_EQ(services::QueuedUserActions().size(), 1u);
    EXPECT_EQ(LifePreference::Life(), 5);
    EXPECT_TRUE(pm->isMovesStart);

    PressOnPanel("Exit");
    // Read after Exit has opened the pop-up, so the one extra send below belongs to quitting.
    const int sends = sync->Count("updatePlayerActionData");
    Press(pm->quitPanel, "Panel/QuitButton");
    // No frame has run since the first tap, so the button is still active. The queue of 2 and the
    // single send show that this tap adds nothing.
    Press(pm->quitPanel, "Panel/QuitButton");  // a second tap while the pop-up closes
    std::vector<UserAction> queued = services::QueuedUserActions();
    ASSERT_EQ(queued.size(), 2u);
    ExpectSurrender(queued[1], LevelStatus::EXIT, queued[0], 1, "1_ORANGE_3-3_3-2");
    EXPECT_EQ(PreferenceManager::LastPlayMatchStatus(), "EXIT");
    EXPECT_EQ(sync->Count("updatePlayerActionData"), sends + 1);
    ASSERT_TRUE(RunUntil([this] { return HomeShown(); }));
    // With counted lives 5 - 1 leaves 4; with unlimited lives 5 - 0 leaves 5.
    EXPECT_EQ(LifePreference::Life(), 5 - c.livesLost);
    EXPECT_EQ(services::QueuedUserActions().size(), 2u);
    // Ends the unlimited mode, so it doesn't outlast the round that switched it on.
    LifePreference::LifeType(LifePreference::USE_LIFES);
  }
}

// ---- The banner on the way home ----------------------------------------------------------

struct WayHome {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // May be left empty, and the test checks for that. An empty leave would throw, as it is called
  // without a check.
  std::function<void(LeaveLevelTest&)> setUp;  // before the level starts
  std::function<void(LeaveLevelTest&)> leave;
};

// GoogleTest finds this by argument lookup, so it must stay in WayHome's namespace. Without it a
// failing parameter would be printed as raw bytes.
void PrintTo(const WayHome& w, std::ostream* os) {
  *os << w.name;
}

class WayHomeTest : public LeaveLevelTest, public ::testing::WithParamInterface<WayHome> {};

TEST_P(WayHomeTest, LeavesNoBannerOverTheHomePage) {
  if (GetParam().setUp) GetParam().setUp(*this);
  Start(3);
  // Without this check the test would also pass for a banner that never came up at all.
  ASSERT_TRUE(BannerUp());  // the level has no tutorial: its banner came up with the board
  GetParam().leave(*this);
  ASSERT_TRUE(RunUntil([this] { return HomeShown(); }));
  EXPECT_FALSE(BannerUp()) << ::testing::PrintToString(ads->calls);
}

const WayHome kWaysHome[] = {
    {"QuitFromThePanelsExit",
     {},
     [](LeaveLevelTest& t) {
       t.PressOnPanel("Exit");
       t.Press(t.pm->quitPanel, "Panel/QuitButton");
     }},
    {"WinScreensHome",
     {},
     [](LeaveLevelTest& t) {
       t.Win();
       t.Press(t.screens.levelCompleted->background, "Panel/Home");
     }},
    {"WinScreensNext", [](LeaveLevelTest&) { PreferenceManager::LastPlayLevel(3); },
     [](LeaveLevelTest& t) {
       t.Win();
       PreferenceManager::CurrentLevel(1);  // replaying older levels: Next is level 1
       t.Press(t.screens.levelCompleted->background, "Panel/Next");
     }},
    {"AllCompletedReplay", [](LeaveLevelTest&) { PreferenceManager::LastPlayLevel(3); },
     [](LeaveLevelTest& t) {
       // Starts like WinScreensNext but leaves CurrentLevel as the win set it, so Next opens the
       // completedAll screen instead of leading home directly.
       t.Win();
       t.Press(t.screens.levelCompleted->background, "Panel/Next");
       ASSERT_TRUE(t.screens.completedAll->IsOpen());
       t.Press(t.screens.completedAll->background, "Panel/Replay");
     }},
    {"LoseScreensHome",
     {},
     [](LeaveLevelTest& t) {
       t.Lose();
       t.Press(t.screens.levelLose->LevelFailedRetry, "Panel/Home");
     }},
    {"LoseScreensRetryWithoutLives", [](LeaveLevelTest&) { LifePreference::Life(1); },
     [](LeaveLevelTest& t) {
       // Starting from a single life makes Retry end on the home page, where in
       // ARetryAfterALossIsNoReload the same button begins a new play.
       t.Lose();
       t.Press(t.screens.levelLose->LevelFailedRetry, "Panel/Retry");
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryWay, WayHomeTest, ::testing::ValuesIn(kWaysHome),
                         [](const ::testing::TestParamInfo<WayHome>& i) { return i.param.name; });

}  // namespace
