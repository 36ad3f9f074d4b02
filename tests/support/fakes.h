#pragma once
// Fakes of the services the screens call: each registers itself for as long as it lives and
// notes what it was asked, in a line per call.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "services/ad_service.h"
#include "services/game_context.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"

namespace testing_support {

class CallNotes {
 public:
  std::vector<std::string> calls;
  int Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  void Clear() { calls.clear(); }
};

// The player's notice about saving: counts what it was told.
class FakeSaveNotice : public services::SaveNotice {
 public:
  FakeSaveNotice() { registration_.Claim(this, true); }
  void ProgressNotSaved() override { ++notSaved; }
  void ProgressSavedAgain() override { ++savedAgain; }
  int notSaved = 0;
  int savedAgain = 0;

 private:
  services::Registration<services::SaveNotice> registration_;
};

// The game server's sync service: "UpdateHint 5", "UpdateResourcesTransaction 25 SOURCE COIN
// WIN", "submitsUserRating star=3 comment=too hard", ...
class FakeServerSync : public services::ServerSync, public CallNotes {
 public:
  FakeServerSync() { registration_.Claim(this, true); }

  const std::string& ServerUrl() const override { return url; }
  void UpdateUserLife() override {
    calls.push_back("UpdateUserLife " + std::to_string(services::LifePreference::Life()));
  }
  void UpdateResources() override { calls.push_back("UpdateResources"); }
  void UpdateHint() override {
    calls.push_back("UpdateHint " + std::to_string(services::PreferenceManager::AvailableHint()));
  }
  void UpdateUserLevelsAction() override { calls.push_back("updatePlayerActionData"); }
  void UpdateResourcesTransaction(int count, const std::string& transactionType,
                                  const std::string& resource,
                                  const std::string& sourceType) override {
    calls.push_back("UpdateResourcesTransaction " + std::to_string(count) + " " + transactionType +
                    " " + resource + " " + sourceType);
  }
  void SubmitsUserRating(int star, const std::string& comments) override {
    calls.push_back("submitsUserRating star=" + std::to_string(star) + " comment=" + comments);
  }
  void SendAttributionEvent(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>&) override {
    calls.push_back("attribution " + name);
  }

  std::string url;

 private:
  services::Registration<services::ServerSync> registration_;
};

// The ad scheduler: "ShowBanner", "ShowRewarded", ...; a rewarded show closes at once with the
// reward when `rewardCollected` is set.
class FakeAdService : public services::AdService, public CallNotes {
 public:
  FakeAdService() { registration_.Claim(this, true); }

  bool Initialized() const override { return initialized; }
  bool RewardedAdLoaded() const override { return loaded; }
  bool RewardedAdOffered() const override { return loaded; }
  void ShowRewarded(services::OnRewardAdClosed onClosed) override {
    calls.push_back("ShowRewarded");
    if (onClosed) onClosed(rewardCollected);
  }
  void ShowInterstitial(services::OnRewardAdClosed) override {
    calls.push_back("ShowInterstitial");
  }
  void ShowBanner(engine::Node*) override { calls.push_back("ShowBanner"); }
  void HideBanner() override { calls.push_back("HideBanner"); }

  bool initialized = false;
  bool loaded = false;
  bool rewardCollected = true;

 private:
  services::Registration<services::AdService> registration_;
};

}  // namespace testing_support
