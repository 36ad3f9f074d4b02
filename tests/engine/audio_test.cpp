/*
 * Checks sound synthesis and playback in two layers. The synth tests render notes, tones, filters
 * and mixes straight into buffers and measure them there. The player tests run AudioSystem on
 * recipes defined here: SetRecipes supplies the function, LoadSynth ties a key to a recipe name,
 * and playing and querying then go by the key. A load can succeed only once recipes are set. The
 * recipes are deterministic, so what the player holds can be compared sample for sample. The
 * process-wide SDL_AUDIODRIVER variable picks the output, and the fixture sets and restores it
 * around each test.
 */
#include "engine/audio/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/synth.h"

namespace engine {
namespace {

using synth::kSampleRate;

// Sign changes of one channel, a cheap pitch estimate.
int ZeroCrossings(const std::vector<float>& mono, size_t from, size_t to) {
  int count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    // Zero counts as positive, so a wave touching zero from below gives one crossing, not two.
    // Starting at from + 1 keeps the look-back inside the range, and an empty range gives 0.
    if ((mono[i - 1] < 0.0f) != (mono[i] < 0.0f)) ++count;
  }
  return count;
}

// A small recipe book of the test's own, so the player is tested with no game's sounds. The
// one-shots ring for seconds, so they still sound when the test looks at the channels.
Result<std::vector<int16_t>> TestRecipe(std::string_view name) {
  struct Voice {
    std::string_view name;
    synth::Wave wave;
    float freq;
    float seconds;
    bool loop;
  };
  static constexpr Voice kVoices[] = {
      {"beep", synth::Wave::kSine, 880.0f, 2.0f, false},
      {"chirp", synth::Wave::kTriangle, 1320.0f, 2.0f, false},
      {"hum", synth::Wave::kTriangle, 220.0f, 3.0f, true},
      {"drone", synth::Wave::kSaw, 110.0f, 3.0f, true},
  };
  for (const Voice& v : kVoices) {
    if (v.name != name) continue;
    // A fresh generator with a fixed seed makes a repeated call return identical samples, which
    // the exact comparisons with TestPcm rely on.
    synth::Prng prng(1);
    synth::Mixer mix;
    mix.AddTone({.wave = v.wave, .freq = v.freq, .duration = v.seconds, .volume = 0.4f}, 0.0f,
                prng);
    // Folds whatever rings past the loop length back onto the start, so "hum" ends up exactly 3 s
    // long and repeats without a gap.
    if (v.loop) mix.WrapToLoop(v.seconds);
    return mix.ToPcm(1.0f);
  }
  return Error{"no test recipe '" + std::string(name) + "'"};
}

// An unknown name gives an empty vector, so a mistyped recipe shows up as a failed comparison with
// the loaded samples.
std::vector<int16_t> TestPcm(std::string_view name) {
  Result<std::vector<int16_t>> pcm = TestRecipe(name);
  return pcm.ok() ? std::move(pcm).value() : std::vector<int16_t>{};
}

TEST(SynthBlocksTest, NoteNames) {
  struct Case {
    const char* name;
    float hz;
  };
  // Equal temperament around A4: an octave up doubles 440 to 880, and C4 lies nine semitones down,
  // 440 * 2^(-9/12) = 261.63. C#5 and Db5 are two spellings of one pitch, and "B-1" has a negative
  // octave, not a separator.
  for (const Case& c :
       {Case{"A4", 440.0f}, Case{"A5", 880.0f}, Case{"C4", 261.63f}, Case{"C#5", 554.37f},
        Case{"Db5", 554.37f}, Case{"B-1", 15.43f}, Case{"G2", 98.0f}}) {
    Result<float> hz = synth::NoteFrequency(c.name);
    ASSERT_TRUE(hz.ok()) << c.name;
    EXPECT_NEAR(*hz, c.hz, 0.01f) << c.name;
  }
  // In order: nothing at all, no octave, a letter past G, two sharps, an octave too high, lower
  // case and a trailing space. The whole string has to match, not just its start.
  for (const char* bad : {"", "A", "H4", "C##4", "C10", "c4", "A4 "}) {
    EXPECT_FALSE(synth::NoteFrequency(bad).ok()) << "'" << bad << "'";
  }

  synth::Mixer mix;
  synth::Prng prng(1);
  const synth::Note notes[] = {{"C5", 0.0f, 0.1f, synth::Wave::kSine, 0.5f},
                               {"X9", 0.1f, 0.1f, synth::Wave::kSine, 0.5f}};
  // The first note is valid, so it is "X9" that makes the whole sequence fail.
  EXPECT_FALSE(mix.AddSequence(notes, {}, 0.0f, prng).ok());
}

TEST(SynthBlocksTest, OscillatorsHoldPitchAndSlide) {
  synth::Prng prng(7);
  for (synth::Wave wave :
       {synth::Wave::kSine, synth::Wave::kSquare, synth::Wave::kTriangle, synth::Wave::kSaw}) {
    // The envelope has no attack, decay or release and sustains at full level, so the tone is
    // exactly its duration long and its peak depends on the wave and volume alone.
    const synth::Tone tone{.wave = wave,
                           .freq = 441.0f,
                           .duration = 0.5f,
                           .volume = 0.8f,
                           .env = {0.0f, 0.0f, 1.0f, 0.0f}};
    const std::vector<float> mono = synth::RenderTone(tone, prng);
    ASSERT_EQ(mono.size(), static_cast<size_t>(kSampleRate / 2));
    // Two crossings per cycle: 441 cycles a second over 0.5 s.
    EXPECT_NEAR(ZeroCrossings(mono, 0, mono.size()), 441, 3) << static_cast<int>(wave);
    // Compares by magnitude, so a trough deeper than the highest crest counts as the peak.
    const float peak = std::abs(*std::max_element(
        mono.begin(), mono.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.7f);
    // The volume is 0.8, and the limit of 0.9 * 1.15 = 1.035 leaves room for the overshoot at the
    // jumps of the square and saw waves.
    EXPECT_LT(peak, 0.9f * 1.15f);  // band-limited edges overshoot only a little
  }

  const synth::Tone fall{
      .freq = 2000.0f, .freq_end = 500.0f, .duration = 0.4f, .env = {0.0f, 0.0f, 1.0f, 0.0f}};
  const std::vector<float> mono = synth::RenderTone(fall, prng);
  const size_t quarter = mono.size() / 4;
  // Even a straight-line slide from 2000 to 500 Hz would average about 1812 Hz in the first
  // quarter and 687 Hz in the last, a ratio near 2.6, so a factor of two leaves a margin.
  EXPECT_GT(ZeroCrossings(mono, 0, quarter), 2 * ZeroCrossings(mono, 3 * quarter, mono.size()));
}

TEST(SynthBlocksTest, EnvelopeShapesTheNote) {
  // With the gate at 0.5 s the level climbs to 1 at 0.1 s, falls to the sustain of 0.5 at 0.2 s,
  // holds until 0.5 s and reaches zero at 0.7 s. The checks below sample each of these stretches.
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
  // A hundredth of a second after the early gate the level is already falling, so the attack does
  // not carry on to its peak.
  EXPECT_LT(env.Level(0.06f, 0.05f), 0.5f);

  synth::Prng prng(3);
  const std::vector<float> mono =
      synth::RenderTone({.freq = 300.0f, .duration = 0.5f, .volume = 1.0f, .env = env}, prng);
  // The release comes on top of the duration: 0.5 s of note plus 0.2 s of release makes 0.7 s of
  // samples.
  EXPECT_EQ(mono.size(), static_cast<size_t>(0.7f * kSampleRate));
  EXPECT_FLOAT_EQ(mono.front(), 0.0f);
  // Ending close to zero matters because a sudden stop from a higher level would be heard as a
  // click.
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
  // LowPass changes its buffer in place, so each filter gets its own copy of the same noise and
  // the cutoff is the only difference between them.
  std::vector<float> bright = noise;
  std::vector<float> dark = noise;
  // Equal start and end cutoffs hold the filter still; the sweep further down passes two different
  // ones.
  synth::LowPass(bright, 4000.0f, 4000.0f);
  synth::LowPass(dark, 400.0f, 400.0f);
  EXPECT_LT(roughness(bright), 0.5 * roughness(noise));
  EXPECT_LT(roughness(dark), 0.2 * roughness(bright));

  std::vector<float> sweep = noise;
  synth::LowPass(sweep, 6000.0f, 200.0f);
  const size_t half = sweep.size() / 2;
  const std::vector<float> first(sweep.begin(), sweep.begin() + static_cast<long>(half));
  const std::vector<float> second(sweep.begin() + static_cast<long>(half), sweep.end());
  // The cutoff falls from 6000 to 200 Hz along the buffer, so the first half keeps far more of the
  // high frequencies than the second.
  EXPECT_GT(roughness(first), 2.0 * roughness(second));
}

TEST(SynthBlocksTest, MixerOffsetsPansClipsAndWraps) {
  synth::Prng prng(5);
  const std::vector<float> blip(100, 0.5f);
  synth::Mixer mix;
  mix.Add(blip, 0.5f, 1.0f, -1.0f);  // hard left, half a second in
  ASSERT_EQ(mix.Frames(), static_cast<size_t>(kSampleRate / 2 + 100));
  std::vector<int16_t> pcm = mix.ToPcm(1.0f);
  // The PCM is interleaved stereo, two values a frame. This is the left value of the blip's first
  // frame, so at + 1 is its right value and at - 2 the left value of the silent frame before.
  const size_t at = kSampleRate / 2 * 2;
  EXPECT_EQ(pcm[at - 2], 0);
  // Half scale passes the clipper unbent: 0.5 * 32767 = 16383.5, and the tolerance of 1 allows for
  // rounding either way.
  EXPECT_NEAR(pcm[at], 0.5 * 32767, 1);
  EXPECT_EQ(pcm[at + 1], 0);

  // Far too loud: the clipper bends it under full scale and never reaches -32768.
  pcm = mix.ToPcm(40.0f);
  EXPECT_LE(pcm[at], 32767);
  EXPECT_GT(pcm[at], 30000);
  // Hard right this time, at twice the volume: -0.5 * 2 * 40 = -40 before clipping, which tests
  // the negative limit on the channel the first blip left silent.
  mix.Add(std::vector<float>(100, -0.5f), 0.5f, 2.0f, 1.0f);
  pcm = mix.ToPcm(40.0f);
  EXPECT_GE(pcm[at + 1], -32767);
  EXPECT_LT(pcm[at + 1], -30000);
  for (float x : {0.1f, 0.5f, 0.7f, 1.0f, 3.0f, 100.0f}) {
    EXPECT_LE(synth::SoftClip(x), 1.0f);
    // Comparing each input with one a tenth smaller checks that the curve never turns back down,
    // so a louder input cannot come out quieter.
    EXPECT_LE(synth::SoftClip(x * 0.9f), synth::SoftClip(x));
    EXPECT_FLOAT_EQ(synth::SoftClip(-x), -synth::SoftClip(x));
  }
  // Quiet input passes through unchanged; the bending is kept for loud values.
  EXPECT_FLOAT_EQ(synth::SoftClip(0.3f), 0.3f);

  // A note ringing past the loop's end comes back in at its start.
  synth::Mixer loop;
  // Starts at 0.9 s and sounds for 0.2 s, so at least the last 0.1 s lies beyond the 1 s loop.
  loop.AddTone({.freq = 440.0f, .duration = 0.2f, .volume = 0.5f}, 0.9f, prng);
  loop.WrapToLoop(1.0f);
  ASSERT_EQ(loop.Frames(), static_cast<size_t>(kSampleRate));
  pcm = loop.ToPcm(1.0f);
  int early_peak = 0;
  // Looks at the first twentieth of a second, doubled for the two channels. Nothing was placed
  // there directly, so any sound in it must have been wrapped round from the end.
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
    // The value is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable.
    if (had_driver_) driver_before_ = before;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // Runs after the test body, when its AudioSystem objects are already destroyed. A variable that
  // was unset before is removed again, since an empty value is not the same as none.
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
  audio.SetRecipes(TestRecipe);
  ASSERT_TRUE(audio.Open(true).ok());
  ASSERT_TRUE(audio.IsOpen());
  // The first name is the key used for playing, the second the recipe that makes the samples. They
  // differ on purpose, so a mix-up of the two would fail.
  ASSERT_TRUE(audio.LoadSynth("shot", "beep").ok());
  ASSERT_TRUE(audio.LoadSynth("tune_a", "hum").ok());
  ASSERT_TRUE(audio.LoadSynth("tune_b", "drone").ok());
  ASSERT_NE(audio.Samples("shot"), nullptr);
  EXPECT_EQ(*audio.Samples("shot"), TestPcm("beep"));
  EXPECT_EQ(audio.Samples("nothing"), nullptr);

  audio.Play("shot");
  audio.Play("shot");
  EXPECT_EQ(audio.PlayingChannels("shot"), 2);
  EXPECT_TRUE(audio.IsPlaying("shot"));
  // One Stop ends both copies, not just the latest.
  audio.Stop("shot");
  EXPECT_EQ(audio.PlayingChannels("shot"), 0);
  EXPECT_FALSE(audio.IsPlaying("shot"));

  audio.PlayMusic("tune_a");
  EXPECT_TRUE(audio.IsPlaying("tune_a"));
  audio.PlayMusic("tune_a");  // asking again must not add a second copy
  EXPECT_EQ(audio.PlayingChannels("tune_a"), 1);
  audio.PlayMusic("tune_b");
  EXPECT_FALSE(audio.IsPlaying("tune_a"));
  EXPECT_EQ(audio.PlayingChannels("tune_b"), 1);
  EXPECT_EQ(audio.CurrentMusic(), "tune_b");
  audio.StopMusic();
  EXPECT_FALSE(audio.IsPlaying("tune_b"));
  EXPECT_TRUE(audio.CurrentMusic().empty());

  // One-shots never take the music channel, even with no music and every other one busy,
  // so starting music later cuts no sound off.
  for (int i = 0; i < 40; ++i) audio.Play("shot");
  // Of the 40 requests 31 find a channel and the rest are dropped. The beep lasts 2 s, so the
  // early ones are still sounding when they are counted.
  EXPECT_EQ(audio.PlayingChannels("shot"), 31);
  audio.PlayMusic("tune_a");
  EXPECT_EQ(audio.PlayingChannels("shot"), 31);
  EXPECT_EQ(audio.PlayingChannels("tune_a"), 1);

  audio.SetVolume("shot", 0.25f);
  EXPECT_FLOAT_EQ(audio.Volume("shot"), 0.25f);
  audio.SetVolume("shot", 7.0f);
  // Volumes above 1 are clamped, not rejected or stored as given.
  EXPECT_FLOAT_EQ(audio.Volume("shot"), 1.0f);

  audio.Play("unknown");  // logged, ignored
  audio.Close();
  EXPECT_FALSE(audio.IsOpen());
  EXPECT_FALSE(audio.IsPlaying("shot"));
}

TEST_F(AudioSystemTest, SoundAndMusicMutesAreSeparate) {
  AudioSystem audio;
  audio.SetRecipes(TestRecipe);
  ASSERT_TRUE(audio.Open(true).ok());
  ASSERT_TRUE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("ping", "chirp").ok());
  ASSERT_TRUE(audio.LoadSynth("tune_a", "hum").ok());

  audio.PlayMusic("tune_a");
  audio.Play("ping");
  audio.SetMuted(/*sounds_muted=*/true, /*music_muted=*/false);
  EXPECT_FALSE(audio.IsPlaying("ping")) << "muting silences sounds already playing";
  audio.Play("ping");
  // A sound asked for while sounds are muted is not started at all, whereas the music goes on.
  EXPECT_FALSE(audio.IsPlaying("ping"));
  EXPECT_TRUE(audio.IsPlaying("tune_a"));

  audio.SetMuted(false, true);
  EXPECT_TRUE(audio.SoundsMuted() == false && audio.MusicMuted());
  audio.Play("ping");
  EXPECT_TRUE(audio.IsPlaying("ping"));
  EXPECT_TRUE(audio.IsPlaying("tune_a")) << "muted music keeps its place";
}

TEST_F(AudioSystemTest, LoadingAnUnknownRecipeFails) {
  AudioSystem audio;
  audio.SetRecipes(TestRecipe);
  ASSERT_TRUE(audio.Open(false).ok());
  EXPECT_FALSE(audio.LoadSynth("x", "no_such_sound").ok());
  // A failed load leaves no half-made entry behind under the key.
  EXPECT_FALSE(audio.Has("x"));
  EXPECT_EQ(audio.Samples("x"), nullptr);
}

TEST_F(AudioSystemTest, LoadsFromTheRegisteredRecipesByRecipeName) {
  AudioSystem audio;
  ASSERT_TRUE(audio.Open(false).ok());
  EXPECT_FALSE(audio.LoadSynth("k", "beep").ok()) << "the engine has no recipes of its own";
  EXPECT_FALSE(audio.Has("k"));

  std::vector<std::string> asked;
  audio.SetRecipes([&asked](std::string_view recipe) {
    asked.emplace_back(recipe);
    return TestRecipe(recipe);
  });
  ASSERT_TRUE(audio.LoadSynth("k", "beep").ok());
  // One request, made with the recipe name "beep" and not with the key "k".
  EXPECT_EQ(asked, std::vector<std::string>{"beep"});
  ASSERT_NE(audio.Samples("k"), nullptr);
  EXPECT_EQ(*audio.Samples("k"), TestPcm("beep"));

  // Other recipes leave what is loaded alone until the key is loaded again.
  ASSERT_NE(TestPcm("beep"), TestPcm("chirp"));
  // Answers "chirp" whatever it is asked for, so the samples show which set of recipes made them.
  audio.SetRecipes([](std::string_view) { return TestRecipe("chirp"); });
  EXPECT_EQ(*audio.Samples("k"), TestPcm("beep"));
  ASSERT_TRUE(audio.LoadSynth("k", "beep").ok());
  EXPECT_EQ(*audio.Samples("k"), TestPcm("chirp"));
}

TEST_F(AudioSystemTest, WithoutADeviceEverythingIsSilentButKeepsState) {
  AudioSystem audio;
  audio.SetRecipes(TestRecipe);
  // Opening without a device succeeds, so IsOpen is what tells whether there is one.
  ASSERT_TRUE(audio.Open(false).ok());
  EXPECT_FALSE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("blip", "beep").ok());
  ASSERT_TRUE(audio.LoadSynth("tune_a", "hum").ok());
  ASSERT_NE(audio.Samples("blip"), nullptr);
  EXPECT_EQ(*audio.Samples("blip"), TestPcm("beep"));

