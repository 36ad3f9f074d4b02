/*
 * Brings a level to the board by one of several roads that all end in
 * PlayManager::LoadingInProgress. PlayTargetedLevel loads without a callback, while
 * PlaySelectedLevel and PlayTutorialLevels pass one that opens the start pop-up through
 * OnNextPlay. After a win, PlayNextLevel picks the number and goes through the home page and a
 * screen transition instead of loading the board itself.
 */
#include "session/level_play_manager.h"

#include "board/play_manager.h"
#include "services/navigation.h"
#include "services/preference_manager.h"
#include "session/completed_all.h"
#include "session/level_start.h"
#include "session/sounds.h"

namespace session {

using namespace engine;
using services::PreferenceManager;
using services::ScreenName;

void LevelPlayManager::PlayTargetedLevel(int levelNumber, bool isNextPlay) {
  StartSequence(LoadBoard(levelNumber, isNextPlay));
}

Sequence LevelPlayManager::LoadBoard(int levelNumber, bool isNextPlay) {
  services::Navigation* sm = services::Screens();
  auto* pm = board::PlayManager::Instance();
  if (sm == nullptr || pm == nullptr) co_return;
  const board::Levels* record = sm->FindVisible(levelNumber);
  if (record == nullptr) co_return;  // only visible numbers are passed
  // Copied because the load comes after a wait, when the pointer into the visible levels may no
  // longer hold.
  board::Levels level = *record;
  pm->SetLevelNumber(level.levelNumber);
  sm->ManagePage(ScreenName::GAMEBOARD);
  // The board page gets time to open first, and less of it when moving on from a finished level.
  co_await WaitSeconds(isNextPlay ? 0.05 : 0.25);
  pm->LoadingInProgress(level, nullptr);
}

void LevelPlayManager::PlaySelectedLevel(const board::Levels& levelsData) {
  auto* pm = board::PlayManager::Instance();
  // The number first: the board page picks the level's background as it opens.
  pm->SetLevelNumber(levelsData.levelNumber);
  if (services::Screens() != nullptr) services::Screens()->ManagePage(ScreenName::GAMEBOARD);
  PlaySound("BUTTON_CLICK");
  pm->LoadingInProgress(levelsData, [this](const board::Levels* l) { OnNextPlay(l); });
}

void LevelPlayManager::PlayNextSelectedLevel(const board::Levels& levelsData) {
  // The callback can run after levelsData is gone, so it takes the number by value.
  int n = levelsData.levelNumber;
  services::Screens()->DismissLevelStart([n] {
    services::Screens()->ScreenTransition(n, true);
    PlaySound("BUTTON_CLICK");
  });
}

void LevelPlayManager::PlayNextLevel() {
  services::Navigation* sm = services::Screens();
  if (sm == nullptr) return;
  int current = services::PreferenceManager::CurrentLevel();
  int last = services::PreferenceManager::LastPlayLevel();
  int target;
  // The stored number is played as it is, without adding one. With 50 levels, current 12 and last
  // 30 give 12; current and last both 30 give 30; both at 50 give the congratulation.
  if (current < last) {
    target = current;  // replaying older levels
  } else if (last >= sm->TotalLevels()) {
    if (completedAll != nullptr) completedAll->ShowCongrat();
    return;
  } else {
    target = last;
  }
  const board::Levels* level = sm->FindVisible(target);
  if (level == nullptr) return;
  // The copy stays valid whatever the page change does to the visible levels.
  board::Levels copy = *level;
  sm->ManagePage(ScreenName::HOME);
  PlayNextSelectedLevel(copy);
}

Sequence LevelPlayManager::PlayTutorialLevels() {
  // At start-up the screens or their levels may not be there yet, and FindVisible(1) would find
  // nothing.
  co_await WaitUntil([] {
    return services::Screens() != nullptr && !services::Screens()->VisibleLevels().empty();
  });
  const board::Levels* first = services::Screens()->FindVisible(1);
  if (first == nullptr) co_return;
  board::Levels copy = *first;
  services::Screens()->ManagePage(ScreenName::GAMEBOARD);
  PlaySound("BUTTON_CLICK");
  auto* pm = board::PlayManager::Instance();
  pm->SetLevelNumber(copy.levelNumber);
  pm->LoadingInProgress(copy, [this](const board::Levels* l) { OnNextPlay(l); });
}

void LevelPlayManager::OnNextPlay(const board::Levels* levels) {
  // False tells the pop-up that the board is already loaded, so its Play button continues that
  // board instead of opening the level.
  if (levelStart != nullptr && levels != nullptr)
    levelStart->LevelStartCollectionInfo(*levels, false);
}

}  // namespace session
