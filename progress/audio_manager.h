#pragma once
// AudioManager: one player per sound key, with the player's sound and music switches.

#include <array>
#include <string>
#include <string_view>

#include "engine/scene/world.h"
#include "services/game_context.h"
#include "services/sound_effects.h"

namespace progress {

// The sound keys are shared with the board and the session.
using services::AudioKey;
using services::AudioKeyFromName;
using services::AudioKeyName;
using services::kAudioKeyCount;

// The recipe a key's sound is made from; empty for keys nothing plays.
std::string_view AudioRecipe(AudioKey key);

class AudioManager : public engine::Behaviour, public services::SoundEffects {
 public:
  static AudioManager* Instance() { return services::Find<AudioManager>(); }

  void Awake() override;
  ~AudioManager() override;

  // Builds every key's sound once, each from its recipe in sound_recipes.h.
  void LoadTable();
  void Play(AudioKey key, bool loop) override;
  void PlayOnShot(AudioKey key, bool isRealUser = true) override;
  void Stop(AudioKey key) override;
  bool IsAudioPlaying(AudioKey key) const;
  // Starts or stops the music to match "IsMusic".
  void ApplyMusicSwitch();

 private:
  services::Registration<AudioManager> registration_;
  services::Registration<services::SoundEffects> effects_registration_;
};

}  // namespace progress
