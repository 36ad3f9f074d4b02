#pragma once
// AudioManager: one player per sound key, with the player's sound and music switches.

#include <array>
#include <string>
#include <string_view>

#include "engine/scene/world.h"
#include "services/game_context.h"

namespace progress {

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

class AudioManager : public engine::Behaviour {
 public:
  static AudioManager* Instance() { return services::Find<AudioManager>(); }

  void Awake() override;
  ~AudioManager() override;

  // Builds every key's sound once, each from its recipe in sound_recipes.h.
  void LoadTable();
  void Play(AudioKey key, bool loop);
  void PlayOnShot(AudioKey key, bool isRealUser = true);
  void Stop(AudioKey key);
  bool IsAudioPlaying(AudioKey key) const;
  // Starts or stops the music to match "IsMusic".
  void ApplyMusicSwitch();

 private:
  services::Registration<AudioManager> registration_;
};

}  // namespace progress
