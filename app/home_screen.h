#pragma once
// The home page with the level map, the splash screen and the toast.

#include "engine/scene/world.h"
#include "engine/ui/image.h"

namespace progress {
class ScreenManager;
class LevelMapManager;
class SplashPanel;
class Home;
class CustomToast;
}  // namespace progress

namespace app {

struct HomeScreen {
  engine::Node* page = nullptr;
  engine::Text* lifeText = nullptr;
  progress::Home* home = nullptr;
  progress::LevelMapManager* map = nullptr;
  progress::SplashPanel* splash = nullptr;
  progress::CustomToast* toast = nullptr;
};

// The slots of the three path sets, in the segment's own units (1080 x 2400, y up from its
// bottom edge); the map pictures draw their paths through these points.
const std::vector<engine::Vec2>& PathSetSlots(int set);

HomeScreen BuildHomeScreen(engine::World& world, progress::ScreenManager* screens);

}  // namespace app
