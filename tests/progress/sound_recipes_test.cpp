// The game's sound recipes: what each one sounds like in numbers, and that every sound key the
// game loads is built from its recipe.

#include "progress/sound_recipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "app/board_screen.h"
#include "engine/audio/audio.h"
#include "engine/audio/synth.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "progress/audio_manager.h"

namespace progress {
namespace {

using engine::Result;
using engine::synth::kSampleRate;

// Synthesising everything once keeps the suite fast; recipes are deterministic anyway.
const std::vector<int16_t>& Pcm(const std::string& name) {
  // The cache lives for the whole test process, so the tests share it. Map nodes don't move when
  // others are added, so a returned reference stays valid while further recipes are synthesised,
  // which comparing two Pcm() results in one expression relies on.
  static std::map<std::string, std::vector<int16_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    Result<std::vector<int16_t>> pcm = SynthesiseRecipe(name);
    // A recipe that fails is cached as an empty vector and its error is dropped, so a test that
    // cares about failure has to call SynthesiseRecipe() itself.
    it = cache.emplace(name, pcm.ok() ? std::move(pcm).value() : std::vector<int16_t>{}).first;
  }
  return it->second;
}

// Samples are interleaved left, right, so half the size is the number of frames: 2 * kSampleRate
// samples last one second.
double Seconds(const std::vector<int16_t>& pcm) {
  return static_cast<double>(pcm.size()) / 2.0 / kSampleRate;
}

double Rms(const std::vector<int16_t>& pcm) {
  // The sum is a double because squares grow fast: two samples of -32768 already add up to
  // 2147483648, one more than a 32-bit int holds.
  double sum = 0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  return pcm.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(pcm.size()));
}

std::vector<double> Mono(const std::vector<int16_t>& pcm) {
  std::vector<double> mono;
  mono.reserve(pcm.size() / 2);
  // Testing i + 1 drops an unpaired last sample and copes with an empty vector. The two samples
  // are added as int, so loud channels don't wrap, and dividing by 2.0 keeps the half.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) mono.push_back((pcm[i] + pcm[i + 1]) / 2.0);
  return mono;
}

// Sign changes per second: twice the pitch of a plain tone.
double ZeroCrossingRate(const std::vector<int16_t>& pcm) {
  const std::vector<double> m = Mono(pcm);
  size_t crossings = 0;
  // Zero counts as positive, so silence adds no crossings and -5, 0, 5 counts once, not twice. A
  // 440 Hz sine comes out near 880.
  for (size_t i = 1; i < m.size(); ++i) crossings += (m[i] < 0) != (m[i - 1] < 0) ? 1 : 0;
  return m.empty() ? 0.0
                   : static_cast<double>(crossings) * kSampleRate / static_cast<double>(m.size());
}

// The loudness-weighted frequency, from how steep the wave is against how loud: a sine of f Hz
// gives f, and harmonics pull it up, so it measures pitch and brightness together.
double RmsFrequency(const std::vector<int16_t>& pcm) {
  const std::vector<double> m = Mono(pcm);
  double level = 0, slope = 0;
  // Both sums start at the second sample, so they cover the same number of terms and their ratio
  // needs no averaging.
  for (size_t i = 1; i < m.size(); ++i) {
    level += m[i] * m[i];
    slope += (m[i] - m[i - 1]) * (m[i] - m[i - 1]);
  }
  // For a sine the root of slope / level is 2 * sin(pi * f / rate), close to 2 * pi * f / rate at
  // low f, which the factor in front undoes. High tones read low: a quarter of the sample rate
  // gives about 0.225 of it, not 0.25. Silence or fewer than two frames leaves level at 0 and
  // returns 0 instead of dividing by it.
  return level > 0 ? kSampleRate / (2 * std::numbers::pi) * std::sqrt(slope / level) : 0.0;
}

// The accepted length of one recipe in seconds, both ends included.
struct Bounds {
  const char* name;
  double min_s;
  double max_s;
};

// A new recipe needs a row here, or the coverage test below fails; the row also puts it through
// the loudness, clipping and edge checks.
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
  // Comparing sets hides repeats, so the sizes are compared too: once the sets match, a longer
  // list can only mean that a name occurs twice.
  EXPECT_EQ(names.size(), expected.size()) << "duplicate recipe names";
}

