#pragma once
// IronSourceAd: the adapter between the ad controller and the IronSource SDK. The SDK keeps one
// interstitial and one rewarded video of its own, which the adapter maps to the two configured
// ids, and one banner at a time, whose id the adapter remembers. SDK events come from the SDK's
// threads; each is handed to the main thread before it changes state or reaches the listener.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/ad_data.h"
#include "ads/sdk/iron_source_sdk.h"
#include "ads/sdk/sdk_core.h"

namespace engine {
class World;
}

namespace ads {

class IronSourceAd {
 public:
  // The vendor's adapter debugging is on in development builds only.
  static bool isDevelopmentBuild;
  // The COPPA metadata key of the engine vendor's ad network.
  static constexpr const char* kEngineAdsCoppaKey = "EngineAds_coppa";

  IronSourceAd(engine::World* world, std::shared_ptr<AdActionListener> listener,
               const std::optional<AdData>& adData);
  ~IronSourceAd();
  IronSourceAd(const IronSourceAd&) = delete;
  IronSourceAd& operator=(const IronSourceAd&) = delete;

  std::shared_ptr<AdActionListener> listener;
  std::optional<AdData> adData;
  bool IsInitialized = false;
  std::optional<std::string> requestedBannerId;
  bool isBannerAdLoaded = false;

  // Passes the stored consent again ("AdMob_TFUA").
  void SetUserConsent();
  void LoadAd(const std::string& adId);
  void RequestBannerAd(const std::string& adId);
  bool IsAdLoaded(const std::string& adId) const;
  void ShowAd(const std::string& adId);
  void HideBannerAd(const std::string& adId);
  void HideAllBannerAd();

 private:
  void Subscribe();
  void SetMetaData();
  void RemoveBanner();
  // An SDK event handler that reports one listener slot on the main thread.
  std::function<void()> Report(AdActionListener::UnitEvent AdActionListener::*slot, AdType adType);
  std::string IdFor(AdType adType) const;
  void OnImpression(const sdk::IronSourceImpression& impression);

  engine::World* world_;
  // SDK callbacks hold this by value (never the adapter): posted work runs on the main thread,
  // and not at all once the adapter is gone.
  std::shared_ptr<sdk::MainThreadLink> link_;
};

}  // namespace ads
