// The ad network layer over our simulated AdMob and IronSource SDKs: configuration and
// readiness, the ad request's consent extra, banners, full-screen ads and their rewards, load
// and show failures, expiry, the events' order and thread, and the drawn test ads.
//
// The SDKs answer from their worker thread, in real time; the tests set every delay to zero
// and run frames (bounded) until the answers have reached the main thread.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ads/ad_controller.h"
#include "ads/ad_data.h"
#include "ads/sdk/admob_sdk.h"
#include "ads/sdk/iron_source_sdk.h"
#include "ads/sdk/sdk_core.h"
#include "ads/sdk/test_ad_canvas.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "services/call_rest_api.h"
#include "services/preference_manager.h"
#include "tests/support/game_fixture.h"
#include "tests/support/wait.h"

namespace {

using ads::AdController;
using ads::AdData;
using ads::AdType;
using ads::sdk::IronSourceSdk;
using ads::sdk::SdkWorker;
using ads::sdk::TestAdCanvas;
using services::PreferenceManager;

// Gives each slot its own id, so an event string in the recorder can be traced back to one slot.
// Fields not set here keep AdData's defaults; a test changes its own copy before passing it on.
AdData Config(const std::string& network) {
  AdData d;
  d.adNetwork = network;
  d.appId = "app-1";
  d.centerBannerAdId = "center-1";
  d.topBannerAdId = "top-1";
  d.bottomBannerAdId = "bottom-1";
  d.interstitialAdId = "inter-1";
  d.rewardedAdId = "reward-1";
  return d;
}

// Takes the id from the common fields that CallRestAPI adds to a payload, so the tests compare the
// SDKs' device and user ids with the value the services layer reports. Without such a field the
// result is an empty string.
std::string DeviceId() {
  services::Payload fields;
  services::CallRestAPI::AddCommonFields(fields);
  for (const auto& [k, v] : fields) {
    if (k == "device_id") return v;
  }
  return "";
}

// Every listener slot, written down as "<slot> <unit id> <ad type>".
struct Recorder {
  std::vector<std::string> events;
  std::vector<std::pair<std::string, ads::AdImpressionData>> impressions;
  // Taken when the Recorder is constructed. Make assigns a new Recorder on the test's own thread,
  // which runs the frames, so this is the thread on which callbacks are expected.
  std::thread::id main_thread = std::this_thread::get_id();
  bool off_main_thread = false;

