#include "engine/audio/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/synth.h"

namespace engine {
namespace {

using synth::kSampleRate;

// Synthesising everything once keeps the suite fast; recipes are deterministic anyway.
const std::vector<int16_t>& Pcm(const std::string& name) {
  static std::map<std::string, std::vector<int16_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    Result<std::vector<int16_t>> pcm = SynthesiseRecipe(name);
    it = cache.emplace(name, pcm.ok() ? std::move(pcm).value() : std::vector<int16_t>{}).first;
  }
  return it->second;
}

double Seconds(const std::vector<int16_t>& pcm) {
  return static_cast<double>(pcm.size()) / 2.0 / kSampleRate;
}

double Rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  return pcm.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(pcm.size()));
}

// Sign changes of one channel, a cheap pitch estimate.
int ZeroCrossings(const std::vector<float>& mono, size_t from, size_t to) {
  int count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((mono[i - 1] < 0.0f) != (mono[i] < 0.0f)) ++count;
  }
  return count;
}

struct Bounds {
  const char* name;
  double min_s;
  double max_s;
};

constexpr Bounds kDurations[] = {
    {"button_click", 0.02, 0.15}, {"swipe", 0.15, 0.5},       {"block_stop", 0.08, 0.4},
    {"match", 0.2, 0.8},          {"lock_break", 0.1, 0.6},   {"match_4", 0.2, 1.0},
    {"match_5", 0.2, 1.0},        {"match_6", 0.2, 1.1},      {"match_7", 0.2, 1.2},
    {"jail_break", 0.2, 0.8},     {"item_collect", 0.2, 0.8}, {"star", 0.4, 1.5},
    {"level_win", 1.2, 1.8},      {"level_lose", 0.9, 1.5},   {"coin", 0.2, 0.8},
    {"reward", 0.5, 1.5},         {"popup_open", 0.08, 0.4},  {"popup_close", 0.08, 0.4},
    {"wheel_tick", 0.005, 0.08},  {"teleport", 0.3, 1.0},     {"magnet", 0.3, 1.0},
    {"hint", 0.2, 0.8},           {"error", 0.15, 0.6},       {"music_home", 8.0, 16.0},
    {"music_game", 8.0, 16.0},
};

TEST(SynthRecipeTest, DurationTableCoversExactlyTheRecipes) {
  std::set<std::string> expected;
  for (const Bounds& b : kDurations) expected.insert(b.name);
  const std::vector<std::string> names = SynthRecipeNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size()) << "duplicate recipe names";
}

TEST(SynthRecipeTest, EveryRecipeIsAudibleCleanStereoOfTheRightLength) {
  for (const Bounds& b : kDurations) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(SynthesiseRecipe(b.name).ok());
    const std::vector<int16_t>& pcm = Pcm(b.name);
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(pcm.size() % 2, 0u);
    EXPECT_GE(Seconds(pcm), b.min_s);
    EXPECT_LE(Seconds(pcm), b.max_s);
    EXPECT_GT(Rms(pcm), 300.0) << "too quiet";

    size_t at_rails = 0;
    int peak = 0;
    for (int16_t s : pcm) {
      peak = std::max(peak, std::abs(static_cast<int>(s)));
      if (std::abs(static_cast<int>(s)) >= 32700) ++at_rails;
    }
    EXPECT_LE(peak, 32767);
    EXPECT_LE(static_cast<double>(at_rails), 0.001 * static_cast<double>(pcm.size()));

    if (!IsLoopRecipe(b.name)) {
      // One-shots start and end in silence, otherwise they click on and off.
      for (size_t i : {size_t{0}, size_t{1}, pcm.size() - 2, pcm.size() - 1}) {
        EXPECT_LT(std::abs(static_cast<int>(pcm[i])), 200) << "sample " << i;
      }
    }
  }
}

