/*
 * Drives the AdMob SDK for the ad controller, from start-up through loading and showing to the
 * reports of each event. The constructor starts the SDK, and until OnInitializationComplete has
 * run on the main thread every load is refused. A load raises the unit's flag in adLoading, stores
 * a new SDK ad object under the unit id and starts it; the SDK's callbacks then post back to the
 * main thread, clear the flag and raise the listener's slot. IsAdLoaded, which ShowAd relies on,
 * reads the flag and the stored object together.
 */
#include "ads/admob.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "engine/core/log.h"
#include "engine/scene/world.h"
#include "services/call_rest_api.h"
#include "services/preference_manager.h"

namespace ads {

using services::PreferenceManager;

bool AdMob::isDevelopmentBuild = engine::log::kDevBuild;

namespace {

std::string Upper(std::string text) {
  // The lambda takes unsigned char because toupper, like isspace, is undefined for negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

// A null world is accepted and gives a link without a dispatcher. With no configuration or a blank
// app id the SDK is not started, so IsInitialized stays false; the loads and IsAdLoaded test that
// flag before they read adData, which is then empty.
AdMob::AdMob(engine::World* world, std::shared_ptr<AdActionListener> actionListener,
             const std::optional<AdData>& data)
    : listener(std::move(actionListener)),
      world_(world),
      link_(
          sdk::MainThreadLink::Make(world != nullptr ? world->GetServices().dispatcher : nullptr)) {
  if (!data || IsBlank(data->appId)) return;
  adData = data;
  InitializeStateMaps();
  // Done before Initialize, so that the partner networks have the consent before the SDK starts.
  if (adData->isMediationEnabled) PassConsentToMediation();
  // The callback captures the adapter too, but touches it only inside the posted work, which the
  // link drops once it is cut.
  sdk::AdMobSdk::Initialize(world_,
                            [main = link_, this](const sdk::AdMobSdk::InitializationStatus&) {
                              main->Post([this] { OnInitializationComplete(); });
                            });
}

AdMob::~AdMob() {
  // The body runs before the members are destroyed, so no posted event can reach the maps while
  // they are being torn down.
  link_->Cut();
}

void AdMob::InitializeStateMaps() {
  for (const auto& ids :
       {adData->GetBannerAdIds(), adData->GetInterstitialAdIds(), adData->GetRewardedAdIds()}) {
    for (const std::string& id : ids) {
      // An id shared by two units gets one entry. IsLoading reads a missing entry as not loading,
      // so an id outside the configuration needs none.
      if (IsBlank(id) || adLoading.count(id) != 0) continue;
      adLoading[id] = false;
    }
  }
}

void AdMob::PassConsentToMediation() {
  // Only "AGREE" counts as consent: a player who has not answered yet ("NONE") is passed on as not
  // agreeing.
  const bool agreed = services::PreferenceManager::UserConsentStatus() == "AGREE";
  sdk::AdMobMediation::AdColonySetGdprConsentString(agreed ? "1" : "0");
  sdk::AdMobMediation::AppLovinSetHasUserConsent(agreed);
  sdk::AdMobMediation::AppLovinSetIsAgeRestrictedUser(true);
  sdk::AdMobMediation::ChartboostSetDataUseConsent(agreed);
  sdk::AdMobMediation::FyberSetGdprConsent(agreed);
  sdk::AdMobMediation::FyberSetGdprConsentString("myGdprConsentString");
  sdk::AdMobMediation::IronSourceSetConsent(agreed);
  sdk::AdMobMediation::EngineAdsSetGdprConsent(agreed);
}

void AdMob::OnInitializationComplete() {
  // Set before the handler runs, so that a handler may load an ad straight away.
  IsInitialized = true;
  sdk::AdMobRequestConfiguration configuration;
  // Otherwise the configuration goes to the SDK with no test devices in it.
  if (isDevelopmentBuild || adData->isTestAd) {
    configuration.test_device_ids.push_back(Upper(services::DeviceUniqueIdentifier()));
  }
  sdk::AdMobSdk::SetRequestConfiguration(std::move(configuration));
  if (listener != nullptr && listener->OnAdSdkInitialized) {
    auto handler = listener->OnAdSdkInitialized;
    handler(true, AdNetworkType::AdMob);
  }
}

sdk::AdMobRequest AdMob::GetAdRequest() {
  // Read again for each request, so a changed answer applies from the next load on.
  const std::string consent = services::PreferenceManager::UserConsentStatus();
  const char* npa = consent == "NONE" ? "0" : (consent == "DISAGREE" ? "1" : "2");
  sdk::AdMobRequest request;
  request.AddExtra("npa", npa);
  return request;
}

bool AdMob::IsLoading(const std::string& adId) const {
  auto it = adLoading.find(adId);
  return it != adLoading.end() && it->second;
}

// Repeated calls are harmless: a unit that is loaded stops here, and one still loading stops in
// the request method. An id the configuration does not know is requested as a banner.
void AdMob::LoadAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized || IsAdLoaded(adId)) return;
  switch (adData->GetAdType(adId)) {
    case AdType::Banner: RequestBannerAd(adId); break;
    case AdType::Interstitial: RequestInterstitialAd(adId); break;
    case AdType::RewardedVideo: RequestRewardBasedVideoAd(adId); break;
  }
}

// For events that change no state of the adapter. The id is captured by value, because the SDK may
// call long after the caller's string is gone.
std::function<void()> AdMob::Report(AdActionListener::UnitEvent AdActionListener::*slot,
                                    const std::string& adId, AdType adType) {
  return [main = link_, this, slot, adId, adType] {
    main->Post(
        [this, slot, adId, adType] { Raise(listener, slot, adId, adType, AdNetworkType::AdMob); });
  };
}

void AdMob::OnPaid(const std::string& adId, const sdk::AdMobValue& value) {
  AdImpressionData record;
  record.adUnitId = adId;
  record.platform = "AdMob";
  record.adSource = "AdMob";
  record.adUnitName = AdUnitTypeName(adData->GetAdUnitType(adId));
  record.adUnitFormat = record.adUnitName;
  // The amount stays in millionths of the currency unit: a value of 0.0025 is sent as "2500".
  record.revenue = std::to_string(value.value_micros);
  record.currency = value.currency_code;
  record.precision = sdk::AdMobPrecisionName(value.precision);
  record.date = ImpressionDate();
  if (listener != nullptr && listener->OnImpression) {
    auto handler = listener->OnImpression;
    handler(adId, AdNetworkType::AdMob, record);
  }
}

void AdMob::RequestBannerAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized || IsLoading(adId) || IsAdLoaded(adId)) return;
  // Raised before the view is stored, since IsAdLoaded counts a stored banner as loaded unless its
  // flag is up.
  adLoading[adId] = true;
  // The default also serves ids that match no banner field: standard size, at the bottom.
  sdk::BannerSize size = sdk::BannerSize::Standard;
  sdk::BannerPlace place = sdk::BannerPlace::Bottom;
  switch (adData->GetAdUnitType(adId)) {
    case AdUnitType::CenterBanner:
      size = sdk::BannerSize::MediumRectangle;
      place = sdk::BannerPlace::Center;
      break;
    case AdUnitType::TopBanner: place = sdk::BannerPlace::Top; break;
    default: break;
  }
  auto view = std::make_unique<sdk::AdMobBannerView>(adId, size, place);
  sdk::AdMobBannerView::Events events;
  events.on_loaded = [main = link_, this, adId] {
    main->Post([this, adId] {
      // The flag falls before the listener hears of it, so a handler that asks IsAdLoaded gets
      // true. The OnAdOpening that follows is not counted as a show, since AdsUtility::OnAdOpened
      // skips banners.
      adLoading[adId] = false;
      Raise(listener, &AdActionListener::OnAdLoaded, adId, AdType::Banner, AdNetworkType::AdMob);
      Raise(listener, &AdActionListener::OnAdOpening, adId, AdType::Banner, AdNetworkType::AdMob);
    });
  };
  events.on_failed_to_load = [main = link_, this, adId](const sdk::AdMobError& error) {
    main->Post([this, adId, error] {
      engine::log::Info("admob: banner {} failed to load: {}", adId, error.message);
      adLoading[adId] = false;
      Raise(listener, &AdActionListener::OnAdFailedToLoad, adId, AdType::Banner,
            AdNetworkType::AdMob);
    });
  };
  events.on_opening = Report(&AdActionListener::OnAdOpening, adId, AdType::Banner);
  events.on_closed = Report(&AdActionListener::OnAdClosed, adId, AdType::Banner);
  events.on_paid = [main = link_, this, adId](const sdk::AdMobValue& value) {
    main->Post([this, adId, value] { OnPaid(adId, value); });
  };
  // The events are set before the load starts, or an early outcome would be lost.
  view->SetEvents(std::move(events));
  sdk::AdMobBannerView* raw = view.get();
  // The map takes ownership before LoadAd, so the view outlives this method; the raw pointer stays
  // valid because only the owner moved.
  bannerViews[adId] = std::move(view);
  raw->LoadAd(GetAdRequest());
}

