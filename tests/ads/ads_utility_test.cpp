// Ad scheduling over the simulated networks: the server's pacing, interstitial occasions, the
// stand-in rewarded ad, the banner rule, and the show reports queued until acknowledged.

#include "ads/ads_utility.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "ads/admob.h"
#include "ads/sdk/iron_source_sdk.h"
#include "ads/sdk/sdk_core.h"
#include "ads/sdk/test_ad_canvas.h"
#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/chef_collection.h"
#include "board/play_manager.h"
#include "engine/core/settings.h"
#include "engine/ui/button.h"
#include "progress/screen_manager.h"
#include "server/server.h"
#include "services/ad_service.h"
#include "services/call_rest_api.h"
#include "services/date_utility.h"
#include "services/level_json.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "tests/support/game_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using ads::AdsUtility;
using ads::AdUnitType;
using ads::sdk::TestAdCanvas;
using services::PreferenceManager;

// Runs one AdsUtility component on simulated networks with no delays. Tests feed it a server
// answer through Configure, advance frames with Pump, and read the outcome from the ad canvas and
// the static counters.
class AdsUtilityTest : public testing_support::GameTest {
 protected:
  // Settings reach the engine before the component is added, so it never runs with the default
  // delays. Level 10 lies above the zero thresholds that Configure sets, so level pacing stays out
  // of the way unless a test asks for it.
  void SetUp() override {
    GameTest::SetUp();
    ads::sdk::ResetForTesting();
    settings.Set("ads_init_delay", "0");
    settings.Set("ads_load_delay", "0");
    settings.Set("ads_countdown_seconds", "0");
    settings.Set("ads_seed", "3");
    engine->SetSettings(&settings);
    services::PreferenceManager::UserConsentStatus("AGREE");
    services::PreferenceManager::LastPlayLevel(10);
    utility = engine->GetWorld().Root()->AddChild("Ads")->AddComponent<AdsUtility>();
  }
  // The component goes first, with one frame for its destruction to take effect, and only then is
  // the SDK state beneath it reset. The development flag is static and would otherwise carry over
  // into the next test. The engine must drop its settings pointer before the fixture's member
  // dies.
  void TearDown() override {
    engine->GetWorld().Destroy(utility->GetNode());
    Frames(1);
    ads::sdk::ResetForTesting();
    AdsUtility::isDevelopmentBuild = VEXMOOR_DEV_BUILD != 0;
    engine->SetSettings(nullptr);
    GameTest::TearDown();  // the engine's client goes first, so the server stops at once
    // Set only by tests that called ServeFirstIdOnly. The thread stays inside the listen call
    // until stop(), so joining first would hang.
    if (server_) {
      server_->stop();
      thread_.join();
    }
  }
  // The server's answer for a network with pacing changed by `pacing`.
  void Configure(const std::string& network, const nlohmann::json& pacing = {},
                 const nlohmann::json& ad = {}) {
    nlohmann::json doc = nlohmann::json::parse(server::SimulatedAdsConfig(network));
    doc["requestStatus"] = {{"status", "OK"}, {"message", "Success"}};
    doc["adSettings"]["firstRewardAdShown"] = 0;
    doc["adSettings"]["firstInterstitialAdShown"] = 0;
    doc["adSettings"]["firstBannerAdShown"] = 0;
    doc["adSettings"]["ignoreRequestBetweenAds"] = 0;
    // Applied after the zero defaults, so a test's own value wins: {"firstRewardAdShown", 5}
    // replaces the 0 set above. The default null arguments iterate as empty and change nothing.
    for (const auto& [k, v] : pacing.items()) doc["adSettings"][k] = v;
    for (const auto& [k, v] : ad.items()) doc["adData"][k] = v;
    // Goes straight to the response handler with HTTP status 200, so no request is needed to
    // configure the layer.
    utility->OnAdsData(200, doc.dump());
  }
  bool Pump(const std::function<bool()>& done) {
    // Runs engine frames while it waits, since the ad layer advances with them; false means the
    // condition was never met.
    return testing_support::PumpUntil(done, [this] { engine->RunFrame(); });
  }
  bool Loaded(AdUnitType t) { return AdsUtility::IsAdLoaded(t); }
  // Looked up afresh on each call and possibly null, which is why callers test the pointer before
  // asking about ads or banners.
  TestAdCanvas* Canvas() { return TestAdCanvas::Find(&engine->GetWorld()); }
  bool Showing() { return Canvas() != nullptr && Canvas()->IsFullScreenShowing(); }
  // Waits for the ad on screen, then closes it as a player does (after its countdown).
  ::testing::AssertionResult WatchToTheEnd() {
    // An ad can be on screen before it may be closed, so both conditions are needed: the button is
    // missing until the countdown ends.
    if (!Pump([this] { return Showing() && Canvas()->CloseButton() != nullptr; })) {
      return ::testing::AssertionFailure() << "no ad came up";
    }
    Canvas()->CloseButton()->Click();
    // Waiting for the ad to leave keeps a following Showing() from mistaking this one for the
    // next.
    if (!Pump([this] { return !Showing(); })) return ::testing::AssertionFailure() << "it stayed";
    return ::testing::AssertionSuccess();
  }
  // One rewarded ad watched; returns what the callback was told (nullopt: never called).
  std::optional<bool> WatchRewarded() {
    EXPECT_TRUE(Pump([this] { return Loaded(AdUnitType::RewardedVideoAd); }));
    // Starts empty to tell three outcomes apart: no callback, a callback with false, and a
    // callback with true. Tests compare with optional(true), so a callback that never comes fails
    // as surely as a refused reward.
    std::optional<bool> told;
    AdsUtility::ShowRewardsAds([&told](bool collected) { told = collected; });
    if (!WatchToTheEnd()) return std::nullopt;
    // The callback may arrive some frames after the ad has closed, so frames go on until it has.
    Pump([&told] { return told.has_value(); });
    return told;
  }
  // A loopback server that acknowledges only the first queued show report of each upload.
  void ServeFirstIdOnly() {
    server_ = std::make_unique<httplib::Server>();
    server_->Post("/api/", [this](const httplib::Request& req, httplib::Response& res) {
      // Other actions are refused without being counted, so Answered() measures show report
      // uploads alone.
      if (req.get_param_value("action") != "adShowRequest") {
        res.set_content(R"({"requestStatus":{"status":"FAIL"}})", "application/json");
        return;
      }
      // The handler runs on a server thread while the test thread reads the counter through
      // Answered().
      std::lock_guard lock(mutex_);
      if (++answered_ == 1) {  // the first upload is refused: it stays queued
        res.set_content(R"({"requestStatus":{"status":"FAIL"}})", "application/json");
        return;
      }
      nlohmann::json a = {{"requestStatus", {{"status", "OK"}}}, {"ids", nlohmann::json::array()}};
      // With exceptions turned off, malformed input gives a discarded value that is not an object,
      // and the answer then carries an empty id list.
      auto doc = nlohmann::json::parse(req.get_param_value("request_data"), nullptr, false);
      if (doc.is_object() && doc.contains("adRequests") && !doc["adRequests"].empty()) {
        // Names one id per upload. If the queue holds two entries that share id X, the answer is
        // ["X"], not ["X","X"].
        a["ids"].push_back(doc["adRequests"][0]["id"]);
      }
      res.set_content(a.dump(), "application/json");
    });
    // The system picks a free port, and binding before the thread starts makes the number known
    // for baseUrl.
    int port = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Listening blocks, hence its own thread; the loop below holds the test until the server is
    // running, so neither an upload nor stop() can come too early.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
    utility->baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/api/";
  }
  // Counts the refused first upload as well, so 2 means that one upload has been acknowledged.
  int Answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

