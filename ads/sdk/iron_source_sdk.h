#pragma once
// Our simulated IronSource-like SDK, in test mode. One global agent, as the vendor's is: it is
// ready as soon as it is initialised, keeps one interstitial (loaded on request) and one
// rewarded video (loaded by itself after initialisation and again after each show, with its
// availability reported as it changes), and one banner at a time. Loads end after a delay,
// filled or not as the fill rate has it; ads go stale after the expiry time; shows fail now and
// then. The ads are the game-drawn test ads of test_ad_canvas.h. Every event arrives on the
// SDK's worker thread: the subscriber hands it to the main thread.
//
// Sections: values, events, the agent.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/sdk/test_ad_canvas.h"

namespace engine {
class World;
}

namespace ads::sdk {

// ---- Values --------------------------------------------------------------------------------

struct IronSourceError {
  int code = 0;
  std::string message;
};

struct IronSourcePlacement {
  std::string placement_name;
  std::string reward_name;
  int reward_amount = 0;
};

// What one impression earned, as the SDK reports it.
struct IronSourceImpression {
  std::string auction_id;
  std::string ad_unit;     // "interstitial", "rewarded_video", "banner"
  std::string ad_network;  // who served it
  std::string instance_name;
  std::string instance_id;
  std::string country;
  std::optional<double> revenue;  // US dollars; absent when the network does not tell
  std::string precision;
};

// Test revenue per impression, in US dollars.
inline constexpr double kIronSourceBannerRevenue = 0.00004;
inline constexpr double kIronSourceInterstitialRevenue = 0.0015;
inline constexpr double kIronSourceRewardedRevenue = 0.012;

// ---- Events --------------------------------------------------------------------------------

struct IronSourceEvents {
  std::function<void()> on_banner_loaded;
  std::function<void(const IronSourceError&)> on_banner_load_failed;
  std::function<void()> on_banner_clicked;
  std::function<void()> on_banner_screen_presented;
  std::function<void()> on_banner_screen_dismissed;
  std::function<void()> on_banner_left_application;

  std::function<void()> on_interstitial_ready;
  std::function<void(const IronSourceError&)> on_interstitial_load_failed;
  std::function<void()> on_interstitial_show_succeeded;
  std::function<void(const IronSourceError&)> on_interstitial_show_failed;
  std::function<void()> on_interstitial_clicked;
  std::function<void()> on_interstitial_opened;
  std::function<void()> on_interstitial_closed;

  std::function<void(bool available)> on_rewarded_availability_changed;
  std::function<void()> on_rewarded_opened;
  std::function<void()> on_rewarded_started;
  std::function<void()> on_rewarded_ended;
  std::function<void()> on_rewarded_closed;
  std::function<void(const IronSourcePlacement&)> on_rewarded;
  std::function<void(const IronSourceError&)> on_rewarded_show_failed;
  std::function<void(const IronSourcePlacement&)> on_rewarded_clicked;

  std::function<void(const IronSourceImpression&)> on_impression_success;
};

// ---- The agent -----------------------------------------------------------------------------

class IronSourceSdk {
 public:
  static constexpr const char* kPlacementName = "DefaultRewardedVideo";
  static constexpr int kRewardAmount = 1;

  // Any thread; events go to the last listener set.
  static void SetEvents(std::shared_ptr<const IronSourceEvents> events);

  static void ValidateIntegration();
  static void SetUserId(const std::string& user_id);
  // Main thread. `world` is where the ads are drawn; its settings tune test mode. Ready at
  // once; the first rewarded video starts loading.
  static void Init(engine::World* world, const std::string& app_key);
  static bool IsInitialized();
  static void SetMetaData(const std::string& key, const std::string& value);
  static void SetAdaptersDebug(bool enabled);
  // Stable for the installation: made from the user id.
  static std::string AdvertiserId();

  static void LoadInterstitial();
  static bool IsInterstitialReady();
  static void ShowInterstitial();  // main thread

  static bool IsRewardedVideoAvailable();
  static void ShowRewardedVideo();  // main thread

  // Shown as soon as it has loaded. A banner of another size or place replaces the current one.
  static void LoadBanner(BannerSize size, BannerPlace place);
  static void DestroyBanner();

  // ---- What the app has asked for (tests, tools)
  struct BannerCall {
    enum class Kind { Load, Destroy } kind = Kind::Load;
    BannerSize size = BannerSize::Standard;
    BannerPlace place = BannerPlace::Bottom;
  };
  static std::vector<BannerCall> BannerCalls();
  static std::optional<std::string> MetaData(const std::string& key);
  static std::string UserId();
  static std::string AppKey();
  static bool AdaptersDebug();
  static bool IntegrationValidated();

  // Main thread.
  static engine::World* HostWorld();
  static void ForgetWorld(const engine::World* world);
  static void ResetForTesting();
};

}  // namespace ads::sdk
