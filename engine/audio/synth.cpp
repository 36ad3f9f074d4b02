/*
 * Renders oscillator voices as mono float samples and mixes them into stereo PCM. For each sample
 * RenderTone works out the frequency, advances the phase by that many cycles, and passes the
 * Oscillate value through the filter and the envelope gain. Mixer::Add pans the result into a
 * buffer that grows as needed; WrapToLoop, for loops, belongs after the last voice, and ToPcm
 * reads the buffer without changing it. Noise voices draw from the caller's Prng, so the order in
 * which they are rendered changes their samples.
 */
#include "engine/audio/synth.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace engine::synth {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kSecondsPerSample = 1.0f / static_cast<float>(kSampleRate);

size_t SecondsToFrames(float seconds) {
  // Rounds to the nearest frame: 0.1 s is 4410 frames.
  return seconds <= 0.0f ? 0 : static_cast<size_t>(std::lround(seconds * kSampleRate));
}

// Band-limited step correction; without it square and saw alias into a harsh fizz.
float PolyBlep(float phase, float dt) {
  // phase and dt are in cycles, dt being one sample's step. The correction is non-zero only within
  // one sample of the wrap: it climbs from 0 to 1 just before it, jumps to -1 at phase 0 and
  // returns to 0. Added to a rising step from -1 to 1, it puts the value at the edge at 0.
  if (phase < dt) {
    const float t = phase / dt;
    return t + t - t * t - 1.0f;
  }
  if (phase > 1.0f - dt) {
    const float t = (phase - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}

float Wrap01(float x) {
  // Using floor also handles negative input: -0.25 becomes 0.75.
  return x - std::floor(x);
}

float Oscillate(const Tone& tone, float phase, float dt, Prng& prng) {
  switch (tone.wave) {
    case Wave::kSine: return std::sin(kTwoPi * phase);
    case Wave::kSquare: {
      // Keeps the rising and falling edges apart, since a width of 0 or 1 would leave no pulse at
      // all.
      const float pw = std::clamp(tone.pulse_width, 0.05f, 0.95f);
      float v = phase < pw ? 1.0f : -1.0f;
      v += PolyBlep(phase, dt);
      // The falling edge lies at phase pw, so the phase is shifted to bring that edge to 0, and
      // the correction is subtracted because the step goes down.
      v -= PolyBlep(Wrap01(phase + 1.0f - pw), dt);
      return v;
    }
    case Wave::kTriangle:
      // Starts at zero and rises, like the sine.
      if (phase < 0.25f) return 4.0f * phase;
      if (phase < 0.75f) return 2.0f - 4.0f * phase;
      return 4.0f * phase - 4.0f;
    case Wave::kSaw: {
      // Shifted half a cycle so it also starts at zero.
      const float p = Wrap01(phase + 0.5f);
      // The drop from 1 to -1 falls where p wraps, at phase 0.5, so the correction is subtracted
      // there.
      return 2.0f * p - 1.0f - PolyBlep(p, dt);
    }
    // Takes one draw per sample and ignores the phase. The tone still needs a positive freq, or
    // RenderTone returns silence.
    case Wave::kNoise: return prng.NextSigned();
  }
  return 0.0f;
}

float LowPassCoefficient(float cutoff_hz) {
  // The upper limit is 19845 Hz, just under half the sample rate. The result lies between 0 and 1,
  // and a higher cut-off follows the input faster: 1000 Hz gives about 0.133.
  const float fc = std::clamp(cutoff_hz, 10.0f, 0.45f * kSampleRate);
  return 1.0f - std::exp(-kTwoPi * fc * kSecondsPerSample);
}

// Two one-pole stages: gentle enough to keep the sound soft, steep enough to tame noise.
struct TwoPole {
  float Step(float x, float a) {
    // The state carries over from sample to sample, so each signal needs its own TwoPole. The
    // second stage takes the first stage's new value.
    y1 += a * (x - y1);
    y2 += a * (y1 - y2);
    return y2;
  }
  float y1 = 0.0f;
  float y2 = 0.0f;
};

}  // namespace

uint64_t Prng::NextU64() {
  // splitmix64: tiny, fast and identical everywhere.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

float Prng::NextSigned() {
  const auto bits = static_cast<uint32_t>(NextU64() >> 40);  // 24 bits fit a float exactly
  // Maps 0 to -1 and 8388608 to 0; the largest value, 16777215, lands just below 1.
  return static_cast<float>(bits) * (2.0f / 16777216.0f) - 1.0f;
}

float Adsr::Level(float t, float gate) const {
  if (t < 0.0f) return 0.0f;
  // Decay and release are quadratic so they fall fast then settle, like a struck sound.
  const auto held = [this](float x) {
    // A zero attack or decay fails its comparison, so it is skipped and never divided by. With a
    // sustain of 0.7, halfway through the decay the level is 0.7 + 0.3 x 0.25 = 0.775.
    if (x < attack) return x / attack;
    x -= attack;
    if (x < decay) {
      const float rest = 1.0f - x / decay;
      return sustain + (1.0f - sustain) * rest * rest;
    }
    return sustain;
  };
  if (t < gate) return held(t);
  const float r = t - gate;
  if (r >= release) return 0.0f;
  const float rest = 1.0f - r / release;
  // Release starts from the level reached at the gate, not from sustain, so a note shorter than
  // its attack does not jump: a gate of 0.05 s in a 0.1 s attack releases from 0.5.
  return held(gate) * rest * rest;
}

std::vector<float> RenderTone(const Tone& tone, Prng& prng) {
  const float gate = std::max(tone.duration, 0.0f);
  const float total = gate + std::max(tone.env.release, 0.0f);
  const size_t frames = SecondsToFrames(total);
  std::vector<float> out(frames);
  // A frequency of 0 or less gives silence of the full length, which can serve as a rest.
  if (frames == 0 || tone.freq <= 0.0f) return out;

  const bool slides = tone.freq_end > 0.0f && tone.freq_end != tone.freq;
  const float log_ratio = slides ? std::log(tone.freq_end / tone.freq) : 0.0f;
  const bool filtered = tone.lowpass > 0.0f;
  const float cut_end = tone.lowpass_end > 0.0f ? tone.lowpass_end : tone.lowpass;
  const float log_cut = filtered ? std::log(cut_end / tone.lowpass) : 0.0f;
  const float a_fixed = filtered ? LowPassCoefficient(tone.lowpass) : 0.0f;

  TwoPole filter;
  float phase = 0.0f;
  for (size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) * kSecondsPerSample;
    const float u = t / total;
    // The slide is even in pitch rather than in Hz: from 440 to 880 Hz the midpoint is about 622
    // Hz. u runs over gate and release together, so the pitch is still moving while the note rings
    // out.
    float f = slides ? tone.freq * std::exp(log_ratio * u) : tone.freq;
    if (tone.vibrato_depth > 0.0f) {
      f *= 1.0f + tone.vibrato_depth * std::sin(kTwoPi * tone.vibrato_hz * t);
    }
    const float dt = std::min(f * kSecondsPerSample, 0.5f);
    float v = Oscillate(tone, phase, dt, prng);
    // The phase is accumulated rather than computed from t, so slides and vibrato change the speed
    // without a jump in the waveform.
    phase = Wrap01(phase + dt);
    if (filtered) {
      // The coefficient costs an exponential, so it is worked out per sample only when the cut-off
      // moves.
      const float a =
          log_cut != 0.0f ? LowPassCoefficient(tone.lowpass * std::exp(log_cut * u)) : a_fixed;
      v = filter.Step(v, a);
    }
    float gain = tone.volume * tone.env.Level(t, gate);
    if (tone.tremolo_depth > 0.0f) {
      // Starts at full level so the attack is not dipped.
      gain *= 1.0f - 0.5f * tone.tremolo_depth * (1.0f - std::cos(kTwoPi * tone.tremolo_hz * t));
    }
    out[i] = v * gain;
  }
  return out;
}

void LowPass(std::vector<float>& mono, float start_hz, float end_hz) {
  if (mono.empty() || start_hz <= 0.0f) return;
  if (end_hz <= 0.0f) end_hz = start_hz;
  const float log_cut = std::log(end_hz / start_hz);
  const float n = static_cast<float>(mono.size());
  TwoPole filter;
  for (size_t i = 0; i < mono.size(); ++i) {
    // Sweeps by equal ratios: from 8000 to 500 Hz, the middle sample is filtered at about 2000 Hz.
    const float hz = start_hz * std::exp(log_cut * static_cast<float>(i) / n);
    mono[i] = filter.Step(mono[i], LowPassCoefficient(hz));
  }
}

Result<float> NoteFrequency(std::string_view name) {
  static constexpr std::array<int, 7> kFromC = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  const auto bad = [&] { return Error{fmt::format("bad note name '{}'", name)}; };
  if (name.size() < 2) return bad();
  const char letter = name[0];
  if (letter < 'A' || letter > 'G') return bad();
  // An accidental may push this to -1 or 12, and the arithmetic below carries it into the next
  // octave: Cb4 equals B3, and B#4 equals C5.
  int semitone = kFromC[static_cast<size_t>(letter - 'A')];
  size_t pos = 1;
  if (name[pos] == '#') {
    ++semitone;
    ++pos;
  } else if (name[pos] == 'b') {
    --semitone;
    ++pos;
  }
  bool negative = false;
  if (pos < name.size() && name[pos] == '-') {
    negative = true;
    ++pos;
  }
  // Exactly one digit must be left, so "C10" is refused. The length is tested first, which keeps
  // name[pos] within bounds for "C#".
  if (pos + 1 != name.size() || name[pos] < '0' || name[pos] > '9') return bad();
  const int octave = (negative ? -1 : 1) * (name[pos] - '0');
  // Octave -1 starts at 0, so A4 is 5 x 12 + 9 = 69, the reference for 440 Hz.
  const int midi = (octave + 1) * 12 + semitone;
  return 440.0f * std::exp2(static_cast<float>(midi - 69) / 12.0f);
}

Result<float> Pitch::Resolve() const {
  if (name.empty()) {
    // A name takes precedence over hz. NaN fails this comparison too and becomes an error.
    if (hz > 0.0f) return hz;
    return Error{fmt::format("bad note frequency {}", hz)};
  }
  return NoteFrequency(name);
}

void Mixer::EnsureFrames(size_t frames) {
  // Only ever grows, and new frames are silent, so voices can be added in any order of start time.
  if (frames * kChannels > frames_.size()) frames_.resize(frames * kChannels, 0.0f);
}

void Mixer::Add(const std::vector<float>& mono, float start_s, float gain, float pan) {
  // Balance rather than constant power: a centred voice keeps its full level in both ears.
  pan = std::clamp(pan, -1.0f, 1.0f);
  // Panning only lowers the far side: a pan of 0.5 gives left half the gain and right all of it.
  const float left = gain * std::min(1.0f, 1.0f - pan);
  const float right = gain * std::min(1.0f, 1.0f + pan);
  const long start = std::lround(start_s * kSampleRate);
  // A voice starting before 0 loses its beginning: at -0.1 s the first 4410 samples are skipped
  // and the rest starts at frame 0.
  const size_t skip = start < 0 ? static_cast<size_t>(-start) : 0;
  if (skip >= mono.size()) return;
  const size_t first = start < 0 ? 0 : static_cast<size_t>(start);
  EnsureFrames(first + mono.size() - skip);
  for (size_t i = skip; i < mono.size(); ++i) {
    const size_t frame = first + i - skip;
    frames_[frame * 2] += mono[i] * left;
    frames_[frame * 2 + 1] += mono[i] * right;
  }
}

void Mixer::AddTone(const Tone& tone, float start_s, Prng& prng, float pan) {
  Add(RenderTone(tone, prng), start_s, 1.0f, pan);
}

Status Mixer::AddSequence(std::span<const Note> notes, const Tone& style, float start_s, Prng& prng,
                          float pan) {
  for (const Note& note : notes) {
    Result<float> hz = note.pitch.Resolve();
    // Notes before the bad one are already in the buffer and stay there.
    if (!hz.ok()) return Error{hz.error()};
    Tone tone = style;
    tone.wave = note.wave;
    tone.freq = *hz;
    // Cancels any slide in the style, whose target would otherwise bend every note to the same
    // pitch.
    tone.freq_end = 0.0f;
    tone.duration = note.duration;
    tone.volume = note.volume;
    AddTone(tone, start_s + note.start, prng, pan);
  }
  return Status::Ok();
}

void Mixer::WrapToLoop(float seconds) {
  const size_t loop = SecondsToFrames(seconds);
  if (loop == 0) {
    frames_.clear();
    return;
  }
  const size_t frames = Frames();
  // The modulo lets a tail longer than the loop go round several times. Folding must come before
  // the resize, which cuts that tail off, or pads a short buffer with silence.
  for (size_t f = loop; f < frames; ++f) {
    const size_t to = f % loop;
    frames_[to * 2] += frames_[f * 2];
    frames_[to * 2 + 1] += frames_[f * 2 + 1];
  }
  frames_.resize(loop * kChannels, 0.0f);
}

float SoftClip(float x) {
  constexpr float kKnee = 0.6f;
  const float mag = std::fabs(x);
  if (mag <= kKnee) return x;
  // Meets the straight part at the knee with the same slope, so there is no corner to hear. An
  // input of 1 gives about 0.905.
  const float bent = kKnee + (1.0f - kKnee) * std::tanh((mag - kKnee) / (1.0f - kKnee));
  return std::copysign(bent, x);
}

std::vector<int16_t> Mixer::ToPcm(float master_gain) const {
  std::vector<int16_t> pcm(frames_.size());
  for (size_t i = 0; i < frames_.size(); ++i) {
    const float v = SoftClip(frames_[i] * master_gain) * 32767.0f;
    // The limits are symmetric, so -32768 is never produced.
    pcm[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32767L, 32767L));
  }
  return pcm;
}

}  // namespace engine::synth