  // The engine is given this object's address, so it has to live until TearDown detaches it.
  engine::Settings settings;
  AdsUtility* utility = nullptr;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::mutex mutex_;
  int answered_ = 0;
};

// The splash waits for this: the ad layer reports itself set up once the server's configuration
// has started a network.
TEST_F(AdsUtilityTest, TheAdServiceReportsTheLayerSetUpOnceConfigured) {
  // The component itself is what the service lookup returns, so the checks below go through the
  // same interface as the rest of the game.
  ASSERT_EQ(services::Ads(), utility);
  Frames(30);
  EXPECT_FALSE(services::Ads()->Initialized());
  Configure("AdMob");
  EXPECT_TRUE(Pump([] { return services::Ads()->Initialized(); }));
}

// Every request carries the device's advertising id as the ad network reports it.
TEST_F(AdsUtilityTest, RequestsCarryTheAdvertisingIdTheNetworkReports) {
  services::Payload fields;
  services::CallRestAPI::AddCommonFields(fields);
  // A missing field comes back as "(none)", which fails both the comparison and the length check
  // below instead of matching an empty id.
  auto field = [&fields](const std::string& name) {
    for (const auto& [k, v] : fields) {
      if (k == name) return v;
    }
    return std::string("(none)");
  };
  ads::sdk::IronSourceSdk::SetUserId(services::DeviceUniqueIdentifier());
  EXPECT_EQ(field("advertising_id"), ads::sdk::IronSourceSdk::AdvertiserId());
  EXPECT_EQ(field("advertising_id").size(), 36u) << field("advertising_id");
}

