#pragma once
// AdMob: the adapter between the ad controller and the AdMob SDK. It keeps what the SDK does
// not: which unit is loading, and the SDK's ad object for each unit. SDK events come from the
// SDK's threads; each is handed to the main thread before it changes state or reaches the
// listener.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ads/ad_data.h"
#include "ads/sdk/admob_sdk.h"
#include "ads/sdk/sdk_core.h"

namespace engine {
class World;
}

namespace ads {

class AdMob {
 public:
  // Test devices are registered in development builds; tests of release behaviour turn it off.
  static bool isDevelopmentBuild;

  AdMob(engine::World* world, std::shared_ptr<AdActionListener> listener,
        const std::optional<AdData>& adData);
  ~AdMob();
  AdMob(const AdMob&) = delete;
  AdMob& operator=(const AdMob&) = delete;

  std::map<std::string, bool> adLoading;  // a load is under way
  std::map<std::string, std::unique_ptr<sdk::AdMobBannerView>> bannerViews;
  std::map<std::string, std::unique_ptr<sdk::AdMobInterstitialAd>> interstitialAds;
  std::map<std::string, std::unique_ptr<sdk::AdMobRewardedAd>> rewardedAds;
  std::shared_ptr<AdActionListener> listener;
  std::optional<AdData> adData;
  bool IsInitialized = false;

  // Every load carries "npa" by the stored consent: "0" NONE, "1" DISAGREE, "2" otherwise.
  static sdk::AdMobRequest GetAdRequest();

  void LoadAd(const std::string& adId);
  void RequestBannerAd(const std::string& adId);
  void RequestInterstitialAd(const std::string& adId);
  void RequestRewardBasedVideoAd(const std::string& adId);
  bool IsAdLoaded(const std::string& adId) const;
  void ShowAd(const std::string& adId);
  void HideBannerAd(const std::string& adId);
  void HideAllBannerAd();

 private:
  void InitializeStateMaps();
  void PassConsentToMediation();
  void OnInitializationComplete();
  bool IsLoading(const std::string& adId) const;
  // A main-thread event handler that reports one listener slot.
  std::function<void()> Report(AdActionListener::UnitEvent AdActionListener::*slot,
                               const std::string& adId, AdType adType);
  void OnPaid(const std::string& adId, const sdk::AdMobValue& value);
  // Interstitial and rewarded ads share these.
  sdk::AdMobFullScreenAd::Events FullScreenEventsFor(const std::string& adId, AdType adType);

  engine::World* world_;
  // SDK callbacks hold this by value (never the adapter): posted work runs on the main thread,
  // and not at all once the adapter is gone.
  std::shared_ptr<sdk::MainThreadLink> link_;
};

}  // namespace ads
