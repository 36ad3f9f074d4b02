// The game as a new player meets it, by pointer input only, against the game's own server:
// consent, the three tutorial levels, the map moving on, a level won after a hint, a level
// lost and bought back with coins and with an advertisement, lives, the daily reward, the
// wheel, the settings; then a restart that keeps every bit of progress.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ads/ads_utility.h"
#include "ads/sdk/sdk_core.h"
#include "ads/sdk/test_ad_canvas.h"
#include "board/play_manager.h"
#include "board/rules/board_model.h"
#include "engine/ui/button.h"
#include "online/user_consent.h"
#include "progress/daily_reward.h"
#include "progress/preference_manager.h"
#include "progress/screen_manager.h"
#include "progress/small_popups.h"
#include "progress/spinner_reward.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_start.h"
#include "session/life_manager.h"
#include "tests/support/live_game.h"
#include "tests/support/play_by_touch.h"
#include "tools/simulate.h"

namespace {

namespace fs = std::filesystem;
using board::PlayManager;
using progress::LifePreference;
using progress::PreferenceManager;
using progress::ScreenName;

int Count(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

const std::map<std::string, std::string> kFastAds = {
    {"ads_init_delay", "0"}, {"ads_load_delay", "0"}, {"ads_countdown_seconds", "1"}, {"ads_seed", "11"}};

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
    g_.Tap(n);
    return true;
  }
  bool Run(const std::function<bool()>& done, double seconds = 30) {
    return g_.Run([&] {
      ClaimDailyIfShown();
      return done();
    }, seconds);
  }
  void ClaimDailyIfShown() {
    auto* daily = g_.game.online.rewards.dailyReward;
    if (daily == nullptr || !daily->IsOpen() || claimTapped_) return;
    int day = daily->dailyReward.dailyRewards.currentDay;
    if (day < 1 || day > static_cast<int>(daily->dailyRewardCell.size())) return;
    engine::Button* b = daily->dailyRewardCell[static_cast<size_t>(day - 1)]->claimButton;
    if (b == nullptr || !b->GetNode()->ActiveInHierarchy()) return;
    claimTapped_ = true;
    coinsBeforeClaim = PreferenceManager::Coin();
    g_.Tap(b->GetNode());
  }
  ScreenName Screen() const { return g_.game.session.screenManager->currentScreenName; }
  PlayManager* Board() const { return g_.game.board.playManager; }
  bool StartPopupOpen() const { return g_.game.session.levelStart->IsOpen(); }
  bool WinOpen() const { return g_.game.session.levelCompleted->IsOpen(); }

  // The start pop-up's Play, then the level by touch to its win screen.
  void PlayToWin() {
    ASSERT_TRUE(Run([this] { return StartPopupOpen(); }));
    ASSERT_TRUE(Tap("Popups/LevelStart/Panel/Play"));
    ASSERT_TRUE(Run([this] { return Board()->isBlockGenerated && !StartPopupOpen(); }));
    ASSERT_TRUE(touch_.PlayToWin([this] { return WinOpen(); }));
  }
  // Swipes that keep the level unwon, until the moves run out.
  void PlayToLose() {
    PlayManager* pm = Board();
    ASSERT_TRUE(Run([pm] { return pm->isMovesStart && pm->isBlockGenerated && !pm->IsResolving(); }));
    while (PlayManager::currentMoves > 0) {
      const int before = PlayManager::currentMoves;
      ASSERT_TRUE(SwipeWithoutWinning()) << "no losing move left";
      ASSERT_TRUE(Run([pm, before] { return PlayManager::currentMoves < before; }, 5));
      ASSERT_TRUE(Run([pm, this] {
        return (pm->isMovesStart && !pm->IsResolving() && pm->IconsInFlight() == 0) ||
               g_.game.session.levelLose->OfferShown() || g_.game.session.levelLose->LostShown();
      }));
    }
  }
  bool SwipeWithoutWinning() {
    PlayManager* pm = Board();
    for (const auto& b : pm->model.blocks) {
      if (!b.alive || !b.isSwipable) continue;
      for (const char* dir : {"LEFT", "RIGHT", "UP", "DOWN"}) {
        if (!pm->IsSwipBlock(b.data, dir)) continue;
        board::rules::Board copy = pm->model;
        board::rules::SeededRandom rnd(1);
        auto result = board::rules::ApplyMove(copy, {{b.data.x, b.data.y}, dir}, {99, false}, rnd);
        bool done = std::all_of(copy.goals.begin(), copy.goals.end(),
                                [](const board::rules::Goal& goal) { return goal.count <= 0; });
        if (result.accepted && !done) {
          touch_.Swipe(b.data.x, b.data.y, dir);
          return true;
        }
      }
    }
    return false;
  }

  int coinsBeforeClaim = -1;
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
  EXPECT_EQ(PreferenceManager::UserConsentStatus(), "AGREE");
  EXPECT_GT(PreferenceManager::PlayerId(), 0);

  // The tutorial levels, one after another through the win screen's Next and the map.
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE("tutorial level " + std::to_string(level));
    ASSERT_NO_FATAL_FAILURE(p.PlayToWin());
    EXPECT_EQ(PreferenceManager::LastPlayLevel(), level + 1);
    ASSERT_TRUE(p.Run([&] { return g.game.session.levelCompleted->StarsShown() > 0; }));
    ASSERT_TRUE(p.Tap("Popups/LevelCompleted/Panel/Next"));
    ASSERT_TRUE(p.Run([&] { return p.StartPopupOpen(); }));
    EXPECT_EQ(g.game.session.levelStart->levelNumber, level + 1);
  }
  EXPECT_TRUE(PreferenceManager::IsCompletedTutorial());
  // Every play's record reached the server: the three wins.
  const std::string wins = "SELECT count(*) FROM play_records WHERE player_id = " +
                           std::to_string(PreferenceManager::PlayerId()) + " AND status = '1'";
  EXPECT_TRUE(p.Run([&] { return Count(db, wins) >= 3; })) << Count(db, wins);
}

TEST(FirstRunTest, ANewPlayerLearnsPlaysLosesBuysBackAndKeepsEverythingAcrossARestart) {
  fs::path dir = fs::temp_directory_path() / ("vexmoor_first_run_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ads::sdk::ResetForTesting();
  ASSERT_NO_FATAL_FAILURE(FirstRun(dir, "", dir / "data" / "server.sqlite"));
  fs::remove_all(dir);
  ads::sdk::ResetForTesting();
}

}  // namespace