  // The callbacks capture this Recorder's address, so it must stay in place for as long as the
  // listener can fire. Make keeps to that by assigning into the fixture's member instead of
  // creating a Recorder elsewhere.
  void Attach(ads::AdActionListener& l) {
    // Builds the callback for the slots that share one signature. The inner lambda keeps the bare
    // slot pointer, which holds because the names passed in are string literals and live as long
    // as the program.
    auto unit = [this](const char* slot) {
      return [this, slot](const std::string& id, AdType type, ads::AdNetworkType) {
        Note(std::string(slot) + " " + id + " " + ads::AdTypeName(type));
      };
    };
    l.OnAdSdkInitialized = [this](bool ok, ads::AdNetworkType net) {
      Note(std::string("Initialized ") + (ok ? "ok " : "failed ") + ads::AdNetworkTypeName(net));
    };
    l.OnAdLoaded = unit("Loaded");
    l.OnAdFailedToLoad = unit("FailedToLoad");
    l.OnAdOpening = unit("Opening");
    l.OnAdStarted = unit("Started");
    l.OnAdFailedToShow = unit("FailedToShow");
    l.OnAdClosed = unit("Closed");
    l.OnAdCompleted = unit("Completed");
    l.OnAdClick = unit("Click");
    l.OnAdLeavingApplication = unit("Leaving");
    l.OnUserEarnedReward = [this](const std::string& id, AdType type, ads::AdNetworkType,
                                  float amount) {
      // The cast drops any fraction, so an amount of 10.0 is written as "10" and the tests can
      // match the whole event as text.
      Note("Reward " + id + " " + ads::AdTypeName(type) + " " +
           std::to_string(static_cast<int>(amount)));
    };
    l.OnImpression = [this](const std::string& id, ads::AdNetworkType,
                            const ads::AdImpressionData& data) {
      Note("Impression " + id);
      impressions.emplace_back(id, data);
    };
  }
  void Note(std::string e) {
    // The flag is sticky: one call from another thread sets it and later calls leave it set, so a
    // single check at the end of a test covers every event noted since Make.
    if (std::this_thread::get_id() != main_thread) off_main_thread = true;
    events.push_back(std::move(e));
  }
  bool Has(const std::string& e) const { return Count(e) > 0; }
  int Count(const std::string& e) const {
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  // The events that begin with one of the prefixes, in order.
  std::vector<std::string> Only(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      for (const char* p : prefixes) {
        // With a start position of 0, rfind can match at the front alone, which makes this a
        // "starts with" test. The break keeps an event that fits two prefixes from being added
        // twice.
        if (e.rfind(p, 0) == 0) {
          out.push_back(e);
          break;
        }
      }
    }
    return out;
  }
};

// The usual course of a test is Tune for the SDK settings, Make for a controller with the recorder
// attached, calls on the controller, and then PumpFor or Settle before looking at the recorder and
// the canvas. The SDKs' state is static and outlives a controller, so it is reset around each
// test, and again inside tests that go through several cases.
class AdLayerTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // The base SetUp has to run first because Tune needs the engine. The reset comes before the
    // settings, so the test begins with no SDK state left from an earlier one.
    ads::sdk::ResetForTesting();
    Tune({});
  }
  void TearDown() override {
    // The controller goes first, while the engine's world it was built on still exists. The
    // development-build flag is static and one test changes it, so it is put back for the tests
    // that follow. The engine holds a plain pointer to the settings, so that is cleared before the
    // base class tears the engine down.
    controller.reset();
    ads::sdk::ResetForTesting();
    ads::AdMob::isDevelopmentBuild = engine::log::kDevBuild;
    engine->SetSettings(nullptr);
    GameTest::TearDown();
  }

  // Test mode with no waiting, plus the given overrides.
  void Tune(const std::map<std::string, std::string>& overrides) {
    // Each call starts from a new object, so overrides from an earlier Tune don't carry over to
    // the next.
    settings = std::make_unique<engine::Settings>();
    settings->Set("ads_init_delay", "0");
    settings->Set("ads_load_delay", "0");
    settings->Set("ads_countdown_seconds", "0");
    settings->Set("ads_seed", "7");
    // Overrides are applied last so that they win over the defaults: {"ads_load_delay", "30"}
    // replaces the "0" set above.
    for (const auto& [k, v] : overrides) settings->Set(k, v);
    engine->SetSettings(settings.get());
  }

  // Destroys the previous controller before clearing the recorder, so nothing from the old one
  // lands in the new record. The returned reference is valid until the next Make or until the
  // controller is reset.
  AdController& Make(const std::optional<AdData>& data) {
    controller.reset();
    recorder = Recorder{};
    controller = std::make_unique<AdController>(&engine->GetWorld());
    // The listener is filled before Initialize, so events raised during initialisation are
    // recorded too.
    recorder.Attach(*controller->actionListener);
    controller->Initialize(data);
    return *controller;
  }
  // AdMob made and past its initialisation.
  AdController& MakeReadyAdMob(AdData data = Config("AdMob")) {
    Make(data);
    // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
    // function that returns a reference.
    EXPECT_TRUE(Pump([&] { return controller->IsAdNetworkReady(); }));
    return *controller;
  }

  // Frames until `done`, however long the loopback server takes.
  bool Pump(const std::function<bool()>& done) {
    // The result is false when the wait gives up, so callers wrap it in ASSERT_TRUE to stop there
    // instead of checking a state that was never reached.
    return testing_support::PumpUntil(done, [this] { engine->RunFrame(); });
  }
  // Succeeds at once if the event is already recorded. To wait for a repeat, clear the events
  // first or compare Count with the expected number, as the tests with two loads of one id do.
  bool PumpFor(const std::string& event) {
    return Pump([&] { return recorder.Has(event); });
  }
  // Until the SDKs have nothing left to say that is due now.
  void Settle() {
    // An idle worker is not enough: the frames that deliver its answers may make the game ask for
    // more. So each round waits for idle, runs two frames and looks again, and ends when those
    // frames have brought no new work.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(Pump([] { return SdkWorker::Get().Idle(); }));
      Frames(2);
      if (SdkWorker::Get().Idle()) return;
    }
  }

  // Looked up in the current world on each call and null when there is no canvas.
  // FullScreenShowing and VisibleBanners treat that as nothing on screen.
  TestAdCanvas* Canvas() { return TestAdCanvas::Find(&engine->GetWorld()); }
  bool FullScreenShowing() { return Canvas() != nullptr && Canvas()->IsFullScreenShowing(); }
  std::vector<std::string> VisibleBanners() {
    std::vector<std::string> names;
    if (Canvas() == nullptr) return names;
    for (const engine::Node* n : Canvas()->VisibleBannerNodes()) names.push_back(n->Name());
    return names;
  }
  // Needs a canvas to exist, unlike VisibleBanners, so call it once a banner is known to be drawn.
  // Gives null when no visible banner has that name; AdMob's banner nodes are named after their
  // unit ids.
  const engine::Node* BannerNode(const std::string& name) {
    for (const engine::Node* n : Canvas()->VisibleBannerNodes()) {
      if (n->Name() == name) return n;
    }
    return nullptr;
  }

  // The engine is given a plain pointer to this object, so it must live for as long as the engine
  // may read settings.
  std::unique_ptr<engine::Settings> settings;
  std::unique_ptr<AdController> controller;
  Recorder recorder;
};

// ---- Configuration -------------------------------------------------------------------------

TEST(AdDataTest, LookupsFollowTheFieldsWithInterstitialFirst) {
  AdData d = Config("AdMob");
  d.rewardedAdId = "inter-1";  // one id as both kinds
  EXPECT_EQ(d.GetAdType("inter-1"), AdType::Interstitial);
  EXPECT_EQ(d.GetAdUnitType("inter-1"), ads::AdUnitType::InterstitialAd);
  // Ids nobody configured fall to the last entry of each lookup.
  EXPECT_EQ(d.GetAdType("unknown"), AdType::Banner);
  EXPECT_EQ(d.GetAdUnitType("unknown"), ads::AdUnitType::RewardedVideoAd);

  // Empty ids are left out and the others keep their order of centre, top, bottom. With the top
  // one cleared, two ids remain.
  d.topBannerAdId = "";
  EXPECT_EQ(d.GetBannerAdIds(), (std::vector<std::string>{"center-1", "bottom-1"}));
  d.rewardedAdId = "";
  EXPECT_TRUE(d.GetRewardedAdIds().empty());

  auto parsed = engine::ParseRecord<AdData>(
      R"({"adNetwork":"IronSource","appId":"k","isTestAd":true,
          "meditationInfo":{"adColonyInfo":{"zoneIds":["z1","z2"]},"ironSourceInfo":{"appKey":"x"}}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->GetAdNetworkType(), ads::AdNetworkType::IronSource);
  EXPECT_TRUE(parsed->isTestAd);
  EXPECT_EQ(parsed->meditationInfo.adColonyInfo.zoneIds.size(), 2u);
  EXPECT_EQ(parsed->meditationInfo.ironSourceInfo.appKey, "x");
}

