#pragma once
// AnimationCurve: small items flying along an arc to a target on screen. Collected goal blocks
// fly to their goal slot; the level map's marker hops to the next level.

#include <functional>
#include <vector>

#include "engine/core/math.h"
#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "services/game_context.h"

namespace board {

class AnimationCurve : public engine::Behaviour {
 public:
  static AnimationCurve* Instance() { return services::Find<AnimationCurve>(); }
  static constexpr int kMaxItems = 15;
  static constexpr double kFlightSeconds = 0.6;
  static constexpr double kHopSeconds = 0.7;

  using BoolCallback = std::function<void(bool)>;
  using NodeFactory = std::function<engine::Node*(engine::Node* parent)>;

  // Supplied by the screen layout.
  NodeFactory itemTemplate;  // a root with one child carrying an image and an animator
  engine::Node* itemContainer = nullptr;
  NodeFactory smallParticles, lastParticles;
  engine::Node* particleParent = nullptr;  // the layer of the landing effects, over the goals
  std::function<float(float)> curve = [](float p) { return 4 * p * (1 - p); };
  std::function<float(float)> handCurve = [](float p) { return 4 * p * (1 - p); };

  void Awake() override;
  void OnDestroy() override;
  // The instance goes with its object, also when the whole world is torn down.
  ~AnimationCurve() override;

  // Flies `Count` (at most 15) items showing `sprite` from a canvas point to `destination`.
  void Collect(int Count, engine::PictureId sprite, engine::Vec2 instiatePosition,
               engine::Node* destinationPosition, BoolCallback isStartAnimation, bool isLastBlock,
               BoolCallback isCompleteAnimation, std::function<void()> onCollectBlock);
  engine::Sequence AnimateBetweenPoint(engine::Node* gameObject, engine::Vec2 startPosition,
                                       engine::Node* destinationPosition,
                                       BoolCallback isCompleteAnimation);
  void DestroyedPreviousObject();
  void StopAnimation();

  size_t PoolSize() const { return collEcteObject.size(); }
  int Flying() const { return flying_; }

  std::vector<engine::Handle<engine::Node>> collEcteObject;
  std::vector<engine::Handle<engine::Node>> particleList;

 private:
  engine::Sequence InitiateObject(int count, engine::PictureId sprite, engine::Vec2 from,
                                  engine::Handle<engine::Node> dest, BoolCallback on_start,
                                  bool is_last, BoolCallback on_complete,
                                  std::function<void()> on_collect);
  engine::Sequence CollectionAnimation(engine::Handle<engine::Node> item, engine::Vec2 from,
                                       engine::Handle<engine::Node> dest, BoolCallback on_start,
                                       bool is_last, BoolCallback on_complete,
                                       std::function<void()> on_collect);
  engine::Sequence Arc(engine::Handle<engine::Node> item, engine::Vec2 from, engine::Vec2 end,
                       double seconds, float lift, std::function<float(float)> profile);
  engine::Node* TakeItem();
  int flying_ = 0;

 private:
  services::Registration<AnimationCurve> registration_;
};

}  // namespace board
