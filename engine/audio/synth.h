#pragma once
// A small synthesiser: oscillators, envelopes, filters and a mixer from which a game writes its
// own sound recipes. The output is 16-bit signed stereo PCM at 44100 Hz (interleaved L, R),
// ready for AudioSystem.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace engine::synth {

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;

enum class Wave { kSine, kSquare, kTriangle, kSaw, kNoise };

// Deterministic noise source, so a recipe sounds the same on every run and every device.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t NextU64();
  float NextSigned();  // uniform in [-1, 1)

 private:
  uint64_t state_;
};

// Attack, decay, sustain level and release. The gate is the note's duration; the release
// rings on after it, so a note lasts gate + release seconds.
struct Adsr {
  float attack = 0.005f;
  float decay = 0.05f;
  float sustain = 0.7f;
  float release = 0.08f;

  float Level(float t, float gate) const;
};

// One voice: an oscillator with an optional pitch slide, vibrato, tremolo and a swept
// two-pole low-pass, shaped by an envelope.
struct Tone {
  Wave wave = Wave::kSine;
  float freq = 440.0f;
  float freq_end = 0.0f;  // slide target over the whole voice; 0 keeps the pitch
  float duration = 0.1f;  // gate length in seconds
  float volume = 0.5f;
  Adsr env;
  float lowpass = 0.0f;      // cut-off in Hz at the start; 0 leaves the voice unfiltered
  float lowpass_end = 0.0f;  // cut-off at the end; 0 keeps the start value
  float vibrato_hz = 0.0f;
  float vibrato_depth = 0.0f;  // fraction of the frequency
  float tremolo_hz = 0.0f;
  float tremolo_depth = 0.0f;  // 0..1
  float pulse_width = 0.5f;    // square duty cycle
};

// Renders a voice as mono samples, gate + release long.
std::vector<float> RenderTone(const Tone& tone, Prng& prng);

// Two cascaded one-pole low-passes with the cut-off swept from start_hz to end_hz.
void LowPass(std::vector<float>& mono, float start_hz, float end_hz);

// Frequency of a note name such as "C5", "F#3" or "Bb4" (A4 = 440 Hz).
Result<float> NoteFrequency(std::string_view name);

// A note's pitch, given either in Hz or by name; recipes write whichever reads better.
struct Pitch {
  Pitch(double frequency) : hz(static_cast<float>(frequency)) {}  // NOLINT
  Pitch(const char* note_name) : name(note_name) {}               // NOLINT

  Result<float> Resolve() const;

  float hz = 0.0f;
  std::string_view name;
};

struct Note {
  Pitch pitch;
  float start = 0.0f;     // seconds from the start of the sequence
  float duration = 0.1f;  // gate length
  Wave wave = Wave::kSine;
  float volume = 0.5f;
};

// Stereo accumulation buffer in floating point; voices are added with an offset, a gain and
// a pan, and the result is turned into PCM once at the end.
class Mixer {
 public:
  Mixer() = default;

  void Add(const std::vector<float>& mono, float start_s, float gain = 1.0f, float pan = 0.0f);
  void AddTone(const Tone& tone, float start_s, Prng& prng, float pan = 0.0f);
  // Every note of the sequence shares the envelope and filter of `style`; the note sets
  // pitch, timing, waveform and volume.
  Status AddSequence(std::span<const Note> notes, const Tone& style, float start_s, Prng& prng,
                     float pan = 0.0f);

  // Makes the buffer exactly `seconds` long and folds whatever rang past the end back onto
  // the start, so a loop's seam is as continuous as any other point in it.
  void WrapToLoop(float seconds);

  // Master gain followed by a soft clipper, so loud moments bend instead of cracking.
  std::vector<int16_t> ToPcm(float master_gain) const;

  size_t Frames() const { return frames_.size() / kChannels; }
  float Seconds() const { return static_cast<float>(Frames()) / kSampleRate; }

 private:
  void EnsureFrames(size_t frames);

  std::vector<float> frames_;  // interleaved L, R
};

// Smooth saturation: linear up to a knee, then bends towards +-1 and never past it.
float SoftClip(float x);

}  // namespace engine::synth
