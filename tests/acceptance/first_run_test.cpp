// The game as a new player meets it, by pointer input only, against the game's own server:
// consent, the three tutorial levels, the map moving on, a level won after a hint, a level
// lost and bought back with coins and with an advertisement, lives, the daily reward, the
// wheel, the settings; then two more starts on the same data folder, which keep every bit of
// progress and find the online side working again.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ads/ads_utility.h"
#include "ads/sdk/sdk_core.h"
#include "ads/sdk/test_ad_canvas.h"
#include "board/play_manager.h"
#include "board/rules/board_model.h"
#include "engine/ui/button.h"
#include "progress/daily_reward.h"
#include "progress/screen_manager.h"
#include "progress/small_popups.h"
#include "progress/spinner_reward.h"
#include "progress/user_consent.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_start.h"
#include "session/life_manager.h"
#include "tests/support/live_game.h"
#include "tests/support/play_by_touch.h"
#include "tests/support/test_folder.h"
#include "tools/simulate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using board::PlayManager;
using progress::ScreenName;
using services::LifePreference;
using services::PreferenceManager;

int Count(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

const std::map<std::string, std::string> kFastAds = {{"ads_init_delay", "0"},
                                                     {"ads_load_delay", "0"},
                                                     {"ads_countdown_seconds", "1"},
                                                     {"ads_seed", "11"}};

// One player's session on a LiveGame: finding screens, tapping, and the pop-ups that come by
// themselves (the daily reward is claimed whenever it shows).
class Player {
 public:
  explicit Player(testing_support::LiveGame& g)
      : g_(g), touch_(*g.engine, g.headless, g.game.board.playManager) {}

  engine::Node* Find(const std::string& path) { return g_.engine->GetWorld().Root()->Find(path); }
  bool Tap(const std::string& path) {
    engine::Node* n = Find(path);
    if (n == nullptr || !n->ActiveInHierarchy()) {
      ADD_FAILURE() << "nothing to tap at " << path;
      return false;
    }
    TapWhenUp(n);
    return true;
  }
  // A player taps a pop-up's button once the pop-up is up: while it still scales in, its
  // buttons move from frame to frame and a tap aimed at one frame's place lands beside them.
  void TapWhenUp(engine::Node* n) {
    engine::Handle<engine::Node> node(n);
    auto opening = [&node] {
      for (engine::Node* p = node.Get(); p != nullptr; p = p->Parent()) {
        if (auto* a = p->GetComponent<engine::Animator>(); a != nullptr && a->IsPlaying("POPUP")) {
          return true;
        }
      }
      return false;
    };
    g_.Frames(2);  // a pop-up's opening clip starts on the frame after it is shown
    g_.RunGame([&] { return node == nullptr || !opening(); }, 5);
    if (node != nullptr) g_.Tap(node);
  }
  // Frames until `done` (however long the server takes), claiming the daily reward meanwhile.
  bool Run(const std::function<bool()>& done) {
    return g_.Run([&] {
      ClaimDailyIfShown();
      return done();
    });
  }
  // The same within `gameSeconds` of the game's clock: how long a player waits for a tap to work.
  bool RunGame(const std::function<bool()>& done, double gameSeconds) {
    return g_.RunGame(
        [&] {
          ClaimDailyIfShown();
          return done();
        },
        gameSeconds);
  }
  void Pause(double gameSeconds) {
    RunGame([] { return false; }, gameSeconds);
  }
  void ClaimDailyIfShown() {
    auto* daily = g_.game.online.rewards.dailyReward;
    // The balance right after the claim's pop-up has gone (it may show whenever the player is
    // home, also between the first levels).
    if (daily != nullptr && claimTapped_ && !daily->IsOpen() && coinsAfterClaim < 0) {
      coinsAfterClaim = services::PreferenceManager::Coin();
    }
    if (daily == nullptr || !daily->IsOpen()) return;
    int day = daily->dailyReward.dailyRewards.currentDay;
    if (day < 1 || day > static_cast<int>(daily->dailyRewardCell.size())) return;
    engine::Button* b = daily->dailyRewardCell[static_cast<size_t>(day - 1)]->claimButton;
    if (b == nullptr || !b->GetNode()->ActiveInHierarchy()) return;
    // A claim that took turns the button off; one still on two seconds after a tap was missed,
    // and a player taps again.
    if (claimTapped_ &&
        (!b->interactable || g_.engine->GetWorld().GetTime().RealTime() < claimTappedAt_ + 2)) {
      return;
    }
    // A player claims once the pop-up has finished opening (its clip starts on the frame after
    // it is shown, so the time since it was first seen open counts, not only the clip).
    const double now = g_.engine->GetWorld().GetTime().RealTime();
    if (dailySeenAt_ < 0) dailySeenAt_ = now;
    const double opening =
        daily->animator != nullptr ? daily->animator->ClipLength("POPUP", 0) : 0.0;
    if (now - dailySeenAt_ < opening + 0.2) return;
    if (daily->animator != nullptr && daily->animator->IsPlaying("POPUP")) return;
    if (!claimTapped_) coinsBeforeClaim = services::PreferenceManager::Coin();
    claimTapped_ = true;
    claimTappedAt_ = now;
    g_.Tap(b->GetNode());
  }
  void TapNode(engine::Node* n) {
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->ActiveInHierarchy()) << n->Name();
    TapWhenUp(n);
  }
  bool AdShowing() const {
    auto* canvas = ads::sdk::TestAdCanvas::Find(&g_.engine->GetWorld());
    return canvas != nullptr && canvas->IsFullScreenShowing();
  }
  ScreenName Screen() const { return g_.game.session.screenManager->currentScreenName; }
  PlayManager* Board() const { return g_.game.board.playManager; }
  bool StartPopupOpen() const { return g_.game.session.levelStart->IsOpen(); }
  bool WinOpen() const { return g_.game.session.levelCompleted->IsOpen(); }

  // The start pop-up's Play, up to a board that takes swipes.
  void PlayFromStartPopup() {
    ASSERT_TRUE(Run([this] { return StartPopupOpen(); }));
    ASSERT_NO_FATAL_FAILURE(TapAndWaitForPlay("Popups/LevelStart/Panel/Play"));
  }
  // Taps a button that starts a play; the play goes on once the new board stands (the old one
  // may still be up meanwhile).
  void TapAndWaitForPlay(const std::string& path) {
    auto continued = [this] { return Board()->continuedPlays; };
    const auto before = continued();
    auto playing = [&] {
      return continued() > before && Board()->isBlockGenerated && !StartPopupOpen();
    };
    ASSERT_TRUE(Tap(path));
    // A tap that lands while the pop-up still scales in can miss its moving button; a player
    // whose tap did nothing taps again.
    for (int again = 0; again < 3 && !RunGame(playing, 5); ++again) {
      engine::Node* n = Find(path);
      if (n == nullptr || !n->ActiveInHierarchy()) break;
      TapWhenUp(n);
    }
    ASSERT_TRUE(Run(playing)) << "start pop-up open " << StartPopupOpen() << ", blocks "
                              << Board()->isBlockGenerated << ", full-screen ad " << AdShowing()
                              << ", screen " << static_cast<int>(Screen());
  }
  // The start pop-up's Play, then the level by touch to its win screen.
  void PlayToWin() {
    ASSERT_NO_FATAL_FAILURE(PlayFromStartPopup());
    ASSERT_TRUE(touch_.PlayToWin([this] { return WinOpen(); }));
  }
  void FinishByTouch() {
    ASSERT_TRUE(touch_.PlayToWin([this] { return WinOpen(); }));
  }
  // Swipes that keep the level unwon, until the moves run out.
  void PlayToLose() {
    PlayManager* pm = Board();
    ASSERT_TRUE(
        Run([pm] { return pm->isMovesStart && pm->isBlockGenerated && !pm->IsResolving(); }));
    while (PlayManager::Instance()->currentMoves > 0) {
      const int before = PlayManager::Instance()->currentMoves;
      ASSERT_TRUE(SwipeWithoutWinning()) << "no losing move left: " << Describe();
      ASSERT_TRUE(Run([pm, before] { return PlayManager::Instance()->currentMoves < before; }))
          << "swipe not taken: moves start " << pm->isMovesStart << " resolving "
          << pm->IsResolving() << " offer " << g_.game.session.levelLose->OfferShown() << " board "
          << Describe() << " over ui " << g_.engine->GetWorld().Events().PointerOverUi() << " last "
          << last_ << " steps " << [pm] {
               std::string t;
               for (auto& x : pm->playerLevelSteps) t += x + " ";
               return t;
             }();
      ASSERT_TRUE(Run([pm, this] {
        return (pm->isMovesStart && !pm->IsResolving() && pm->IconsInFlight() == 0 &&
                PlayManager::Instance()->currentMovesAfterBlockCompletion ==
                    PlayManager::Instance()->currentMoves) ||
               g_.game.session.levelLose->OfferShown() || g_.game.session.levelLose->LostShown();
      }));
    }
  }
  std::string Describe() {
    std::string out;
    for (const auto& b : Board()->model.blocks) {
      if (!b.alive) continue;
      out += b.data.blockType + "@" + std::to_string(b.data.x) + "," + std::to_string(b.data.y) +
             (b.isSwipable ? "s" : "-");
      for (const char* dir : {"LEFT", "RIGHT", "UP", "DOWN"}) {
        out += Board()->IsSwipBlock(b.data, dir) ? std::string(" ") + dir[0] : "";
      }
      out += "; ";
    }
    return out;
  }
  // A swipe that neither wins nor, if it can be helped, clears blocks the next swipes need.
  bool SwipeWithoutWinning() {
    PlayManager* pm = Board();
    for (bool allowMatch : {false, true}) {
      // The blocks the player sees, where the board has them.
      for (const auto& h : pm->blocks) {
        const board::Block* view = h.Get();
        if (view == nullptr || view->blockData == nullptr || view->model == nullptr) continue;
        const auto& b = *view->model;
        if (!b.alive || !b.isSwipable) continue;
        board::GridCell* cell = pm->CellAt(b.data.x, b.data.y);
        if (cell == nullptr || cell->GetBlock() != view) continue;
        for (const char* dir : {"LEFT", "RIGHT", "UP", "DOWN"}) {
          if (!pm->IsSwipBlock(b.data, dir)) continue;
          board::rules::Board copy = pm->model;
          board::rules::SeededRandom rnd(1);
          auto result =
              board::rules::ApplyMove(copy, {{b.data.x, b.data.y}, dir}, {99, false}, rnd);
          bool done = std::all_of(copy.goals.begin(), copy.goals.end(),
                                  [](const board::rules::Goal& goal) { return goal.count <= 0; });
          bool matched = std::any_of(result.events.begin(), result.events.end(), [](const auto& e) {
            return e.type == board::rules::EventType::MatchFound;
          });
          if (result.accepted && !done && (allowMatch || !matched)) {
            last_ = std::to_string(b.data.x) + "," + std::to_string(b.data.y) + " " + dir;
            touch_.Swipe(b.data.x, b.data.y, dir);
            return true;
          }
        }
      }
    }
    return false;
  }

  std::string last_;
  int coinsBeforeClaim = -1;
  int coinsAfterClaim = -1;
  double dailySeenAt_ = -1;
  double claimTappedAt_ = 0;
  bool claimTapped_ = false;

 private:
  testing_support::LiveGame& g_;
  testing_support::TouchPlayer touch_;
};

