/*
 * Runs a fixed pool of particles for one effect. Play and Update decide how many to start and hand
 * the number to Emit, which fills dead slots; Update then ages, moves and resizes the live ones
 * and frees a slot by clearing its alive flag. Emission and particle life are separate: after
 * playing_ goes false, Update keeps moving what is left, which is why IsAlive looks at both.
 */
#include "engine/ui/particles.h"

#include <cmath>

namespace engine {

void ParticleEmitter::Awake() {
  seed_ ^= Id().index * 2654435761u;
  particles_.assign(static_cast<size_t>(std::max(1, settings.capacity)), Particle{});
}

float ParticleEmitter::Random01() {
  // xorshift: cheap, and every effect differs from its neighbour.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  // Keeps the low 24 bits, which a float holds exactly, so the result can be 0 but stays below 1.
  return static_cast<float>(seed_ & 0xffffff) / static_cast<float>(0x1000000);
}

void ParticleEmitter::Play() {
  if (particles_.size() != static_cast<size_t>(settings.capacity)) {
    particles_.assign(static_cast<size_t>(std::max(1, settings.capacity)), Particle{});
  }
  playing_ = true;
  elapsed_ = 0;
  emit_debt_ = 0;
  Emit(settings.burst);
}

void ParticleEmitter::Stop(bool clear) {
  playing_ = false;
  if (clear) {
    for (Particle& p : particles_) p.alive = false;
  }
}

// A count beyond the free slots is dropped, not queued.
void ParticleEmitter::Emit(int count) {
  const Settings& s = settings;
  for (Particle& p : particles_) {
    if (count <= 0) break;
    if (p.alive) continue;
    --count;
    float dir = (s.angle + (Random01() - 0.5f) * s.spread) * kPi / 180.0f;
    float speed = Lerp(s.speed_min, s.speed_max, Random01());
    // The root spreads particles evenly over the disc: a draw of 0.25 gives half the radius, the
    // circle holding a quarter of the area.
    float r = s.spawn_radius * std::sqrt(Random01());
    float ra = Random01() * 2 * kPi;
    p.position = {r * std::cos(ra), r * std::sin(ra)};
    p.velocity = {std::cos(dir) * speed, std::sin(dir) * speed};
    p.age = 0;
    p.life = Lerp(s.life_min, s.life_max, Random01());
    p.rotation = Random01() * 360;
    p.spin = (Random01() * 2 - 1) * s.spin_max;
    p.size = s.size_start;
    p.alive = true;
  }
}

bool ParticleEmitter::IsAlive() const {
  return playing_ || LiveCount() > 0;
}

int ParticleEmitter::LiveCount() const {
  int n = 0;
  for (const Particle& p : particles_) n += p.alive ? 1 : 0;
  return n;
}

void ParticleEmitter::Update() {
  const Time& t = GetTime();
  auto dt = static_cast<float>(use_real_time ? t.RealDelta() : t.GameDelta());
  if (playing_) {
    elapsed_ += dt;
    if (settings.rate > 0) {
      emit_debt_ += settings.rate * dt;
      // Whole particles go out and the fraction waits: rate 30 at 1/60 s adds 0.5 a frame, so one
      // starts every second frame.
      int n = static_cast<int>(emit_debt_);
      emit_debt_ -= static_cast<float>(n);
      Emit(n);
    }
    if (elapsed_ >= settings.duration) {
      if (settings.loop) {
        elapsed_ = 0;
        Emit(settings.burst);
      } else {
        playing_ = false;
      }
    }
  }
  for (Particle& p : particles_) {
    if (!p.alive) continue;
    p.age += dt;
    if (p.age >= p.life) {
      p.alive = false;
      continue;
    }
    p.velocity += settings.gravity * dt;
    p.position += p.velocity * dt;
    p.rotation += p.spin * dt;
    p.size = Lerp(settings.size_start, settings.size_end, p.age / p.life);
  }
}

}  // namespace engine