TEST(SynthRecipeTest, EveryRecipeIsAudibleCleanStereoOfTheRightLength) {
  for (const Bounds& b : kDurations) {
    SCOPED_TRACE(b.name);
    // Asked directly, because Pcm() would turn a failure into an empty vector. A failed ASSERT
    // ends the whole test, so the rows after it go unchecked.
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
      // Samples near full scale hint at clipping. A few are tolerated, up to one in a thousand:
      // 100 in a sound of 100000 samples.
      if (std::abs(static_cast<int>(s)) >= 32700) ++at_rails;
    }
    // Widened to int, -32768 has the magnitude 32768, so this fails exactly when a sample sits at
    // the negative extreme.
    EXPECT_LE(peak, 32767);
    EXPECT_LE(static_cast<double>(at_rails), 0.001 * static_cast<double>(pcm.size()));

    // Loops may sound at their edges; their seam is measured in the next test instead.
    if (!IsLoopRecipe(b.name)) {
      // One-shots start and end in silence, otherwise they click on and off.
      for (size_t i : {size_t{0}, size_t{1}, pcm.size() - 2, pcm.size() - 1}) {
        // The four indices are both channels of the first and last frames.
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
    // Five samples or more give each channel at least one step, so the percentile below has an
    // element to pick.
    ASSERT_GT(pcm.size(), 4u);
    for (size_t ch = 0; ch < 2; ++ch) {
      // The jump from the last frame to the first must look like any other step in the
      // loop: no larger than the 99th percentile of neighbouring-frame differences.
      std::vector<int> steps;
      // Stepping by two and looking back two stays within one channel; neighbouring samples would
      // compare left with right.
      for (size_t i = ch + 2; i < pcm.size(); i += 2) {
        steps.push_back(std::abs(pcm[i] - pcm[i - 2]));
      }
      // Only the element at the 99% rank has to be in place, so a full sort isn't needed. With 200
      // steps that is index 198, and the rounding down keeps it below the size.
      std::nth_element(steps.begin(), steps.begin() + steps.size() * 99 / 100, steps.end());
      const int p99 = steps[steps.size() * 99 / 100];
      const int seam = std::abs(pcm[ch] - pcm[pcm.size() - 2 + ch]);
      // The floor of 16 spares very smooth loops: with a p99 of 5, a seam of 12 still passes.
      EXPECT_LE(seam, std::max(p99, 16)) << "channel " << ch;
    }
  }
  // One-shots and unknown names both answer false, so the result doesn't tell whether a recipe
  // exists.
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
    // Synthesised afresh, since calling Pcm() twice would compare the cached samples with
    // themselves.
    Result<std::vector<int16_t>> again = SynthesiseRecipe(name);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Pcm(name)) << name;
  }
  const std::vector<std::string> names = SynthRecipeNames();
  for (size_t i = 0; i < names.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a recipe with itself. Two recipes that
    // failed would both be empty and so fail here as equal.
    for (size_t j = i + 1; j < names.size(); ++j) {
      EXPECT_NE(Pcm(names[i]), Pcm(names[j])) << names[i] << " vs " << names[j];
    }
  }
}

// A silent engine: the player keeps every loaded sound's samples without a device.
std::unique_ptr<engine::Engine> SilentEngine() {
  engine::EngineConfig cfg;
  cfg.audio = false;
  cfg.backend.draw = false;
  auto e = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessBackend>(), cfg);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns one.
  EXPECT_TRUE(e->Open().ok());
  return e;
}

struct KeySound {
  const char* key;
  const char* recipe;  // nullptr for a key nothing plays
};

// Checks only the keys listed. A failed ASSERT leaves this helper but not the calling test, and
// the remaining rows are skipped.
void ExpectKeysPlayTheirRecipes(const engine::AudioSystem& audio,
                                std::initializer_list<KeySound> table) {
  for (const KeySound& k : table) {
    SCOPED_TRACE(k.key);
    const std::vector<int16_t>* samples = audio.Samples(k.key);
    if (k.recipe == nullptr) {
      EXPECT_EQ(samples, nullptr);
      continue;
    }
    ASSERT_NE(samples, nullptr);
    // Compares the sample contents with a separate synthesis, so it relies on recipes giving the
    // same output on each run.
    EXPECT_EQ(*samples, Pcm(k.recipe)) << "expected the samples of " << k.recipe;
  }
}

