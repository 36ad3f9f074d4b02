// Sections: melodies in beats; one-shot sounds (board, pop-ups, rewards, boosters); the two
// music loops; the recipe table and its look-ups.

#include "progress/sound_recipes.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>

#include "engine/audio/synth.h"

namespace progress {
namespace {

namespace synth = engine::synth;
using engine::Error;
using engine::Result;
using engine::Status;
using synth::Adsr;
using synth::Mixer;
using synth::Note;
using synth::Prng;
using synth::Tone;
using synth::Wave;

// A melody written in beats, turned into timed notes for a tempo.
struct BeatNote {
  const char* pitch;
  // Start counted in beats from 0 at the top of the melody, so 2.5 is halfway through the third
  // beat.
  float beat;
  // Length in beats before the gate shortens it.
  float beats;
};

// Multiplies beats by the length of a beat. The gate shortens only the sounding length and never
// moves a start, which leaves a small gap between neighbouring notes. At 0.625 s per beat and the
// default gate, {"G5", 1, 1} starts at 0.625 s and lasts 0.5625 s.
std::vector<Note> InTempo(std::span<const BeatNote> notes, float seconds_per_beat, Wave wave,
                          float volume, float gate = 0.9f) {
  std::vector<Note> out;
  out.reserve(notes.size());
  for (const BeatNote& n : notes) {
    out.push_back(
        Note{n.pitch, n.beat * seconds_per_beat, n.beats * seconds_per_beat * gate, wave, volume});
  }
  return out;
}

// A 12 ms sine dropping from 1500 to 950 Hz gives the body, and a much quieter 4 ms triangle at
// 3000 Hz adds the edge. The env values are attack, decay, sustain level and release; a sustain of
// 0 lets a sound die away by itself.
Status ButtonClick(Mixer& mix, Prng& prng) {
  mix.AddTone({.wave = Wave::kSine,
               .freq = 1500,
               .freq_end = 950,
               .duration = 0.012f,
               .volume = 0.5f,
               .env = {0.001f, 0.02f, 0.0f, 0.03f}},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kTriangle,
               .freq = 3000,
               .duration = 0.004f,
               .volume = 0.12f,
               .env = {0.0005f, 0.01f, 0.0f, 0.01f}},
              0.0f, prng);
  return Status::Ok();
}

Status Swipe(Mixer& mix, Prng& prng) {
  const Tone air{.wave = Wave::kNoise,
                 .duration = 0.16f,
                 .volume = 1.0f,
                 .env = {0.07f, 0.08f, 0.6f, 0.14f},
                 .lowpass = 3200,
                 .lowpass_end = 350};
  // The same noise is laid down twice, on opposite sides and 10 ms apart, which makes the swish
  // wide instead of sitting in the middle.
  mix.AddTone(air, 0.0f, prng, -0.35f);
  mix.AddTone(air, 0.01f, prng, 0.35f);
  // A faint falling sine under the noise gives the swipe a sense of direction; at 0.07 it stays
  // far below the noise.
  mix.AddTone({.wave = Wave::kSine,
               .freq = 650,
               .freq_end = 240,
               .duration = 0.15f,
               .volume = 0.07f,
               .env = {0.05f, 0.05f, 0.5f, 0.1f}},
              0.0f, prng);
  return Status::Ok();
}

// A thud in three layers: a falling sine for weight, a 20 ms burst of dull noise for the contact,
// and a quiet triangle. The triangle runs from 300 to 120 Hz, exactly an octave above the sine's
// 150 to 60, so the two fall together.
Status BlockStop(Mixer& mix, Prng& prng) {
  mix.AddTone({.wave = Wave::kSine,
               .freq = 150,
               .freq_end = 60,
               .duration = 0.08f,
               .volume = 0.8f,
               .env = {0.002f, 0.1f, 0.0f, 0.06f}},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kNoise,
               .duration = 0.02f,
               .volume = 0.9f,
               .env = {0.001f, 0.03f, 0.0f, 0.02f},
               .lowpass = 700,
               .lowpass_end = 200},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kTriangle,
               .freq = 300,
               .freq_end = 120,
               .duration = 0.03f,
               .volume = 0.15f,
               .env = {0.001f, 0.04f, 0.0f, 0.03f}},
              0.0f, prng);
  return Status::Ok();
}

