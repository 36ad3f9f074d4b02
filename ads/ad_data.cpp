/*
 * Translates between the ways an ad is named: the server's unit ids, the three kinds of ad and the
 * five units. The adapters use it to turn an id back into a kind and a placement, and the
 * scheduler to turn a kind into an id. Raise carries an adapter's event to the matching listener
 * slot.
 */
#include "ads/ad_data.h"

#include <cctype>

#include "services/date_utility.h"

namespace ads {

const char* AdNetworkTypeName(AdNetworkType type) {
  switch (type) {
    case AdNetworkType::AdMob: return "AdMob";
    case AdNetworkType::IronSource: return "IronSource";
    case AdNetworkType::None: return "None";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer.
  return "None";
}

const char* AdTypeName(AdType type) {
  switch (type) {
    case AdType::Banner: return "Banner";
    case AdType::Interstitial: return "Interstitial";
    case AdType::RewardedVideo: return "RewardedVideo";
  }
  return "Banner";
}

const char* AdUnitTypeName(AdUnitType type) {
  switch (type) {
    case AdUnitType::CenterBanner: return "CenterBanner";
    case AdUnitType::TopBanner: return "TopBanner";
    case AdUnitType::BottomBanner: return "BottomBanner";
    case AdUnitType::InterstitialAd: return "InterstitialAd";
    case AdUnitType::RewardedVideoAd: return "RewardedVideoAd";
  }
  return "RewardedVideoAd";
}

bool IsBlank(const std::string& text) {
  for (char c : text) {
    // The cast matters: isspace is undefined for negative values, and bytes of non-ASCII text can
    // be negative where char is signed.
    if (std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

AdNetworkType AdData::GetAdNetworkType() const {
  if (adNetwork == "AdMob") return AdNetworkType::AdMob;
  if (adNetwork == "IronSource") return AdNetworkType::IronSource;
  return AdNetworkType::None;
}

std::optional<std::string> AdData::GetAdId(AdUnitType adUnitType) const {
  switch (adUnitType) {
    case AdUnitType::CenterBanner: return centerBannerAdId;
    case AdUnitType::TopBanner: return topBannerAdId;
    case AdUnitType::BottomBanner: return bottomBannerAdId;
    case AdUnitType::InterstitialAd: return interstitialAdId;
    case AdUnitType::RewardedVideoAd: return rewardedAdId;
  }
  return std::nullopt;
}

// A plain Banner means the bottom one. GetAdUnitType(AdType) must make the same choice, since
// AdsUtility reports the id from here but shows the unit from there.
std::string AdData::GetAdId(AdType adType) const {
  switch (adType) {
    case AdType::Banner: return bottomBannerAdId;
    case AdType::Interstitial: return interstitialAdId;
    case AdType::RewardedVideo: return rewardedAdId;
  }
  return bottomBannerAdId;
}

// An id that matches neither field counts as a banner. Callers reject an empty id first, because
// it would match a field that is not set.
AdType AdData::GetAdType(const std::string& adUnitId) const {
  if (adUnitId == interstitialAdId) return AdType::Interstitial;
  if (adUnitId == rewardedAdId) return AdType::RewardedVideo;
  return AdType::Banner;
}

// The first match wins, so an id used for both top and bottom is the top banner. An unknown id
// ends as RewardedVideoAd here, though GetAdType calls it a banner.
AdUnitType AdData::GetAdUnitType(const std::string& adUnitId) const {
  if (adUnitId == centerBannerAdId) return AdUnitType::CenterBanner;
  if (adUnitId == topBannerAdId) return AdUnitType::TopBanner;
  if (adUnitId == bottomBannerAdId) return AdUnitType::BottomBanner;
  if (adUnitId == interstitialAdId) return AdUnitType::InterstitialAd;
  return AdUnitType::RewardedVideoAd;
}

AdUnitType AdData::GetAdUnitType(AdType adType) {
  switch (adType) {
    case AdType::Banner: return AdUnitType::BottomBanner;
    case AdType::Interstitial: return AdUnitType::InterstitialAd;
    case AdType::RewardedVideo: return AdUnitType::RewardedVideoAd;
  }
  return AdUnitType::RewardedVideoAd;
}

std::vector<std::string> AdData::GetBannerAdIds() const {
  std::vector<std::string> ids;
  // An id configured for two places appears twice in the result.
  for (const std::string* id : {&centerBannerAdId, &topBannerAdId, &bottomBannerAdId}) {
    if (!id->empty()) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string> AdData::GetInterstitialAdIds() const {
  if (interstitialAdId.empty()) return {};
  return {interstitialAdId};
}

std::vector<std::string> AdData::GetRewardedAdIds() const {
  if (rewardedAdId.empty()) return {};
  return {rewardedAdId};
}

void Raise(const std::shared_ptr<AdActionListener>& listener,
           AdActionListener::UnitEvent AdActionListener::*slot, const std::string& adUnitId,
           AdType adType, AdNetworkType network) {
  if (listener == nullptr) return;
  // A copy: a handler may replace its own slot while it runs.
  AdActionListener::UnitEvent handler = (*listener).*slot;
  // The slot is tested on the copy, so an event nobody listens to ends here.
  if (handler) handler(adUnitId, adType, network);
}

std::string ImpressionDate() {
  return services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE);
}

}  // namespace ads