void FirstRun(const fs::path& dir, const std::string& serverUrl, const fs::path& db) {
  testing_support::LiveGame g(dir, kFastAds, serverUrl);
  Player p(g);
  // Splash, login and catalogue, then the consent question over the home page.
  ASSERT_TRUE(p.Run([&] { return g.game.online.consent->IsOpen(); }));
  EXPECT_EQ(p.Screen(), ScreenName::USER_CONSENT);
  ASSERT_TRUE(p.Tap("Popups/UserConsent/Panel/Agree"));
  EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), "AGREE");
  EXPECT_GT(services::PreferenceManager::PlayerId(), 0);

  // The tutorial levels, one after another through the win screen's Next and the map.
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE("tutorial level " + std::to_string(level));
    ASSERT_NO_FATAL_FAILURE(p.PlayToWin());
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), level + 1);
    ASSERT_TRUE(p.Run([&] { return g.game.session.levelCompleted->StarsShown() > 0; }));
    ASSERT_TRUE(p.Tap("Popups/LevelCompleted/Panel/Next"));
    ASSERT_TRUE(p.Run([&] { return p.StartPopupOpen(); }));
    EXPECT_EQ(g.game.session.levelStart->levelNumber, level + 1);
  }
  EXPECT_TRUE(services::PreferenceManager::IsCompletedTutorial());
  // Every play's record reached the server: the three wins.
  const std::string wins = "SELECT count(*) FROM play_records WHERE player_id = " +
                           std::to_string(services::PreferenceManager::PlayerId()) +
                           " AND status = '1'";
  EXPECT_TRUE(p.Run([&] { return Count(db, wins) >= 3; })) << Count(db, wins);

  // Level 4: the hint first, closed after its first pass, then the level played for real.
  PlayManager* pm = p.Board();
  ASSERT_NO_FATAL_FAILURE(p.PlayFromStartPopup());
  const int hints = services::PreferenceManager::AvailableHint();
  ASSERT_TRUE(
      p.Run([pm] { return pm->isMovesStart && pm->hintButton->GetNode()->ActiveInHierarchy(); }));
  ASSERT_TRUE(p.Tap("GameBoard/Footer/Hint"));
  ASSERT_TRUE(p.Run([pm] { return pm->isHintPlay && !pm->playerLevelSteps.empty(); }));
  EXPECT_EQ(services::PreferenceManager::AvailableHint(), hints - 1);
  // The close button works while the board stands; a player taps again while it is rebuilt.
  for (int tries = 0; tries < 10 && pm->isHintPlay; ++tries) {
    ASSERT_TRUE(p.Run([pm] { return pm->isBlockGenerated; }));
    ASSERT_TRUE(p.Tap("GameBoard/HintPanel/Close"));
  }
  ASSERT_TRUE(
      p.Run([pm] { return !pm->isHintPlay && pm->hintButton->GetNode()->ActiveInHierarchy(); }));
  EXPECT_EQ(PlayManager::Instance()->currentMoves, PlayManager::Instance()->numberOfMoves);
  ASSERT_NO_FATAL_FAILURE(p.FinishByTouch());
  EXPECT_EQ(pm->userAction.usedHint, 1);
  EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 5);
  ASSERT_TRUE(p.Run([&] { return g.game.session.levelCompleted->StarsShown() > 0; }));
  ASSERT_TRUE(p.Tap("Popups/LevelCompleted/Panel/Next"));

  // Level 5, lost: five more moves for coins, then lost for good (a life goes).
  session::LevelLose* lose = g.game.session.levelLose;
  ASSERT_NO_FATAL_FAILURE(p.PlayFromStartPopup());
  const int coins = services::PreferenceManager::Coin();
  ASSERT_GE(coins, lose->extraMoveFee);
  ASSERT_NO_FATAL_FAILURE(p.PlayToLose());
  ASSERT_TRUE(p.Run([lose] { return lose->OfferShown(); }))
      << PlayManager::Instance()->currentMoves << " "
      << PlayManager::Instance()->currentMovesAfterBlockCompletion << " " << pm->IsResolving()
      << " " << pm->playerLevelSteps.size() << " lost " << lose->LostShown() << " won "
      << p.WinOpen() << " " << p.Describe() << [pm] {
           std::string t;
           for (auto& x : pm->playerLevelSteps) t += x + " ";
           return t;
         }();
  ASSERT_TRUE(p.Tap("Popups/ExtraMovesOffer/Panel/ViaCoins"));
  ASSERT_TRUE(p.Run([] { return PlayManager::Instance()->currentMoves == 5; }));
  p.Pause(0.6);  // the five moves fly in before the board takes swipes
  EXPECT_EQ(services::PreferenceManager::Coin(), coins - lose->extraMoveFee);
  ASSERT_NO_FATAL_FAILURE(p.PlayToLose());
  ASSERT_TRUE(p.Run([lose] { return lose->LostShown(); }));
  EXPECT_EQ(services::LifePreference::Life(), 4);

  // Again: this time the moves come from a rewarded advertisement.
  ASSERT_NO_FATAL_FAILURE(p.TapAndWaitForPlay("Popups/LevelFailed/Panel/Retry"));
  ASSERT_TRUE(p.Run([] { return ads::AdsUtility::IsAdLoaded(ads::AdUnitType::RewardedVideoAd); }));
  ASSERT_NO_FATAL_FAILURE(p.PlayToLose());
  ASSERT_TRUE(p.Run([lose] { return lose->OfferShown(); }));
  ASSERT_TRUE(p.Tap("Popups/ExtraMovesOffer/Panel/ViaAd"));
  auto canvas = [&g] { return ads::sdk::TestAdCanvas::Find(&g.engine->GetWorld()); };
  ASSERT_TRUE(p.Run([&] { return canvas() != nullptr && canvas()->CloseButton() != nullptr; }));
  p.TapNode(canvas()->CloseButton()->GetNode());
  ASSERT_TRUE(p.Run([] { return PlayManager::Instance()->currentMoves == 5; }));
  p.Pause(0.6);  // the five moves fly in before the board takes swipes
  ASSERT_NO_FATAL_FAILURE(p.PlayToLose());
  ASSERT_TRUE(p.Run([lose] { return lose->LostShown(); }));
  EXPECT_EQ(services::LifePreference::Life(), 3);
  ASSERT_TRUE(p.Tap("Popups/LevelFailed/Panel/Home"));
  ASSERT_TRUE(p.Run([&] { return p.Screen() == ScreenName::HOME; }));

  // Home: the daily reward (it shows by itself), the lives pop-up, the wheel, the settings.
  engine::Node* home = g.game.session.homePage;
  auto* daily = g.game.online.rewards.dailyReward;
  ASSERT_TRUE(
      p.Run([&] { return p.claimTapped_ && !daily->IsOpen() && p.Screen() == ScreenName::HOME; }));
  // The new player's first day pays its coins with the claim.
  EXPECT_GT(p.coinsAfterClaim, p.coinsBeforeClaim)
      << services::PreferenceManager::Coin() << " " << p.coinsBeforeClaim << ", day "
      << daily->dailyReward.dailyRewards.currentDay << " coin " << daily->rewardsList.coin
      << " type " << daily->rewardsList.type << " gift_life " << daily->rewardsList.gift_life;
  session::LifeManager* lives = g.game.session.lifeManager;
  auto livesOpen = [lives] { return lives->background->ActiveSelf(); };
  p.TapNode(home->Find("Safe/TopBar/Lives/Heart"));
  // A tap that came while the home page was still settling did nothing: a player taps again.
  for (int again = 0; again < 3 && !p.RunGame(livesOpen, 5); ++again) {
    p.TapNode(home->Find("Safe/TopBar/Lives/Heart"));
  }
  ASSERT_TRUE(p.Run(livesOpen));
  EXPECT_EQ(lives->remainglivesText->text, "3");
  ASSERT_TRUE(p.Tap("Popups/Lives/Panel/Close"));
  ASSERT_TRUE(p.Run([lives] { return !lives->background->ActiveSelf(); }));

  auto* wheel = g.game.online.rewards.spinner;
  ASSERT_TRUE(p.Run([] { return !services::PreferenceManager::SpinData().empty(); }));
  const int coinsBeforeSpin = services::PreferenceManager::Coin();
  p.TapNode(home->Find("Safe/SpinButton"));
  ASSERT_TRUE(p.Run(
      [wheel] { return wheel->IsOpen() && wheel->stopButton->GetNode()->ActiveInHierarchy(); }));
  p.TapNode(wheel->stopButton->GetNode());
  ASSERT_TRUE(p.Run([&] {
    return services::PreferenceManager::Coin() > coinsBeforeSpin ||
           services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES;
  }));
  EXPECT_FALSE(services::PreferenceManager::NextSpinTime().empty());
  ASSERT_TRUE(p.Run([wheel] {
    return wheel->closeSpinner->GetNode()->ActiveInHierarchy() && wheel->closeSpinner->interactable;
  }));
  p.TapNode(wheel->closeSpinner->GetNode());
  ASSERT_TRUE(p.Run([&] { return !wheel->IsOpen() && p.Screen() == ScreenName::HOME; }));

  p.TapNode(home->Find("Safe/TopBar/Settings"));
  ASSERT_TRUE(p.Run([&] { return p.Find("Popups/SettingsPage")->ActiveSelf(); }));
  ASSERT_TRUE(services::PreferenceManager::IsSound());
  engine::Node* on = p.Find("Popups/SettingsPage/Panel/SoundOn");
  p.TapNode(
      on != nullptr && on->ActiveInHierarchy() ? on : p.Find("Popups/SettingsPage/Panel/SoundOff"));
  EXPECT_FALSE(services::PreferenceManager::IsSound());
  ASSERT_TRUE(p.Tap("Popups/SettingsPage/Panel/Close"));
  ASSERT_TRUE(p.Run([&] { return !p.Find("Popups/SettingsPage")->ActiveSelf(); }));

  // A milestone: the development build's level field jumps to level 20; coming home from that
  // level brings the gift.
  const int levelReached = services::PreferenceManager::LastPlayLevel();
  while (true) {
    engine::Text* field = home->Find("Safe/DebugLevel/Field")->GetComponent<engine::Text>();
    if (!field->text.empty() && std::atoi(field->text.c_str()) >= 20) break;
    p.TapNode(home->Find("Safe/DebugLevel/Plus"));
  }
  p.TapNode(home->Find("Safe/DebugLevel/Go"));
  ASSERT_EQ(services::PreferenceManager::LastPlayLevel(), 20);
  p.TapNode(home->Find("Safe/LevelButton"));
  ASSERT_NO_FATAL_FAILURE(p.PlayFromStartPopup());
  ASSERT_TRUE(p.Tap("GameBoard/Footer/Settings"));
  ASSERT_TRUE(p.Run([&] { return p.Find("Popups/BoardSettings")->ActiveSelf(); }));
  ASSERT_TRUE(p.Tap("Popups/BoardSettings/Panel/Exit"));
  ASSERT_TRUE(p.Run([&] { return p.Find("Popups/Quit")->ActiveSelf(); }));
  ASSERT_TRUE(p.Tap("Popups/Quit/Panel/QuitButton"));
  auto* gift = g.game.extra.freeGift;
  ASSERT_TRUE(p.Run([gift] { return gift->IsOpen(); }));
  const int coinsBeforeGift = services::PreferenceManager::Coin();
  const bool lifeGift = gift->IsLife;
  ASSERT_TRUE(p.Tap("Popups/FreeGift/Panel/Collect"));
  ASSERT_TRUE(p.Run([&] {
    return lifeGift
               ? services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES
               : services::PreferenceManager::Coin() > coinsBeforeGift;
  }));
  EXPECT_TRUE(services::PreferenceManager::GetIsLevelRewardsCollecte(20));
  EXPECT_GE(levelReached, 5);
}

