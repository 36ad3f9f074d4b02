#pragma once
// The level session's screens on top of the board: score bar, moves pulse, footer, mayor,
// the start, win, lose, all-completed, lives and quit pop-ups, and a home page.

#include "app/board_screen.h"
#include "app/home_screen.h"
#include "engine/ui/image.h"

namespace progress {
class ScreenManager;
}
namespace session {
class LevelStart;
class LevelCompleted;
class LevelLose;
class CompletedAll;
class LifeManager;
class LevelPlayManager;
class PurchaseHint;
}  // namespace session

namespace app {

struct SessionScreens {
  progress::ScreenManager* screenManager = nullptr;
  session::LevelPlayManager* levelPlayManager = nullptr;
  session::LevelStart* levelStart = nullptr;
  session::LevelCompleted* levelCompleted = nullptr;
  session::LevelLose* levelLose = nullptr;
  session::CompletedAll* completedAll = nullptr;
  session::LifeManager* lifeManager = nullptr;
  session::PurchaseHint* purchaseHint = nullptr;
  engine::Node* homePage = nullptr;
  engine::Text* homeLives = nullptr;
  HomeScreen home;
};

// Builds the screens and wires them to the board screen's PlayManager.
SessionScreens BuildSessionScreens(engine::World& world, BoardScreen& board);

}  // namespace app
