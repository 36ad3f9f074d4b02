/*
 * Passes the game's ad requests to whichever network adapter the server configuration named, and
 * drops them while there is none. Initialize stores the configuration and makes the adapter, whose
 * SDK may still be starting afterwards, so loads also wait for IsAdNetworkReady. The constructor
 * makes the listener record that is handed to the adapter, so handlers may be added before or
 * after Initialize.
 */
#include "ads/ad_controller.h"

#include <utility>

#include "engine/core/log.h"

namespace ads {

AdController::AdController(engine::World* world)
    : actionListener(std::make_shared<AdActionListener>()), world_(world) {}

AdController::~AdController() = default;

// No configuration, or an empty app id, returns before adNetworkType is set. AdsUtility calls this
// only while IsInitialized is false: a repeat for a network whose adapter exists would take the
// last branch and clear the flag.
void AdController::Initialize(const std::optional<AdData>& data) {
  adData = data;
  if (!adData || adData->appId.empty()) return;
  adNetworkType = adData->GetAdNetworkType();
  if (adNetworkType == AdNetworkType::AdMob && adMob == nullptr) {
    adMob = std::make_unique<AdMob>(world_, actionListener, adData);
    IsInitialized = true;
  } else if (adNetworkType == AdNetworkType::IronSource && ironSourceAd == nullptr) {
    ironSourceAd = std::make_unique<IronSourceAd>(world_, actionListener, adData);
    IsInitialized = true;
  } else {
    // No network named, or its adapter made already: one adapter per run.
    IsInitialized = false;
  }
  engine::log::Info("ads: network {} {}", AdNetworkTypeName(adNetworkType),
                    IsInitialized ? "set up" : "not set up");
}

// IsInitialized on this class says only that an adapter was made; the adapter's own flag says
// whether it can be used yet. A load asked for in between is dropped, not queued, which is why
// AdsUtility::Preload waits for this first.
bool AdController::IsAdNetworkReady() const {
  switch (adNetworkType) {
    case AdNetworkType::AdMob: return adMob != nullptr && adMob->IsInitialized;
    case AdNetworkType::IronSource: return ironSourceAd != nullptr && ironSourceAd->IsInitialized;
    case AdNetworkType::None: return false;
  }
  return false;
}

void AdController::SetUserConsent() {
  // AdMob needs no call here, because its adapter reads the stored consent each time it builds a
  // request.
  if (IsInitialized && adNetworkType == AdNetworkType::IronSource && ironSourceAd != nullptr) {
    ironSourceAd->SetUserConsent();
  }
}

void AdController::LoadAdUnit(const std::string& adId) {
  if (adId.empty() || !IsInitialized || !IsAdNetworkReady()) return;
  // For None the readiness check above has already failed, so the else branch means IronSource
  // with its adapter present.
  if (adNetworkType == AdNetworkType::AdMob) {
    adMob->LoadAd(adId);
  } else {
    ironSourceAd->LoadAd(adId);
  }
}

bool AdController::IsAdLoaded(const std::string& adId) const {
  if (adId.empty() || !IsInitialized || !IsAdNetworkReady()) return false;
  if (adNetworkType == AdNetworkType::AdMob) return adMob->IsAdLoaded(adId);
  return ironSourceAd->IsAdLoaded(adId);
}

void AdController::ShowAdUnit(const std::string& adId) {
  // Readiness is left to the adapter: before its SDK is up, AdMob::ShowAd finds nothing loaded and
  // the load it tries instead returns at once.
  if (adId.empty() || !IsInitialized) return;
  if (adNetworkType == AdNetworkType::AdMob && adMob != nullptr) {
    adMob->ShowAd(adId);
  } else if (adNetworkType == AdNetworkType::IronSource && ironSourceAd != nullptr) {
    ironSourceAd->ShowAd(adId);
  }
}

void AdController::HideBannerAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized) return;
  if (adNetworkType == AdNetworkType::AdMob && adMob != nullptr) {
    adMob->HideBannerAd(adId);
  } else if (adNetworkType == AdNetworkType::IronSource && ironSourceAd != nullptr) {
    ironSourceAd->HideBannerAd(adId);
  }
}

void AdController::HideAllBannerAd() {
  if (adNetworkType == AdNetworkType::AdMob && adMob != nullptr) {
    adMob->HideAllBannerAd();
  } else if (adNetworkType == AdNetworkType::IronSource && ironSourceAd != nullptr) {
    ironSourceAd->HideAllBannerAd();
  }
}

// Slots are read when an event is raised, so a new handler takes effect from the next event on.
void AdController::AddOnAdSdkInitialized(std::function<void(bool, AdNetworkType)> handler) {
  actionListener->OnAdSdkInitialized = std::move(handler);
}
void AdController::AddOnAdLoadedAction(AdActionListener::UnitEvent handler) {
  actionListener->OnAdLoaded = std::move(handler);
}
void AdController::AddOnAdOpenedAction(AdActionListener::UnitEvent handler) {
  actionListener->OnAdOpening = std::move(handler);
}
void AdController::AddOnAdRewardedAction(
    std::function<void(const std::string&, AdType, AdNetworkType, float)> handler) {
  actionListener->OnUserEarnedReward = std::move(handler);
}
void AdController::AddOnAdClosedAction(AdActionListener::UnitEvent handler) {
  actionListener->OnAdClosed = std::move(handler);
}
void AdController::AddOnAdClickAction(AdActionListener::UnitEvent handler) {
  actionListener->OnAdClick = std::move(handler);
}
void AdController::AddOnImpressionAction(
    std::function<void(const std::string&, AdNetworkType, const AdImpressionData&)> handler) {
  actionListener->OnImpression = std::move(handler);
}
void AdController::AddOnAdFailedToShow(AdActionListener::UnitEvent handler) {
  actionListener->OnAdFailedToShow = std::move(handler);
}

// Assigning nullptr empties the std::function, which Raise then skips. Slots must be emptied
// before the object their handlers capture goes away.
void AdController::RemoveOnAdSdkInitialized() {
  actionListener->OnAdSdkInitialized = nullptr;
}
void AdController::RemoveOnAdLoadedAction() {
  actionListener->OnAdLoaded = nullptr;
}
void AdController::RemoveOnAdOpenedAction() {
  actionListener->OnAdOpening = nullptr;
}
void AdController::RemoveOnAdRewardedAction() {
  actionListener->OnUserEarnedReward = nullptr;
}
void AdController::RemoveOnAdClosedAction() {
  actionListener->OnAdClosed = nullptr;
}
void AdController::RemoveOnAdClickAction() {
  actionListener->OnAdClick = nullptr;
}
void AdController::RemoveOnImpressionAction() {
  actionListener->OnImpression = nullptr;
}
void AdController::RemoveOnAdFailedToShow() {
  actionListener->OnAdFailedToShow = nullptr;
}

}  // namespace ads
