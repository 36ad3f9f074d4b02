#pragma once
// Advertising as the screens see it: whether a rewarded ad can be offered, the shows, and the
// bottom banner. The ad scheduler implements it; with none registered no ad is ever offered and
// a show does nothing.

#include <functional>

#include "services/game_context.h"

namespace engine {
class Node;
}

namespace services {

using OnRewardAdClosed = std::function<void(bool isRewardCollected)>;

class AdService {
 public:
  virtual ~AdService() = default;

  // The ad layer has set up its network (the splash waits for it).
  virtual bool Initialized() const = 0;
  virtual bool RewardedAdLoaded() const = 0;
  // Loaded, and the server's pacing allows one now.
  virtual bool RewardedAdOffered() const = 0;
  // `onClosed` is called only when the ad was shown and closed.
  virtual void ShowRewarded(OnRewardAdClosed onClosed) = 0;
  virtual void ShowInterstitial(OnRewardAdClosed onClosed) = 0;
  // The banner under the board, when there is room below `anchor`.
  virtual void ShowBanner(engine::Node* anchor) = 0;
  virtual void HideBanner() = 0;
};

inline AdService* Ads() {
  return Find<AdService>();
}

// A rewarded ad, when there is an ad service; without one nothing shows and `onClosed` is not
// called.
inline void ShowRewardsAds(OnRewardAdClosed onClosed) {
  if (AdService* ads = Ads()) ads->ShowRewarded(std::move(onClosed));
}

}  // namespace services
