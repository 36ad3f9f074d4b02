/*
 * Keeps keyed sounds as PCM and, while a device is open, gives each settled, non-empty one an
 * SDL_mixer chunk that points into memory its Player owns. LoadSynth either runs the recipe at
 * once or leaves a Pending job. Work on the worker thread and Settle on the calling thread compete
 * for that job; whoever moves it from Queued to Running makes the samples. Settle then moves them
 * into the Player and builds the chunk, so players_ and SDL_mixer stay on the calling thread while
 * the worker touches only the queue and its jobs. Close drops chunks but keeps samples and jobs,
 * from which Open rebuilds.
 */
#include "engine/audio/audio.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/synth.h"
#include "engine/core/log.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace engine {
namespace {

constexpr int kChannelCount = 32;
constexpr int kMusicChannel = 0;  // reserved, so one-shots never take it

// SDL_mixer is one global device; only one AudioSystem may hold it.
const AudioSystem* g_device_owner = nullptr;

// Rounds to the nearest mixer step: with MIX_MAX_VOLUME at 128, 0.5 becomes 64. The input must be
// a number, which SetVolume ensures by replacing non-finite values.
int ToMixVolume(float volume) {
  return static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}

}  // namespace

AudioSystem::AudioSystem() = default;

AudioSystem::~AudioSystem() {
  {
    // Setting stop_ under the mutex keeps the worker from missing it between testing its wait
    // condition and going to sleep. The join lets a recipe already running finish, and has to come
    // before the members the worker uses are destroyed.
    std::lock_guard lock(pending_mutex_);
    stop_ = true;
  }
  pending_changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  Close();
}

Status AudioSystem::Open(bool enabled) {
  // Close clears music_key_, so the name is saved first and put back on every exit that opens
  // nothing. A later successful Open can then still start that music.
  const std::string music = music_key_;
  Close();
  if (!enabled) {
    log::Info("audio: disabled, running silent");
    music_key_ = music;
    return Status::Ok();
  }
  // Tested after our own Close, so reopening the same system does not run into its own claim on
  // the device.
  if (g_device_owner != nullptr) {
    music_key_ = music;
    return Error{"audio: the device is held by another system"};
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log::Warn("audio: no audio subsystem ({}), running silent", SDL_GetError());
    music_key_ = music;
    return Status::Ok();
  }
  if (Mix_OpenAudio(synth::kSampleRate, AUDIO_S16SYS, synth::kChannels, 1024) != 0) {
    log::Warn("audio: cannot open the device ({}), running silent", Mix_GetError());
    // open_ is still false here, so Close would not undo the SDL_InitSubSystem above; it has to be
    // balanced on the spot.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    music_key_ = music;
    return Status::Ok();
  }
  Mix_AllocateChannels(kChannelCount);
  Mix_ReserveChannels(1);
  Uint16 format = 0;
  // The device may differ from what was requested. BuildChunk compares these values with the synth
  // format, so they and open_ must be set before the loop below.
  Mix_QuerySpec(&device_rate_, &format, &device_channels_);
  device_format_ = format;
  open_ = true;
  g_device_owner = this;
  log::Info("audio: open at {} Hz, {} channels", device_rate_, device_channels_);

  // Jobs not yet settled go to the worker, while finished samples get a new chunk in the format of
  // this device.
  for (auto& [key, player] : players_) {
    if (player->pending != nullptr) {
      Queue(player->pending);
    } else {
      BuildChunk(key, *player);
    }
  }
  // Close left music_key_ empty, so PlayMusic does not take this for music already running. It
  // settles the key first, so Open can block while that one sound is made.
  if (!music.empty()) PlayMusic(music);
  return Status::Ok();
}

void AudioSystem::Close() {
  if (open_) {
    // Playback stops and the chunks go before the device closes, because the mixer reads straight
    // from the players' buffers. The worker is left running, and its finished jobs wait in their
    // Pending.
    Mix_HaltChannel(-1);
    for (auto& entry : players_) ReleaseChunk(*entry.second);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    open_ = false;
    g_device_owner = nullptr;
  }
  music_key_.clear();
}

AudioSystem::Player* AudioSystem::Find(std::string_view key) {
  const auto it = players_.find(key);
  return it == players_.end() ? nullptr : it->second.get();
}