TEST_F(AdLayerTest, WithoutAUsableConfigurationNothingLoadsOrShows) {
  struct Case {
    const char* name;
    std::optional<AdData> data;
  };
  AdData no_app = Config("AdMob");
  no_app.appId = "";
  AdData blank_app = Config("AdMob");
  blank_app.appId = "   ";
  // The blank app id has to stay last: the checks after the loop look at the controller that the
  // final case leaves behind.
  std::vector<Case> cases = {{"absent", std::nullopt},
                             {"empty app id", no_app},
                             {"no network", Config("")},
                             {"unknown network", Config("OtherNetwork")},
                             {"blank app id", blank_app}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdController& ads = Make(c.data);
    for (const char* id : {"center-1", "top-1", "bottom-1", "inter-1", "reward-1"}) {
      ads.LoadAdUnit(id);
      ads.ShowAdUnit(id);
    }
    // Gives the worker and the main thread time to deliver whatever the calls could have started.
    // Without it, an empty event list would prove little.
    Settle();
    EXPECT_FALSE(ads.IsAdNetworkReady());
    for (const char* id : {"center-1", "top-1", "bottom-1", "inter-1", "reward-1"}) {
      EXPECT_FALSE(ads.IsAdLoaded(id)) << id;
    }
    // Calling front() here is fine although the list should be empty, because gtest evaluates the
    // streamed message only when the expectation fails.
    EXPECT_TRUE(recorder.events.empty()) << recorder.events.front();
    EXPECT_FALSE(FullScreenShowing());
    EXPECT_TRUE(VisibleBanners().empty());
  }
  // A blank app id still names a network: the controller takes it, its adapter does not.
  EXPECT_TRUE(controller->IsInitialized);
  ASSERT_NE(controller->adMob, nullptr);
  EXPECT_FALSE(controller->adMob->IsInitialized);
}

// ---- AdMob ---------------------------------------------------------------------------------

TEST_F(AdLayerTest, AdMobIsReadyOnlyOnceItsCompletionCallbackHasRun) {
  struct Case {
    bool dev_build;
    bool test_ad;
    bool registers_device;
  };
  // The device is registered as a test device when either flag is set. The last case, with both
  // off, must leave the list empty, which also relies on the reset clearing what the earlier cases
  // registered.
  for (Case c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "dev " << c.dev_build << " test ad " << c.test_ad);
    ads::sdk::ResetForTesting();
    ads::AdMob::isDevelopmentBuild = c.dev_build;
    AdData data = Config("AdMob");
    data.isTestAd = c.test_ad;
    AdController& ads = Make(data);
    EXPECT_TRUE(ads.IsInitialized);
    // Before the callback reached the main thread: not ready, and loads are ignored.
    EXPECT_FALSE(ads.IsAdNetworkReady());
    // One load goes through the controller and one straight to the adapter, so both ways in are
    // shown to ignore a load before readiness. Neither may leave an ad object or a raised loading
    // flag behind, as that could block the later load.
    ads.LoadAdUnit("inter-1");
    ads.adMob->LoadAd("reward-1");
    EXPECT_TRUE(ads.adMob->interstitialAds.empty());
    EXPECT_TRUE(ads.adMob->rewardedAds.empty());
    EXPECT_FALSE(ads.adMob->adLoading.at("inter-1"));

    ASSERT_TRUE(PumpFor("Initialized ok AdMob"));
    EXPECT_TRUE(ads.IsAdNetworkReady());
    std::vector<std::string> expected;
    if (c.registers_device) {
      std::string id = DeviceId();
      // AdMob's list holds the device id in upper case. The cast to unsigned char matters because
      // toupper is undefined for negative values other than EOF.
      for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      expected.push_back(id);
    }
    EXPECT_EQ(ads::sdk::AdMobSdk::RequestConfiguration().test_device_ids, expected);

    ads.LoadAdUnit("inter-1");
    EXPECT_TRUE(ads.adMob->adLoading.at("inter-1"));
    EXPECT_FALSE(ads.IsAdLoaded("inter-1"));  // loading
    ASSERT_TRUE(PumpFor("Loaded inter-1 Interstitial"));
    EXPECT_TRUE(ads.IsAdLoaded("inter-1"));
    EXPECT_EQ(recorder.Count("Initialized ok AdMob"), 1);
    EXPECT_FALSE(recorder.off_main_thread);
  }
}

TEST_F(AdLayerTest, AdMobRequestCarriesNpaByStoredConsent) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"NONE", "0"}, {"DISAGREE", "1"}, {"AGREE", "2"}};
  for (const auto& [consent, npa] : cases) {
    SCOPED_TRACE(consent);
    // The consent is stored before the controller is made, and each case gets fresh SDK state, so
    // the extras can come from this case's value alone.
    services::PreferenceManager::UserConsentStatus(consent);
    ads::sdk::ResetForTesting();
    AdController& ads = MakeReadyAdMob();
    ads.LoadAdUnit("inter-1");
    ads.LoadAdUnit("bottom-1");
    // The request can be read right after the load call, without waiting for an answer. The
    // interstitial's extras must be exactly npa, while the banner check looks at that one key and
    // allows others.
    EXPECT_EQ(ads.adMob->interstitialAds.at("inter-1")->LastRequest().extras,
              (std::map<std::string, std::string>{{"npa", npa}}));
    EXPECT_EQ(ads.adMob->bannerViews.at("bottom-1")->LastRequest().extras.at("npa"), npa);
  }
}

