/*
 * Connects the game's ad events to the ironSource SDK in both directions. Load, show and hide
 * calls arrive with an ad id, which the configuration maps to an ad type and so to an SDK call;
 * SDK callbacks are posted to the main thread and raised there on the listener under the matching
 * id. Most SDK events carry no id of ours, so it is looked up at delivery, for banners from the
 * one last requested. The constructor must get a configuration with an app id; otherwise it stops
 * early, and loading and showing do nothing.
 */
#include "ads/iron_source_ad.h"

#include <charconv>
#include <utility>

#include "engine/core/charconv.h"
#include "engine/core/log.h"
#include "engine/scene/world.h"
#include "services/call_rest_api.h"
#include "services/preference_manager.h"

namespace ads {

using services::PreferenceManager;

// Starts from the build's own flag but stays writable; it is read once, in the constructor, so a
// change affects only objects made afterwards.
bool IronSourceAd::isDevelopmentBuild = engine::log::kDevBuild;

namespace {

// Any stored status other than exactly "AGREE" gives "false", including a question not yet
// answered.
const char* ConsentFlag() {
  return services::PreferenceManager::UserConsentStatus() == "AGREE" ? "true" : "false";
}

// Plain decimal, as short as still reads back the same ("0.00004", not "4e-05").
std::string Decimal(double value) {
  // A failed conversion gives an empty string, the same as an impression that has no revenue.
  char text[64];
  auto [end, error] = engine::ToCharsFixed(text, text + sizeof text, value);
  if (error != std::errc()) return "";
  return std::string(text, end);
}

}  // namespace

// A null world is accepted: the link is then made without a dispatcher.
IronSourceAd::IronSourceAd(engine::World* world, std::shared_ptr<AdActionListener> actionListener,
                           const std::optional<AdData>& data)
    : listener(std::move(actionListener)),
      world_(world),
      link_(
          sdk::MainThreadLink::Make(world != nullptr ? world->GetServices().dispatcher : nullptr)) {
  if (!data || IsBlank(data->appId)) return;
  adData = data;
  // The callbacks are in place before Init, so an event raised during initialization already has a
  // receiver. adData is set earlier still because IdFor dereferences it without a check.
  Subscribe();
  sdk::IronSourceSdk::ValidateIntegration();
  sdk::IronSourceSdk::SetUserId(services::DeviceUniqueIdentifier());
  sdk::IronSourceSdk::Init(world_, adData->appId);
  SetMetaData();
  if (isDevelopmentBuild) sdk::IronSourceSdk::SetAdaptersDebug(true);
  // The SDK is ready at once; nothing to wait for.
  IsInitialized = true;
}

// The SDK's callbacks hold a raw pointer to this object and their own copies of the link, so they
// can outlive it. The link is therefore cut before any member is destroyed.
IronSourceAd::~IronSourceAd() {
  link_->Cut();
}

void IronSourceAd::SetMetaData() {
  const std::string coppa = services::PreferenceManager::COPPA();
  sdk::IronSourceSdk::SetMetaData("AdColony_COPPA", coppa);
  sdk::IronSourceSdk::SetMetaData("AdColony_APP_Child_Directed", "false");
  sdk::IronSourceSdk::SetMetaData("AdMob_TFCD", coppa);
  sdk::IronSourceSdk::SetMetaData("AdMob_TFUA", ConsentFlag());
  sdk::IronSourceSdk::SetMetaData("AdMob_MaxContentRating", "MAX_AD_CONTENT_RATING_T");
  sdk::IronSourceSdk::SetMetaData("AppLovin_AgeRestrictedUser", coppa);
  sdk::IronSourceSdk::SetMetaData("Facebook_IS_CacheFlag", "IMAGE");
  sdk::IronSourceSdk::SetMetaData(kEngineAdsCoppaKey, coppa);
}

// Sends the flag again from the stored status, so the new answer must be saved before this is
// called. The COPPA values are not sent again.
void IronSourceAd::SetUserConsent() {
  sdk::IronSourceSdk::SetMetaData("AdMob_TFUA", ConsentFlag());
}

std::string IronSourceAd::IdFor(AdType adType) const {
  switch (adType) {
    case AdType::Interstitial: return adData->interstitialAdId;
    case AdType::RewardedVideo: return adData->rewardedAdId;
    case AdType::Banner: return requestedBannerId.value_or("");
  }
  return "";
}

// Builds an SDK callback that posts one listener event. The slot is a pointer to member and the id
// is looked up inside the posted task, so both reflect the state at delivery, not at subscription.
std::function<void()> IronSourceAd::Report(AdActionListener::UnitEvent AdActionListener::*slot,
                                           AdType adType) {
  return [main = link_, this, slot, adType] {
    main->Post([this, slot, adType] {
      Raise(listener, slot, IdFor(adType), adType, AdNetworkType::IronSource);
    });
  };
}

void IronSourceAd::OnImpression(const sdk::IronSourceImpression& impression) {
  AdImpressionData record;
  record.adUnitId = impression.instance_id;
  record.platform = "IronSource";
  record.adSource = impression.ad_network;
  record.adUnitName = impression.instance_name;
  record.adUnitFormat = impression.ad_unit;
  // Missing revenue stays distinct from zero: no value gives "", while 0.0 gives "0".
  record.revenue = impression.revenue ? Decimal(*impression.revenue) : "";
  record.currency = "USD";
  record.precision = impression.precision;
  record.date = ImpressionDate();
  if (listener != nullptr && listener->OnImpression) {
    // Calling a copy keeps the handler alive even if it replaces or clears its own slot while
    // running.
    auto handler = listener->OnImpression;
    handler(impression.ad_unit, AdNetworkType::IronSource, record);
  }
}

void IronSourceAd::Subscribe() {
  using L = AdActionListener;
  auto events = std::make_shared<sdk::IronSourceEvents>();

  events->on_banner_loaded = [main = link_, this] {
    main->Post([this] {
      isBannerAdLoaded = true;
      // A banner appears as soon as it loads, so one SDK event is raised as two, loaded first and
      // then opening.
      Raise(listener, &L::OnAdLoaded, IdFor(AdType::Banner), AdType::Banner,
            AdNetworkType::IronSource);
      Raise(listener, &L::OnAdOpening, IdFor(AdType::Banner), AdType::Banner,
            AdNetworkType::IronSource);
    });
  };
  events->on_banner_load_failed = [main = link_, this](const sdk::IronSourceError& error) {
    main->Post([this, error] {
      engine::log::Info("ironsource: banner failed to load: {}", error.message);
      isBannerAdLoaded = false;
      Raise(listener, &L::OnAdFailedToLoad, IdFor(AdType::Banner), AdType::Banner,
            AdNetworkType::IronSource);
      // Cleared only after the event is raised, because IdFor reads it; the other way round the
      // failure would be reported with an empty id.
      requestedBannerId.reset();
    });
  };
  events->on_banner_clicked = Report(&L::OnAdClick, AdType::Banner);

  events->on_interstitial_ready = Report(&L::OnAdLoaded, AdType::Interstitial);
  // The listener's event has no room for the SDK's error, so a small wrapper drops it.
  auto interstitial_failed = Report(&L::OnAdFailedToLoad, AdType::Interstitial);
  events->on_interstitial_load_failed = [interstitial_failed](const sdk::IronSourceError&) {
    interstitial_failed();
  };
  auto interstitial_show_failed = Report(&L::OnAdFailedToShow, AdType::Interstitial);
  events->on_interstitial_show_failed = [interstitial_show_failed](const sdk::IronSourceError&) {
    interstitial_show_failed();
  };
  events->on_interstitial_clicked = Report(&L::OnAdClick, AdType::Interstitial);
  events->on_interstitial_opened = Report(&L::OnAdOpening, AdType::Interstitial);
  events->on_interstitial_closed = Report(&L::OnAdClosed, AdType::Interstitial);

  // Rewarded ads have no load call here, so availability changes stand in for load results: true
  // raises OnAdLoaded, false raises OnAdFailedToLoad.
  auto available = Report(&L::OnAdLoaded, AdType::RewardedVideo);
  auto unavailable = Report(&L::OnAdFailedToLoad, AdType::RewardedVideo);
  events->on_rewarded_availability_changed = [available, unavailable](bool is_available) {
    is_available ? available() : unavailable();
  };
  events->on_rewarded_opened = Report(&L::OnAdOpening, AdType::RewardedVideo);
  events->on_rewarded_started = Report(&L::OnAdStarted, AdType::RewardedVideo);
  events->on_rewarded_ended = Report(&L::OnAdCompleted, AdType::RewardedVideo);
  events->on_rewarded_closed = Report(&L::OnAdClosed, AdType::RewardedVideo);
  events->on_rewarded = [main = link_, this](const sdk::IronSourcePlacement& placement) {
    // The amount is copied out now, since the placement is only a reference and the task may run
    // after the callback returns.
    main->Post([this, amount = static_cast<float>(placement.reward_amount)] {
      if (listener != nullptr && listener->OnUserEarnedReward) {
        auto handler = listener->OnUserEarnedReward;
        handler(IdFor(AdType::RewardedVideo), AdType::RewardedVideo, AdNetworkType::IronSource,
                amount);
      }
    });
  };
  auto rewarded_show_failed = Report(&L::OnAdFailedToShow, AdType::RewardedVideo);
  events->on_rewarded_show_failed = [rewarded_show_failed](const sdk::IronSourceError&) {
    rewarded_show_failed();
  };
  auto rewarded_clicked = Report(&L::OnAdClick, AdType::RewardedVideo);
  events->on_rewarded_clicked = [rewarded_clicked](const sdk::IronSourcePlacement&) {
    rewarded_clicked();
  };

  events->on_impression_success = [main = link_,
                                   this](const sdk::IronSourceImpression& impression) {
    main->Post([this, impression] { OnImpression(impression); });
  };

  sdk::IronSourceSdk::SetEvents(std::move(events));
}

void IronSourceAd::LoadAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized) return;
  switch (adData->GetAdType(adId)) {
    case AdType::Interstitial: sdk::IronSourceSdk::LoadInterstitial(); break;
    case AdType::Banner: RequestBannerAd(adId); break;
    case AdType::RewardedVideo: break;  // the SDK keeps one loaded by itself
  }
}