TEST(SynthRecipeTest, MusicLoopsJoinWithoutAClick) {
  for (const char* name : {"music_home", "music_game"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsLoopRecipe(name));
    const std::vector<int16_t>& pcm = Pcm(name);
    ASSERT_GT(pcm.size(), 4u);
    for (size_t ch = 0; ch < 2; ++ch) {
      // The jump from the last frame to the first must look like any other step in the
      // loop: no larger than the 99th percentile of neighbouring-frame differences.
      std::vector<int> steps;
      for (size_t i = ch + 2; i < pcm.size(); i += 2) {
        steps.push_back(std::abs(pcm[i] - pcm[i - 2]));
      }
      std::nth_element(steps.begin(), steps.begin() + steps.size() * 99 / 100, steps.end());
      const int p99 = steps[steps.size() * 99 / 100];
      const int seam = std::abs(pcm[ch] - pcm[pcm.size() - 2 + ch]);
      EXPECT_LE(seam, std::max(p99, 16)) << "channel " << ch;
    }
  }
  EXPECT_FALSE(IsLoopRecipe("coin"));
  EXPECT_FALSE(IsLoopRecipe("no_such_sound"));
}

TEST(SynthRecipeTest, UnknownRecipeIsAnError) {
  Result<std::vector<int16_t>> pcm = SynthesiseRecipe("no_such_sound");
  ASSERT_FALSE(pcm.ok());
  EXPECT_NE(pcm.error().find("no_such_sound"), std::string::npos);
}

TEST(SynthRecipeTest, DeterministicAndDistinct) {
  for (const char* name : {"swipe", "lock_break", "music_game"}) {
    Result<std::vector<int16_t>> again = SynthesiseRecipe(name);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Pcm(name)) << name;
  }
  const std::vector<std::string> names = SynthRecipeNames();
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      EXPECT_NE(Pcm(names[i]), Pcm(names[j])) << names[i] << " vs " << names[j];
    }
  }
}

TEST(SynthBlocksTest, NoteNames) {
  struct Case {
    const char* name;
    float hz;
  };
  for (const Case& c :
       {Case{"A4", 440.0f}, Case{"A5", 880.0f}, Case{"C4", 261.63f}, Case{"C#5", 554.37f},
        Case{"Db5", 554.37f}, Case{"B-1", 15.43f}, Case{"G2", 98.0f}}) {
    Result<float> hz = synth::NoteFrequency(c.name);
    ASSERT_TRUE(hz.ok()) << c.name;
    EXPECT_NEAR(*hz, c.hz, 0.01f) << c.name;
  }
  for (const char* bad : {"", "A", "H4", "C##4", "C10", "c4", "A4 "}) {
    EXPECT_FALSE(synth::NoteFrequency(bad).ok()) << "'" << bad << "'";
  }

  synth::Mixer mix;
  synth::Prng prng(1);
  const synth::Note notes[] = {{"C5", 0.0f, 0.1f, synth::Wave::kSine, 0.5f},
                               {"X9", 0.1f, 0.1f, synth::Wave::kSine, 0.5f}};
  EXPECT_FALSE(mix.AddSequence(notes, {}, 0.0f, prng).ok());
}

