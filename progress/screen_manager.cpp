#include "progress/screen_manager.h"

#include "board/play_manager.h"
#include "progress/later_calls.h"
#include "progress/preference_manager.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "session/life_manager.h"

namespace progress {

ScreenManager* ScreenManager::Instance = nullptr;

void ScreenManager::Awake() {
  if (Instance == nullptr) Instance = this;
}

ScreenManager::~ScreenManager() {
  if (Instance == this) Instance = nullptr;
}

void ScreenManager::SetCatalogue(std::vector<board::Levels> all) {
  ActuallevelsData = std::move(all);
  levelsData.clear();
  for (const board::Levels& l : ActuallevelsData) {
    if (!l.isHidden) levelsData.push_back(l);
  }
  totalLevels = static_cast<int>(levelsData.size());
}

const board::Levels* ScreenManager::FindVisible(int levelNumber) const {
  for (const board::Levels& l : levelsData) {
    if (l.levelNumber == levelNumber) return &l;
  }
  return nullptr;
}

void ScreenManager::ManagePage(ScreenName screenName) {
  currentScreenName = screenName;
  if (homePage != nullptr) homePage->SetActive(false);
  if (gameBoardPage != nullptr) gameBoardPage->SetActive(false);
  // Every page change clears the board's background and result screens.
  if (board::PlayManager::Instance != nullptr) board::PlayManager::Instance->Dismiss();
  switch (screenName) {
    case ScreenName::HOME:
      if (homePage != nullptr) homePage->SetActive(true);
      if (onHomeShown) onHomeShown();
      break;
    case ScreenName::GAMEBOARD:
      if (gameBoardPage != nullptr) gameBoardPage->SetActive(true);
      if (auto* pm = board::PlayManager::Instance) pm->StartSequence(pm->ActivateGameBoard());
      break;
    default: break;
  }
}

void ScreenManager::ScreenTransition(int levelNumber, bool next) {
  if (LifePreference::Life() <= 0 && LifePreference::LifeType() != LifePreference::UNLIMITED_LIFES) {
    if (lifeManager != nullptr) lifeManager->OpenLives();
    return;
  }
  isNextPlay = next;
  currentScreenName = ScreenName::GAMEBOARD;
  const board::Levels* entry = FindVisible(levelNumber);
  if (entry != nullptr && levelStart != nullptr) levelStart->LevelStartCollectionInfo(*entry, true);
}

void ScreenManager::OnPlayLevel(int levelNumber) {
  if (!isNextPlay) {
    // The transition overlay comes with the screens work; until then the level loads at once.
    LaterCalls::Record("SceneTransition.EaseInStart " + std::to_string(levelNumber));
    PlayLevel(levelNumber, false);
  } else {
    PlayLevel(levelNumber, true);
    isNextPlay = false;
  }
}

void ScreenManager::PlayLevel(int levelNumber, bool next) {
  currentPlayLevelNumber = levelNumber;
  if (levelPlayManager != nullptr) levelPlayManager->PlayTargetedLevel(levelNumber, next);
}

void ScreenManager::DismissLevelStart(std::function<void()> onNext) {
  ManagePage(ScreenName::HOME);
  // The level map's move to the new current level joins with the map itself.
  LaterCalls::Record("LevelMapManager.ShifttargetedLevelCell");
  if (onNext) onNext();
}

void ScreenManager::ReplayAllLevel() {
  PreferenceManager::CurrentLevel(1);
  PreferenceManager::IsGameReplay(true);
  ManagePage(ScreenName::HOME);
  LaterCalls::Record("LevelMapManager.ShifttargetedLevelCell");
}

void ScreenManager::OnRewardsActive() { LaterCalls::Record("ScreenManager.OnRewardsActive"); }

void SetUserCoins(int coins) {
  PreferenceManager::Coin(PreferenceManager::Coin() + coins);
  LaterCalls::Record("GameUtility.UpdateResources");
}

}  // namespace progress
