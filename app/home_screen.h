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

// The path-set templates "path_set_1" to "path_set_<kPathSets>" and their slots, in the
// segment's own units (1080 x 2400, y up from its bottom edge); each map picture draws its road
// through the slots of the one template it is made for.
inline constexpr int kPathSets = 6;
const std::vector<engine::Vec2>& PathSetSlots(int set);

HomeScreen BuildHomeScreen(engine::World& world, progress::ScreenManager* screens);

}  // namespace app
