#pragma once
// Buttons and the event system that feeds them from the primary pointer.

#include <functional>
#include <vector>

#include "engine/core/math.h"
#include "engine/scene/node.h"

namespace engine {

class World;
class ScrollView;

class Button : public Component {
 public:
  enum class Transition : uint8_t { Scale, Tint, None };

  void AddListener(std::function<void()> f) { listeners_.push_back(std::move(f)); }
  void RemoveAllListeners() { listeners_.clear(); }
  size_t ListenerCount() const { return listeners_.size(); }
  // Runs the listeners as a click would (tests, keyboard shortcuts).
  void Click();

  bool interactable = true;
  Transition transition = Transition::Scale;
  float pressed_scale = 0.92f;
  Color pressed_tint{0.8f, 0.8f, 0.8f, 1};

  bool Pressed() const { return pressed_; }

 private:
  friend class EventSystem;
  std::vector<std::function<void()>> listeners_;
  bool pressed_ = false;
  Vec2 base_scale_{1, 1};
};

// Screen-space pointer routing: press and click of buttons, drags of scroll views.
class EventSystem {
 public:
  // A press that travels further than this (window pixels) is a drag, not a click.
  static constexpr float kDragThresholdPx = 10;

  void Process(World& world);
  // Whether the pointer went down this frame over a button or scroll view; game input that
  // reads raw pointer state uses this to leave UI presses alone.
  bool PointerOverUi() const { return over_ui_; }
  // Topmost raycast-target graphic under a window point.
  Node* RaycastUi(World& world, Vec2 pixels) const;

 private:
  Handle<Button> pressed_;
  Handle<ScrollView> dragging_;
  Handle<ScrollView> drag_candidate_;
  bool over_ui_ = false;
  bool dragged_ = false;
};

}  // namespace engine