const AudioSystem::Player* AudioSystem::Find(std::string_view key) const {
  const auto it = players_.find(key);
  return it == players_.end() ? nullptr : it->second.get();
}

AudioSystem::Player* AudioSystem::Settled(std::string_view key) const {
  // The samples are the same whenever they are made, so a const reader may make them.
  auto* self = const_cast<AudioSystem*>(this);
  // pending is non-null only until the first Settle, so later calls cost just the lookup.
  Player* player = self->Find(key);
  if (player != nullptr && player->pending != nullptr) self->Settle(key, *player);
  return player;
}

// Runs without the mutex: the thread that set the state to Running is the only one to touch
// samples and error until it sets Done. A failed recipe leaves samples empty, for which BuildChunk
// makes no chunk.
void AudioSystem::Make(Pending& pending) {
  Result<std::vector<int16_t>> pcm = pending.recipes(pending.recipe);
  if (pcm.ok()) {
    pending.samples = std::move(pcm).value();
  } else {
    pending.error = pcm.error();
  }
}

void AudioSystem::Settle(std::string_view key, Player& player) {
  // Taking the job out of the player makes this a one-time step. The queue may still hold its own
  // reference, which Work later skips by its state.
  std::shared_ptr<Pending> pending = std::move(player.pending);
  std::unique_lock lock(pending_mutex_);
  if (pending->state == Pending::State::Queued) {
    // The worker has not got to it: make it here rather than wait behind the others.
    pending->state = Pending::State::Running;
    // Released during synthesis so that the worker can go on with other jobs meanwhile.
    lock.unlock();
    Make(*pending);
    lock.lock();
    pending->state = Pending::State::Done;
  }
  // Passes at once for a job that is Done, including one made just above; a job the worker is
  // Running is waited for. After Done no other thread uses its fields, so the lock can be dropped
  // before they are read.
  pending_changed_.wait(lock, [&] { return pending->state == Pending::State::Done; });
  lock.unlock();
  if (!pending->error.empty()) log::Warn("audio: cannot make '{}': {}", key, pending->error);
  player.samples = std::move(pending->samples);
  BuildChunk(key, player);
}

void AudioSystem::Queue(const std::shared_ptr<Pending>& pending) {
#ifndef __EMSCRIPTEN__  // the page has no threads: sounds are made when first played
  {
    std::lock_guard lock(pending_mutex_);
    // A job Running or Done needs no queueing. One still Queued can be listed twice, for example
    // after closing and reopening the device, and Work skips the second entry.
    if (pending->state != Pending::State::Queued) return;
    queue_.push_back(pending);
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  }
  pending_changed_.notify_all();
#else
  (void)pending;
#endif
}

void AudioSystem::Work() {
#ifdef __linux__
  // Only the CPU the frames leave idle: the first frames must not wait behind the sounds.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
#endif
  // The lock is held except inside the wait and around Make, so each state change and queue access
  // happens under it.
  std::unique_lock lock(pending_mutex_);
  for (;;) {
    pending_changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Stopping wins over a non-empty queue: jobs not yet started are abandoned.
    if (stop_) return;
    std::shared_ptr<Pending> pending = std::move(queue_.front());
    queue_.pop_front();
    if (pending->state != Pending::State::Queued) continue;  // made by the main thread
    pending->state = Pending::State::Running;
    lock.unlock();
    Make(*pending);
    lock.lock();
    pending->state = Pending::State::Done;
    // Settle waits on the same condition variable as this loop, so every waiter is woken to test
    // its own condition.
    pending_changed_.notify_all();
  }
}