TEST_F(AdLayerTest, AdMobPassesConsentToMediationPartnersOnlyWhenMediating) {
  services::PreferenceManager::UserConsentStatus("AGREE");
  MakeReadyAdMob();
  EXPECT_TRUE(ads::sdk::AdMobMediation::Settings().empty());

  // Clears the mediation settings between the two halves, so that the values below come from the
  // second controller.
  ads::sdk::ResetForTesting();
  services::PreferenceManager::UserConsentStatus("DISAGREE");
  AdData data = Config("AdMob");
  data.isMediationEnabled = true;
  MakeReadyAdMob(data);
  // A copy, so indexing it with [] can't alter the SDK's own map. A key that was never set reads
  // as an empty string and fails its comparison.
  auto s = ads::sdk::AdMobMediation::Settings();
  EXPECT_EQ(s["AdColony.gdprConsentString"], "0");
  EXPECT_EQ(s["AppLovin.hasUserConsent"], "false");
  EXPECT_EQ(s["AppLovin.isAgeRestrictedUser"], "true");
  EXPECT_EQ(s["Chartboost.dataUseConsent"], "false");
  EXPECT_EQ(s["Fyber.gdprConsentString"], "myGdprConsentString");
  EXPECT_EQ(s["IronSource.consent"], "false");
}

TEST_F(AdLayerTest, AdMobBannersAreDrawnAtTheirPlacesAndStayLoadedWhenHidden) {
  AdController& ads = MakeReadyAdMob();
  // The order of these loads is also the order in which VisibleBanners lists the nodes, which the
  // check after hiding the bottom banner depends on.
  for (const char* id : {"bottom-1", "top-1", "center-1"}) ads.LoadAdUnit(id);
  EXPECT_FALSE(ads.IsAdLoaded("bottom-1"));  // the load is under way
  for (const char* id : {"bottom-1", "top-1", "center-1"}) {
    ASSERT_TRUE(PumpFor(std::string("Loaded ") + id + " Banner"));
  }
  Frames(1);
  ASSERT_EQ(VisibleBanners().size(), 3u);
  // Loaded, then opened, as the view shows what it loaded.
  EXPECT_EQ(recorder.Only({"Loaded bottom-1", "Opening bottom-1"}),
            (std::vector<std::string>{"Loaded bottom-1 Banner", "Opening bottom-1 Banner"}));

  struct Place {
    const char* id;
    engine::Vec2 size;
    engine::Vec2 centre;  // canvas units, origin at the canvas centre
  };
  // The expected centres put the banners flush with the canvas edges: 150 units tall and centred
  // at -885, the lower one ends at -885 - 75 = -960, and the upper one at 885 + 75 = 960.
  for (Place p : {Place{"bottom-1", {960, 150}, {0, -885}}, Place{"top-1", {960, 150}, {0, 885}},
                  Place{"center-1", {900, 750}, {0, 0}}}) {
    SCOPED_TRACE(p.id);
    const engine::Node* n = BannerNode(p.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->RectSize().x, p.size.x);
    EXPECT_EQ(n->RectSize().y, p.size.y);
    // Compares the centre of the rectangle after the full transform, so the result does not depend
    // on which pivot or anchors the node uses.
    engine::Vec2 c = n->CanvasTransform().Apply(n->LocalRect().Center());
    EXPECT_NEAR(c.x, p.centre.x, 0.5);
    EXPECT_NEAR(c.y, p.centre.y, 0.5);
    EXPECT_TRUE(ads.IsAdLoaded(p.id));
  }

  // Kept only to compare addresses later: showing a hidden banner must reuse this very view and
  // not build another.
  const ads::sdk::AdMobBannerView* view = ads.adMob->bannerViews.at("bottom-1").get();
  ads.HideBannerAd("bottom-1");
  Frames(1);
  EXPECT_EQ(VisibleBanners(), (std::vector<std::string>{"top-1", "center-1"}));
  EXPECT_TRUE(ads.IsAdLoaded("bottom-1"));
  ads.HideAllBannerAd();
  Frames(1);
  EXPECT_TRUE(VisibleBanners().empty());

  // Shown again: the same view, at once, with no new load.
  ads.ShowAdUnit("bottom-1");
  Frames(1);
  EXPECT_EQ(VisibleBanners(), (std::vector<std::string>{"bottom-1"}));
  EXPECT_EQ(ads.adMob->bannerViews.at("bottom-1").get(), view);
  // A second load would be reported some frames later, so the count is taken after everything due
  // has arrived.
  Settle();
  EXPECT_EQ(recorder.Count("Loaded bottom-1 Banner"), 1);

  // A tap opens (and closes) the landing page.
  BannerNode("bottom-1")->GetComponent<engine::Button>()->Click();
  ASSERT_TRUE(PumpFor("Closed bottom-1 Banner"));
  EXPECT_TRUE(recorder.Has("Opening bottom-1 Banner"));
  EXPECT_FALSE(recorder.off_main_thread);
}

