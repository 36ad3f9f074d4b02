// A lost level bought back with a rewarded advertisement, in the whole game against its own
// server, on each simulated network; the show reports and impressions reach the server.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "ads/ads_utility.h"
#include "ads/sdk/sdk_core.h"
#include "ads/sdk/test_ad_canvas.h"
#include "board/play_manager.h"
#include "engine/ui/button.h"
#include "progress/screen_manager.h"
#include "services/preference_manager.h"
#include "session/level_lose.h"
#include "session/level_start.h"
#include "tests/support/live_game.h"

namespace {

namespace fs = std::filesystem;
using ads::AdsUtility;
using board::PlayManager;
using services::PreferenceManager;

// Returns -1 when the database cannot be opened or the query prepared, so a missing file fails the
// lower-bound checks instead of passing for zero events. The read-only flag keeps SQLite from
// creating an empty database at a wrong path. Finalize and close run on failure too: both accept
// null, and a failed open can still leave a handle to release.
int CountEvents(const fs::path& db, const char* action) {
  sqlite3* h = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT count(*) FROM events WHERE action = ?", -1, &st, nullptr) ==
        SQLITE_OK) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because the
      // caller's string outlives the statement finalized below.
      sqlite3_bind_text(st, 1, action, -1, SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

class AdsEndToEndTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AdsEndToEndTest, ALostLevelIsBoughtBackWithARewardedAdAndTheReportsReachTheServer) {
  const std::string network = GetParam();
  // The network name and process id keep the two parameter runs, and test processes running side
  // by side, out of each other's saved data.
  fs::path dir =
      fs::temp_directory_path() / ("vexmoor_ads_e2e_" + network + std::to_string(::getpid()));
  fs::remove_all(dir);
  ads::sdk::ResetForTesting();
  nlohmann::json config = nlohmann::json::parse(server::SimulatedAdsConfig(network));
  // A rewarded ad needs a level above this threshold, so zero lets level 6 through whatever the
  // simulated configuration holds.
  config["adSettings"]["firstRewardAdShown"] = 0;
  {
    // The inner block ends the game's life before the ad layer is reset and its directory deleted.
    testing_support::LiveGame g(dir,
                                {{"ads_init_delay", "0"},
                                 {"ads_load_delay", "0"},
                                 {"ads_countdown_seconds", "1"},
                                 {"ads_seed", "5"}},
                                "", config.dump());
    services::PreferenceManager::UserConsentStatus("AGREE");
    services::PreferenceManager::IsCompletedTutorial(true);
    services::PreferenceManager::LastPlayLevel(6);
    services::PreferenceManager::Coin(0);  // only the advertisement can buy the moves
    auto* sm = g.game.session.screenManager;
    ASSERT_TRUE(g.Run([sm] { return sm->currentScreenName == progress::ScreenName::HOME; }));
    ASSERT_TRUE(g.Run([] { return AdsUtility::IsAdLoaded(ads::AdUnitType::RewardedVideoAd); }));
    sm->ScreenTransition(6, false);
    ASSERT_TRUE(g.Run([&g] { return g.game.session.levelStart->IsOpen(); }));
    g.game.session.levelStart->Play();
    PlayManager* pm = g.game.board.playManager;
    ASSERT_TRUE(g.Run(
        [pm] { return pm->isMovesStart && pm->isBlockGenerated && pm->levelData != nullptr; }));

    // The moves run out.
    PlayManager::Instance()->currentMoves =
        PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
    pm->StartSequence(pm->ValidateGames());
    session::LevelLose* lose = g.game.session.levelLose;
    ASSERT_TRUE(g.Run([lose] { return lose->OfferShown(); }));
    ASSERT_TRUE(lose->extraMovesViaAdButton->ActiveInHierarchy());
    // With zero coins the coin offer stays hidden, so the ad is the only way on.
    EXPECT_FALSE(lose->extraMovesViaCoinButton->ActiveInHierarchy());
    g.Tap(lose->extraMovesViaAdButton);

    auto canvas = [&g] { return ads::sdk::TestAdCanvas::Find(&g.engine->GetWorld()); };
    ASSERT_TRUE(g.Run([&] { return canvas() != nullptr && canvas()->IsFullScreenShowing(); }));
    // The close button comes only after the countdown, set to one second above.
    ASSERT_TRUE(g.Run([&] { return canvas()->CloseButton() != nullptr; }));
    g.Tap(canvas()->CloseButton()->GetNode());
    // The count was zero when the level was lost, so five is exactly what the watched ad gave.
    ASSERT_TRUE(g.Run([] { return PlayManager::Instance()->currentMoves == 5; }));
    EXPECT_FALSE(lose->OfferShown());
    EXPECT_FALSE(lose->LostShown());
    EXPECT_EQ(AdsUtility::NoOfRewardAdsShow(), 1);

    // "START" and "SUCCESS" reached the server, which took them off the queue.
    ASSERT_TRUE(g.Run([] {
      auto q =
          engine::ParseRecord<ads::UserAdRequest>(services::PreferenceManager::UserAdRequset());
      return q.ok() && q->adRequests.empty();
    }));
    ASSERT_TRUE(g.Run([] {
      auto q = engine::ParseRecord<ads::AdsImpression>(
          services::PreferenceManager::AdImpressionDataJson());
      return services::PreferenceManager::AdImpressionDataJson().empty() ||
             (q.ok() && q->adsImpressions.empty());
    }));
    // Two is the floor because "START" and "SUCCESS" are reported separately; a lower bound leaves
    // room for a repeated upload.
    EXPECT_GE(CountEvents(g.Data() / "server.sqlite", "adShowRequest"), 2);
    EXPECT_GE(CountEvents(g.Data() / "server.sqlite", "updateAdsImpression"), 1);
  }
  ads::sdk::ResetForTesting();
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(BothNetworks, AdsEndToEndTest, ::testing::Values("AdMob", "IronSource"));

}  // namespace