// One bright arpeggio for every match, a step up the pentatonic scale for each block more, so
// a bigger match is heard as higher before it is seen. Bigger matches also ring a touch longer,
// sparkle more an octave up and get a soft chord with the last note.
template <int kBlocks>
Status MatchClimb(Mixer& mix, Prng& prng) {
  // kStep has five entries and is indexed by kBlocks - 3, so only 3 to 7 blocks stay inside it. A
  // bigger match needs another step there as well as a wider check.
  static_assert(kBlocks >= 3 && kBlocks <= 7);
  static constexpr std::array<int, 5> kStep = {0, 2, 4, 7, 9};  // semitones above C6
  // A major chord with its octave on top, in semitones above the root. For three blocks that is
  // C6, E6, G6, C7.
  static constexpr std::array<int, 4> kArpeggio = {0, 4, 7, 12};
  const int size = kBlocks - 3;
  // Each semitone multiplies the frequency by 2^(1/12). Five blocks give size 2 and step 4, so the
  // root is 1046.5 * 2^(4/12), about 1318.5 Hz; seven blocks give step 9, about 1760 Hz.
  const float root = 1046.5f * std::exp2(static_cast<float>(kStep[size]) / 12.0f);
  auto at = [root](int semitones) {
    return root * std::exp2(static_cast<float>(semitones) / 12.0f);
  };

  std::vector<Note> lead;
  std::vector<Note> body;
  std::vector<Note> air;
  for (size_t i = 0; i < kArpeggio.size(); ++i) {
    const bool last = i + 1 == kArpeggio.size();
    const float start = 0.055f * static_cast<float>(i);
    // The first three notes last 0.07 s against a spacing of 0.055 s, so they overlap slightly.
    // The last one rings from 0.15 s for three blocks up to 0.23 s for seven.
    const float length = last ? 0.15f + 0.02f * static_cast<float>(size) : 0.07f;
    const double hz = at(kArpeggio[i]);
    lead.push_back({hz, start, length, Wave::kTriangle, 0.3f});
    body.push_back({hz, start, length, Wave::kSine, 0.2f});
    // Doubling the frequency puts this layer an octave up. Its volume grows from 0.02 for three
    // blocks to 0.10 for seven.
    air.push_back(
        {2.0 * hz, start, length, Wave::kTriangle, 0.02f + 0.02f * static_cast<float>(size)});
  }
  const Tone style{.env = {0.003f, 0.12f, 0.25f, 0.12f + 0.01f * static_cast<float>(size)}};
  // AddSequence can fail and its status is passed up, while AddTone returns nothing to check. The
  // three layers share pitches and timing, and differ in wave, volume and pan.
  if (Status s = mix.AddSequence(lead, style, 0.0f, prng); !s.ok()) return s;
  if (Status s = mix.AddSequence(body, style, 0.004f, prng, 0.2f); !s.ok()) return s;
  if (Status s = mix.AddSequence(air, style, 0.0f, prng, -0.25f); !s.ok()) return s;
  // Three blocks end here without the chord, whose volume would be 0.04 * 0 anyway.
  if (size == 0) return Status::Ok();
  // Start of the fourth and last arpeggio note, 0.055 * 3 = 0.165 s, so the chord lands together
  // with it.
  const float t = 0.055f * static_cast<float>(kArpeggio.size() - 1);
  // Root, fifth, and the major third an octave up (12 + 4 = 16), spread wide so the chord stays
  // open under the arpeggio.
  for (int semitones : {0, 7, 16}) {
    mix.AddTone({.wave = Wave::kSine,
                 .freq = at(semitones),
                 .duration = 0.25f,
                 .volume = 0.04f * static_cast<float>(size),
                 .env = {0.01f, 0.2f, 0.2f, 0.2f}},
                t, prng);
  }
  return Status::Ok();
}

// A jail's bars spring open: a metallic clang, a rattle and a bright ring.
Status JailBreak(Mixer& mix, Prng& prng) {
  // The three pitches stand at about 1 : 2.5 : 4.2, not in whole-number steps, which makes them
  // sound like struck metal and not like a chord. Each sags by 3 percent as it rings.
  for (float f : {523.0f, 1307.0f, 2205.0f}) {
    mix.AddTone({.wave = Wave::kSquare,
                 .freq = f,
                 .freq_end = f * 0.97f,
                 .duration = 0.05f,
                 .volume = 0.12f,
                 .env = {0.001f, 0.25f, 0.0f, 0.2f},
                 .lowpass = 6000},
                0.0f, prng);
  }
  // Three short noise bursts at 0.08, 0.13 and 0.18 s, swapping sides each time, form the rattle
  // after the clang.
  for (int i = 0; i < 3; ++i) {
    mix.AddTone({.wave = Wave::kNoise,
                 .duration = 0.015f,
                 .volume = 0.5f,
                 .env = {0.001f, 0.02f, 0.0f, 0.02f},
                 .lowpass = 3000,
                 .lowpass_end = 900},
                0.08f + 0.05f * static_cast<float>(i), prng, i % 2 == 0 ? 0.3f : -0.3f);
  }
  mix.AddTone({.wave = Wave::kSine,
               .freq = 3100,
               .duration = 0.1f,
               .volume = 0.06f,
               .env = {0.002f, 0.1f, 0.0f, 0.2f}},
              0.05f, prng);
  return Status::Ok();
}

// Ice cracking like glass: a bright crack and a splinter, then shards ringing at high,
// unrelated pitches that die fast. Nothing low, so it never sounds like the jail's clang.
Status LockBreak(Mixer& mix, Prng& prng) {
  // The lowpass starts at 9000 Hz and closes to 2500 within the burst, so the crack opens bright
  // and dulls quickly.
  mix.AddTone({.wave = Wave::kNoise,
               .duration = 0.02f,
               .volume = 1.0f,
               .env = {0.0005f, 0.03f, 0.0f, 0.03f},
               .lowpass = 9000,
               .lowpass_end = 2500},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kSquare,
               .freq = 2400,
               .duration = 0.005f,
               .volume = 0.2f,
               .env = {0.0005f, 0.006f, 0.0f, 0.005f},
               .lowpass = 7000},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kNoise,
               .duration = 0.015f,
               .volume = 0.6f,
               .env = {0.0005f, 0.02f, 0.0f, 0.025f},
               .lowpass = 7000,
               .lowpass_end = 1500},
              0.03f, prng, 0.3f);
  struct Shard {
    float hz, start, volume;
  };
  // Starts are spread unevenly from 8 to 100 ms, and the later shards are no louder than the
  // earlier ones, so the splinters scatter and thin out. A new entry should stay high in pitch to
  // keep this apart from the jail sound.
  static constexpr std::array<Shard, 5> kShards = {{{3150.0f, 0.008f, 0.12f},
                                                    {4410.0f, 0.03f, 0.1f},
                                                    {5230.0f, 0.05f, 0.08f},
                                                    {3870.0f, 0.075f, 0.08f},
                                                    {6080.0f, 0.1f, 0.06f}}};
  for (size_t i = 0; i < kShards.size(); ++i) {
    // Sustain is 0, so each shard is only a short ping; even and odd shards go to opposite sides.
    mix.AddTone({.wave = Wave::kSine,
                 .freq = kShards[i].hz,
                 .duration = 0.01f,
                 .volume = kShards[i].volume,
                 .env = {0.001f, 0.06f, 0.0f, 0.08f}},
                kShards[i].start, prng, i % 2 == 0 ? -0.35f : 0.35f);
  }
  // A single ring with a longer release than the shards, so a thin tail is left after they have
  // gone.
  mix.AddTone({.wave = Wave::kSine,
               .freq = 2790,
               .duration = 0.04f,
               .volume = 0.06f,
               .env = {0.002f, 0.05f, 0.0f, 0.2f}},
              0.04f, prng, -0.2f);
  return Status::Ok();
}