TEST_F(AdLayerTest, NoFillFailsLoadsAndClearsTheLoadingFlag) {
  Tune({{"ads_fill_rate", "0"}});
  AdController& ads = MakeReadyAdMob();
  for (const char* id : {"inter-1", "reward-1", "bottom-1"}) ads.LoadAdUnit(id);
  ASSERT_TRUE(PumpFor("FailedToLoad inter-1 Interstitial"));
  ASSERT_TRUE(PumpFor("FailedToLoad reward-1 RewardedVideo"));
  ASSERT_TRUE(PumpFor("FailedToLoad bottom-1 Banner"));
  for (const char* id : {"inter-1", "reward-1", "bottom-1"}) {
    EXPECT_FALSE(ads.adMob->adLoading.at(id)) << id;
  }
  EXPECT_FALSE(ads.IsAdLoaded("inter-1"));
  EXPECT_FALSE(ads.IsAdLoaded("reward-1"));
  // A banner view that exists counts as loaded, even empty; it draws nothing.
  EXPECT_TRUE(ads.IsAdLoaded("bottom-1"));
  EXPECT_TRUE(VisibleBanners().empty());
  // The cleared flag lets a later load try again.
  ads.LoadAdUnit("inter-1");
  EXPECT_TRUE(ads.adMob->adLoading.at("inter-1"));
  // Waits for the count, since the first failure is still in the record and PumpFor would return
  // at once.
  ASSERT_TRUE(Pump([&] { return recorder.Count("FailedToLoad inter-1 Interstitial") == 2; }));

  // IronSource: the interstitial fails; the banner fails and forgets its id.
  ads::sdk::ResetForTesting();
  Tune({{"ads_fill_rate", "0"}});
  AdController& is = Make(Config("IronSource"));
  is.LoadAdUnit("inter-1");
  is.LoadAdUnit("bottom-1");
  // The id is remembered as soon as the banner is requested, before any answer. The failure has to
  // clear it, or the banner would go on looking requested.
  EXPECT_EQ(is.ironSourceAd->requestedBannerId, "bottom-1");
  ASSERT_TRUE(PumpFor("FailedToLoad inter-1 Interstitial"));
  ASSERT_TRUE(PumpFor("FailedToLoad bottom-1 Banner"));
  EXPECT_FALSE(is.ironSourceAd->requestedBannerId.has_value());
  EXPECT_FALSE(is.IsAdLoaded("inter-1"));
  EXPECT_FALSE(is.IsAdLoaded("reward-1"));
}

TEST_F(AdLayerTest, ShowFailRateOneReportsFailedToShow) {
  for (const char* network : {"AdMob", "IronSource"}) {
    SCOPED_TRACE(network);
    ads::sdk::ResetForTesting();
    Tune({{"ads_show_fail_rate", "1"}});
    AdController& ads = Make(Config(network));
    // Waits on the state and not on an event because the networks differ: AdMob becomes ready
    // after its callback, IronSource during Initialize.
    ASSERT_TRUE(Pump([&] { return ads.IsAdNetworkReady(); }));
    ads.LoadAdUnit("inter-1");
    ads.LoadAdUnit("reward-1");
    ASSERT_TRUE(Pump([&] { return ads.IsAdLoaded("inter-1") && ads.IsAdLoaded("reward-1"); }));
    ads.ShowAdUnit("inter-1");
    ads.ShowAdUnit("reward-1");
    ASSERT_TRUE(PumpFor("FailedToShow inter-1 Interstitial"));
    ASSERT_TRUE(PumpFor("FailedToShow reward-1 RewardedVideo"));
    EXPECT_FALSE(FullScreenShowing());
    // Events begin with the slot name, so the prefix "Reward" picks out rewards and does not match
    // "FailedToShow reward-1 RewardedVideo".
    EXPECT_TRUE(recorder.Only({"Opening", "Reward", "Impression"}).empty());
  }
}

TEST_F(AdLayerTest, ALoadedAdGoesStaleAfterTheExpiry) {
  Tune({{"ads_expiry_seconds", "60"}});
  AdController& ads = MakeReadyAdMob();
  ads.LoadAdUnit("inter-1");
  ASSERT_TRUE(Pump([&] { return ads.IsAdLoaded("inter-1"); }));
  // The limit is 60 seconds: 59 leaves the ad just inside it, and 2 more make 61, just past it.
  // Moving the worker's clock avoids a real wait.
  SdkWorker::Get().AdvanceClock(59);
  EXPECT_TRUE(ads.IsAdLoaded("inter-1"));
  SdkWorker::Get().AdvanceClock(2);
  EXPECT_FALSE(ads.IsAdLoaded("inter-1"));
  // Showing a stale ad loads a fresh one instead.
  const auto* stale = ads.adMob->interstitialAds.at("inter-1").get();
  ads.ShowAdUnit("inter-1");
  EXPECT_NE(ads.adMob->interstitialAds.at("inter-1").get(), stale);
  ASSERT_TRUE(Pump([&] { return ads.IsAdLoaded("inter-1"); }));
  // The replacement is loaded but not shown by itself; the game has to ask again.
  EXPECT_FALSE(FullScreenShowing());

  // IronSource: its interstitial goes stale; its rewarded video is replaced by the SDK itself.
  ads::sdk::ResetForTesting();
  Tune({{"ads_expiry_seconds", "60"}});
  AdController& is = Make(Config("IronSource"));
  is.LoadAdUnit("inter-1");
  ASSERT_TRUE(PumpFor("Loaded inter-1 Interstitial"));
  ASSERT_TRUE(PumpFor("Loaded reward-1 RewardedVideo"));
  SdkWorker::Get().AdvanceClock(61);
  EXPECT_FALSE(is.IsAdLoaded("inter-1"));
  ASSERT_TRUE(PumpFor("FailedToLoad reward-1 RewardedVideo"));
  // Counts to two because the first load is still in the record; the second is the video the SDK
  // fetched in place of the expired one.
  ASSERT_TRUE(Pump([&] { return recorder.Count("Loaded reward-1 RewardedVideo") == 2; }));
  EXPECT_TRUE(is.IsAdLoaded("reward-1"));
}

