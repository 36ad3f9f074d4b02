// Settings switches, the rating pop-up, milestone gifts and the transition overlay.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/session_screens.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "engine/ui/button.h"
#include "engine/ui/text_field.h"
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

  // A press on a node `after` frames from now (1: the next frame), released a frame later.
  void Tap(const Node* n, uint64_t after = 1) {
    World& w = engine->GetWorld();
    headless->ScheduleTap(headless->Frame() + after, w.CanvasToPixels(n->CanvasPosition()));
  }
  uint64_t NextFrame() const { return headless->Frame() + 1; }
  // The pop-up frames and close buttons the player sees.
  int VisiblePanels() const { return CountShown("Panel"); }
  int VisibleCloseButtons() const { return CountShown("Close"); }
  int CountShown(const std::string& name) const {
    int n = 0;
    Node* pops = engine->GetWorld().Root()->Find("Popups");
    for (size_t i = 0; i < pops->ChildCount(); ++i) {
      Node* p = pops->Child(i)->Find("Panel");
      if (p == nullptr || !p->ActiveInHierarchy()) continue;
      if (name == "Panel" || (p->Find(name) != nullptr && p->Find(name)->ActiveInHierarchy())) ++n;
    }
    return n;
  }
  // The last rating sent, "star=N comment=...", or empty.
  std::string SentRating() const {
    const std::string head = "submitsUserRating ";
    for (auto it = sync->calls.rbegin(); it != sync->calls.rend(); ++it) {
      if (it->rfind(head, 0) == 0) return it->substr(head.size());
    }
    return {};
  }
  void OpenSettingsThenRateUs() {
    sm->currentScreenName = ScreenName::HOME;
    extra.settings->OpenSettings();
    // Taps land where the buttons rest once the pop-ups have opened.
    ASSERT_TRUE(RunUntil([this] { return !extra.settings->animator->IsPlaying("POPUP"); }));
    Tap(extra.settings->page->Find("Panel/Rate"));
    ASSERT_TRUE(RunUntil([this] { return extra.rateUs->background->ActiveSelf(); }));
    ASSERT_TRUE(RunUntil([this] { return !extra.rateUs->animator->IsPlaying("POPUP"); }));
  }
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