// Three quick sine notes, E6, B6 and E7 (root, fifth, octave), 50 ms apart, with small glints and
// a rising sweep laid over them.
Status ItemCollect(Mixer& mix, Prng& prng) {
  const std::array<Note, 3> sparkle = {{{"E6", 0.0f, 0.05f, Wave::kSine, 0.35f},
                                        {"B6", 0.05f, 0.05f, Wave::kSine, 0.32f},
                                        {"E7", 0.1f, 0.06f, Wave::kSine, 0.28f}}};
  const Tone style{.env = {0.002f, 0.15f, 0.0f, 0.15f}};
  if (Status s = mix.AddSequence(sparkle, style, 0.0f, prng); !s.ok()) return s;
  // Here the pitches are frequencies instead of note names; Note accepts both. The glints come 20,
  // 25 and 30 ms after the three main notes, so they sparkle between them instead of doubling the
  // attacks.
  const std::array<Note, 3> glints = {{{3136.0, 0.02f, 0.01f, Wave::kTriangle, 0.07f},
                                       {3520.0, 0.075f, 0.01f, Wave::kTriangle, 0.07f},
                                       {4186.0, 0.13f, 0.01f, Wave::kTriangle, 0.06f}}};
  if (Status s = mix.AddSequence(glints, {.env = {0.001f, 0.04f, 0.0f, 0.06f}}, 0.0f, prng, 0.4f);
      !s.ok()) {
    return s;
  }
  // A soft sweep up exactly one octave, set to the side opposite the glints.
  mix.AddTone({.wave = Wave::kSine,
               .freq = 800,
               .freq_end = 1600,
               .duration = 0.08f,
               .volume = 0.08f,
               .env = {0.01f, 0.05f, 0.5f, 0.05f}},
              0.0f, prng, -0.2f);
  return Status::Ok();
}

// Inharmonic partials with faster decays up high: the recipe for a small bell.
void Bell(Mixer& mix, Prng& prng, float hz, float start, float volume, float length, float pan) {
  struct Partial {
    float ratio, level, decay;
  };
  static constexpr std::array<Partial, 4> kPartials = {
      {{1.0f, 1.0f, 1.0f}, {2.0f, 0.3f, 0.65f}, {2.76f, 0.35f, 0.45f}, {5.4f, 0.12f, 0.25f}}};
  // Each partial scales the bell's pitch, volume and length. For 880 Hz, volume 0.35 and length
  // 0.9, the 2.76 partial becomes 2428.8 Hz at 0.1225 with a decay of 0.405 s, so it fades well
  // before the fundamental.
  for (const Partial& p : kPartials) {
    const float decay = length * p.decay;
    mix.AddTone({.wave = Wave::kSine,
                 .freq = hz * p.ratio,
                 .duration = decay,
                 .volume = volume * p.level,
                 .env = {0.002f, decay, 0.0f, 0.05f}},
                start, prng, pan);
  }
}

// Two bells, the second about a fifth higher, 0.12 s later, quieter and on the other side. Bell
// reports no status, so this recipe has no failure to pass on.
Status Star(Mixer& mix, Prng& prng) {
  Bell(mix, prng, 880.0f, 0.0f, 0.35f, 0.9f, -0.15f);
  Bell(mix, prng, 1318.5f, 0.12f, 0.22f, 0.85f, 0.15f);
  return Status::Ok();
}

Status LevelWin(Mixer& mix, Prng& prng) {
  const std::array<Note, 4> run = {{{"G4", 0.0f, 0.09f, Wave::kTriangle, 0.3f},
                                    {"C5", 0.1f, 0.09f, Wave::kTriangle, 0.3f},
                                    {"E5", 0.2f, 0.09f, Wave::kTriangle, 0.3f},
                                    {"G5", 0.3f, 0.09f, Wave::kTriangle, 0.3f}}};
  if (Status s = mix.AddSequence(run, {.env = {0.004f, 0.05f, 0.7f, 0.06f}}, 0.0f, prng); !s.ok()) {
    return s;
  }
  const Tone brass{.env = {0.004f, 0.05f, 0.7f, 0.06f}, .lowpass = 2200};
  // Copying the run keeps pitches and timing identical, so the low-passed square layer thickens
  // the same notes. A change to the run reaches both layers.
  std::array<Note, 4> run_body = run;
  for (Note& n : run_body) {
    n.wave = Wave::kSquare;
    n.volume = 0.1f;
  }
  if (Status s = mix.AddSequence(run_body, brass, 0.0f, prng); !s.ok()) return s;

  // The last run note starts at 0.3 s and lasts 0.09 s, so the chord comes after a short breath of
  // about 0.06 s. The chord, its square layer, the bass note and the bell all start from this one
  // value and must stay together.
  const float hit = 0.45f;
  const std::array<Note, 4> chord = {{{"C5", 0.0f, 0.55f, Wave::kTriangle, 0.2f},
                                      {"E5", 0.0f, 0.55f, Wave::kTriangle, 0.18f},
                                      {"G5", 0.0f, 0.55f, Wave::kTriangle, 0.18f},
                                      {"C6", 0.0f, 0.55f, Wave::kTriangle, 0.2f}}};
  const Tone chord_style{
      .env = {0.01f, 0.3f, 0.5f, 0.45f}, .vibrato_hz = 5.5f, .vibrato_depth = 0.004f};
  if (Status s = mix.AddSequence(chord, chord_style, hit, prng); !s.ok()) return s;
  std::array<Note, 4> chord_body = chord;
  for (Note& n : chord_body) {
    n.wave = Wave::kSquare;
    n.volume = 0.06f;
  }
  // Copied from the chord's style so that both layers share the same vibrato; with different rates
  // they would drift against each other.
  Tone chord_brass = chord_style;
  chord_brass.lowpass = 1800;
  if (Status s = mix.AddSequence(chord_body, chord_brass, hit, prng, 0.25f); !s.ok()) return s;
  // 130.81 Hz is C3, two octaves below the chord's C5, and gives the hit its weight.
  mix.AddTone({.wave = Wave::kSine,
               .freq = 130.81f,
               .duration = 0.5f,
               .volume = 0.35f,
               .env = {0.01f, 0.3f, 0.5f, 0.4f}},
              hit, prng);
  Bell(mix, prng, 2093.0f, hit, 0.08f, 0.8f, -0.3f);
  return Status::Ok();
}

