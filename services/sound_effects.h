#pragma once
// Sound effects by key, as every screen plays them. The sound manager implements it with the
// player's sound and music switches; with none registered nothing sounds.

#include <string_view>

#include "services/game_context.h"

namespace services {

enum class AudioKey {
  NONE,
  BACKGROUND,
  LOCK_LEVEL,
  BUTTON_CLICK,
  MATCH_3,
  MATCH_4,
  MATCH_5,
  MATCH_6,
  MATCH_7,
  SWIPE,
  LEVEL_WIN,
  LEVEL_LOSE,
  STAR_COLLECT,
  LEVEL_START,
  ICE_BREAK,
  COLLECT_BLOCK,
  JAIL_BRAEK,
  LEVEL_LOSE_ADS,
  SUCCESS,
  POPUS,
  SPINNER,
  SPINNER_STOP,
  MOVE_TO_POINT,
};
inline constexpr int kAudioKeyCount = 23;

std::string_view AudioKeyName(AudioKey key);
// "MATCH_3" -> AudioKey::MATCH_3; unknown names are NONE.
AudioKey AudioKeyFromName(std::string_view name);

class SoundEffects {
 public:
  virtual ~SoundEffects() = default;
  virtual void Play(AudioKey key, bool loop) = 0;
  virtual void PlayOnShot(AudioKey key, bool isRealUser = true) = 0;
  virtual void Stop(AudioKey key) = 0;
};

inline SoundEffects* Sounds() {
  return Find<SoundEffects>();
}

// A one-shot sound by its key's name ("MATCH_3"); unknown names play nothing.
void PlaySoundByName(std::string_view name);

}  // namespace services
