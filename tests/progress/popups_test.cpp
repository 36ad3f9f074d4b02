// Settings switches, the rating pop-up, milestone gifts and the transition overlay.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/session_screens.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "progress/audio_manager.h"
#include "progress/safe_area.h"
#include "progress/screen_manager.h"
#include "progress/small_popups.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "tests/support/game_fixture.h"

namespace {

using namespace engine;
using namespace progress;
namespace fs = std::filesystem;

class PopupsTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    extra = app::BuildExtraScreens(engine->GetWorld(), screens, board);
    sm = screens.screenManager;
  }
  app::BoardScreen board;
  app::SessionScreens screens;
  app::ExtraScreens extra;
  ScreenManager* sm = nullptr;
};

TEST_F(PopupsTest, MilestoneGiftsComeInOrderOnePerReturnHome) {
  services::PreferenceManager::LastPlayLevel(36);
  services::LifePreference::Life(3);
  sm->currentScreenName = ScreenName::HOME;
  sm->OnRewardsActive();
  Frames(40);
  EXPECT_TRUE(services::PreferenceManager::GetIsLevelRewardsCollecte(20));
  EXPECT_FALSE(services::PreferenceManager::GetIsLevelRewardsCollecte(35));
  EXPECT_EQ(sm->currentScreenName, ScreenName::REWARDS);
  ASSERT_TRUE(extra.freeGift->IsOpen());
  EXPECT_TRUE(extra.freeGift->IsLife);  // fewer than 4 lives: a life gift
  EXPECT_EQ(extra.freeGift->countText->text, "30m");
  extra.freeGift->CollectGift();
  EXPECT_EQ(sm->currentScreenName, ScreenName::HOME);
  EXPECT_EQ(services::LifePreference::LifeType(), "UNLIMITED_LIFES");
  Frames(80);
  EXPECT_FALSE(extra.freeGift->IsOpen());
  // Next return home: the gift of level 35, as coins now that lives are not short.
  services::LifePreference::LifeType("USE_LIFES");
  services::LifePreference::Life(4);
  services::PreferenceManager::Coin(10);
  sm->OnRewardsActive();
  Frames(40);
  EXPECT_TRUE(services::PreferenceManager::GetIsLevelRewardsCollecte(35));
  EXPECT_FALSE(extra.freeGift->IsLife);
  EXPECT_EQ(extra.freeGift->countText->text, "x50Coins");
  extra.freeGift->CollectGift();
  EXPECT_EQ(services::PreferenceManager::Coin(), 60);
  // Not on the home page: the check ends without a gift and without retrying.
  Frames(80);
  sm->currentScreenName = ScreenName::GAMEBOARD;
  services::PreferenceManager::LastPlayLevel(60);
  sm->OnRewardsActive();
  Frames(60);
  EXPECT_FALSE(services::PreferenceManager::GetIsLevelRewardsCollecte(50));
}

// The settings page holds the screen: the daily reward, which waits for HOME, waits until the
// page is closed instead of closing it.
TEST_F(PopupsTest, TheSettingsPageHoldsTheScreenUntilItCloses) {
  sm->currentScreenName = ScreenName::HOME;
  extra.settings->OpenSettings();
  EXPECT_EQ(sm->currentScreenName, ScreenName::SETTINGS);
  Frames(10);
  EXPECT_TRUE(extra.settings->page->ActiveSelf());
  extra.settings->Dismiss();
  EXPECT_EQ(sm->currentScreenName, ScreenName::HOME);
  ASSERT_TRUE(RunUntil([this] { return !extra.settings->page->ActiveSelf(); }));
}