TEST(GameSoundsTest, AudioManagerLoadsEveryKeyFromItsRecipe) {
  std::unique_ptr<engine::Engine> e = SilentEngine();
  engine::World& world = e->GetWorld();
  world.Root()->AddChild("AudioManager")->AddComponent<AudioManager>()->LoadTable();
  // Keys are looked up by exact spelling, so JAIL_BRAEK and POPUS must match what the loader
  // registers. The nullptr rows assert that nothing was loaded under those keys.
  ExpectKeysPlayTheirRecipes(e->GetAudio(), {{"NONE", nullptr},
                                             {"BACKGROUND", "music_home"},
                                             {"LOCK_LEVEL", nullptr},
                                             {"BUTTON_CLICK", "button_click"},
                                             {"MATCH_3", "match"},
                                             {"MATCH_4", "match_4"},
                                             {"MATCH_5", "match_5"},
                                             {"MATCH_6", "match_6"},
                                             {"MATCH_7", "match_7"},
                                             {"SWIPE", "swipe"},
                                             {"LEVEL_WIN", nullptr},
                                             {"LEVEL_LOSE", "level_lose"},
                                             {"STAR_COLLECT", "star"},
                                             {"LEVEL_START", "popup_open"},
                                             {"ICE_BREAK", "lock_break"},
                                             {"COLLECT_BLOCK", "item_collect"},
                                             {"JAIL_BRAEK", "jail_break"},
                                             {"LEVEL_LOSE_ADS", "error"},
                                             {"SUCCESS", "level_win"},
                                             {"POPUS", "popup_close"},
                                             {"SPINNER", nullptr},
                                             {"SPINNER_STOP", "wheel_tick"},
                                             {"MOVE_TO_POINT", "coin"}});
}

TEST(GameSoundsTest, MatchSoundsClimbWithTheSizeAndTheTwoLockBreaksDiffer) {
  std::unique_ptr<engine::Engine> e = SilentEngine();
  e->GetWorld().Root()->AddChild("AudioManager")->AddComponent<AudioManager>()->LoadTable();
  const engine::AudioSystem& audio = e->GetAudio();
  const char* kSizes[] = {"MATCH_3", "MATCH_4", "MATCH_5", "MATCH_6", "MATCH_7"};
  // These point at samples held by the engine's audio system, so the engine has to outlive them,
  // and comparisons must dereference them to compare sound rather than addresses.
  std::vector<const std::vector<int16_t>*> match;
  for (const char* key : kSizes) {
    match.push_back(audio.Samples(key));
    ASSERT_NE(match.back(), nullptr) << key;
  }
  for (size_t i = 0; i < match.size(); ++i) {
    for (size_t j = i + 1; j < match.size(); ++j) {
      EXPECT_NE(*match[i], *match[j]) << kSizes[i] << " vs " << kSizes[j];
    }
  }
  // Each size clearly higher than the one below: by more than a semitone on both measures.
  const double kSemitone = std::pow(2.0, 1.0 / 12.0);
  // A semitone is a factor of about 1.0595, so a size measuring 440 must be followed by one above
  // 466.2. Over the four steps the rise compounds to more than 1.26 times.
  for (size_t i = 1; i < match.size(); ++i) {
    SCOPED_TRACE(std::string(kSizes[i - 1]) + " -> " + kSizes[i]);
    // Crossings count each swing alike however quiet it is, while RmsFrequency() favours the loud
    // parts, so a sound has to rise by both views.
    EXPECT_GT(ZeroCrossingRate(*match[i]), kSemitone * ZeroCrossingRate(*match[i - 1]));
    EXPECT_GT(RmsFrequency(*match[i]), kSemitone * RmsFrequency(*match[i - 1]));
  }

  const std::vector<int16_t>* ice = audio.Samples("ICE_BREAK");
  const std::vector<int16_t>* jail = audio.Samples("JAIL_BRAEK");
  ASSERT_NE(ice, nullptr);
  ASSERT_NE(jail, nullptr);
  EXPECT_NE(*ice, *jail);
  // Cracking glass rings above the clang of the bars.
  EXPECT_GT(RmsFrequency(*ice), RmsFrequency(*jail));
}

TEST(GameSoundsTest, TheBoardAloneLoadsItsKeysFromTheRecipes) {
  // The board is built without the AudioManager on some roads, so it hands the recipes over
  // itself.
  std::unique_ptr<engine::Engine> e = SilentEngine();
  // No AudioManager is added to this world, so the samples found below come from this call.
  app::LoadBoardSounds(e->GetWorld());
  // MATCH_5 and MATCH_6 aren't listed, so this test says nothing about them. BACKGROUND must be
  // absent: the board loads no music by itself.
  ExpectKeysPlayTheirRecipes(e->GetAudio(), {{"LEVEL_START", "popup_open"},
                                             {"SWIPE", "swipe"},
                                             {"MATCH_3", "match"},
                                             {"MATCH_4", "match_4"},
                                             {"MATCH_7", "match_7"},
                                             {"COLLECT_BLOCK", "item_collect"},
                                             {"ICE_BREAK", "lock_break"},
                                             {"JAIL_BRAEK", "jail_break"},
                                             {"BUTTON_CLICK", "button_click"},
                                             {"BACKGROUND", nullptr}});
}

}  // namespace
}  // namespace progress