// What a first run left in the data folder's store, which each later start must find again.
struct Kept {
  int coins = 0;
  int level = 0;
  int lives = 0;
};
Kept ReadKept(const fs::path& dir) {
  auto store = engine::KeyValueStore::Open(dir / "data" / "prefs.sqlite");
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return {};
  return {(*store)->GetInt("Coin", -1), (*store)->GetInt("LastPlayLevel", -1),
          (*store)->GetInt("Life", -1)};
}

// A later start: no question again, everything the first run earned is still there, and the
// online side works as on the first start: ads configured, the push token and session reports on
// the server, and a banner under a board that has room for it.
void LaterStart(const fs::path& dir, const std::string& serverUrl, const fs::path& db,
                const Kept& kept) {
  const std::string player = std::to_string(Count(db, "SELECT max(id) FROM players"));
  const std::string sessions =
      "SELECT count(*) FROM events WHERE action = 'updateSession' AND player_id = " + player;
  const int sessionsBefore = Count(db, sessions);
  testing_support::LiveGame g(dir, kFastAds, serverUrl);
  Player p(g);
  ASSERT_TRUE(p.Run([&] { return p.Screen() == ScreenName::HOME; }));
  p.Pause(1.0);
  EXPECT_FALSE(g.game.online.consent->IsOpen());
  EXPECT_NE(p.Screen(), ScreenName::GAMEBOARD);  // the tutorial is done
  EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), "AGREE");
  EXPECT_TRUE(services::PreferenceManager::IsCompletedTutorial());
  EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), kept.level);
  EXPECT_EQ(services::PreferenceManager::Coin(), kept.coins);
  EXPECT_GE(services::LifePreference::Life(), kept.lives);
  EXPECT_FALSE(services::PreferenceManager::IsSound());
  EXPECT_GE(services::PreferenceManager::GetLevelStar(4), 1);
  EXPECT_EQ(std::to_string(services::PreferenceManager::PlayerId()), player);
  // This start's requests went out while its login was under way; the server took them, so the
  // ad layer has its configuration on this start too ("getAdsData" answered OK).
  EXPECT_TRUE(p.Run([] { return ads::AdsUtility::HasAdData(); }));
  // The push token is on the player's row, and this start's session report arrived.
  EXPECT_TRUE(p.Run([&] {
    return Count(db, "SELECT count(*) FROM players WHERE device_token <> '' AND id = " + player) ==
           1;
  }));
  EXPECT_TRUE(p.Run([&] { return Count(db, sessions) > sessionsBefore; }))
      << Count(db, sessions) << " session reports, " << sessionsBefore << " before this start";

  // The level the player is up to, with room under its board: the bottom banner shows.
  ASSERT_TRUE(p.Run([&] { return p.Screen() == ScreenName::HOME && !p.AdShowing(); }));
  p.TapNode(g.game.session.homePage->Find("Safe/LevelButton"));
  ASSERT_NO_FATAL_FAILURE(p.PlayFromStartPopup());
  auto banners = [&g] {
    auto* canvas = ads::sdk::TestAdCanvas::Find(&g.engine->GetWorld());
    return canvas != nullptr && !canvas->VisibleBannerNodes().empty();
  };
  EXPECT_TRUE(p.Run(banners)) << "no banner on level " << kept.level;
  // The player leaves by closing the game on the board: nothing of the play is owed yet.
}