Status LevelLose(Mixer& mix, Prng& prng) {
  // Three steps falling by a semitone, one every 0.25 s with 0.05 s of silence between them. The
  // sliding last note at 0.75 s continues that spacing.
  const std::array<Note, 3> steps = {{{"G4", 0.0f, 0.2f, Wave::kTriangle, 0.35f},
                                      {"F#4", 0.25f, 0.2f, Wave::kTriangle, 0.35f},
                                      {"F4", 0.5f, 0.2f, Wave::kTriangle, 0.35f}}};
  const Tone style{.env = {0.01f, 0.08f, 0.7f, 0.06f}};
  if (Status s = mix.AddSequence(steps, style, 0.0f, prng); !s.ok()) return s;
  std::array<Note, 3> reed = steps;
  for (Note& n : reed) {
    n.wave = Wave::kSquare;
    n.volume = 0.08f;
  }
  Tone reed_style = style;
  reed_style.lowpass = 1200;
  if (Status s = mix.AddSequence(reed, reed_style, 0.0f, prng); !s.ok()) return s;
  // Slides from E4 down to C4 (329.63 to 261.63 Hz) with a vibrato about three times as deep as
  // the win chord's, which gives the drooping end.
  const Tone last{.wave = Wave::kTriangle,
                  .freq = 329.63f,
                  .freq_end = 261.63f,
                  .duration = 0.3f,
                  .volume = 0.35f,
                  .env = {0.01f, 0.1f, 0.7f, 0.15f},
                  .vibrato_hz = 5.0f,
                  .vibrato_depth = 0.012f};
  mix.AddTone(last, 0.75f, prng);
  // The reed copy keeps the slide and vibrato of the note it doubles; only wave, volume and filter
  // differ.
  Tone last_reed = last;
  last_reed.wave = Wave::kSquare;
  last_reed.volume = 0.08f;
  last_reed.lowpass = 1000;
  mix.AddTone(last_reed, 0.75f, prng);
  return Status::Ok();
}

Status Coin(Mixer& mix, Prng& prng) {
  // The first note holds at 0.6 and is cut short, while the second has no sustain and rings out
  // over 0.3 s. The second starts at 0.07 s, just as the first one's duration ends, so the pair is
  // heard as one quick jump up.
  const Adsr first{0.002f, 0.05f, 0.6f, 0.02f};
  const Adsr second{0.002f, 0.3f, 0.0f, 0.1f};
  mix.AddTone(
      {.wave = Wave::kSine, .freq = 987.77f, .duration = 0.07f, .volume = 0.3f, .env = first}, 0.0f,
      prng);
  // A low-passed square under each sine adds a slight edge without a separate pitch. Each pair has
  // to keep the same frequency, start and envelope.
  mix.AddTone({.wave = Wave::kSquare,
               .freq = 987.77f,
               .duration = 0.07f,
               .volume = 0.12f,
               .env = first,
               .lowpass = 3500},
              0.0f, prng);
  mix.AddTone(
      {.wave = Wave::kSine, .freq = 1318.5f, .duration = 0.3f, .volume = 0.3f, .env = second},
      0.07f, prng);
  mix.AddTone({.wave = Wave::kSquare,
               .freq = 1318.5f,
               .duration = 0.3f,
               .volume = 0.12f,
               .env = second,
               .lowpass = 3500},
              0.07f, prng);
  return Status::Ok();
}

Status Reward(Mixer& mix, Prng& prng) {
  // The sweep climbs two octaves, 440 to 1760 Hz, in 0.7 s. Vibrato wavers its pitch and tremolo
  // its loudness, for a shimmer under the sparkle notes.
  mix.AddTone({.wave = Wave::kSine,
               .freq = 440,
               .freq_end = 1760,
               .duration = 0.7f,
               .volume = 0.2f,
               .env = {0.1f, 0.3f, 0.6f, 0.3f},
               .vibrato_hz = 6.0f,
               .vibrato_depth = 0.01f,
               .tremolo_hz = 12.0f,
               .tremolo_depth = 0.4f},
              0.0f, prng);
  // A pentatonic rise with no semitone steps, so overlapping notes do not clash. The eighth note
  // starts at 0.08 * 7 = 0.56 s, still inside the 0.7 s sweep.
  static constexpr std::array<const char*, 8> kRise = {"C6", "D6", "E6", "G6",
                                                       "A6", "C7", "D7", "E7"};
  std::vector<Note> sparkle;
  for (size_t i = 0; i < kRise.size(); ++i) {
    sparkle.push_back({kRise[i], 0.08f * static_cast<float>(i), 0.06f, Wave::kTriangle, 0.14f});
  }
  const Tone style{.env = {0.002f, 0.12f, 0.0f, 0.12f}};
  for (size_t i = 0; i < sparkle.size(); ++i) {
    const float pan = i % 2 == 0 ? -0.4f : 0.4f;
    // Pan belongs to a whole AddSequence call, so each note goes in as a sequence of one to
    // alternate sides. Its own start time still places it correctly.
    if (Status s = mix.AddSequence(std::span(&sparkle[i], 1), style, 0.0f, prng, pan); !s.ok()) {
      return s;
    }
  }
  return Status::Ok();
}