TEST_F(PopupsTest, SettingsSwitchesFlipTheStoredValues) {
  progress::Settings* st = extra.settings;
  st->OpenSettings();
  EXPECT_TRUE(st->soundButtons[1]->ActiveSelf());
  EXPECT_FALSE(st->soundButtons[0]->ActiveSelf());
  st->OnOffSound(true);
  EXPECT_FALSE(services::PreferenceManager::IsSound());
  EXPECT_TRUE(st->soundButtons[0]->ActiveSelf());
  st->OnOffMusic(true);
  EXPECT_FALSE(services::PreferenceManager::IsMusic());
  EXPECT_TRUE(st->musicButtons[0]->ActiveSelf());
  st->OnOffVibration(true);
  EXPECT_FALSE(services::PreferenceManager::IsVibration());
  // The board panel's sound switch also refreshes the page's.
  st->OpenSettingsOnGameBoard();
  EXPECT_EQ(st->soundSwitch->picture, st->inActiveSprite);
  st->OnSound(true);
  EXPECT_TRUE(services::PreferenceManager::IsSound());
  EXPECT_EQ(st->soundSwitch->picture, st->activeSprite);
  EXPECT_TRUE(st->soundButtons[1]->ActiveSelf());
  st->DismissSettingsOnGameBoard();
  EXPECT_FALSE(st->boardPanel->ActiveSelf());
  EXPECT_EQ(AudioKeyFromName("JAIL_BRAEK"), AudioKey::JAIL_BRAEK);
  EXPECT_EQ(AudioKeyName(AudioKey::MOVE_TO_POINT), "MOVE_TO_POINT");
  EXPECT_EQ(static_cast<int>(AudioKey::MOVE_TO_POINT), 22);
}

TEST_F(PopupsTest, RatingPreselectsTheLastStarsAndSubmits) {
  RateUs* r = extra.rateUs;
  r->OpenRateUsPanel();
  EXPECT_EQ(r->selected, 5);
  EXPECT_EQ(r->messages[0]->text, "What do you think of the game?");
  r->comment = "more levels please";
  r->OnClickStars(3);
  EXPECT_TRUE(r->comment.empty());  // below 4 the comment starts empty
  EXPECT_EQ(r->starRows[0][2]->picture, r->starFull);
  EXPECT_EQ(r->starRows[0][3]->picture, r->starEmpty);
  r->comment = "too hard";
  r->RateUsButton();
  EXPECT_EQ(services::PreferenceManager::GameRatedStar(), 3);
  EXPECT_EQ(sync->Count("submitsUserRating star=3 comment=too hard"), 1);
  r->OpenRateUsPanel();
  EXPECT_EQ(r->messages[0]->text, "What do you think of the game ?");
}

TEST_F(PopupsTest, TransitionCallsBackAndLoadsTheLevelBehindIt) {
  board::Levels l;
  l.levelNumber = 1;
  l.levelData.x = 3;
  l.levelData.y = 3;
  l.levelData.moves = 3;
  sm->SetCatalogue({l});
  sm->isNextPlay = false;
  sm->OnPlayLevel(1);
  EXPECT_TRUE(extra.transition->overlay->ActiveSelf());
  EXPECT_EQ(sm->currentPlayLevelNumber, 1);
  Frames(30);  // the sweep in has ended: the level loads
  EXPECT_EQ(sm->currentScreenName, ScreenName::GAMEBOARD);
  Frames(90);
  EXPECT_FALSE(extra.transition->overlay->ActiveSelf());
}

}  // namespace

namespace {

TEST_F(PopupsTest, DebugFieldTakesOnlyLevelNumbers) {
  sm->PlaySElectedLevel("12");
  EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 12);
  for (const char* bad : {"", "abc", "7x", "-3", "0"}) {
    sm->PlaySElectedLevel(bad);
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 12) << bad;
  }
}

TEST_F(PopupsTest, SafeAreaKeepsTheTopBarUnderACutOut) {
  World& w = engine->GetWorld();
  Node* safe = screens.homePage->Find("Safe");
  ASSERT_NE(safe, nullptr);
  Frames(2);
  EXPECT_FLOAT_EQ(safe->anchor_max.y, 1.0f);     // no cut-out
  w.Screen().safe_area = {0, 0, 540, 960 - 80};  // a notch of 80 pixels at the top
  safe->GetComponent<progress::SafeArea>()->Apply();
  EXPECT_NEAR(safe->anchor_max.y, 1.0f - 80.0f / 960.0f, 1e-4);
  EXPECT_FLOAT_EQ(safe->anchor_min.y, 0.0f);
}

}  // namespace
