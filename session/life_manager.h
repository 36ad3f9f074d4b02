#pragma once
// LifeManager: the lives pop-up and the two countdowns (next life, end of unlimited lives).
// The object lives for the whole run; its countdowns go on while the pop-up is hidden.

#include <functional>
#include <string>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "services/game_context.h"

namespace session {

class LifeManager : public engine::Behaviour {
 public:
  static LifeManager* Instance() { return services::Find<LifeManager>(); }
  static constexpr const char* USE_LIFES = "USE_LIFES";
  static constexpr const char* UNLIMITED_LIFES = "UNLIMITED_LIFES";

  bool isCheckOneTime = false;
  engine::Node* background = nullptr;
  engine::Node* fullLifeInfoContainer = nullptr;
  engine::Text* fullLivesText = nullptr;
  engine::Node* remaingLifeInfoContainer = nullptr;
  engine::Text* remainglivesText = nullptr;
  engine::Text* nextLifeAddTimerText = nullptr;
  engine::Node* infiniteLifeInfoContainer = nullptr;
  engine::Text* infiniteLifeCountDownText = nullptr;
  engine::Text* refillLifeCoinText = nullptr;
  engine::Button* reffileViaCoinButton = nullptr;
  engine::Node* reffileViaAdButton = nullptr;
  engine::Animator* animator = nullptr;
  float animationClip = 0.3f;
  // The home screen's life label (SetUserLifeAddTime); "" there reads "Full" at five lives.
  std::function<void(const std::string&)> setUserLifeAddTime;

  void Awake() override;
  ~LifeManager() override;

  void OpenLives();
  void SetData();
  void Dismiss();
  void UpdateLife();
  void InfiniteLife();
  void DecreasedLife();
  void Increaselife(bool isTimeChange);
  void NextLife(bool isTimeAdd);
  void BuyMaxLife();
  void ShowAds();
  void OnRewardsCompleted(bool isCollected);
  void IsAdsLoaded();
  void HideEachContainer();
  bool NextLifeCountdownRunning() const { return IsSequenceRunning(next_life_); }

 private:
  engine::Sequence UpdateNextLifeTime();
  engine::Sequence UpdateInfiniteLifeTime();
  void SetUserLifeAddTime(const std::string& text);
  engine::SequenceHandle next_life_;
  engine::SequenceHandle infinite_;

 private:
  services::Registration<LifeManager> registration_;
};

}  // namespace session
