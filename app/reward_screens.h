#pragma once
// The daily reward pop-up and the prize wheel: their nodes, art and bursts, and the two
// controllers that run them.

#include "engine/scene/world.h"

namespace progress {
class DailyRewardManager;
class SpinnerReward;
}  // namespace progress

namespace app {

struct RewardScreens {
  progress::DailyRewardManager* dailyReward = nullptr;
  progress::SpinnerReward* spinner = nullptr;
};

// Builds both pop-ups under `popups` (hidden). The daily reward asks the server on its first
// frame; the wheel fetches its configuration then and opens from the home page's spin button.
RewardScreens BuildRewardScreens(engine::World& world, engine::Node* popups);

}  // namespace app
