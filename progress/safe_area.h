#pragma once
// SafeArea: keeps a panel inside the screen's safe area (notches, rounded corners). On a
// desktop the device profile setting supplies the insets.

#include "engine/scene/world.h"

namespace progress {

class SafeArea : public engine::Behaviour {
 public:
  void Update() override;
  void Apply();

 private:
  engine::Rect applied_{-1, -1, -1, -1};
};

}  // namespace progress