TEST_F(AdLayerTest, AdMobRewardComesOnlyWhenTheAdPlaysToTheEnd) {
  // A countdown above zero is needed here, since the Skip button exists only while it runs.
  Tune({{"ads_countdown_seconds", "1"}});
  AdController& ads = MakeReadyAdMob();
  ads.LoadAdUnit("reward-1");
  ASSERT_TRUE(PumpFor("Loaded reward-1 RewardedVideo"));

  // Skipped during the countdown: closed, no reward.
  ads.ShowAdUnit("reward-1");
  ASSERT_TRUE(FullScreenShowing());
  std::vector<std::string> texts = Canvas()->FullScreenTexts();
  for (const char* t : {"Test advertisement", "AdMob", "Rewarded video", "Learn more", "Skip"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  }
  EXPECT_EQ(Canvas()->CloseButton(), nullptr);  // not before the countdown ends
  ASSERT_NE(Canvas()->SkipButton(), nullptr);
  Canvas()->SkipButton()->Click();
  ASSERT_TRUE(PumpFor("Closed reward-1 RewardedVideo"));
  Settle();
  EXPECT_FALSE(FullScreenShowing());
  EXPECT_TRUE(recorder.Only({"Reward"}).empty());
  EXPECT_FALSE(ads.IsAdLoaded("reward-1"));  // spent: the scheduler loads the next one

  // Played to the end: one reward, then one close however often it is pressed.
  recorder.events.clear();
  recorder.impressions.clear();
  ads.LoadAdUnit("reward-1");
  ASSERT_TRUE(PumpFor("Loaded reward-1 RewardedVideo"));
  ads.ShowAdUnit("reward-1");
  ASSERT_TRUE(PumpFor("Reward reward-1 RewardedVideo 10"));
  ASSERT_NE(Canvas()->CloseButton(), nullptr);
  EXPECT_EQ(Canvas()->SkipButton(), nullptr);
  // Holds on to the button so that it can be pressed twice without looking it up again after the
  // first press has closed the ad.
  engine::Button* close = Canvas()->CloseButton();
  close->Click();
  close->Click();  // the same frame: the button is still in memory
  ASSERT_TRUE(PumpFor("Closed reward-1 RewardedVideo"));
  Settle();
  EXPECT_EQ(recorder.Only({"Opening", "Reward", "Closed"}),
            (std::vector<std::string>{"Opening reward-1 RewardedVideo",
                                      "Reward reward-1 RewardedVideo 10",
                                      "Closed reward-1 RewardedVideo"}));

  ASSERT_EQ(recorder.impressions.size(), 1u);
  const ads::AdImpressionData& paid = recorder.impressions[0].second;
  EXPECT_EQ(recorder.impressions[0].first, "reward-1");
  EXPECT_EQ(paid.adUnitId, "reward-1");
  EXPECT_EQ(paid.platform, "AdMob");
  EXPECT_EQ(paid.adSource, "AdMob");
  EXPECT_EQ(paid.adUnitName, "RewardedVideoAd");
  EXPECT_EQ(paid.adUnitFormat, "RewardedVideoAd");
  // AdMob gives the value in millionths of the currency unit, so 12000 stands for 0.012 USD, the
  // same amount the IronSource test sees as "0.012".
  EXPECT_EQ(paid.revenue, "12000");
  EXPECT_EQ(paid.currency, "USD");
  EXPECT_EQ(paid.precision, "Estimated");
  // Only the shape is checked, date, time and UTC offset, because the actual value depends on the
  // clock.
  EXPECT_TRUE(
      std::regex_match(paid.date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d)")))
      << paid.date;
  EXPECT_TRUE(paid.id.empty() && paid.country.empty() && paid.networkPlacementId.empty());
  EXPECT_FALSE(recorder.off_main_thread);
}

// ---- IronSource ----------------------------------------------------------------------------

TEST_F(AdLayerTest, IronSourceIsReadyAtOnceWithItsMetadata) {
  // COPPA and consent are stored before Make because the adapter passes them to the SDK as
  // metadata while it initialises.
  services::PreferenceManager::COPPA("false");
  services::PreferenceManager::UserConsentStatus("DISAGREE");
  AdController& ads = Make(Config("IronSource"));
  EXPECT_TRUE(ads.IsAdNetworkReady());
  EXPECT_TRUE(IronSourceSdk::IntegrationValidated());
  EXPECT_EQ(IronSourceSdk::AppKey(), "app-1");
  // The id is passed on as it is, whereas AdMob's test-device list holds it in upper case.
  EXPECT_EQ(IronSourceSdk::UserId(), DeviceId());
  EXPECT_EQ(IronSourceSdk::AdaptersDebug(), engine::log::kDevBuild);
  const std::map<std::string, std::string> expected = {
      {"AdColony_COPPA", "false"},
      {"AdColony_APP_Child_Directed", "false"},
      {"AdMob_TFCD", "false"},
      {"AdMob_TFUA", "false"},
      {"AdMob_MaxContentRating", "MAX_AD_CONTENT_RATING_T"},
      {"AppLovin_AgeRestrictedUser", "false"},
      {"Facebook_IS_CacheFlag", "IMAGE"},
      {ads::IronSourceAd::kEngineAdsCoppaKey, "false"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(IronSourceSdk::MetaData(key), value) << key;

  services::PreferenceManager::UserConsentStatus("AGREE");
  // Passes the stored consent on again without a new initialisation: AdMob_TFUA goes from "false"
  // under DISAGREE to "true" under AGREE.
  ads.SetUserConsent();
  EXPECT_EQ(IronSourceSdk::MetaData("AdMob_TFUA"), "true");
}

TEST_F(AdLayerTest, IronSourceKeepsOneBannerAtATime) {
  using Call = IronSourceSdk::BannerCall;
  // Turns the SDK's log of banner calls into short words, so the tests can compare the whole
  // sequence, including where a destroy falls between loads.
  auto calls = [] {
    std::vector<std::string> out;
    for (const Call& c : IronSourceSdk::BannerCalls()) {
      out.push_back(c.kind == Call::Kind::Destroy
                        ? "destroy"
                        : (c.place == ads::sdk::BannerPlace::Top ? "load top" : "load bottom"));
    }
    return out;
  };
  AdController& ads = Make(Config("IronSource"));
  // No load comes first: showing an IronSource banner requests it, and it appears when the load
  // arrives.
  ads.ShowAdUnit("bottom-1");
  ASSERT_TRUE(PumpFor("Loaded bottom-1 Banner"));
  EXPECT_TRUE(ads.IsAdLoaded("bottom-1"));
  EXPECT_TRUE(recorder.Has("Opening bottom-1 Banner"));
  Frames(1);
  EXPECT_EQ(VisibleBanners().size(), 1u);

  // The same banner again: nothing destroyed, requested again, still on screen.
  ads.ShowAdUnit("bottom-1");
  EXPECT_EQ(calls(), (std::vector<std::string>{"load bottom", "load bottom"}));
  EXPECT_TRUE(ads.IsAdLoaded("bottom-1"));
  ASSERT_TRUE(Pump([&] { return recorder.Count("Loaded bottom-1 Banner") == 2; }));

  // Another banner: the loaded one goes first.
  ads.LoadAdUnit("top-1");
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"load bottom", "load bottom", "destroy", "load top"}));
  EXPECT_FALSE(ads.IsAdLoaded("bottom-1"));
  ASSERT_TRUE(PumpFor("Loaded top-1 Banner"));
  EXPECT_TRUE(ads.IsAdLoaded("top-1"));
  Frames(1);
  ASSERT_EQ(VisibleBanners().size(), 1u);
  // Canvas y grows upwards from the centre, so a positive value means the upper half.
  EXPECT_GT(Canvas()->VisibleBannerNodes()[0]->CanvasPosition().y, 0);  // at the top

  // A tap reports a click on the banner that was asked for.
  Canvas()->VisibleBannerNodes()[0]->GetComponent<engine::Button>()->Click();
  ASSERT_TRUE(PumpFor("Click top-1 Banner"));

  // Hiding destroys the banner here, so it no longer counts as loaded. An AdMob banner stays
  // loaded when hidden.
  ads.HideBannerAd("top-1");
  EXPECT_EQ(calls().back(), "destroy");
  EXPECT_FALSE(ads.IsAdLoaded("top-1"));
  EXPECT_FALSE(ads.ironSourceAd->requestedBannerId.has_value());
  Frames(1);
  EXPECT_TRUE(VisibleBanners().empty());
}

TEST_F(AdLayerTest, IronSourceRewardedReportsStartedCompletedRewardAndOneClose) {
  AdController& ads = Make(Config("IronSource"));
  // The SDK loads its rewarded video by itself; a load from the game changes nothing.
  ASSERT_TRUE(PumpFor("Loaded reward-1 RewardedVideo"));
  EXPECT_TRUE(ads.IsAdLoaded("reward-1"));
  ads.LoadAdUnit("reward-1");
  Settle();
  EXPECT_EQ(recorder.Count("Loaded reward-1 RewardedVideo"), 1);

  recorder.events.clear();
  ads.ShowAdUnit("reward-1");
  ASSERT_TRUE(FullScreenShowing());
  ASSERT_TRUE(PumpFor("Reward reward-1 RewardedVideo 1"));
  std::vector<std::string> texts = Canvas()->FullScreenTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "IronSource"), texts.end());
  // Following the link reports a click but leaves the ad open, so the close button is still there
  // for the next press and "Click" comes before "Closed".
  Canvas()->LearnMoreButton()->Click();
  Canvas()->CloseButton()->Click();
  // The ad leaves the screen on the press itself, before any frame runs; the Closed event reaches
  // the listener later.
  EXPECT_FALSE(FullScreenShowing());
  ASSERT_TRUE(PumpFor("Closed reward-1 RewardedVideo"));
  // After the close the SDK fetches the next video.
  ASSERT_TRUE(PumpFor("Loaded reward-1 RewardedVideo"));
  Settle();
  EXPECT_EQ(recorder.Only({"Opening", "Started", "Completed", "Reward", "Click", "Closed"}),
            (std::vector<std::string>{
                "Opening reward-1 RewardedVideo", "Started reward-1 RewardedVideo",
                "Completed reward-1 RewardedVideo", "Reward reward-1 RewardedVideo 1",
                "Click reward-1 RewardedVideo", "Closed reward-1 RewardedVideo"}));

  ASSERT_EQ(recorder.impressions.size(), 1u);
  // For IronSource the impression carries the ad format in place of the configured unit id, so it
  // can't be matched against "reward-1".
  EXPECT_EQ(recorder.impressions[0].first, "rewarded_video");
  const ads::AdImpressionData& i = recorder.impressions[0].second;
  EXPECT_EQ(i.platform, "IronSource");
  EXPECT_EQ(i.adUnitFormat, "rewarded_video");
  EXPECT_EQ(i.adSource, "TestNetwork");
  EXPECT_EQ(i.adUnitName, "Bidding");
  EXPECT_EQ(i.adUnitId, "0");
  EXPECT_EQ(i.revenue, "0.012");
  EXPECT_EQ(i.currency, "USD");
  EXPECT_EQ(i.precision, "BID");
  EXPECT_FALSE(recorder.off_main_thread);
}