// A player climbing the whole game one level at a time, coming home after each, gets one gift
// at each milestone the game names (up to level 120), coins while lives are full, and no gift
// between milestones or after the last.
TEST_F(PopupsTest, AClimbToTheLastLevelGivesOneGiftAtEachMilestone) {
  services::LifePreference::Life(5);
  services::PreferenceManager::Coin(0);
  std::vector<int> gifts_at;
  for (int level = 1; level <= 152; ++level) {
    services::PreferenceManager::LastPlayLevel(level);
    sm->currentScreenName = ScreenName::HOME;
    sm->OnRewardsActive();
    Frames(40);
    if (!extra.freeGift->IsOpen()) continue;
    gifts_at.push_back(level);
    EXPECT_TRUE(services::PreferenceManager::GetIsLevelRewardsCollecte(level)) << level;
    EXPECT_FALSE(extra.freeGift->IsLife) << level;
    extra.freeGift->CollectGift();
    Frames(80);
    EXPECT_FALSE(extra.freeGift->IsOpen()) << level;
  }
  EXPECT_EQ(gifts_at, (std::vector<int>{20, 35, 50, 75, 90, 100, 120}));
  EXPECT_EQ(services::PreferenceManager::Coin(), 50 * static_cast<int>(gifts_at.size()));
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

// What the player types into the comment box is what the server gets with the stars: edits,
// the length limit counted in characters, and no line breaks.
TEST_F(PopupsTest, TheTypedCommentGoesToTheServerWithTheRating) {
  const size_t limit = RateUs::kCommentLength;
  const std::string over(limit + 20, 'a');
  std::string accented;
  for (size_t i = 0; i < limit + 5; ++i) accented += "\xC3\xA9";  // two bytes a character
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // "\b" is Backspace
    std::string sent;
  };
  const Case cases[] = {
      {"plain", {"more ", "levels please"}, "more levels please"},
      {"backspace", {"levels plxy", "\b", "\b", "ease"}, "levels please"},
      {"backspace on empty", {"\b", "ok"}, "ok"},
      {"over the limit", {over}, over.substr(0, limit)},
      {"limit in characters", {accented}, accented.substr(0, 2 * limit)},
      {"a pasted line break", {"two\nlines"}, "twolines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync->Clear();
    RateUs* r = extra.rateUs;
    r->comment.clear();
    OpenSettingsThenRateUs();
    ASSERT_EQ(r->selected, 5);
    Tap(r->commentField->GetNode());
    ASSERT_TRUE(RunUntil([r] { return r->commentField->Focused(); }));
    uint64_t f = NextFrame();
    for (const std::string& t : c.typed) {
      if (t == "\b") {
        headless->ScheduleKey(f++, TextInputEvent::Kind::Backspace);
      } else {
        headless->ScheduleText(f++, t);
      }
    }
    Tap(r->background->Find("Panel/Comment/Submit"), c.typed.size() + 2);
    ASSERT_TRUE(RunUntil([this] { return !SentRating().empty(); }));
    EXPECT_EQ(SentRating(), "star=5 comment=" + c.sent);
    EXPECT_EQ(sync->Count("submitsUserRating star=5 comment=" + c.sent), 1);
    ASSERT_TRUE(RunUntil([this] { return extra.settings->page->ActiveSelf(); }));
    extra.settings->Dismiss();
    ASSERT_TRUE(RunUntil([this] { return !extra.settings->page->ActiveSelf(); }));
  }
}

// Typing goes nowhere until the box has been tapped, and a tap elsewhere gives the keyboard back.
TEST_F(PopupsTest, TheCommentBoxTakesTypingOnlyAfterATap) {
  RateUs* r = extra.rateUs;
  OpenSettingsThenRateUs();
  EXPECT_FALSE(engine->GetWorld().GetInput().TextInputWanted());
  uint64_t f = NextFrame();
  headless->ScheduleText(f, "lost ");
  Tap(r->commentField->GetNode(), 2);
  headless->ScheduleText(f + 4, "kept");
  ASSERT_TRUE(RunUntil([r] { return !r->comment.empty(); }));
  EXPECT_EQ(r->comment, "kept");
  EXPECT_TRUE(r->commentField->Focused());
  EXPECT_TRUE(engine->GetWorld().GetInput().TextInputWanted());
  // A tap on the message lets go; what is typed then is dropped until the box is tapped again.
  f = NextFrame();
  Tap(r->messages[0]->GetNode(), 1);
  headless->ScheduleText(f + 2, " lost");
  Tap(r->commentField->GetNode(), 4);
  headless->ScheduleText(f + 6, "!");
  ASSERT_TRUE(RunUntil([r] { return r->comment != "kept"; }));
  EXPECT_EQ(r->comment, "kept!");
  // Fewer than four stars empty the box as well as the comment.
  r->OnClickStars(2);
  EXPECT_EQ(r->commentField->Value(), "");
  EXPECT_EQ(r->comment, "");
}

// From the settings page the rating takes the page's place: one frame and one close button on
// screen, and closing the rating brings the page back with the screen still held.
TEST_F(PopupsTest, RateUsFromSettingsShowsOnePopupAndReturnsToThePage) {
  OpenSettingsThenRateUs();
  EXPECT_FALSE(extra.settings->page->ActiveSelf());
  EXPECT_EQ(VisiblePanels(), 1);
  EXPECT_EQ(VisibleCloseButtons(), 1);
  EXPECT_TRUE(extra.rateUs->background->Find("Panel/Close")->ActiveInHierarchy());
  EXPECT_EQ(sm->currentScreenName, ScreenName::SETTINGS);
  Tap(extra.rateUs->background->Find("Panel/Close"));
  ASSERT_TRUE(RunUntil([this] { return extra.settings->page->ActiveSelf(); }));
  EXPECT_FALSE(extra.rateUs->background->ActiveSelf());
  EXPECT_EQ(VisiblePanels(), 1);
  EXPECT_EQ(VisibleCloseButtons(), 1);
  EXPECT_EQ(sm->currentScreenName, ScreenName::SETTINGS);
  EXPECT_TRUE(SentRating().empty());  // closing is not rating
}

// A page change while the rating shows has closed the settings: the rating's close does not
// bring them back over the new page.
TEST_F(PopupsTest, ThePageDoesNotComeBackAfterAPageChange) {
  OpenSettingsThenRateUs();
  sm->ManagePage(ScreenName::HOME);
  extra.rateUs->Dismiss();
  ASSERT_TRUE(RunUntil([this] { return !extra.rateUs->background->ActiveSelf(); }));
  // The way back runs as the rating hides, so it would have shown by now.
  EXPECT_FALSE(extra.settings->page->ActiveSelf());
  EXPECT_EQ(sm->currentScreenName, ScreenName::HOME);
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