  audio.Play("blip");
  audio.Play("missing");
  EXPECT_FALSE(audio.IsPlaying("blip"));
  EXPECT_EQ(audio.PlayingChannels("blip"), 0);
  audio.SetVolume("blip", 0.5f);
  EXPECT_FLOAT_EQ(audio.Volume("blip"), 0.5f);
  audio.SetMuted(true, true);
  audio.PlayMusic("tune_a");
  // Music counts as playing even with no device and both mutes on, because the request itself is
  // remembered. The one-shot above leaves no such trace.
  EXPECT_TRUE(audio.IsPlaying("tune_a"));
  EXPECT_EQ(audio.CurrentMusic(), "tune_a");
  // Stop works on the current music too, not only on one-shots.
  audio.Stop("tune_a");
  EXPECT_FALSE(audio.IsPlaying("tune_a"));
  // From here on the calls have nothing to act on: an unknown key, no music, a sound that is not
  // playing and a second Close. They only have to return.
  audio.PlayMusic("missing");
  audio.StopMusic();
  audio.Stop("blip");
  audio.Close();
  audio.Close();
}

TEST_F(AudioSystemTest, BrokenDriverFallsBackToSilence) {
  // Replaces the "dummy" value from SetUp; TearDown still puts back what was there before the
  // test.
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  AudioSystem audio;
  audio.SetRecipes(TestRecipe);
  // A driver that fails to start is not an error to the caller: Open reports success and the
  // system stays silent.
  EXPECT_TRUE(audio.Open(true).ok());
  EXPECT_FALSE(audio.IsOpen());
  ASSERT_TRUE(audio.LoadSynth("tick", "chirp").ok());
  audio.Play("tick");
  EXPECT_FALSE(audio.IsPlaying("tick"));
}