void AudioSystem::BuildChunk(std::string_view key, Player& player) {
  ReleaseChunk(player);
  // Without a device the chunk stays null and Open calls this again. The playing methods treat a
  // null chunk as silence.
  if (!open_ || player.samples.empty()) return;
  const auto bytes = static_cast<Uint32>(player.samples.size() * sizeof(int16_t));
  Uint8* data = reinterpret_cast<Uint8*>(player.samples.data());
  Uint32 length = bytes;
  const bool native = device_rate_ == synth::kSampleRate && device_format_ == AUDIO_S16SYS &&
                      device_channels_ == synth::kChannels;
  if (!native) {
    // The device took a different rate or layout; convert once here, not per play.
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, synth::kChannels, synth::kSampleRate, device_format_,
                          static_cast<Uint8>(device_channels_), device_rate_) < 0) {
      log::Warn("audio: cannot convert '{}' for the device ({})", key, SDL_GetError());
      return;
    }
    // SDL converts in place, so the buffer needs room for the largest intermediate size: 1000
    // bytes with a len_mult of 2 need 2000. cvt.len stays the input size, and len_cvt gives the
    // size that is kept.
    player.device_bytes.resize(static_cast<size_t>(bytes) * static_cast<size_t>(cvt.len_mult));
    std::memcpy(player.device_bytes.data(), data, bytes);
    cvt.buf = player.device_bytes.data();
    cvt.len = static_cast<int>(bytes);
    if (SDL_ConvertAudio(&cvt) != 0) {
      log::Warn("audio: cannot convert '{}' for the device ({})", key, SDL_GetError());
      player.device_bytes.clear();
      return;
    }
    player.device_bytes.resize(static_cast<size_t>(cvt.len_cvt));
    data = player.device_bytes.data();
    length = static_cast<Uint32>(cvt.len_cvt);
  }
  // Mix_QuickLoad_RAW does not copy: the chunk points into the player's own buffer.
  player.chunk = Mix_QuickLoad_RAW(data, length);
  if (player.chunk == nullptr) {
    log::Warn("audio: cannot make a chunk for '{}' ({})", key, Mix_GetError());
    player.device_bytes.clear();
    return;
  }
  // A new chunk starts at full volume, so the volume stored for the key is applied on every
  // rebuild.
  Mix_VolumeChunk(player.chunk, ToMixVolume(player.volume));
}

void AudioSystem::ReleaseChunk(Player& player) {
  if (player.chunk != nullptr) {
    // Halts any channel still playing it before the struct goes; the samples stay ours.
    Mix_FreeChunk(player.chunk);
    player.chunk = nullptr;
  }
  // Cleared only after the chunk is freed, since a playing channel could still be reading these
  // bytes. LoadSynth keeps the same order for samples.
  player.device_bytes.clear();
}

Status AudioSystem::LoadSynth(std::string_view key, std::string_view recipe) {
  if (!recipes_) return Error{fmt::format("audio: cannot load '{}': no sound recipes", key)};
  std::shared_ptr<Pending> pending;
  Result<std::vector<int16_t>> pcm = std::vector<int16_t>{};
  if (known_) {
    if (!known_(recipe)) {
      return Error{fmt::format("audio: cannot load '{}': unknown sound recipe '{}'", key, recipe)};
    }
    pending = std::make_shared<Pending>();
    pending->recipe = std::string(recipe);
    pending->recipes = recipes_;
  } else {
    // Without a name check the recipe runs right here, before the player is touched, so a failure
    // leaves any sound already under the key intact.
    pcm = recipes_(recipe);
    if (!pcm.ok()) return Error{fmt::format("audio: cannot load '{}': {}", key, pcm.error())};
  }
  auto it = players_.find(key);
  if (it == players_.end()) {
    it = players_.emplace(std::string(key), std::make_unique<Player>()).first;
  }
  Player& player = *it->second;
  // Noted before ReleaseChunk, which halts the music channel if this key is playing there.
  const bool was_music = music_key_ == key;
  ReleaseChunk(player);
  player.samples.clear();
  // Replacing an unfinished job only drops the player's reference. The worker may still make the
  // old samples, but they never reach this player.
  player.pending = pending;
  if (pending != nullptr) {
    // Without a device nothing is heard: the samples wait until someone asks for them.
    if (open_) Queue(pending);
  } else {
    player.samples = std::move(pcm).value();
    BuildChunk(key, player);
  }
  if (was_music) {
    music_key_.clear();  // so PlayMusic restarts it with the new buffer
    PlayMusic(key);
  }
  return Status::Ok();
}

void AudioSystem::Play(std::string_view key) {
  // With no device or with sounds muted nothing would be heard, so the samples are not made just
  // for this call. Otherwise the first play may wait for synthesis.
  const Player* player = open_ && !sounds_muted_ ? Settled(key) : Find(key);
  if (player == nullptr) {
    log::Warn("audio: no sound '{}'", key);
    return;
  }
  if (!open_ || sounds_muted_ || player->chunk == nullptr) return;
  if (Mix_PlayChannel(-1, player->chunk, 0) < 0) {
    log::Debug("audio: no free channel for '{}'", key);  // a dropped one-shot is harmless
  }
}

