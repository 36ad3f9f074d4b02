#pragma once
// AdController: the one interface over the two ad networks. It is handed the server's network
// configuration, creates the adapter of the network it names (at most one per run), and from
// then on speaks only of ad unit ids: load, is it loaded, show, hide the banners. Every event
// comes back through one listener record whose slots the scheduler fills.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/ad_data.h"
#include "ads/admob.h"
#include "ads/iron_source_ad.h"

namespace engine {
class World;
}

namespace ads {

class AdController {
 public:
  // The world gives the dispatcher, the settings, and the scene the test ads are drawn in.
  explicit AdController(engine::World* world);
  ~AdController();
  AdController(const AdController&) = delete;
  AdController& operator=(const AdController&) = delete;

  AdNetworkType adNetworkType = AdNetworkType::None;
  bool IsInitialized = false;
  std::optional<AdData> adData;
  std::shared_ptr<AdActionListener> actionListener;
  std::unique_ptr<AdMob> adMob;
  std::unique_ptr<IronSourceAd> ironSourceAd;

  void Initialize(const std::optional<AdData>& data);
  // The active network's adapter exists and says it is initialised.
  bool IsAdNetworkReady() const;
  void SetUserConsent();
  void LoadAdUnit(const std::string& adId);
  bool IsAdLoaded(const std::string& adId) const;
  // Not loaded: it is loaded instead, and nothing opens.
  void ShowAdUnit(const std::string& adId);
  void HideBannerAd(const std::string& adId);
  void HideAllBannerAd();

  // Each fills one listener slot, replacing what was there.
  void AddOnAdSdkInitialized(std::function<void(bool, AdNetworkType)> handler);
  void AddOnAdLoadedAction(AdActionListener::UnitEvent handler);
  void AddOnAdOpenedAction(AdActionListener::UnitEvent handler);
  void AddOnAdRewardedAction(
      std::function<void(const std::string&, AdType, AdNetworkType, float)> handler);
  void AddOnAdClosedAction(AdActionListener::UnitEvent handler);
  void AddOnAdClickAction(AdActionListener::UnitEvent handler);
  void AddOnImpressionAction(
      std::function<void(const std::string&, AdNetworkType, const AdImpressionData&)> handler);
  void AddOnAdFailedToShow(AdActionListener::UnitEvent handler);

  // Each empties its slot.
  void RemoveOnAdSdkInitialized();
  void RemoveOnAdLoadedAction();
  void RemoveOnAdOpenedAction();
  void RemoveOnAdRewardedAction();
  void RemoveOnAdClosedAction();
  void RemoveOnAdClickAction();
  void RemoveOnImpressionAction();
  void RemoveOnAdFailedToShow();

 private:
  engine::World* world_;
};

}  // namespace ads
