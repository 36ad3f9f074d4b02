#pragma once
// AdsUtility: the game's one door to advertising. Until the server's advertising
// configuration arrives (and on a machine without one) it behaves as the ad layer does before
// that answer: nothing is loaded, nothing is shown, and a rewarded show calls no callback.

#include <functional>

namespace ads {

enum class AdUnitType { RewardedVideoAd, InterstitialAd, BannerAd };

using OnRewardAdClosed = std::function<void(bool isRewardCollected)>;

class AdsUtility {
 public:
  static bool HasAdData() { return false; }
  static bool IsRewardAdsShow() { return false; }
  static bool IsInterstitialAdsShow() { return false; }
  static bool IsAdLoaded(AdUnitType) { return false; }
  static bool IsButtonActiveToShowARewardAd() { return IsAdLoaded(AdUnitType::RewardedVideoAd) && IsRewardAdsShow(); }
  static void ShowRewardsAds(OnRewardAdClosed) {}
  static void ShowInterstitialAds() {}
  static void ShowBottomAd() {}
  static void HideBottomAd() {}
};

}  // namespace ads
