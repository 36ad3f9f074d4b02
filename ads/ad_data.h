#pragma once
// The ad layer's shared vocabulary: the network, ad and unit kinds (their names go to the
// server), the network configuration the server sends (AdData) with its lookups, one paid
// impression (AdImpressionData), and the listener record through which both network adapters
// report every SDK event in one form: unit id, kind of ad, network.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/json.h"

namespace ads {

enum class AdNetworkType { AdMob = 0, IronSource = 1, None = 2 };
enum class AdType { Banner = 0, Interstitial = 1, RewardedVideo = 2 };
enum class AdUnitType {
  CenterBanner = 0,
  TopBanner = 1,
  BottomBanner = 2,
  InterstitialAd = 3,
  RewardedVideoAd = 4
};

// The enumerators' own names ("AdMob", "Interstitial", "BottomBanner", ...).
const char* AdNetworkTypeName(AdNetworkType type);
const char* AdTypeName(AdType type);
const char* AdUnitTypeName(AdUnitType type);

// Empty, or nothing but white space: ids and app ids like that count as missing.
bool IsBlank(const std::string& text);

// Per-partner mediation settings. Carried with the configuration; the game reads none of them.
struct AdColonyInfo {
  std::string appId;
  std::vector<std::string> zoneIds;
};
VEX_JSON_RECORD(AdColonyInfo, appId, zoneIds)

struct AdMobInfo {
  std::string contentUrl;
  std::string appId;
  std::string taggedForChildDirectedTreatment;
  std::string taggedForUnderAgeOfConsent;
};
VEX_JSON_RECORD(AdMobInfo, contentUrl, appId, taggedForChildDirectedTreatment,
                taggedForUnderAgeOfConsent)

struct AppLovinInfo {
  std::string sdkKey;
};
VEX_JSON_RECORD(AppLovinInfo, sdkKey)

struct ChartboostInfo {
  std::string appId;
  std::string appSignature;
};
VEX_JSON_RECORD(ChartboostInfo, appId, appSignature)

struct IronSourceInfo {
  std::string appKey;
};
VEX_JSON_RECORD(IronSourceInfo, appKey)

struct MoPubInfo {
  std::string appId;
};
VEX_JSON_RECORD(MoPubInfo, appId)

struct MediationInfo {
  AdColonyInfo adColonyInfo;
  AdMobInfo adMobInfo;
  AppLovinInfo appLovinInfo;
  ChartboostInfo chartboostInfo;
  IronSourceInfo ironSourceInfo;
  MoPubInfo moPubInfo;
};
VEX_JSON_RECORD(MediationInfo, adColonyInfo, adMobInfo, appLovinInfo, chartboostInfo,
                ironSourceInfo, moPubInfo)

// The network configuration from the server. All ids are opaque; none is built into the game.
struct AdData {
  std::string adNetwork;  // "AdMob" or "IronSource"; anything else means no network
  std::string appId;      // empty: no ads
  bool isMediationEnabled = false;
  std::string centerBannerAdId;
  std::string topBannerAdId;
  std::string bottomBannerAdId;
  std::string interstitialAdId;
  std::string rewardedAdId;
  MediationInfo meditationInfo;
  bool isTestAd = false;

  AdNetworkType GetAdNetworkType() const;
  // The id field of a unit; absent for a value outside the enumeration.
  std::optional<std::string> GetAdId(AdUnitType adUnitType) const;
  std::string GetAdId(AdType adType) const;
  // An id that is both the interstitial and the rewarded id counts as the interstitial.
  AdType GetAdType(const std::string& adUnitId) const;
  AdUnitType GetAdUnitType(const std::string& adUnitId) const;
  static AdUnitType GetAdUnitType(AdType adType);
  // The non-empty ids: banners in the order centre, top, bottom.
  std::vector<std::string> GetBannerAdIds() const;
  std::vector<std::string> GetInterstitialAdIds() const;
  std::vector<std::string> GetRewardedAdIds() const;
};
VEX_JSON_RECORD(AdData, adNetwork, appId, isMediationEnabled, centerBannerAdId, topBannerAdId,
                bottomBannerAdId, interstitialAdId, rewardedAdId, meditationInfo, isTestAd)

// One paid impression. `impressionRequestId` is set by the scheduler when it queues the record;
// `id`, `networkPlacementId` and `country` stay empty.
struct AdImpressionData {
  std::string impressionRequestId;
  std::string id;
  std::string adUnitId;
  std::string adUnitName;
  std::string adUnitFormat;
  std::string currency;
  std::string revenue;
  std::string adSource;
  std::string networkPlacementId;
  std::string country;
  std::string precision;
  std::string platform;
  std::string date;
};
VEX_JSON_RECORD(AdImpressionData, impressionRequestId, id, adUnitId, adUnitName, adUnitFormat,
                currency, revenue, adSource, networkPlacementId, country, precision, platform, date)

// One handler slot per event; an empty slot means nobody listens. Set and cleared on the main
// thread only, and the adapters raise events there too.
struct AdActionListener {
  using UnitEvent =
      std::function<void(const std::string& adUnitId, AdType adType, AdNetworkType network)>;

  std::function<void(bool success, AdNetworkType network)> OnAdSdkInitialized;
  UnitEvent OnAdLoaded;
  UnitEvent OnAdFailedToLoad;
  UnitEvent OnAdOpening;
  UnitEvent OnAdStarted;
  UnitEvent OnAdFailedToShow;
  UnitEvent OnAdClosed;
  UnitEvent OnAdCompleted;
  UnitEvent OnAdClick;
  UnitEvent OnAdLeavingApplication;
  std::function<void(const std::string& adUnitId, AdType adType, AdNetworkType network,
                     float amount)>
      OnUserEarnedReward;
  std::function<void(const std::string& adUnitId, AdNetworkType network,
                     const AdImpressionData& impression)>
      OnImpression;
};

// Raises one unit event if there is a listener with that slot filled.
void Raise(const std::shared_ptr<AdActionListener>& listener,
           AdActionListener::UnitEvent AdActionListener::*slot, const std::string& adUnitId,
           AdType adType, AdNetworkType network);

// The current local time as "yyyy-MM-dd HH:mm:ss zzz", the date of impression records.
std::string ImpressionDate();

}  // namespace ads
