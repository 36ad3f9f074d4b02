#pragma once
// CompletedAll: the congratulation at the end of the catalogue, with a replay from level 1.

#include "engine/scene/world.h"
#include "engine/ui/animator.h"

namespace session {

class CompletedAll : public engine::Behaviour {
 public:
  engine::Node* background = nullptr;
  engine::Animator* animator = nullptr;
  float animationClip = 0.3f;

  void ShowCongrat();
  void Replay();
  bool IsOpen() const { return background != nullptr && background->ActiveSelf(); }

 private:
  engine::Sequence CloseThenReplay();
};

}  // namespace session
