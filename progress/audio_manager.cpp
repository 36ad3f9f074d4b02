/*
 * Maps game sound keys to synthesised recipes and passes play and stop requests to the world's
 * AudioSystem. LoadTable registers each recipe under its row's name, and later calls address
 * sounds by AudioKeyName. The music and sound preferences are read at the moment of starting a
 * sound, so changing one does not stop what is already playing; ApplyMusicSwitch does that for the
 * background music. Without an audio system the calls do nothing.
 */
#include "progress/audio_manager.h"

#include "engine/audio/audio.h"
#include "progress/sound_recipes.h"
#include "services/preference_manager.h"

namespace progress {

using namespace engine;

namespace {
struct Row {
  AudioKey key;
  std::string_view name;
  std::string_view recipe;  // "" for keys nothing plays
};
// Rows must follow the enum's order, because AudioRecipe indexes by the key's value. A missing row
// would still compile, leaving an empty one at the end.
constexpr std::array<Row, kAudioKeyCount> kTable{{
    {AudioKey::NONE, "NONE", ""},
    {AudioKey::BACKGROUND, "BACKGROUND", "music_home"},
    {AudioKey::LOCK_LEVEL, "LOCK_LEVEL", ""},
    {AudioKey::BUTTON_CLICK, "BUTTON_CLICK", "button_click"},
    {AudioKey::MATCH_3, "MATCH_3", "match"},
    {AudioKey::MATCH_4, "MATCH_4", "match_4"},
    {AudioKey::MATCH_5, "MATCH_5", "match_5"},
    {AudioKey::MATCH_6, "MATCH_6", "match_6"},
    {AudioKey::MATCH_7, "MATCH_7", "match_7"},
    {AudioKey::SWIPE, "SWIPE", "swipe"},
    {AudioKey::LEVEL_WIN, "LEVEL_WIN", ""},
    {AudioKey::LEVEL_LOSE, "LEVEL_LOSE", "level_lose"},
    {AudioKey::STAR_COLLECT, "STAR_COLLECT", "star"},
    {AudioKey::LEVEL_START, "LEVEL_START", "popup_open"},
    {AudioKey::ICE_BREAK, "ICE_BREAK", "lock_break"},
    {AudioKey::COLLECT_BLOCK, "COLLECT_BLOCK", "item_collect"},
    {AudioKey::JAIL_BRAEK, "JAIL_BRAEK", "jail_break"},
    {AudioKey::LEVEL_LOSE_ADS, "LEVEL_LOSE_ADS", "error"},
    {AudioKey::SUCCESS, "SUCCESS", "level_win"},
    {AudioKey::POPUS, "POPUS", "popup_close"},
    {AudioKey::SPINNER, "SPINNER", ""},
    {AudioKey::SPINNER_STOP, "SPINNER_STOP", "wheel_tick"},
    {AudioKey::MOVE_TO_POINT, "MOVE_TO_POINT", "coin"},
}};

AudioSystem* Audio(World* w) {
  return w != nullptr ? w->GetServices().audio : nullptr;
}
}  // namespace

std::string_view AudioRecipe(AudioKey key) {
  // A negative key becomes a huge index here, so the single upper check catches it too.
  const auto i = static_cast<size_t>(key);
  return i < kTable.size() ? kTable[i].recipe : std::string_view{};
}

void AudioManager::Awake() {
  registration_.Claim(this);
  // A manager that did not get the first registration does not try for the second.
  if (registration_.Held()) effects_registration_.Claim(this);
}

AudioManager::~AudioManager() {
  registration_.Release();
}

void AudioManager::LoadTable() {
  AudioSystem* a = Audio(GetWorld());
  if (a == nullptr) return;
  // Installed before the loop, since LoadSynth is given only recipe names.
  a->SetRecipes(SynthesiseRecipe, HasSynthRecipe);
  for (const Row& r : kTable) {
    if (r.recipe.empty()) continue;
    // A recipe the synthesiser lacks falls back to the click rather than silence.
    if (!a->LoadSynth(r.name, r.recipe)) (void)a->LoadSynth(r.name, "button_click");
  }
}

void AudioManager::Play(AudioKey key, bool loop) {
  AudioSystem* a = Audio(GetWorld());
  if (a == nullptr || key == AudioKey::NONE) return;
  // The loop flag picks both the channel and the preference: looping plays as music under IsMusic,
  // the rest as effects under IsSound.
  if (loop) {
    if (services::PreferenceManager::IsMusic()) a->PlayMusic(AudioKeyName(key));
  } else if (services::PreferenceManager::IsSound()) {
    a->Play(AudioKeyName(key));
  }
}

// The second argument is ignored; a sound started here never loops as music.
void AudioManager::PlayOnShot(AudioKey key, bool) {
  if (!services::PreferenceManager::IsSound()) return;
  if (AudioSystem* a = Audio(GetWorld()); a != nullptr && key != AudioKey::NONE)
    a->Play(AudioKeyName(key));
}

void AudioManager::Stop(AudioKey key) {
  if (AudioSystem* a = Audio(GetWorld())) {
    // Background music has its own channel and is stopped there, not by name. No preference is
    // checked, so stopping works after the switch is off.
    if (key == AudioKey::BACKGROUND) {
      a->StopMusic();
    } else {
      a->Stop(AudioKeyName(key));
    }
  }
}

bool AudioManager::IsAudioPlaying(AudioKey key) const {
  AudioSystem* a = Audio(GetWorld());
  return a != nullptr && a->IsPlaying(AudioKeyName(key));
}

// Reads the stored preference, so save the new value before calling this.
void AudioManager::ApplyMusicSwitch() {
  if (services::PreferenceManager::IsMusic()) {
    Play(AudioKey::BACKGROUND, true);
  } else {
    Stop(AudioKey::BACKGROUND);
  }
}

}  // namespace progress
