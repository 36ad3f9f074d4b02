#pragma once
// Screen navigation as the board and the session see it: which screen is up, the ways into and
// out of a level, and the catalogue in playing order. The screen manager implements it; a
// pop-up asks it rather than reaching into another screen.

#include <functional>
#include <vector>

#include "board/rules/records.h"
#include "services/game_context.h"

namespace services {

enum class ScreenName {
  SPLASH,
  HOME,
  SETTINGS,
  GAMEBOARD,
  APP_UPDATE,
  DAILY_REWARD,
  SPINNER,
  USER_CONSENT,
  REWARDS
};

class Navigation {
 public:
  virtual ~Navigation() = default;

  virtual ScreenName CurrentScreen() const = 0;
  virtual void SetCurrentScreen(ScreenName screen) = 0;
  virtual void ManagePage(ScreenName screenName) = 0;

  // The catalogue: the visible records in playing order, and every record (hidden ones too).
  virtual const std::vector<board::Levels>& VisibleLevels() const = 0;
  virtual const std::vector<board::Levels>& AllLevels() const = 0;
  virtual const board::Levels* FindVisible(int levelNumber) const = 0;
  virtual int TotalLevels() const = 0;

  // Into and out of a level.
  virtual void OnPlayLevel(int levelNumber) = 0;
  virtual void ScreenTransition(int levelNumber, bool isNextPlay) = 0;
  virtual void DismissLevelStart(std::function<void()> onNext) = 0;
  virtual void ShowLevelStartInfo(const board::Levels& levels) = 0;
  virtual void ReplayAllLevel() = 0;
  virtual void OnRewardsActive() = 0;

  // The settings pop-up opened over the board closes when the board takes over again.
  virtual void DismissSettingsOnGameBoard() = 0;
  // The home page shows the stored coin balance again.
  virtual void ShowUserCoins() = 0;
  // A won level moves the map's marker on the next visit home.
  virtual void MarkLastPlayLevelChanged() = 0;
};

// The registered navigation, or null (a board test without screens).
inline Navigation* Screens() {
  return Find<Navigation>();
}

}  // namespace services