TEST_F(AudioSystemTest, SoundsLoadedWhileSilentPlayOnceOpened) {
  AudioSystem audio;
  audio.SetRecipes(TestRecipe);
  ASSERT_TRUE(audio.Open(false).ok());
  ASSERT_TRUE(audio.LoadSynth("chime", "chirp").ok());
  ASSERT_TRUE(audio.LoadSynth("tune_a", "hum").ok());
  audio.PlayMusic("tune_a");
  // A second Open on the same system, now with a device. What was loaded and asked for while
  // silent has to carry over.
  ASSERT_TRUE(audio.Open(true).ok());
  ASSERT_TRUE(audio.IsOpen());
  EXPECT_EQ(audio.PlayingChannels("tune_a"), 1) << "the music asked for while silent starts";
  audio.Play("chime");
  EXPECT_EQ(audio.PlayingChannels("chime"), 1);

  AudioSystem second;
  EXPECT_FALSE(second.Open(true).ok()) << "the device has one owner";
  EXPECT_FALSE(second.IsOpen());
  // The refused second owner must not disturb the channels of the first.
  EXPECT_TRUE(audio.IsPlaying("chime"));
}

TEST_F(AudioSystemTest, DeferredSoundsPlayTheSameSamples) {
  // Given the names they know, the recipes run later (on a worker, or at first use): a key
  // still plays exactly its recipe's samples, and an unknown name still fails at load.
  struct Case {
    const char* what;
    bool device;
  };
  for (const Case c : {Case{"with a device", true}, Case{"silent", false}}) {
    SCOPED_TRACE(c.what);
    AudioSystem audio;
    // Atomic because a recipe may run on a worker thread, and shared so that the counter lives as
    // long as the stored function does.
    auto calls = std::make_shared<std::atomic<int>>(0);
    audio.SetRecipes(
        [calls](std::string_view recipe) {
          ++*calls;
          return TestRecipe(recipe);
        },
        [](std::string_view recipe) { return TestRecipe(recipe).ok(); });
    ASSERT_TRUE(audio.Open(c.device).ok());
    ASSERT_EQ(audio.IsOpen(), c.device);
    EXPECT_FALSE(audio.LoadSynth("x", "no_such_sound").ok());
    EXPECT_FALSE(audio.Has("x"));
    for (const char* recipe : {"beep", "chirp", "hum", "drone"}) {
      ASSERT_TRUE(audio.LoadSynth(std::string("k_") + recipe, recipe).ok());
    }
    if (!c.device) {
      // Checked only when silent, because with a device a worker may already have begun on the
      // sounds.
      EXPECT_EQ(calls->load(), 0) << "nothing is made before it is needed";
    }
    audio.Play("k_beep");
    audio.PlayMusic("k_hum");
    EXPECT_EQ(audio.PlayingChannels("k_beep"), c.device ? 1 : 0);
    EXPECT_TRUE(audio.IsPlaying("k_hum"));
    for (const char* recipe : {"beep", "chirp", "hum", "drone"}) {
      const std::vector<int16_t>* samples = audio.Samples(std::string("k_") + recipe);
      ASSERT_NE(samples, nullptr) << recipe;
      EXPECT_EQ(*samples, TestPcm(recipe)) << recipe;
    }
    // Four recipes, four calls: playing a sound and then reading its samples share one result.
    // TestPcm calls TestRecipe directly, so it does not add to the count.
    EXPECT_EQ(calls->load(), 4) << "each sound is made once";
    // Loading a key again replaces its samples, as before.
    ASSERT_TRUE(audio.LoadSynth("k_beep", "chirp").ok());
    EXPECT_EQ(*audio.Samples("k_beep"), TestPcm("chirp"));
  }
}

}  // namespace
}  // namespace engine