Status PopupOpen(Mixer& mix, Prng& prng) {
  // Both layers rise by an octave, and the triangle runs an octave above the sine. PopupClose
  // falls instead, so opening and closing are told apart by direction.
  mix.AddTone({.wave = Wave::kSine,
               .freq = 350,
               .freq_end = 700,
               .duration = 0.08f,
               .volume = 0.4f,
               .env = {0.005f, 0.05f, 0.5f, 0.06f}},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kTriangle,
               .freq = 700,
               .freq_end = 1400,
               .duration = 0.08f,
               .volume = 0.1f,
               .env = {0.005f, 0.05f, 0.5f, 0.06f}},
              0.0f, prng);
  return Status::Ok();
}

Status PopupClose(Mixer& mix, Prng& prng) {
  mix.AddTone({.wave = Wave::kSine,
               .freq = 700,
               .freq_end = 330,
               .duration = 0.08f,
               .volume = 0.4f,
               .env = {0.003f, 0.05f, 0.4f, 0.06f}},
              0.0f, prng);
  // A small puff of noise whose filter closes from 2000 to 500 Hz, giving the closing sound a
  // softer end than the opening one.
  mix.AddTone({.wave = Wave::kNoise,
               .duration = 0.06f,
               .volume = 0.35f,
               .env = {0.02f, 0.04f, 0.3f, 0.05f},
               .lowpass = 2000,
               .lowpass_end = 500},
              0.0f, prng);
  return Status::Ok();
}

Status WheelTick(Mixer& mix, Prng& prng) {
  // Both layers share this very short envelope. The sine ends after about 12 ms, 4 of duration and
  // 8 of release, so ticks in quick succession stay separate.
  const Adsr tick{0.0005f, 0.006f, 0.0f, 0.008f};
  mix.AddTone({.wave = Wave::kSine, .freq = 2200, .duration = 0.004f, .volume = 0.4f, .env = tick},
              0.0f, prng);
  mix.AddTone(
      {.wave = Wave::kNoise, .duration = 0.003f, .volume = 0.35f, .env = tick, .lowpass = 5000},
      0.0f, prng);
  return Status::Ok();
}

Status Teleport(Mixer& mix, Prng& prng) {
  // Two sweeps cross between 250 and 1800 Hz, one rising and one falling, on opposite sides. Their
  // vibrato rates differ (14 and 11 Hz), so the wobbles do not line up.
  const Adsr env{0.03f, 0.1f, 0.8f, 0.15f};
  mix.AddTone({.wave = Wave::kSine,
               .freq = 250,
               .freq_end = 1800,
               .duration = 0.35f,
               .volume = 0.25f,
               .env = env,
               .vibrato_hz = 14.0f,
               .vibrato_depth = 0.04f},
              0.0f, prng, -0.3f);
  mix.AddTone({.wave = Wave::kTriangle,
               .freq = 1800,
               .freq_end = 250,
               .duration = 0.35f,
               .volume = 0.12f,
               .env = env,
               .vibrato_hz = 11.0f,
               .vibrato_depth = 0.04f},
              0.0f, prng, 0.3f);
  // The filter opens from 1500 to 6000 Hz instead of closing, so the noise grows brighter towards
  // the end.
  mix.AddTone({.wave = Wave::kNoise,
               .duration = 0.3f,
               .volume = 0.3f,
               .env = {0.15f, 0.05f, 0.5f, 0.1f},
               .lowpass = 1500,
               .lowpass_end = 6000},
              0.0f, prng);
  return Status::Ok();
}

Status Magnet(Mixer& mix, Prng& prng) {
  // A filtered saw climbs a fifth, 110 to 165 Hz, and a sine follows exactly an octave above. The
  // 9 Hz tremolo gives about four pulses within the 0.45 s, heard as a throbbing pull.
  const Adsr env{0.05f, 0.1f, 0.8f, 0.15f};
  mix.AddTone({.wave = Wave::kSaw,
               .freq = 110,
               .freq_end = 165,
               .duration = 0.45f,
               .volume = 0.3f,
               .env = env,
               .lowpass = 900,
               .tremolo_hz = 9.0f,
               .tremolo_depth = 0.5f},
              0.0f, prng);
  mix.AddTone({.wave = Wave::kSine,
               .freq = 220,
               .freq_end = 330,
               .duration = 0.45f,
               .volume = 0.2f,
               .env = env,
               .vibrato_hz = 5.0f,
               .vibrato_depth = 0.01f},
              0.0f, prng);
  return Status::Ok();
}

