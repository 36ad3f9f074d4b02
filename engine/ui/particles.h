#pragma once
// A particle emitter: bursts and streams of small pictures, simulated on game time in the
// emitter's own space. The pool is allocated once, so a running effect never allocates.

#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "engine/scene/world.h"
#include "engine/ui/image.h"

namespace engine {

struct Particle {
  Vec2 position;
  Vec2 velocity;
  float age = 0;
  float life = 1;
  float rotation = 0;
  float spin = 0;
  float size = 10;
  bool alive = false;
};

class ParticleEmitter : public Behaviour {
 public:
  struct Settings {
    int capacity = 64;
    float rate = 0;      // particles per second while playing
    int burst = 0;       // emitted at once by Play()
    float duration = 1;  // seconds of emission; the effect ends when the last one dies
    bool loop = false;
    float life_min = 0.5f, life_max = 1.0f;
    float speed_min = 200, speed_max = 400;  // canvas units per second
    float angle = 90, spread = 360;          // degrees: direction and cone width
    Vec2 gravity{0, -600};
    float size_start = 30, size_end = 0;
    float spin_max = 180;  // degrees per second
    Color color_start = Color::White();
    Color color_end = Color::White().WithAlpha(0);
    float spawn_radius = 0;
    PictureId picture = kNoPicture;
  };

  Settings settings;
  bool use_real_time = false;

  void Play();
  void Stop(bool clear = false);
  void Emit(int count);
  bool IsAlive() const;  // emitting, or particles still in the air
  int LiveCount() const;
  const std::vector<Particle>& Particles() const { return particles_; }

  void Awake() override;
  void Update() override;

 private:
  float Random01();
  std::vector<Particle> particles_;
  bool playing_ = false;
  float elapsed_ = 0;
  float emit_debt_ = 0;
  uint32_t seed_ = 0x9e3779b9u;
};

}  // namespace engine