TEST_F(AdLayerTest, OneIdForBothKindsIsShownAsTheInterstitial) {
  AdData data = Config("IronSource");
  // Follows AdData's lookup order, in which the interstitial wins. The kind written on the drawn
  // ad confirms it, as a rewarded ad would read "Rewarded video".
  data.rewardedAdId = "inter-1";
  AdController& ads = Make(data);
  ads.LoadAdUnit("inter-1");
  ASSERT_TRUE(PumpFor("Loaded inter-1 Interstitial"));
  ads.ShowAdUnit("inter-1");
  ASSERT_TRUE(PumpFor("Opening inter-1 Interstitial"));
  std::vector<std::string> texts = Canvas()->FullScreenTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Interstitial"), texts.end());
  EXPECT_EQ(Canvas()->SkipButton(), nullptr);
}

TEST_F(AdLayerTest, EventsInFlightAreDroppedOnceTheControllerIsGone) {
  for (const char* network : {"AdMob", "IronSource"}) {
    SCOPED_TRACE(network);
    ads::sdk::ResetForTesting();
    // Delays of 30 seconds keep the SDK's answers pending while the controller is destroyed. For
    // AdMob that is the initialisation itself, since loads before readiness are ignored; for
    // IronSource it is the loads.
    Tune({{"ads_init_delay", "30"}, {"ads_load_delay", "30"}});
    AdController& ads = Make(Config(network));
    ads.LoadAdUnit("inter-1");
    ads.LoadAdUnit("bottom-1");
    // The recorder outlives the controller, so an event that still got through would be noted and
    // fail the check below. The reference held in ads is dead from here on.
    controller.reset();
    // Everything the SDK still had to say comes due now, to nobody.
    SdkWorker::Get().AdvanceClock(31);
    Settle();
    EXPECT_TRUE(recorder.events.empty()) << recorder.events.front();
  }
}

