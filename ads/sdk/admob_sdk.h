#pragma once
// Our simulated AdMob-like SDK, in test mode: it initialises after a delay and says so through
// a completion callback; every load ends after a delay, filled or not as the fill rate has it;
// a loaded ad goes stale after the expiry time; a show fails now and then; and the ads are the
// game-drawn test ads of test_ad_canvas.h. Every event arrives on the SDK's worker thread, as
// the vendor's arrive on threads of its own: subscribers hand them to the main thread.
//
// Sections: values, SDK, mediation partners' consent, banner view, interstitial, rewarded.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ads/sdk/test_ad_canvas.h"

namespace engine {
class World;
}

namespace ads::sdk {

// ---- Values --------------------------------------------------------------------------------

// Extras travel with every load (the game's one extra is "npa").
struct AdMobRequest {
  std::map<std::string, std::string> extras;
  AdMobRequest& AddExtra(const std::string& key, const std::string& value) {
    extras[key] = value;
    return *this;
  }
};

struct AdMobRequestConfiguration {
  std::vector<std::string> test_device_ids;
};

struct AdMobError {
  int code = 0;
  std::string message;
};

enum class AdMobPrecision { Unknown = 0, Estimated = 1, PublisherProvided = 2, Precise = 3 };
const char* AdMobPrecisionName(AdMobPrecision precision);

// What one impression earned: micros of the currency unit.
struct AdMobValue {
  int64_t value_micros = 0;
  std::string currency_code;
  AdMobPrecision precision = AdMobPrecision::Unknown;
};

struct AdMobReward {
  std::string type;
  double amount = 0;
};

// Test revenue per impression, in micros of a US dollar.
inline constexpr int64_t kAdMobBannerMicros = 40;
inline constexpr int64_t kAdMobInterstitialMicros = 1500;
inline constexpr int64_t kAdMobRewardedMicros = 12000;

// ---- SDK -----------------------------------------------------------------------------------

class AdMobSdk {
 public:
  struct InitializationStatus {
    std::map<std::string, bool> adapters;  // mediation adapter -> ready
  };

  // Main thread. `world` is where the ads are drawn; its settings tune test mode. Completion
  // comes on the worker after "ads_init_delay" seconds (again on every call).
  static void Initialize(engine::World* world,
                         std::function<void(const InitializationStatus&)> on_complete);
  static bool IsInitialized();
  static void SetRequestConfiguration(AdMobRequestConfiguration configuration);
  static AdMobRequestConfiguration RequestConfiguration();

  // Main thread: the world the ads go to (null before Initialize or once it is gone).
  static engine::World* HostWorld();
  // The canvas calls this as it goes, so that nothing is drawn into a world that is gone.
  static void ForgetWorld(const engine::World* world);
  static void ResetForTesting();
};

// ---- Mediation partners' consent -----------------------------------------------------------

// The partner SDKs are not part of a desktop build: each setting is logged and kept, so one can
// see what would have been passed on.
class AdMobMediation {
 public:
  static void AdColonySetGdprConsentString(const std::string& consent);
  static void AppLovinSetHasUserConsent(bool consent);
  static void AppLovinSetIsAgeRestrictedUser(bool restricted);
  static void ChartboostSetDataUseConsent(bool consent);
  static void FyberSetGdprConsent(bool consent);
  static void FyberSetGdprConsentString(const std::string& consent);
  static void IronSourceSetConsent(bool consent);
  static void EngineAdsSetGdprConsent(bool consent);

  // "Partner.setting" -> value as text, as last set.
  static std::map<std::string, std::string> Settings();
  static void Clear();
};

// ---- Banner view ---------------------------------------------------------------------------

class AdMobBannerView {
 public:
  struct Events {
    std::function<void()> on_loaded;
    std::function<void(const AdMobError&)> on_failed_to_load;
    std::function<void()> on_opening;  // the player tapped it: the landing page opens
    std::function<void()> on_closed;   // back from the landing page
    std::function<void(const AdMobValue&)> on_paid;
  };

  // Visible from the start: it shows what it loads unless hidden.
  AdMobBannerView(std::string unit_id, BannerSize size, BannerPlace place);
  ~AdMobBannerView();
  AdMobBannerView(const AdMobBannerView&) = delete;
  AdMobBannerView& operator=(const AdMobBannerView&) = delete;

  void SetEvents(Events events);
  void LoadAd(const AdMobRequest& request);
  void Show();
  void Hide();

  const std::string& UnitId() const { return unit_id_; }
  BannerSize Size() const { return size_; }
  BannerPlace Place() const { return place_; }
  AdMobRequest LastRequest() const;

  struct State;

 private:
  std::string unit_id_;
  BannerSize size_;
  BannerPlace place_;
  std::shared_ptr<State> state_;
};

// ---- Interstitial and rewarded -------------------------------------------------------------

// The full-screen kinds share their machinery; the rewarded one adds its reward.
class AdMobFullScreenAd {
 public:
  struct Events {
    std::function<void()> on_loaded;
    std::function<void(const AdMobError&)> on_failed_to_load;
    std::function<void()> on_opening;
    std::function<void()> on_closed;
    std::function<void(const AdMobError&)> on_failed_to_show;
    std::function<void()> on_impression;
    std::function<void()> on_clicked;
    std::function<void(const AdMobReward&)> on_earned_reward;  // rewarded only
    std::function<void(const AdMobValue&)> on_paid;
  };

  ~AdMobFullScreenAd();
  AdMobFullScreenAd(const AdMobFullScreenAd&) = delete;
  AdMobFullScreenAd& operator=(const AdMobFullScreenAd&) = delete;

  void SetEvents(Events events);
  void LoadAd(const AdMobRequest& request);
  // Loaded, not shown yet, and not stale.
  bool IsLoaded() const;
  // Main thread. Not loaded: "failed to show" comes instead.
  void Show();

  const std::string& UnitId() const { return unit_id_; }
  AdMobRequest LastRequest() const;

  struct State;

 protected:
  AdMobFullScreenAd(std::string unit_id, bool rewarded);

 private:
  std::string unit_id_;
  std::shared_ptr<State> state_;
};

class AdMobInterstitialAd : public AdMobFullScreenAd {
 public:
  explicit AdMobInterstitialAd(std::string unit_id)
      : AdMobFullScreenAd(std::move(unit_id), false) {}
};

class AdMobRewardedAd : public AdMobFullScreenAd {
 public:
  static constexpr double kRewardAmount = 10;
  explicit AdMobRewardedAd(std::string unit_id) : AdMobFullScreenAd(std::move(unit_id), true) {}
};

}  // namespace ads::sdk