Status Hint(Mixer& mix, Prng& prng) {
  // Two soft notes a fourth apart, with a slow 20 ms attack so the hint does not startle. The
  // second layer repeats them an octave up, much quieter.
  const std::array<Note, 2> bell = {
      {{"E5", 0.0f, 0.1f, Wave::kSine, 0.35f}, {"A5", 0.12f, 0.1f, Wave::kSine, 0.35f}}};
  const Tone style{.env = {0.02f, 0.25f, 0.2f, 0.25f}};
  if (Status s = mix.AddSequence(bell, style, 0.0f, prng); !s.ok()) return s;
  const std::array<Note, 2> air = {
      {{"E6", 0.0f, 0.1f, Wave::kTriangle, 0.06f}, {"A6", 0.12f, 0.1f, Wave::kTriangle, 0.06f}}};
  return mix.AddSequence(air, style, 0.0f, prng, 0.25f);
}

Status ErrorBuzz(Mixer& mix, Prng& prng) {
  // A falling pair, A3 to F3, the second note longer. The square copy below supplies the buzz, and
  // its 700 Hz lowpass keeps it from turning harsh.
  const std::array<Note, 2> low = {
      {{"A3", 0.0f, 0.1f, Wave::kTriangle, 0.35f}, {"F3", 0.13f, 0.14f, Wave::kTriangle, 0.35f}}};
  const Tone style{.env = {0.005f, 0.05f, 0.7f, 0.06f}};
  if (Status s = mix.AddSequence(low, style, 0.0f, prng); !s.ok()) return s;
  std::array<Note, 2> buzz = low;
  for (Note& n : buzz) {
    n.wave = Wave::kSquare;
    n.volume = 0.16f;
  }
  Tone buzz_style = style;
  buzz_style.lowpass = 700;
  return mix.AddSequence(buzz, buzz_style, 0.0f, prng);
}

// Chord progression with a soft pad, a bass line and a melody; everything that rings past
// the last bar is folded onto the first, so the loop has no seam.
struct Chord {
  // The pad's three notes, panned by their position in the array.
  std::array<const char*, 3> tones;
  // Root and fifth are for the bass lines and lie well below the pad's tones.
  const char* root;
  const char* fifth;
};

// Holds one chord per bar, so the number of chords sets how many bars the loop must have.
Status Pads(Mixer& mix, Prng& prng, std::span<const Chord> chords, float bar, float volume) {
  static constexpr std::array<float, 3> kPan = {-0.3f, 0.0f, 0.3f};
  // The 0.4 s attack fades each chord in, and the 0.8 s release lets it run under the next one.
  const Tone pad{.wave = Wave::kTriangle, .env = {0.4f, 0.5f, 0.7f, 0.8f}, .lowpass = 1200};
  for (size_t c = 0; c < chords.size(); ++c) {
    for (size_t i = 0; i < 3; ++i) {
      // In a 2.5 s bar the note lasts 2.3 s, and with the release it sounds until about 3.1 s.
      // That blends the chords, and it carries the last chord past the loop's end, where the wrap
      // puts the rest on the first bar.
      const Note note{chords[c].tones[i], 0.0f, bar * 0.92f, Wave::kTriangle, volume};
      if (Status s =
              mix.AddSequence(std::span(&note, 1), pad, bar * static_cast<float>(c), prng, kPan[i]);
          !s.ok()) {
        return s;
      }
    }
  }
  return Status::Ok();
}

Status MusicHome(Mixer& mix, Prng& prng) {
  // 96 beats a minute is 0.625 s per beat and 2.5 s per bar. kHomeLoop repeats this tempo and the
  // bar count, so a change here must be made there too.
  constexpr float kBeat = 60.0f / 96.0f;
  constexpr float kBar = 4.0f * kBeat;
  static constexpr std::array<Chord, 4> kChords = {{{{"C4", "E4", "G4"}, "C2", "G2"},
                                                    {{"A3", "C4", "E4"}, "A1", "E2"},
                                                    {{"F3", "A3", "C4"}, "F1", "C2"},
                                                    {{"G3", "B3", "D4"}, "G1", "D2"}}};
  if (Status s = Pads(mix, prng, kChords, kBar, 0.08f); !s.ok()) return s;

  std::vector<BeatNote> bass;
  for (size_t c = 0; c < kChords.size(); ++c) {
    // Chord c begins at beat 4c, with the root on its first beat, the fifth on the third and the
    // root again on the fourth. For the second chord: A1 at beat 4, E2 at 6, A1 at 7.
    const float b = 4.0f * static_cast<float>(c);
    bass.push_back({kChords[c].root, b, 1.5f});
    bass.push_back({kChords[c].fifth, b + 2.0f, 1.0f});
    bass.push_back({kChords[c].root, b + 3.0f, 0.8f});
  }
  const Tone bass_style{.env = {0.01f, 0.3f, 0.6f, 0.2f}};
  const std::vector<Note> bass_notes = InTempo(bass, kBeat, Wave::kSine, 0.35f);
  if (Status s = mix.AddSequence(bass_notes, bass_style, 0.0f, prng); !s.ok()) return s;

  // The starts and lengths fill 16 beats without a gap, and the last note ends at 15.5 + 0.5 = 16,
  // the end of the fourth bar.
  static constexpr auto kMelody = std::to_array<BeatNote>({
      {"E5", 0, 1},
      {"G5", 1, 1},
      {"A5", 2, 0.5f},
      {"G5", 2.5f, 0.5f},
      {"E5", 3, 1},
      {"C5", 4, 1},
      {"E5", 5, 1},
      {"D5", 6, 2},
      {"A4", 8, 1},
      {"C5", 9, 1},
      {"D5", 10, 0.5f},
      {"C5", 10.5f, 0.5f},
      {"A4", 11, 1},
      {"G4", 12, 1},
      {"B4", 13, 1},
      {"D5", 14, 1},
      {"C5", 15, 0.5f},
      {"D5", 15.5f, 0.5f},
  });
  const Tone lead{.env = {0.01f, 0.35f, 0.3f, 0.3f}};
  // The melody is played twice from the same table, a sine in front and a faint triangle for
  // colour, set slightly to opposite sides.
  if (Status s =
          mix.AddSequence(InTempo(kMelody, kBeat, Wave::kSine, 0.2f), lead, 0.0f, prng, 0.1f);
      !s.ok()) {
    return s;
  }
  return mix.AddSequence(InTempo(kMelody, kBeat, Wave::kTriangle, 0.06f), lead, 0.0f, prng, -0.1f);
}

