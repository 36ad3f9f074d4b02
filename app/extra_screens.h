#pragma once
// Settings page and board panel, rating, milestone gift, transition overlay, sound player.

#include "app/session_screens.h"

namespace progress {
class Settings;
class RateUs;
class FreeGift;
class SceneTransition;
class AudioManager;
}  // namespace progress

namespace app {

struct ExtraScreens {
  progress::Settings* settings = nullptr;
  progress::RateUs* rateUs = nullptr;
  progress::FreeGift* freeGift = nullptr;
  progress::SceneTransition* transition = nullptr;
  progress::AudioManager* audio = nullptr;
};

ExtraScreens BuildExtraScreens(engine::World& world, SessionScreens& session, BoardScreen& board);

}  // namespace app