// ---- Drawing -------------------------------------------------------------------------------

// The test ads drawn headless. With VEXMOOR_AD_SHOTS=<folder> the frames are kept there.
class AdDrawingTest : public AdLayerTest {
 protected:
  void SetUp() override {
    AdLayerTest::SetUp();
    // The base class has already opened an engine; it is replaced by one whose backend really
    // draws, so that pixels can be read back.
    engine.reset();
    engine::EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = true;
    cfg.assets = engine::Resources::FindRoot("");
    auto backend = std::make_unique<engine::HeadlessBackend>();
    // The engine takes ownership of the backend, so this plain pointer is taken before the move
    // and is valid only while that engine lives.
    headless = backend.get();
    engine = std::make_unique<engine::Engine>(std::move(backend), cfg);
    ASSERT_TRUE(engine->Open().ok());
    // The clock and the settings were tied to the engine just destroyed and have to be handed to
    // the new one.
    services::DateUtility::SetClock(&engine->GetWorld().GetTime());
    engine->SetSettings(settings.get());
    const char* keep = std::getenv("VEXMOOR_AD_SHOTS");
    shots = keep != nullptr ? std::filesystem::path(keep) : dir;
    std::filesystem::create_directories(shots);
  }
  // Pixel colour at a canvas point of the last frame.
  SDL_Color At(engine::Vec2 canvas) {
    engine::Vec2 p = engine->GetWorld().CanvasToPixels(canvas);
    SDL_Surface* s = headless->Surface();
    // The pitch is in bytes and may include padding, so the row length in pixels is pitch / 4; a
    // pitch of 4320 gives 1080. This needs a 32-bit surface and a point inside the canvas, as no
    // bounds are checked.
    Uint32 v = static_cast<const Uint32*>(
        s->pixels)[static_cast<int>(p.y) * (s->pitch / 4) + static_cast<int>(p.x)];
    SDL_Color c{};
    SDL_GetRGBA(v, s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
  }
  void Shot(const char* name) {
    // The request is carried out by the next frame, so one has to run before the status means
    // anything. At then reads that same frame.
    engine->RequestScreenshot(shots / name);
    Frames(1);
    ASSERT_TRUE(engine->LastScreenshotStatus().ok()) << engine->LastScreenshotStatus().error();
  }
  std::filesystem::path shots;
};

TEST_F(AdDrawingTest, TestAdAndBannerAreDrawnOnTop) {
  Tune({{"ads_countdown_seconds", "5"}});
  // Something of the game's own under the ads.
  engine::Node* game = engine->GetWorld().Root()->AddChild("GameScreen");
  game->Fill();
  game->AddComponent<engine::Image>()->color = engine::Color::Hex("#c0392b");

  AdController& ads = MakeReadyAdMob();
  for (const char* id : {"bottom-1", "center-1", "inter-1"}) ads.LoadAdUnit(id);
  ASSERT_TRUE(Pump([&] { return VisibleBanners().size() == 2 && ads.IsAdLoaded("inter-1"); }));
  // A pop-up opened after the ads still goes under them.
  engine::Node* popup = engine->GetWorld().Root()->AddChild("LaterPopup");
  // Anchored to the bottom edge across the full width and 400 units tall, so the pop-up lies right
  // where the bottom banner is drawn.
  popup->anchor_min = {0, 0};
  popup->anchor_max = {1, 0};
  popup->pivot = {0.5f, 0};
  popup->size = {0, 400};
  popup->AddComponent<engine::Image>()->color = engine::Color::Hex("#8e1b10");
  Frames(2);
  Shot("test_banners.png");
  // The bottom banner spans y from -960 to -810, so -945 hits it, while -700 is above it and still
  // inside the pop-up. The pop-up's green is 0x1b, or 27, far from the pale face's 200 and more.
  EXPECT_GT(At({250, -945}).g, 200);  // the banner's pale face, not the red below it
  EXPECT_LT(At({250, -700}).g, 100);
  EXPECT_GT(At({-400, 300}).g, 200);  // the medium rectangle

  ads.ShowAdUnit("inter-1");
  Frames(3);
  Shot("test_interstitial.png");
  // This point lies just left of the centre banner, whose edge is at x = -450, so without a
  // backdrop the game's red of 0xc0, or 192, would show through.
  SDL_Color corner = At({-500, 300});
  EXPECT_LT(corner.r, 40);  // the dark backdrop covers the game and the banner
  EXPECT_LT(At({250, -945}).g, 60);
  SDL_Color tape = At({-520, 945});
  // The stripes alternate, so the sampled pixel may fall on either colour and both are accepted.
  EXPECT_TRUE((tape.r > 200 && tape.g > 170) || tape.r < 40);  // yellow and black tape
}

}  // namespace
