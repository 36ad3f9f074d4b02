#pragma once
// Sound effects and music on SDL_mixer. Every sound is synthesised by the recipes the game
// registers (built from synth.h) and kept as a chunk; music is a looping chunk on a channel of
// its own. Given the names the recipes know, loading only checks the name: the samples are made
// on a worker thread while the device is open, or when the key is first played or read.
// Without an audio device (CI, headless runs, a phone with audio busy) the system runs
// silent: every call still works and keeps its state, nothing is heard, nothing crashes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/result.h"

struct Mix_Chunk;

namespace engine {

// Builds the PCM of a named recipe: 16-bit signed stereo at 44100 Hz, interleaved L, R.
using SoundRecipes = std::function<Result<std::vector<int16_t>>(std::string_view recipe)>;
// Whether the recipes know a name, without building it. The recipes must then be safe to call
// from another thread.
using SoundRecipeKnown = std::function<bool(std::string_view recipe)>;

class AudioSystem {
 public:
  AudioSystem();
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // Opens the device when `enabled`. A missing or failing device is not an error: it is
  // logged and the system runs silent. Fails only if another AudioSystem holds the device.
  // Sounds loaded before are made playable on the new device.
  Status Open(bool enabled);
  void Close();
  // Whether a real device is open (false when disabled or silent).
  bool IsOpen() const { return open_; }

  // Where LoadSynth finds its recipes; the engine knows none of its own. Sounds already
  // loaded keep their samples.
  void SetRecipes(SoundRecipes recipes) {
    recipes_ = std::move(recipes);
    known_ = nullptr;
  }
  // The same, with the names they know: loading defers the synthesis (see the top).
  void SetRecipes(SoundRecipes recipes, SoundRecipeKnown known) {
    recipes_ = std::move(recipes);
    known_ = std::move(known);
  }
  // Synthesises `recipe` once and keeps it under `key`; loading a key again replaces it.
  // Fails for a recipe the registered ones do not know, or when none are registered. A known
  // recipe whose deferred synthesis fails leaves its key silent (logged).
  Status LoadSynth(std::string_view key, std::string_view recipe);
  bool Has(std::string_view key) const { return Find(key) != nullptr; }

  // One-shot: each call takes a free channel, so rapid repeats overlap.
  void Play(std::string_view key);
  // Loops the key on the music channel, replacing other music; asking for the music that is
  // already playing leaves it running rather than restarting it.
  void PlayMusic(std::string_view key);
  void StopMusic();
  // Stops every channel sounding the key (the music too, if it is the music).
  void Stop(std::string_view key);

  // Sound and music mutes are separate, as on the settings page. Muted music keeps running
  // at zero volume so unmuting picks it up where it is.
  void SetMuted(bool sounds_muted, bool music_muted);
  bool SoundsMuted() const { return sounds_muted_; }
  bool MusicMuted() const { return music_muted_; }

  void SetVolume(std::string_view key, float volume);  // 0..1
  float Volume(std::string_view key) const;            // 0 for an unknown key

  // Whether the key is sounding on some channel. When silent, the current music still
  // reports playing, so screens can tell which music they asked for.
  bool IsPlaying(std::string_view key) const;
  // Channels sounding the key right now (always 0 when silent).
  int PlayingChannels(std::string_view key) const;
  // Key of the current music, empty when none.
  const std::string& CurrentMusic() const { return music_key_; }

  // The synthesised PCM of a key (stereo, 16-bit, 44100 Hz), or null for an unknown key.
  const std::vector<int16_t>* Samples(std::string_view key) const;

 private:
  // Samples still to be made, by the worker or by whoever needs them first.
  struct Pending {
    enum class State { Queued, Running, Done } state = State::Queued;
    std::string recipe;
    SoundRecipes recipes;
    std::vector<int16_t> samples;
    std::string error;
  };
  struct Player {
    std::shared_ptr<Pending> pending;
    std::vector<int16_t> samples;
    std::vector<uint8_t> device_bytes;  // samples converted when the device format differs
    Mix_Chunk* chunk = nullptr;         // points into samples or device_bytes
    float volume = 1.0f;
  };

  Player* Find(std::string_view key);
  const Player* Find(std::string_view key) const;
  // Find, with the samples made (waiting for the worker if it has started on them).
  Player* Settled(std::string_view key) const;
  void Settle(std::string_view key, Player& player);
  void Queue(const std::shared_ptr<Pending>& pending);
  void Work();
  static void Make(Pending& pending);
  void BuildChunk(std::string_view key, Player& player);
  void ReleaseChunk(Player& player);
  void ApplyMusicVolume();

  SoundRecipes recipes_;
  SoundRecipeKnown known_;
  std::mutex pending_mutex_;  // guards every Pending and the queue
  std::condition_variable pending_changed_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool stop_ = false;
  std::thread worker_;
  std::map<std::string, std::unique_ptr<Player>, std::less<>> players_;
  std::string music_key_;
  bool open_ = false;
  bool sounds_muted_ = false;
  bool music_muted_ = false;
  int device_rate_ = 0;
  uint16_t device_format_ = 0;
  int device_channels_ = 0;
};

}  // namespace engine
