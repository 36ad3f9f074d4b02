#pragma once
// Layout helpers: a grid that places its active children in rows, and a scroll view.

#include "engine/core/math.h"
#include "engine/scene/world.h"

namespace engine {

class GridLayout : public Behaviour {
 public:
  enum class Corner : uint8_t { UpperLeft, LowerLeft };

  Vec2 cell_size{100, 100};
  Vec2 spacing{0, 0};
  float padding_left = 0, padding_top = 0, padding_bottom = 0;
  int columns = 0;  // fixed column count; 0 fits as many as the width allows
  Corner start = Corner::UpperLeft;
  bool center_rows = true;  // rows narrower than the node are centred
  bool fit_height = false;  // grow the node to hold every row (for scroll content)

  // Places the children now; also runs every frame.
  void Apply();
  void Update() override { Apply(); }
};

class ScrollView : public Behaviour {
 public:
  Handle<Node> content;
  bool vertical = true;
  bool horizontal = false;
  bool inertia = true;
  float deceleration_rate = 0.135f;  // share of velocity left after one second
  float elasticity = 0.1f;           // seconds to spring back from overscroll

  // 0 = bottom (or left) end, 1 = top (or right) end.
  float NormalizedPosition() const;
  void SetNormalizedPosition(float v);
  // Scrolls so `item` (below the content) sits in the middle of the view, as far as the
  // content allows. duration 0 jumps.
  void FocusOn(const Node* item, float duration = 0);
  bool IsMoving() const {
    return dragging_ || focus_time_ < focus_duration_ || velocity_.Length() > 1;
  }

  // Driven by the event system.
  void BeginDrag(Vec2 canvas);
  void Drag(Vec2 canvas);
  void EndDrag();

  void Update() override;

 private:
  struct Span {
    Vec2 min_offset, max_offset;  // allowed content positions along each axis
  };
  Span Limits() const;
  Vec2 Clamp(Vec2 p) const;

  bool dragging_ = false;
  Vec2 drag_start_canvas_;
  Vec2 drag_start_content_;
  Vec2 last_drag_canvas_;
  Vec2 velocity_;
  Vec2 focus_from_, focus_to_;
  float focus_time_ = 0, focus_duration_ = 0;
};

}  // namespace engine