void IronSourceAd::RequestBannerAd(const std::string& adId) {
  // One banner at a time: another one goes first.
  if (isBannerAdLoaded && requestedBannerId && *requestedBannerId != adId) RemoveBanner();
  // Recorded before loading because the banner events identify their ad through this field. Asking
  // for the same id again skips the removal but still issues a load.
  requestedBannerId = adId;
  sdk::BannerPlace place = adData->GetAdUnitType(adId) == AdUnitType::BottomBanner
                               ? sdk::BannerPlace::Bottom
                               : sdk::BannerPlace::Top;
  sdk::IronSourceSdk::LoadBanner(sdk::BannerSize::Standard, place);
}

// A banner counts as loaded only under the id last requested; with none requested the comparison
// is false.
bool IronSourceAd::IsAdLoaded(const std::string& adId) const {
  if (adId.empty() || !IsInitialized) return false;
  switch (adData->GetAdType(adId)) {
    case AdType::RewardedVideo: return sdk::IronSourceSdk::IsRewardedVideoAvailable();
    case AdType::Interstitial: return sdk::IronSourceSdk::IsInterstitialReady();
    case AdType::Banner: return isBannerAdLoaded && requestedBannerId == adId;
  }
  return false;
}

// An interstitial that is not ready is only loaded, not shown once it arrives, so the caller must
// ask again. For a rewarded ad that is not available, LoadAd does nothing.
void IronSourceAd::ShowAd(const std::string& adId) {
  if (adId.empty() || !IsInitialized) return;
  AdType type = adData->GetAdType(adId);
  if (type != AdType::Banner && IsAdLoaded(adId)) {
    if (type == AdType::Interstitial) {
      sdk::IronSourceSdk::ShowInterstitial();
    } else {
      sdk::IronSourceSdk::ShowRewardedVideo();
    }
    return;
  }
  // A banner, or an ad that is not loaded: (re)load it.
  LoadAd(adId);
}

// Forgets the id along with the banner, so IsAdLoaded turns false at once. No listener event is
// raised.
void IronSourceAd::RemoveBanner() {
  sdk::IronSourceSdk::DestroyBanner();
  requestedBannerId.reset();
  isBannerAdLoaded = false;
}

// The id is ignored: whichever banner is current gets removed.
void IronSourceAd::HideBannerAd(const std::string& /*adId*/) {
  RemoveBanner();
}

void IronSourceAd::HideAllBannerAd() {
  RemoveBanner();
}

}  // namespace ads