// Builds everything but the reward event, which RequestRewardBasedVideoAd adds itself. The
// returned callbacks hold copies of the id, kind and link, so they do not depend on this call's
// locals.
sdk::AdMobFullScreenAd::Events AdMob::FullScreenEventsFor(const std::string& adId, AdType adType) {
  // A load's outcome, and a failure to show, end the load under way.
  auto ending = [this, adId, adType](AdActionListener::UnitEvent AdActionListener::*slot) {
    return [main = link_, this, adId, adType, slot] {
      main->Post([this, adId, adType, slot] {
        adLoading[adId] = false;
        Raise(listener, slot, adId, adType, AdNetworkType::AdMob);
      });
    };
  };
  sdk::AdMobFullScreenAd::Events events;
  events.on_loaded = ending(&AdActionListener::OnAdLoaded);
  auto failed_to_load = ending(&AdActionListener::OnAdFailedToLoad);
  // The error is dropped because a unit event has no place for it.
  events.on_failed_to_load = [failed_to_load](const sdk::AdMobError&) { failed_to_load(); };
  auto failed_to_show = ending(&AdActionListener::OnAdFailedToShow);
  events.on_failed_to_show = [failed_to_show](const sdk::AdMobError&) { failed_to_show(); };
  events.on_opening = Report(&AdActionListener::OnAdOpening, adId, adType);
  events.on_closed = Report(&AdActionListener::OnAdClosed, adId, adType);
  events.on_paid = [main = link_, this, adId](const sdk::AdMobValue& value) {
    main->Post([this, adId, value] { OnPaid(adId, value); });
  };
  return events;
}