TEST(SynthBlocksTest, OscillatorsHoldPitchAndSlide) {
  synth::Prng prng(7);
  for (synth::Wave wave :
       {synth::Wave::kSine, synth::Wave::kSquare, synth::Wave::kTriangle, synth::Wave::kSaw}) {
    const synth::Tone tone{.wave = wave,
                           .freq = 441.0f,
                           .duration = 0.5f,
                           .volume = 0.8f,
                           .env = {0.0f, 0.0f, 1.0f, 0.0f}};
    const std::vector<float> mono = synth::RenderTone(tone, prng);
    ASSERT_EQ(mono.size(), static_cast<size_t>(kSampleRate / 2));
    // Two crossings per cycle: 441 cycles a second over 0.5 s.
    EXPECT_NEAR(ZeroCrossings(mono, 0, mono.size()), 441, 3) << static_cast<int>(wave);
    const float peak = std::abs(*std::max_element(
        mono.begin(), mono.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.7f);
    EXPECT_LT(peak, 0.9f * 1.15f);  // band-limited edges overshoot only a little
  }

  const synth::Tone fall{
      .freq = 2000.0f, .freq_end = 500.0f, .duration = 0.4f, .env = {0.0f, 0.0f, 1.0f, 0.0f}};
  const std::vector<float> mono = synth::RenderTone(fall, prng);
  const size_t quarter = mono.size() / 4;
  EXPECT_GT(ZeroCrossings(mono, 0, quarter), 2 * ZeroCrossings(mono, 3 * quarter, mono.size()));
}

TEST(SynthBlocksTest, EnvelopeShapesTheNote) {
  const synth::Adsr env{.attack = 0.1f, .decay = 0.1f, .sustain = 0.5f, .release = 0.2f};
  const float gate = 0.5f;
  EXPECT_FLOAT_EQ(env.Level(0.0f, gate), 0.0f);
  EXPECT_NEAR(env.Level(0.05f, gate), 0.5f, 1e-4f);
  EXPECT_NEAR(env.Level(0.1f, gate), 1.0f, 1e-4f);
  EXPECT_NEAR(env.Level(0.3f, gate), 0.5f, 1e-4f);
  EXPECT_LT(env.Level(0.6f, gate), 0.5f);
  EXPECT_GT(env.Level(0.6f, gate), 0.0f);
  EXPECT_NEAR(env.Level(0.7f, gate), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(env.Level(0.71f, gate), 0.0f);
  // A gate shorter than the attack releases from where the attack got to.
  EXPECT_NEAR(env.Level(0.05f, 0.05f), 0.5f, 1e-4f);
  EXPECT_LT(env.Level(0.06f, 0.05f), 0.5f);

  synth::Prng prng(3);
  const std::vector<float> mono =
      synth::RenderTone({.freq = 300.0f, .duration = 0.5f, .volume = 1.0f, .env = env}, prng);
  EXPECT_EQ(mono.size(), static_cast<size_t>(0.7f * kSampleRate));
  EXPECT_FLOAT_EQ(mono.front(), 0.0f);
  EXPECT_LT(std::abs(mono.back()), 1e-3f);
}

TEST(SynthBlocksTest, LowPassDarkensNoise) {
  synth::Prng prng(11);
  std::vector<float> noise(kSampleRate / 4);
  for (float& s : noise) s = prng.NextSigned();
  // Mean step size tracks high-frequency energy.
  const auto roughness = [](const std::vector<float>& v) {
    double sum = 0;
    for (size_t i = 1; i < v.size(); ++i) sum += std::abs(v[i] - v[i - 1]);
    return sum / static_cast<double>(v.size());
  };
  std::vector<float> bright = noise;
  std::vector<float> dark = noise;
  synth::LowPass(bright, 4000.0f, 4000.0f);
  synth::LowPass(dark, 400.0f, 400.0f);
  EXPECT_LT(roughness(bright), 0.5 * roughness(noise));
  EXPECT_LT(roughness(dark), 0.2 * roughness(bright));

  std::vector<float> sweep = noise;
  synth::LowPass(sweep, 6000.0f, 200.0f);
  const size_t half = sweep.size() / 2;
  const std::vector<float> first(sweep.begin(), sweep.begin() + static_cast<long>(half));
  const std::vector<float> second(sweep.begin() + static_cast<long>(half), sweep.end());
  EXPECT_GT(roughness(first), 2.0 * roughness(second));
}

TEST(SynthBlocksTest, MixerOffsetsPansClipsAndWraps) {
  synth::Prng prng(5);
  const std::vector<float> blip(100, 0.5f);
  synth::Mixer mix;
  mix.Add(blip, 0.5f, 1.0f, -1.0f);  // hard left, half a second in
  ASSERT_EQ(mix.Frames(), static_cast<size_t>(kSampleRate / 2 + 100));
  std::vector<int16_t> pcm = mix.ToPcm(1.0f);
  const size_t at = kSampleRate / 2 * 2;
  EXPECT_EQ(pcm[at - 2], 0);
  EXPECT_NEAR(pcm[at], 0.5 * 32767, 1);
  EXPECT_EQ(pcm[at + 1], 0);

  // Far too loud: the clipper bends it under full scale and never reaches -32768.
  pcm = mix.ToPcm(40.0f);
  EXPECT_LE(pcm[at], 32767);
  EXPECT_GT(pcm[at], 30000);
  mix.Add(std::vector<float>(100, -0.5f), 0.5f, 2.0f, 1.0f);
  pcm = mix.ToPcm(40.0f);
  EXPECT_GE(pcm[at + 1], -32767);
  EXPECT_LT(pcm[at + 1], -30000);
  for (float x : {0.1f, 0.5f, 0.7f, 1.0f, 3.0f, 100.0f}) {
    EXPECT_LE(synth::SoftClip(x), 1.0f);
    EXPECT_LE(synth::SoftClip(x * 0.9f), synth::SoftClip(x));
    EXPECT_FLOAT_EQ(synth::SoftClip(-x), -synth::SoftClip(x));
  }
  EXPECT_FLOAT_EQ(synth::SoftClip(0.3f), 0.3f);

  // A note ringing past the loop's end comes back in at its start.
  synth::Mixer loop;
  loop.AddTone({.freq = 440.0f, .duration = 0.2f, .volume = 0.5f}, 0.9f, prng);
  loop.WrapToLoop(1.0f);
  ASSERT_EQ(loop.Frames(), static_cast<size_t>(kSampleRate));
  pcm = loop.ToPcm(1.0f);
  int early_peak = 0;
  for (size_t i = 0; i < static_cast<size_t>(kSampleRate / 20) * 2; ++i) {
    early_peak = std::max(early_peak, std::abs(static_cast<int>(pcm[i])));
  }
  EXPECT_GT(early_peak, 5000);
}

// The dummy driver gives a real SDL_mixer device with no hardware behind it. The driver
// setting is put back afterwards so other suites in this process see what they expect.
class AudioSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv("SDL_AUDIODRIVER");
    had_driver_ = before != nullptr;
    if (had_driver_) driver_before_ = before;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    if (had_driver_) {
      setenv("SDL_AUDIODRIVER", driver_before_.c_str(), 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
  }

 private:
  bool had_driver_ = false;
  std::string driver_before_;
};

TEST_F(AudioSystemTest, PlaysOverlappingSoundsAndOneMusic) {
  AudioSystem audio;
  ASSERT_TRUE(audio.Open(true).ok());
  ASSERT_TRUE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("win", "level_win").ok());
  ASSERT_TRUE(audio.LoadSynth("home", "music_home").ok());
  ASSERT_TRUE(audio.LoadSynth("game", "music_game").ok());
  ASSERT_NE(audio.Samples("win"), nullptr);
  EXPECT_EQ(*audio.Samples("win"), Pcm("level_win"));
  EXPECT_EQ(audio.Samples("nothing"), nullptr);

  audio.Play("win");
  audio.Play("win");
  EXPECT_EQ(audio.PlayingChannels("win"), 2);
  EXPECT_TRUE(audio.IsPlaying("win"));
  audio.Stop("win");
  EXPECT_EQ(audio.PlayingChannels("win"), 0);
  EXPECT_FALSE(audio.IsPlaying("win"));

  audio.PlayMusic("home");
  EXPECT_TRUE(audio.IsPlaying("home"));
  audio.PlayMusic("home");  // asking again must not add a second copy
  EXPECT_EQ(audio.PlayingChannels("home"), 1);
  audio.PlayMusic("game");
  EXPECT_FALSE(audio.IsPlaying("home"));
  EXPECT_EQ(audio.PlayingChannels("game"), 1);
  EXPECT_EQ(audio.CurrentMusic(), "game");
  audio.StopMusic();
  EXPECT_FALSE(audio.IsPlaying("game"));
  EXPECT_TRUE(audio.CurrentMusic().empty());

  // One-shots never take the music channel, even with no music and every other one busy,
  // so starting music later cuts no sound off.
  for (int i = 0; i < 40; ++i) audio.Play("win");
  EXPECT_EQ(audio.PlayingChannels("win"), 31);
  audio.PlayMusic("home");
  EXPECT_EQ(audio.PlayingChannels("win"), 31);
  EXPECT_EQ(audio.PlayingChannels("home"), 1);

  audio.SetVolume("win", 0.25f);
  EXPECT_FLOAT_EQ(audio.Volume("win"), 0.25f);
  audio.SetVolume("win", 7.0f);
  EXPECT_FLOAT_EQ(audio.Volume("win"), 1.0f);

  audio.Play("unknown");  // logged, ignored
  audio.Close();
  EXPECT_FALSE(audio.IsOpen());
  EXPECT_FALSE(audio.IsPlaying("win"));
}

TEST_F(AudioSystemTest, SoundAndMusicMutesAreSeparate) {
  AudioSystem audio;
  ASSERT_TRUE(audio.Open(true).ok());
  ASSERT_TRUE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("star", "star").ok());
  ASSERT_TRUE(audio.LoadSynth("home", "music_home").ok());

  audio.PlayMusic("home");
  audio.Play("star");
  audio.SetMuted(/*sounds_muted=*/true, /*music_muted=*/false);
  EXPECT_FALSE(audio.IsPlaying("star")) << "muting silences sounds already playing";
  audio.Play("star");
  EXPECT_FALSE(audio.IsPlaying("star"));
  EXPECT_TRUE(audio.IsPlaying("home"));

  audio.SetMuted(false, true);
  EXPECT_TRUE(audio.SoundsMuted() == false && audio.MusicMuted());
  audio.Play("star");
  EXPECT_TRUE(audio.IsPlaying("star"));
  EXPECT_TRUE(audio.IsPlaying("home")) << "muted music keeps its place";
}