TEST_F(AdsUtilityTest, WithoutTheServersAnswerNothingShowsAndNothingIsLoaded) {
  Frames(30);
  EXPECT_FALSE(AdsUtility::IsRewardAdsShow());
  EXPECT_FALSE(AdsUtility::IsInterstitialAdsShow());
  for (AdUnitType t :
       {AdUnitType::BottomBanner, AdUnitType::InterstitialAd, AdUnitType::RewardedVideoAd}) {
    EXPECT_FALSE(Loaded(t));
  }
  bool called = false;
  // With no configuration the callback is not called at all, not even with false, so a caller
  // cannot count on an answer.
  AdsUtility::ShowRewardsAds([&called](bool) { called = true; });
  Frames(60);
  EXPECT_FALSE(called);
  EXPECT_FALSE(Showing());
  // An unknown network leaves the layer without ads for the run.
  Configure("Nobody");
  Frames(60);
  EXPECT_FALSE(utility->IsInitialized);
  EXPECT_FALSE(Loaded(AdUnitType::RewardedVideoAd));
}

// The level threshold is exclusive: with 5 configured, level 5 gets no ad and level 6 does. The
// interval limit is then used up by three full views.
TEST_F(AdsUtilityTest, PacingByLevelAndPerIntervalCooldown) {
  Configure(
      "AdMob",
      {{"firstRewardAdShown", 5}, {"totalRewardsAdsPerInterval", 3}, {"rewardAdInterval", 30}});
  services::PreferenceManager::LastPlayLevel(5);
  EXPECT_FALSE(AdsUtility::IsRewardAdsShow());
  services::PreferenceManager::LastPlayLevel(6);
  EXPECT_TRUE(AdsUtility::IsRewardAdsShow());

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WatchRewarded(), std::optional<bool>(true));
  }
  EXPECT_EQ(AdsUtility::NoOfRewardAdsShow(), 3);
  EXPECT_FALSE(AdsUtility::IsRewardAdsShow());
  // The cooldown is 30 minutes. The first shift reaches 29:50 and the second 30:10, leaving ten
  // seconds on either side for time that passes during the test itself.
  headless->Virtual()->ShiftWallClock((29 * 60 + 50) * 1000LL);
  EXPECT_FALSE(AdsUtility::IsRewardAdsShow());
  headless->Virtual()->ShiftWallClock(20 * 1000LL);
  EXPECT_TRUE(AdsUtility::IsRewardAdsShow());
  // Once the cooldown is over the count starts again from zero, which opens a fresh allowance of
  // three.
  EXPECT_EQ(AdsUtility::NoOfRewardAdsShow(), 0);
}

TEST_F(AdsUtilityTest, NoneAllowedPerIntervalMeansTheCooldownFromTheStart) {
  // A limit of zero is already reached at a count of zero, so the cooldown decides alone: 30
  // minutes blocks, while an interval of zero has run out at once.
  Configure("AdMob", {{"totalRewardsAdsPerInterval", 0}, {"rewardAdInterval", 30}});
  EXPECT_FALSE(AdsUtility::IsRewardAdsShow());  // a missing last time reads as now
  Configure("AdMob", {{"totalRewardsAdsPerInterval", 0}, {"rewardAdInterval", 0}});
  EXPECT_TRUE(AdsUtility::IsRewardAdsShow());
}

TEST_F(AdsUtilityTest, InterstitialsComeEveryThirdOccasionWhenTwoArePassedOver) {
  // The cap of 100 is far above the nine occasions, so only the two passed over can hold an ad
  // back. Occasions 1 and 2 are skipped and 3 shows, then 4 and 5 are skipped and 6 shows.
  Configure("IronSource",
            {{"ignoreRequestBetweenAds", 2}, {"totalInterstitialAdsPerInterval", 100}});
  std::vector<int> shown;
  for (int win = 1; win <= 9; ++win) {
    // Waiting for a loaded ad each time makes sure that a silent occasion is due to the pacing and
    // not to an ad still loading.
    ASSERT_TRUE(Pump([this] { return Loaded(AdUnitType::InterstitialAd); })) << win;
    AdsUtility::ShowInterstitialAds();
    Frames(20);  // a loaded ad comes up at once
    if (Showing()) {
      shown.push_back(win);
      ASSERT_TRUE(WatchToTheEnd());
      // The opened event may still be on its way from the network's thread.
      const int count = static_cast<int>(shown.size());
      ASSERT_TRUE(Pump([count] { return AdsUtility::NoOfInterstitialAdsShow() == count; }));
    }
  }
  EXPECT_EQ(shown, (std::vector<int>{3, 6, 9}));
}