void AdMob::RequestInterstitialAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized || IsLoading(adId) || IsAdLoaded(adId)) return;
  adLoading[adId] = true;
  auto ad = std::make_unique<sdk::AdMobInterstitialAd>(adId);
  ad->SetEvents(FullScreenEventsFor(adId, AdType::Interstitial));
  sdk::AdMobInterstitialAd* raw = ad.get();
  // Replaces and destroys an earlier ad of this unit that is no longer loaded.
  interstitialAds[adId] = std::move(ad);
  raw->LoadAd(GetAdRequest());
}

void AdMob::RequestRewardBasedVideoAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized || IsLoading(adId) || IsAdLoaded(adId)) return;
  adLoading[adId] = true;
  auto ad = std::make_unique<sdk::AdMobRewardedAd>(adId);
  sdk::AdMobFullScreenAd::Events events = FullScreenEventsFor(adId, AdType::RewardedVideo);
  events.on_earned_reward = [main = link_, this, adId](const sdk::AdMobReward& reward) {
    // The amount is copied out here, so the posted work does not refer to the SDK's reward object.
    main->Post([this, adId, amount = static_cast<float>(reward.amount)] {
      if (listener != nullptr && listener->OnUserEarnedReward) {
        auto handler = listener->OnUserEarnedReward;
        handler(adId, AdType::RewardedVideo, AdNetworkType::AdMob, amount);
      }
    });
  };
  ad->SetEvents(std::move(events));
  sdk::AdMobRewardedAd* raw = ad.get();
  rewardedAds[adId] = std::move(ad);
  raw->LoadAd(GetAdRequest());
}

// While the flag is up the answer is no, whatever object is stored. Full-screen ads are asked
// directly, so one the SDK no longer holds as loaded can be requested again.
bool AdMob::IsAdLoaded(const std::string& adId) const {
  if (adId.empty() || !IsInitialized || IsLoading(adId)) return false;
  switch (adData->GetAdType(adId)) {
    case AdType::RewardedVideo: {
      auto it = rewardedAds.find(adId);
      return it != rewardedAds.end() && it->second->IsLoaded();
    }
    case AdType::Interstitial: {
      auto it = interstitialAds.find(adId);
      return it != interstitialAds.end() && it->second->IsLoaded();
    }
    case AdType::Banner: return bannerViews.count(adId) != 0;
  }
  return false;
}

void AdMob::ShowAd(const std::string& adId) {
  if (!IsAdLoaded(adId)) {
    LoadAd(adId);
    return;
  }
  // IsAdLoaded has just found the entry in the map of this same kind, so at() does not throw.
  switch (adData->GetAdType(adId)) {
    case AdType::Banner: bannerViews.at(adId)->Show(); break;
    case AdType::Interstitial: {
      auto& ad = interstitialAds.at(adId);
      if (ad->IsLoaded()) ad->Show();
      break;
    }
    case AdType::RewardedVideo: {
      auto& ad = rewardedAds.at(adId);
      if (ad->IsLoaded()) ad->Show();
      break;
    }
  }
}

void AdMob::HideBannerAd(const std::string& adId) {
  // The view stays in the map, so a later ShowAd brings it back without a new load.
  auto it = bannerViews.find(adId);
  if (it != bannerViews.end()) it->second->Hide();
}

void AdMob::HideAllBannerAd() {
  for (auto& [id, view] : bannerViews) view->Hide();
}

}  // namespace ads