TEST_F(AudioSystemTest, LoadingAnUnknownRecipeFails) {
  AudioSystem audio;
  ASSERT_TRUE(audio.Open(false).ok());
  EXPECT_FALSE(audio.LoadSynth("x", "no_such_sound").ok());
  EXPECT_FALSE(audio.Has("x"));
  EXPECT_EQ(audio.Samples("x"), nullptr);
}

TEST_F(AudioSystemTest, WithoutADeviceEverythingIsSilentButKeepsState) {
  AudioSystem audio;
  ASSERT_TRUE(audio.Open(false).ok());
  EXPECT_FALSE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("coin", "coin").ok());
  ASSERT_TRUE(audio.LoadSynth("home", "music_home").ok());
  ASSERT_NE(audio.Samples("coin"), nullptr);
  EXPECT_EQ(*audio.Samples("coin"), Pcm("coin"));

  audio.Play("coin");
  audio.Play("missing");
  EXPECT_FALSE(audio.IsPlaying("coin"));
  EXPECT_EQ(audio.PlayingChannels("coin"), 0);
  audio.SetVolume("coin", 0.5f);
  EXPECT_FLOAT_EQ(audio.Volume("coin"), 0.5f);
  audio.SetMuted(true, true);
  audio.PlayMusic("home");
  EXPECT_TRUE(audio.IsPlaying("home"));
  EXPECT_EQ(audio.CurrentMusic(), "home");
  audio.Stop("home");
  EXPECT_FALSE(audio.IsPlaying("home"));
  audio.PlayMusic("missing");
  audio.StopMusic();
  audio.Stop("coin");
  audio.Close();
  audio.Close();
}

