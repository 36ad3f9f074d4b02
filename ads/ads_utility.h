#pragma once
// AdsUtility: decides when an advertisement is loaded, shown and rewarded. It asks the game
// server for the ad configuration, hands the network part to the ad layer, preloads one
// interstitial and one rewarded ad once the player has answered the consent question, paces
// every show by the server's limits, and reports show requests, impressions and clicks through
// queues kept in the preference store until the server acknowledges them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/ad_controller.h"
#include "ads/ad_data.h"
#include "engine/io/json.h"
#include "engine/scene/world.h"
#include "services/ad_service.h"
#include "services/call_rest_api.h"
#include "services/game_context.h"

namespace ads {

using services::OnRewardAdClosed;

struct AdsSetting {
  bool isBannerAdEnable = false;
  bool isInterstitialAdEnable = false;
  bool isRewardAdEnable = false;
  int firstBannerAdShown = 0;
  int firstInterstitialAdShown = 0;
  int firstRewardAdShown = 0;
  int interstitialAdInterval = 0;
  int rewardAdInterval = 0;
  int totalRewardsAdsPerInterval = 0;
  int totalInterstitialAdsPerInterval = 0;
  int ignoreRequestBetweenAds = 0;
};
VEX_JSON_RECORD(AdsSetting, isBannerAdEnable, isInterstitialAdEnable, isRewardAdEnable,
                firstBannerAdShown, firstInterstitialAdShown, firstRewardAdShown,
                interstitialAdInterval, rewardAdInterval, totalRewardsAdsPerInterval,
                totalInterstitialAdsPerInterval, ignoreRequestBetweenAds)

struct AdInitializedData {
  services::RequestStatus requestStatus;
  std::optional<AdData> adData;
  AdsSetting adSettings;
};
VEX_JSON_RECORD(AdInitializedData, requestStatus, adData, adSettings)

enum class AdRequestStatus { START = 0, SUCCESS = 1, FAIL = 2 };
const char* AdRequestStatusName(AdRequestStatus status);

struct AdRequest {
  std::string id;
  std::string time;
  std::string adType;
  std::string adUnitId;
  std::string sessionId;
  std::string status;
};
VEX_JSON_RECORD(AdRequest, id, time, adType, adUnitId, sessionId, status)

struct UserAdRequest {
  services::RequestStatus requestStatus;
  std::vector<AdRequest> adRequests;
  std::vector<std::string> ids;
};
VEX_JSON_RECORD(UserAdRequest, requestStatus, adRequests, ids)

struct AdsImpression {
  std::vector<AdImpressionData> adsImpressions;
};
VEX_JSON_RECORD(AdsImpression, adsImpressions)

class AdsUtility : public engine::Behaviour, public services::AdService {
 public:
  static AdsUtility* Instance() { return services::Find<AdsUtility>(); }

  std::string baseUrl;
  // The ad network layer (one per run).
  std::unique_ptr<AdController> adController;
  std::optional<AdData> adData;
  AdsSetting adsSetting;
  bool IsInitialized = false;
  OnRewardAdClosed onRewardAdClosed;
  bool isRewardCollected = false;
  int adsFrequency = 1;
  bool rewardAdsAsInterstitial = false;
  AdRequest adRequest;
  engine::Node* loader = nullptr;  // the full-screen overlay while an ad opens
  std::unique_ptr<services::CallRestAPI> callRestAPI;
  // Clicks are not reported from development builds; tests of the report turn this off.
  static bool isDevelopmentBuild;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  ~AdsUtility() override;

  // Pacing counters in the preference store.
  static int NoOfRewardAdsShow();
  static void NoOfRewardAdsShow(int v);
  static int NoOfInterstitialAdsShow();
  static void NoOfInterstitialAdsShow(int v);
  static std::string LastRewardShowTime();
  static void LastRewardShowTime(const std::string& v);
  static std::string LastInterstitialAdShowTime();
  static void LastInterstitialAdShowTime(const std::string& v);

  // What the rest of the game calls; without an instance (or a configuration) nothing shows.
  static bool HasAdData() { return Instance() != nullptr && Instance()->adData.has_value(); }
  static bool IsRewardAdsShow();
  static bool IsInterstitialAdsShow();
  static bool IsAdLoaded(AdUnitType adUnitType);
  static bool IsButtonActiveToShowARewardAd();
  static bool IsButtonActiveToShowInterstitialAd();
  static void ShowRewardsAds(OnRewardAdClosed onRewardAdsShow);
  static void ShowInterstitialAds(OnRewardAdClosed onRewardAdsShow = {});
  static void ShowBottomAd(engine::Node* anchor);
  static void HideBottomAd();

  // The ad service the screens use, over the calls above.
  bool Initialized() const override { return adController && adController->IsInitialized; }
  bool RewardedAdLoaded() const override { return IsAdLoaded(AdUnitType::RewardedVideoAd); }
  bool RewardedAdOffered() const override { return IsButtonActiveToShowARewardAd(); }
  void ShowRewarded(OnRewardAdClosed onClosed) override { ShowRewardsAds(std::move(onClosed)); }
  void ShowInterstitial(OnRewardAdClosed onClosed) override {
    ShowInterstitialAds(std::move(onClosed));
  }
  void ShowBanner(engine::Node* anchor) override { ShowBottomAd(anchor); }
  void HideBanner() override { HideBottomAd(); }

  void LoadInterstitialAd();
  void LoadRewardVideoAd();
  void HideLoader();
  // The answer to "getAdsData" (also how tests hand over a configuration).
  void OnAdsData(int resultCode, const std::optional<std::string>& result);
  // The answer to "adShowRequest": takes the show reports it lists off the stored queue.
  static void OnAdShowRequestAnswer(int resultCode, const std::optional<std::string>& result);
  // The answer to "updateAdsImpression": takes the impressions that were sent (`sent`, the
  // request's payload) off the stored queue.
  static void OnAdsImpressionAnswer(const services::PayloadPtr& sent, int resultCode,
                                    const std::optional<std::string>& result);
  // The time zone's standard offset from UTC, "[-]hh:mm:ss".
  static std::string TimeOffset();

 private:
  void RegisterHandlers();
  void ClearHandlers();
  engine::Sequence SendAdsDataRequest();
  engine::Sequence Preload();
  void ShowAds(AdType adType);
  engine::Sequence ShowLoadedAds(AdType adType);
  engine::Sequence HideLoaderAfter(double seconds);
  engine::Sequence BannerWait();
  void MakeAdRequestData(AdRequestStatus status);
  void CalculateAdsImpressionData(AdImpressionData impression);
  void UpdateAdClick(const std::string& adId, AdType adType, AdNetworkType adNetworkType);
  void OnAdOpened(const std::string& id, AdType adType);
  void OnAdClosed(const std::string& id, AdType adType);
  void OnAdFailedToShow(AdType adType);
  static bool PacingAllows(bool enabled, int firstLevel, int shown, int perInterval,
                           const std::string& lastTime, int interval, void (*reset)(int));

  engine::SequenceHandle showSequence_;
  engine::SequenceHandle bannerWait_;

 private:
  services::Registration<AdsUtility> registration_;
  services::Registration<services::AdService> service_registration_;
};

}  // namespace ads