TEST_F(AdsUtilityTest, ARewardedAdStandsInForAMissingInterstitial) {
  // Blanking the interstitial's unit id leaves the network with only a rewarded ad to offer.
  Configure("AdMob", {{"totalInterstitialAdsPerInterval", 5}}, {{"interstitialAdId", ""}});
  ASSERT_TRUE(Pump([this] { return Loaded(AdUnitType::RewardedVideoAd); }));
  std::optional<bool> told;
  AdsUtility::ShowInterstitialAds([&told](bool collected) { told = collected; });
  ASSERT_TRUE(WatchToTheEnd());
  ASSERT_TRUE(Pump([&told] { return told.has_value(); }));
  EXPECT_TRUE(*told);
  EXPECT_EQ(AdsUtility::NoOfInterstitialAdsShow(), 1);
  EXPECT_EQ(AdsUtility::NoOfRewardAdsShow(), 0);
  // Once closed, a real rewarded ad counts as rewarded again.
  EXPECT_EQ(WatchRewarded(), std::optional<bool>(true));
  EXPECT_EQ(AdsUtility::NoOfRewardAdsShow(), 1);
}

TEST_F(AdsUtilityTest, AnAdFreePlayerStillWatchesRewardedAdsButSeesNoOtherAd) {
  services::PreferenceManager::IsAdFreeUser(true);
  Configure("AdMob");
  // The interstitial has to be loaded first; otherwise its absence from the screen would prove
  // nothing about the ad-free flag.
  ASSERT_TRUE(Pump([this] { return Loaded(AdUnitType::InterstitialAd); }));
  AdsUtility::ShowInterstitialAds();
  Frames(60);
  EXPECT_FALSE(Showing());
  engine::Node* anchor = engine->GetWorld().Root()->AddChild("FirstCell");
  // The centre of the canvas leaves plenty of room below, so a missing banner cannot be blamed on
  // the room rule.
  anchor->position = {0, 0};
  AdsUtility::ShowBottomAd(anchor);
  Frames(30);
  EXPECT_TRUE(Canvas() == nullptr || Canvas()->VisibleBannerNodes().empty());
  EXPECT_EQ(WatchRewarded(), std::optional<bool>(true));
}

TEST_F(AdsUtilityTest, TheBannerNeedsRoomUnderTheBoard) {
  Configure("AdMob");
  ASSERT_TRUE(Pump([this] { return Loaded(AdUnitType::InterstitialAd); }));
  engine::World& w = engine->GetWorld();
  engine::Node* anchor = w.Root()->AddChild("FirstCell");
  // Canvas units per density-independent unit on this window.
  const float per_dp = 1920.0f / static_cast<float>(w.Screen().height_px) *
                       services::Utility::DensityScale(w.Screen().dpi);
  anchor->position = {0, -960 + 95 * per_dp};  // 95 dp above the bottom edge
  AdsUtility::ShowBottomAd(anchor);
  Frames(30);
  EXPECT_TRUE(Canvas() == nullptr || Canvas()->VisibleBannerNodes().empty());
  anchor->position = {0, -960 + 200 * per_dp};
  // Room is judged again on each call, so moving the same anchor and asking once more is enough to
  // bring the banner up.
  AdsUtility::ShowBottomAd(anchor);
  ASSERT_TRUE(
      Pump([this] { return Canvas() != nullptr && !Canvas()->VisibleBannerNodes().empty(); }));
  AdsUtility::HideBottomAd();
  ASSERT_TRUE(Pump([this] { return Canvas()->VisibleBannerNodes().empty(); }));
}

