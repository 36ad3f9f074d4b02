/*
 * Draws the home page's coin, life and level displays from the stored preferences and keeps no
 * copies of its own, so a changed value shows only after a refresh. The static setters change the
 * stored value first and then refresh the page if there is one, which lets rewards be paid without
 * it. Opening the lives and the prize wheel is passed on to their own managers.
 */
#include "progress/home.h"

#include "progress/screen_manager.h"
#include "progress/spinner_reward.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "services/wallet.h"
#include "session/life_manager.h"

namespace progress {

using namespace engine;

void Home::Awake() {
  registration_.Claim(this);
}

Home::~Home() {
  registration_.Release();
}

void Home::SetHome() {
  if (background != nullptr) background->SetActive(true);
  SetButtonsData();
}

void Home::SetButtonsData() {
  if (levelButtonText != nullptr) {
    levelButtonText->text = "Level " + std::to_string(services::PreferenceManager::LastPlayLevel());
  }
  SetUserCoin();
  SetUserLife();
}

void Home::SetUserLife() {
  bool unlimited =
      services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES;
  if (lifeIcon != nullptr) lifeIcon->picture = unlimited ? infiniteLifeSprite : lifeSprite;
  if (lifeCountText != nullptr)
    lifeCountText->text = unlimited ? "" : std::to_string(services::LifePreference::Life());
  // The life manager is told which mode applies on each refresh, so it follows the same LifeType
  // as the icon and the count.
  if (session::LifeManager::Instance() != nullptr) {
    if (unlimited) {
      session::LifeManager::Instance()->InfiniteLife();
    } else {
      session::LifeManager::Instance()->UpdateLife();
    }
  }
}

void Home::SetUserCoin() {
  if (coinText != nullptr) coinText->text = std::to_string(services::PreferenceManager::Coin());
}

void Home::SetUserCoins(int coins) {
  services::SetUserCoins(coins);
  // A home page without the screen manager (a screen test) still shows the new balance.
  if (Instance() != nullptr) Instance()->SetUserCoin();
}

void Home::SetUserLifeAddTime(const std::string& time) {
  if (lifeText == nullptr) return;
  if (!time.empty()) {
    lifeText->text = time;
  } else {
    // An empty time means no countdown: 5 lives show "Full", while 3 lives leave the text blank.
    lifeText->text = services::LifePreference::Life() == 5 ? "Full" : "";
  }
  if (lifeCountText != nullptr &&
      services::LifePreference::LifeType() != services::LifePreference::UNLIMITED_LIFES) {
    // Redrawn along with the timer so the count follows the stored lives. With unlimited lives it
    // is skipped, because SetUserLife has blanked that text.
    lifeCountText->text = std::to_string(services::LifePreference::Life());
  }
}

void Home::SetUserLife(int duration) {
  // Stored first, because the page refresh below reads the life type back from the preferences.
  services::LifePreference::SetInfiniteLifeDuration(duration);
  if (session::LifeManager::Instance() != nullptr) session::LifeManager::Instance()->InfiniteLife();
  if (Instance() != nullptr) Instance()->SetUserLife();
  if (auto* sync = services::Sync()) {
    sync->UpdateResources();
  }
}

void Home::OpenLife() {
  if (session::LifeManager::Instance() != nullptr) session::LifeManager::Instance()->OpenLives();
}

void Home::OpenSpinner() {
  // Both are checked before the screen name changes; otherwise the name could say SPINNER with no
  // wheel to open, and the daily reward, which waits for HOME, would be held back.
  if (ScreenManager::Instance() == nullptr || SpinnerReward::Instance() == nullptr) return;
  ScreenManager::Instance()->currentScreenName = ScreenName::SPINNER;
  SpinnerReward::Instance()->OnClickSpinRewardsPanelOpen();
}

void Home::Dismiss() {
  if (background != nullptr) background->SetActive(false);
}

}  // namespace progress
