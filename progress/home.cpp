#include "progress/home.h"

#include "online/game_utility.h"
#include "progress/later_calls.h"
#include "progress/preference_manager.h"
#include "progress/screen_manager.h"
#include "progress/spinner_reward.h"
#include "session/life_manager.h"

namespace progress {

using namespace engine;

Home* Home::Instance = nullptr;

void Home::Awake() {
  if (Instance == nullptr) Instance = this;
}

Home::~Home() {
  if (Instance == this) Instance = nullptr;
}

void Home::SetHome() {
  if (background != nullptr) background->SetActive(true);
  SetButtonsData();
}

void Home::SetButtonsData() {
  if (levelButtonText != nullptr) {
    levelButtonText->text = "Level " + std::to_string(PreferenceManager::LastPlayLevel());
  }
  SetUserCoin();
  SetUserLife();
}

void Home::SetUserLife() {
  bool unlimited = LifePreference::LifeType() == LifePreference::UNLIMITED_LIFES;
  if (lifeIcon != nullptr) lifeIcon->picture = unlimited ? infiniteLifeSprite : lifeSprite;
  if (lifeCountText != nullptr)
    lifeCountText->text = unlimited ? "" : std::to_string(LifePreference::Life());
  if (session::LifeManager::Instance != nullptr) {
    if (unlimited) {
      session::LifeManager::Instance->InfiniteLife();
    } else {
      session::LifeManager::Instance->UpdateLife();
    }
  }
}

void Home::SetUserCoin() {
  if (coinText != nullptr) coinText->text = std::to_string(PreferenceManager::Coin());
}

void Home::SetUserCoins(int coins) {
  PreferenceManager::Coin(PreferenceManager::Coin() + coins);
  if (auto* sync = online::GameUtility::Instance()) {
    sync->UpdateResources();
  } else {
    LaterCalls::Record("GameUtility.UpdateResources");
  }
  if (Instance != nullptr) Instance->SetUserCoin();
}

void Home::SetUserLifeAddTime(const std::string& time) {
  if (lifeText == nullptr) return;
  if (!time.empty()) {
    lifeText->text = time;
  } else {
    lifeText->text = LifePreference::Life() == 5 ? "Full" : "";
  }
  if (lifeCountText != nullptr && LifePreference::LifeType() != LifePreference::UNLIMITED_LIFES) {
    lifeCountText->text = std::to_string(LifePreference::Life());
  }
}

void Home::SetUserLife(int duration) {
  LifePreference::SetInfiniteLifeDuration(duration);
  if (session::LifeManager::Instance != nullptr) session::LifeManager::Instance->InfiniteLife();
  if (Instance != nullptr) Instance->SetUserLife();
  if (auto* sync = online::GameUtility::Instance()) {
    sync->UpdateResources();
  } else {
    LaterCalls::Record("GameUtility.UpdateResources");
  }
}

void Home::OpenLife() {
  if (session::LifeManager::Instance != nullptr) session::LifeManager::Instance->OpenLives();
}

void Home::OpenSpinner() {
  if (ScreenManager::Instance == nullptr || SpinnerReward::Instance == nullptr) return;
  ScreenManager::Instance->currentScreenName = ScreenName::SPINNER;
  SpinnerReward::Instance->OnClickSpinRewardsPanelOpen();
}

void Home::Dismiss() {
  if (background != nullptr) background->SetActive(false);
}

}  // namespace progress