TEST_F(AudioSystemTest, BrokenDriverFallsBackToSilence) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  AudioSystem audio;
  EXPECT_TRUE(audio.Open(true).ok());
  EXPECT_FALSE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("tick", "wheel_tick").ok());
  audio.Play("tick");
  EXPECT_FALSE(audio.IsPlaying("tick"));
}

TEST_F(AudioSystemTest, SoundsLoadedWhileSilentPlayOnceOpened) {
  AudioSystem audio;
  ASSERT_TRUE(audio.Open(false).ok());
  ASSERT_TRUE(audio.LoadSynth("reward", "reward").ok());
  ASSERT_TRUE(audio.LoadSynth("home", "music_home").ok());
  audio.PlayMusic("home");
  ASSERT_TRUE(audio.Open(true).ok());
  ASSERT_TRUE(audio.IsOpen());
  EXPECT_EQ(audio.PlayingChannels("home"), 1) << "the music asked for while silent starts";
  audio.Play("reward");
  EXPECT_EQ(audio.PlayingChannels("reward"), 1);

  AudioSystem second;
  EXPECT_FALSE(second.Open(true).ok()) << "the device has one owner";
  EXPECT_FALSE(second.IsOpen());
  EXPECT_TRUE(audio.IsPlaying("reward"));
}

}  // namespace
}  // namespace engine
