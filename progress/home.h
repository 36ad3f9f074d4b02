#pragma once
// Home: the home page's counters (coins, lives) and its level button; the level map lives on it.

#include <string>

#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "services/game_context.h"

namespace progress {

class Home : public engine::Behaviour {
 public:
  static Home* Instance() { return services::Find<Home>(); }
  engine::Node* background = nullptr;
  engine::Text* levelButtonText = nullptr;
  engine::Text* coinText = nullptr;
  engine::Text* lifeText = nullptr;       // "Full", or the countdown
  engine::Text* lifeCountText = nullptr;  // the number of lives
  engine::Image* lifeIcon = nullptr;
  engine::PictureId lifeSprite = engine::kNoPicture;
  engine::PictureId infiniteLifeSprite = engine::kNoPicture;

  void Awake() override;
  ~Home() override;

  void SetHome();
  void SetButtonsData();
  void SetUserLife();
  void SetUserCoin();
  static void SetUserCoins(int coins);
  void SetUserLifeAddTime(const std::string& time);
  static void SetUserLife(int duration);
  void OpenLife();
  void OpenSpinner();
  void Dismiss();

 private:
  services::Registration<Home> registration_;
};

}  // namespace progress