TEST_F(AdsUtilityTest, AfterALevelNoBannerIsLeftOverTheHomePagesLevelButton) {
  // No interstitial after the win: its backdrop would take the tap this test makes.
  Configure("AdMob", {{"isInterstitialAdEnable", false}});
  ASSERT_TRUE(Pump([this] { return Loaded(AdUnitType::RewardedVideoAd); }));
  engine::World& w = engine->GetWorld();
  app::BoardScreen board = app::BuildBoardScreen(w);
  app::SessionScreens screens = app::BuildSessionScreens(w, board);
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/tests/fixtures/board_levels.json");
  std::ostringstream text;
  text << f.rdbuf();
  auto list = board::ParseLevelList(text.str());
  ASSERT_TRUE(list.ok());
  screens.screenManager->SetCatalogue(*list);
  PreferenceManager::LastPlayLevel(4);
  PreferenceManager::IsCompletedTutorial(true);
  board::PlayManager* pm = board.playManager;
  engine::Node* levelButton = screens.homePage->Find("Safe/LevelButton");
  ASSERT_NE(levelButton, nullptr);
  auto press = [](engine::Node* root, const char* path) {
    engine::Node* n = root->Find(path);
    ASSERT_NE(n, nullptr) << path;
    n->GetComponent<engine::Button>()->Click();
  };
  // Starts from an open start pop-up and ends with a banner visible under the board. Without that
  // last wait, the later check that the banner is gone could pass because none had ever come up.
  auto play = [&] {
    ASSERT_TRUE(Pump([&] { return screens.levelStart->IsOpen(); }));
    screens.levelStart->Play();
    ASSERT_TRUE(Pump([&] {
      return pm->isMovesStart && pm->isBlockGenerated &&
             pm->settingsButton->GetNode()->ActiveInHierarchy();
    }));
    ASSERT_TRUE(Pump([this] {
      return Canvas() != nullptr && !Canvas()->VisibleBannerNodes().empty();
    })) << "no banner under the board";
  };
  struct Way {
    const char* name;
    std::function<void()> leave;
  } ways[] = {
      {"the win screen's Home",
       [&] {
         // Zeroing what is left of each goal makes ValidateGames see a won level without playing
         // any blocks.
         for (auto& h : pm->chefCollections) {
           if (h->isChefCollect) h->count = 0;
         }
         pm->StartSequence(pm->ValidateGames());
         ASSERT_TRUE(Pump([&] { return screens.levelCompleted->IsOpen(); }));
         press(screens.levelCompleted->background, "Panel/Home");
       }},
      {"the quit pop-up's Quit",
       [&] {
         // Leaves in mid-level, a path on which no win screen takes part in hiding the banner.
         pm->OpenQuitPanel();
         press(pm->quitPanel, "Panel/QuitButton");
       }},
  };
  // Opens the start pop-up for the first round only. The second round begins with the pop-up that
  // the first round's tap on the Level button opened, so the order inside the loop matters.
  screens.levelPlayManager->PlaySelectedLevel(*screens.screenManager->FindVisible(3));
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    play();
    way.leave();
    ASSERT_TRUE(Pump(
        [&] { return screens.homePage->ActiveSelf() && Canvas()->VisibleBannerNodes().empty(); }));
    // The player's tap reaches the Level button: its start pop-up opens, with no banner over it.
    headless->ScheduleTap(w.GetTime().FrameCount() + 1,
                          w.CanvasToPixels(levelButton->CanvasPosition()));
    ASSERT_TRUE(Pump([&] { return screens.levelStart->IsOpen(); }));
    EXPECT_TRUE(Canvas()->VisibleBannerNodes().empty());
  }
}

TEST_F(AdsUtilityTest, ShowReportsStayQueuedUntilTheServerTakesTheirId) {
  // The server must be up and baseUrl changed before the ad is watched, so that the first report
  // already goes to it.
  ServeFirstIdOnly();
  Configure("AdMob");
  EXPECT_EQ(WatchRewarded(), std::optional<bool>(true));
  // "START" and "SUCCESS" of one show: two entries with one id. The first upload was refused;
  // the answer to the second names that id once, so one entry is left.
  auto queued = [] {
    auto q = engine::ParseRecord<ads::UserAdRequest>(services::PreferenceManager::UserAdRequset());
    // An unreadable queue counts as zero, which the wait for exactly one entry does not accept.
    return q.ok() ? q->adRequests.size() : size_t{0};
  };
  // The second answer has come back and been read.
  ASSERT_TRUE(Pump([&] { return Answered() >= 2 && queued() == 1; })) << queued();
  auto queue =
      engine::ParseRecord<ads::UserAdRequest>(services::PreferenceManager::UserAdRequset());
  ASSERT_TRUE(queue.ok()) << queue.error();
  ASSERT_EQ(queue->adRequests.size(), 1u);
  EXPECT_EQ(queue->adRequests[0].adType, "RewardedVideo");
  EXPECT_EQ(queue->adRequests[0].adUnitId, "sim-admob/rewarded");
  EXPECT_FALSE(queue->adRequests[0].sessionId.empty());
}

TEST_F(AdsUtilityTest, TimeOffsetIsTheZonesStandardOffset) {
  // The whole string must match: "05:30:00" and "-03:30:00" pass, while "+05:30:00" or "5:30"
  // fails.
  EXPECT_TRUE(std::regex_match(AdsUtility::TimeOffset(), std::regex("-?\\d\\d:\\d\\d:\\d\\d")))
      << AdsUtility::TimeOffset();
}

}  // namespace