void AudioSystem::PlayMusic(std::string_view key) {
  const Player* player = open_ ? Settled(key) : Find(key);
  if (player == nullptr) {
    log::Warn("audio: no music '{}'", key);
    return;
  }
  // A repeated request is ignored while silent, while the key has no chunk, or while the channel
  // is running. If the channel has stopped, the same key starts again.
  if (music_key_ == key && (!open_ || player->chunk == nullptr || Mix_Playing(kMusicChannel))) {
    return;
  }
  music_key_ = std::string(key);
  if (!open_ || player->chunk == nullptr) return;
  Mix_HaltChannel(kMusicChannel);
  // Set before playback starts, so muted music does not sound for a moment at full volume.
  ApplyMusicVolume();
  if (Mix_PlayChannel(kMusicChannel, player->chunk, -1) < 0) {
    log::Warn("audio: cannot play music '{}' ({})", key, Mix_GetError());
  }
}

void AudioSystem::StopMusic() {
  music_key_.clear();
  if (open_) Mix_HaltChannel(kMusicChannel);
}

void AudioSystem::Stop(std::string_view key) {
  const Player* player = Find(key);
  if (player == nullptr) return;
  // StopMusic handles the looping channel and forgets the key; the loop below also ends one-shots
  // playing the same chunk.
  if (music_key_ == key) StopMusic();
  if (!open_ || player->chunk == nullptr) return;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (Mix_Playing(channel) != 0 && Mix_GetChunk(channel) == player->chunk) {
      Mix_HaltChannel(channel);
    }
  }
}

void AudioSystem::SetMuted(bool sounds_muted, bool music_muted) {
  sounds_muted_ = sounds_muted;
  music_muted_ = music_muted;
  if (!open_) return;
  ApplyMusicVolume();
  if (sounds_muted_) {
    for (int channel = 0; channel < kChannelCount; ++channel) {
      // Muting ends one-shots for good, unlike the music, which only drops to zero volume.
      if (channel != kMusicChannel) Mix_HaltChannel(channel);
    }
  }
}

void AudioSystem::ApplyMusicVolume() {
  // This is the channel's volume, which the mixer multiplies with the chunk's, so muting leaves
  // the key's own volume alone.
  if (open_) Mix_Volume(kMusicChannel, music_muted_ ? 0 : MIX_MAX_VOLUME);
}

void AudioSystem::SetVolume(std::string_view key, float volume) {
  Player* player = Find(key);
  if (player == nullptr) return;
  // NaN and infinities become full volume. The value is kept even without a chunk, and BuildChunk
  // applies it later.
  player->volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
  if (open_ && player->chunk != nullptr) {
    Mix_VolumeChunk(player->chunk, ToMixVolume(player->volume));
  }
}

float AudioSystem::Volume(std::string_view key) const {
  const Player* player = Find(key);
  return player == nullptr ? 0.0f : player->volume;
}

int AudioSystem::PlayingChannels(std::string_view key) const {
  const Player* player = Find(key);
  if (!open_ || player == nullptr || player->chunk == nullptr) return 0;
  int count = 0;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    // Mix_GetChunk still reports the last chunk of a finished channel, so Mix_Playing has to be
    // tested as well.
    if (Mix_Playing(channel) != 0 && Mix_GetChunk(channel) == player->chunk) ++count;
  }
  return count;
}

bool AudioSystem::IsPlaying(std::string_view key) const {
  const Player* player = Find(key);
  if (player == nullptr) return false;
  if (!open_ || player->chunk == nullptr) return music_key_ == key;
  return PlayingChannels(key) > 0;
}

const std::vector<int16_t>* AudioSystem::Samples(std::string_view key) const {
  const Player* player = Settled(key);
  // Players are never erased, so the pointer lasts as long as the system, though loading the key
  // again changes the contents. A failed recipe yields an empty vector, not null.
  return player == nullptr ? nullptr : &player->samples;
}

}  // namespace engine