Status MusicGame(Mixer& mix, Prng& prng) {
  // 128 beats a minute is 0.46875 s per beat and 1.875 s per bar. kGameLoop relies on the same
  // tempo and on the eight chords below.
  constexpr float kBeat = 60.0f / 128.0f;
  constexpr float kBar = 4.0f * kBeat;
  // The same four chords twice over, which gives the longer melody 32 beats to run.
  static constexpr std::array<Chord, 8> kChords = {{{{"A3", "C4", "E4"}, "A1", "E2"},
                                                    {{"F3", "A3", "C4"}, "F1", "C2"},
                                                    {{"C4", "E4", "G4"}, "C2", "G2"},
                                                    {{"G3", "B3", "D4"}, "G1", "D2"},
                                                    {{"A3", "C4", "E4"}, "A1", "E2"},
                                                    {{"F3", "A3", "C4"}, "F1", "C2"},
                                                    {{"C4", "E4", "G4"}, "C2", "G2"},
                                                    {{"G3", "B3", "D4"}, "G1", "D2"}}};
  if (Status s = Pads(mix, prng, kChords, kBar, 0.06f); !s.ok()) return s;

  // Bouncing eighth-note bass, a soft kick on 1 and 3 and a light tick on the off-beats.
  std::vector<BeatNote> bass;
  for (size_t c = 0; c < kChords.size(); ++c) {
    const float b = 4.0f * static_cast<float>(c);
    for (int e = 0; e < 8; ++e) {
      // The fifth replaces the root on the fourth and eighth eighth-notes, beats 1.5 and 3.5 of
      // the bar counted from 0, leading into the next strong beat.
      const char* pitch = e == 3 || e == 7 ? kChords[c].fifth : kChords[c].root;
      bass.push_back({pitch, b + 0.5f * static_cast<float>(e), 0.5f});
    }
  }
  const Tone bass_style{.env = {0.005f, 0.12f, 0.3f, 0.06f}, .lowpass = 600};
  // The shorter gate makes the bass bounce: an eighth takes 0.234 s, but each note lasts only
  // about 0.164 s of it.
  if (Status s = mix.AddSequence(InTempo(bass, kBeat, Wave::kTriangle, 0.4f, 0.7f), bass_style,
                                 0.0f, prng);
      !s.ok()) {
    return s;
  }
  for (size_t beat = 0; beat < 4 * kChords.size(); ++beat) {
    const float t = kBeat * static_cast<float>(beat);
    // Even beats counted from 0 are the first and third of each bar. The tick below is outside
    // this test, so it follows every beat by half a beat.
    if (beat % 2 == 0) {
      mix.AddTone({.wave = Wave::kSine,
                   .freq = 120,
                   .freq_end = 45,
                   .duration = 0.05f,
                   .volume = 0.35f,
                   .env = {0.002f, 0.1f, 0.0f, 0.06f}},
                  t, prng);
    }
    mix.AddTone({.wave = Wave::kNoise,
                 .duration = 0.01f,
                 .volume = 0.12f,
                 .env = {0.001f, 0.03f, 0.0f, 0.02f},
                 .lowpass = 8000},
                t + 0.5f * kBeat, prng, 0.35f);
  }

  // Fills 32 beats with a few short rests, such as the half beat after the E5 at 19. The last note
  // ends at 31.75 + 0.25 = 32, right on the loop point.
  static constexpr auto kMelody = std::to_array<BeatNote>({
      {"A4", 0, 0.5f},    {"C5", 0.5f, 0.5f},   {"E5", 1, 1},          {"D5", 2, 0.5f},
      {"C5", 2.5f, 0.5f}, {"A4", 3, 1},         {"C5", 4, 1},          {"A4", 5, 0.5f},
      {"C5", 5.5f, 0.5f}, {"D5", 6, 1.5f},      {"E5", 8, 0.5f},       {"G5", 8.5f, 0.5f},
      {"E5", 9, 0.5f},    {"D5", 9.5f, 0.5f},   {"C5", 10, 1.5f},      {"D5", 12, 1},
      {"B4", 13, 1},      {"G4", 14, 1.5f},     {"E5", 16, 0.5f},      {"A5", 16.5f, 0.5f},
      {"G5", 17, 0.5f},   {"E5", 17.5f, 0.5f},  {"D5", 18, 1},         {"E5", 19, 0.5f},
      {"C5", 20, 1},      {"D5", 21, 0.5f},     {"C5", 21.5f, 0.5f},   {"A4", 22, 1.5f},
      {"G4", 24, 0.5f},   {"C5", 24.5f, 0.5f},  {"E5", 25, 1},         {"G5", 26, 1},
      {"E5", 27, 0.5f},   {"D5", 28, 1.5f},     {"B4", 29.5f, 0.5f},   {"D5", 30, 1},
      {"E5", 31, 0.5f},   {"D5", 31.5f, 0.25f}, {"C5", 31.75f, 0.25f},
  });
  // A quiet echo an octave up on a few strong beats keeps the line sparkling.
  static constexpr auto kEcho = std::to_array<BeatNote>({
      {"E6", 1, 0.5f},
      {"D6", 6, 0.5f},
      {"C6", 10, 0.5f},
      {"G5", 14, 0.5f},
      {"A6", 16.5f, 0.5f},
      {"A5", 22, 0.5f},
      {"G6", 26, 0.5f},
  });
  const Tone pluck{.env = {0.004f, 0.2f, 0.25f, 0.15f}};
  if (Status s =
          mix.AddSequence(InTempo(kMelody, kBeat, Wave::kTriangle, 0.22f), pluck, 0.0f, prng, 0.1f);
      !s.ok()) {
    return s;
  }
  // Each echo note starts with a melody note and lies an octave above it, such as A6 over the A5
  // at beat 16.5. When the melody changes at one of these beats, the echo table has to follow.
  if (Status s =
          mix.AddSequence(InTempo(kEcho, kBeat, Wave::kSine, 0.05f), pluck, 0.0f, prng, -0.3f);
      !s.ok()) {
    return s;
  }
  return mix.AddSequence(InTempo(kMelody, kBeat, Wave::kSine, 0.08f), pluck, 0.0f, prng, -0.1f);
}

