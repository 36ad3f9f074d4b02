/*
 * Translates between audio keys and their names through one table indexed by the key's value, and
 * plays a sound by name.
 */
#include "services/sound_effects.h"

#include <array>

namespace services {

namespace {
// In the order of the keys.
constexpr std::array<std::string_view, kAudioKeyCount> kNames{
    "NONE",         "BACKGROUND",  "LOCK_LEVEL", "BUTTON_CLICK",  "MATCH_3",      "MATCH_4",
    "MATCH_5",      "MATCH_6",     "MATCH_7",    "SWIPE",         "LEVEL_WIN",    "LEVEL_LOSE",
    "STAR_COLLECT", "LEVEL_START", "ICE_BREAK",  "COLLECT_BLOCK", "JAIL_BRAEK",   "LEVEL_LOSE_ADS",
    "SUCCESS",      "POPUS",       "SPINNER",    "SPINNER_STOP",  "MOVE_TO_POINT"};
}  // namespace

std::string_view AudioKeyName(AudioKey key) {
  // A negative key becomes a huge index in this cast, so one check catches values off either end,
  // which get the name of NONE.
  const auto i = static_cast<size_t>(key);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

AudioKey AudioKeyFromName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<AudioKey>(i);
  }
  return AudioKey::NONE;
}

void PlaySoundByName(std::string_view name) {
  if (SoundEffects* sounds = Sounds()) sounds->PlayOnShot(AudioKeyFromName(name));
}

}  // namespace services
