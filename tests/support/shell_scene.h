#pragma once
// A small scene that exercises the engine for the drawing tests: an SVG picture, text in the
// game font, a button that plays a synthesised sound, and an animator pulsing.

#include "engine/scene/world.h"

namespace engine {
class Text;
class ParticleEmitter;
}  // namespace engine

namespace app {

class ShellScene : public engine::Behaviour {
 public:
  static ShellScene* Build(engine::World& world);

  int Clicks() const { return clicks_; }
  void Awake() override {}
  void Start() override;

 private:
  void OnPlayPressed();
  engine::Sequence Twinkle();

  engine::Text* counter_ = nullptr;
  engine::ParticleEmitter* burst_ = nullptr;
  int clicks_ = 0;
};

}  // namespace app