TEST(FirstRunTest, ANewPlayerLearnsPlaysLosesBuysBackAndKeepsEverythingOverTwoMoreStarts) {
  const fs::path dir = testing_support::TestFolder("vexmoor_first_run_");
  fs::remove_all(dir);
  const testing_support::FolderGone gone{dir};
  ads::sdk::ResetForTesting();
  ASSERT_NO_FATAL_FAILURE(FirstRun(dir, "", dir / "data" / "server.sqlite"));
  const fs::path db = dir / "data" / "server.sqlite";
  const Kept kept = ReadKept(dir);
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_NO_FATAL_FAILURE(LaterStart(dir, "", db, kept));
  }
  ads::sdk::ResetForTesting();
}

// vexmoor-server started as its own process on a free loopback port; stopped when this goes.
class ServerProcess {
 public:
  explicit ServerProcess(const fs::path& db) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string bin = VEXMOOR_SERVER_BINARY;
    const std::string catalogue =
        std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json";
    std::vector<std::string> args = {bin,          "--address", "127.0.0.1",   "--port", "0",
                                     "--database", db.string(), "--catalogue", catalogue};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    // The first line the server writes is the port it chose.
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) port_ = std::atoi(line);
    if (f != nullptr) std::fclose(f);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/vexmoor/v1/";
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(FirstRunTest, TheSameThreeStartsAgainstTheServerRunningOnItsOwn) {
  const fs::path dir = testing_support::TestFolder("vexmoor_first_run_own_");
  fs::remove_all(dir);
  const testing_support::FolderGone gone{dir};
  fs::create_directories(dir);
  ads::sdk::ResetForTesting();
  {
    ServerProcess server(dir / "own_server.sqlite");
    ASSERT_GT(server.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(FirstRun(dir, server.Url(), dir / "own_server.sqlite"));
    const Kept kept = ReadKept(dir);
    for (int start = 2; start <= 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      ASSERT_NO_FATAL_FAILURE(LaterStart(dir, server.Url(), dir / "own_server.sqlite", kept));
    }
    // The data folder holds no server database: everything went to the other process.
    EXPECT_FALSE(fs::exists(dir / "data" / "server.sqlite"));
  }
  ads::sdk::ResetForTesting();
}

}  // namespace