// One row of the table: how a sound is found, built, levelled and, for music, looped.
struct Recipe {
  std::string_view name;
  // Adds the layers to an empty mixer. A failed status makes SynthesiseRecipe return an error
  // instead of samples.
  Status (*build)(Mixer&, Prng&);
  // Applied to the finished mix in ToPcm, so a sound can be made louder or softer here without
  // touching the balance of its layers.
  float gain;
  // A value above 0 also marks the recipe as a loop for IsLoopRecipe.
  float loop_seconds;  // 0 for one-shot sounds
};

// Bars * beats per bar * seconds per beat: 16 * 0.625 = 10 s here and 32 * 0.46875 = 15 s for the
// game music. If these disagree with the tempo or chord count in the builders, the wrap falls in
// the wrong place and the beat stumbles at the seam.
constexpr float kHomeLoop = 4 * 4 * 60.0f / 96.0f;   // 4 bars
constexpr float kGameLoop = 8 * 4 * 60.0f / 128.0f;  // 8 bars

// The size must match the rows. One row too many does not compile, while a size that is too large
// leaves an entry with an empty name and a null build pointer.
constexpr std::array<Recipe, 25> kRecipes = {{
    {"match_4", MatchClimb<4>, 0.9f, 0},
    {"match_5", MatchClimb<5>, 0.9f, 0},
    {"match_6", MatchClimb<6>, 0.9f, 0},
    {"match_7", MatchClimb<7>, 0.9f, 0},
    {"jail_break", JailBreak, 0.9f, 0},
    {"button_click", ButtonClick, 0.8f, 0},
    {"swipe", Swipe, 0.9f, 0},
    {"block_stop", BlockStop, 0.65f, 0},
    {"match", MatchClimb<3>, 0.9f, 0},
    {"lock_break", LockBreak, 0.9f, 0},
    {"item_collect", ItemCollect, 0.9f, 0},
    {"star", Star, 0.9f, 0},
    {"level_win", LevelWin, 0.7f, 0},
    {"level_lose", LevelLose, 0.9f, 0},
    {"coin", Coin, 0.8f, 0},
    {"reward", Reward, 1.3f, 0},
    {"popup_open", PopupOpen, 0.8f, 0},
    {"popup_close", PopupClose, 0.8f, 0},
    {"wheel_tick", WheelTick, 0.7f, 0},
    {"teleport", Teleport, 1.1f, 0},
    {"magnet", Magnet, 1.1f, 0},
    {"hint", Hint, 0.8f, 0},
    {"error", ErrorBuzz, 0.8f, 0},
    {"music_home", MusicHome, 0.7f, kHomeLoop},
    {"music_game", MusicGame, 0.7f, kGameLoop},
}};

// Needs an exact match, including case, and takes the first row with that name. The pointer refers
// to the constant table and stays valid; an unknown name gives null.
const Recipe* FindRecipe(std::string_view name) {
  for (const Recipe& r : kRecipes) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Hashes the name into a seed, so a recipe gets the same random sequence on each call and renaming
// it changes its noise. The multiplication wraps at 64 bits, which the hash relies on.
uint64_t SeedFor(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  // Without the cast, a byte above 127 could be sign-extended where char is signed, and would then
  // flip the high bits of the hash too.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return h;
}

}  // namespace

std::vector<std::string> SynthRecipeNames() {
  std::vector<std::string> names;
  names.reserve(kRecipes.size());
  // Copies each name into its own string, in table order.
  for (const Recipe& r : kRecipes) names.emplace_back(r.name);
  return names;
}

bool IsLoopRecipe(std::string_view name) {
  const Recipe* r = FindRecipe(name);
  // An unknown name answers false, just like a one-shot sound; HasSynthRecipe tells the two apart.
  return r != nullptr && r->loop_seconds > 0.0f;
}

bool HasSynthRecipe(std::string_view name) {
  return FindRecipe(name) != nullptr;
}

// Looks the recipe up, builds it into a new mixer, wraps it if it loops and converts it to 16-bit
// samples. Mixer and generator are local, so no call depends on an earlier one.
Result<std::vector<int16_t>> SynthesiseRecipe(std::string_view name) {
  const Recipe* recipe = FindRecipe(name);
  if (recipe == nullptr) return Error{fmt::format("unknown sound recipe '{}'", name)};
  Prng prng(SeedFor(name));
  Mixer mix;
  if (Status s = recipe->build(mix, prng); !s.ok()) {
    // Puts the recipe's name in front of the builder's error, which by itself does not say which
    // sound failed.
    return Error{fmt::format("sound recipe '{}': {}", name, s.error())};
  }
  // Has to come before the conversion, so that the folded tail is added to the opening bars while
  // still in the mix. One-shot sounds skip this and keep their tails at the end.
  if (recipe->loop_seconds > 0.0f) mix.WrapToLoop(recipe->loop_seconds);
  return mix.ToPcm(recipe->gain);
}

}  // namespace progress
