/*
 * Places children in a grid and scrolls a content node inside a view. GridLayout counts the
 * children that take part, settles columns and rows, then writes each child's anchors, pivot, size
 * and position. ScrollView works on the content's position: Limits derives the allowed range, and
 * dragging, focusing and coasting are all held against it. BeginDrag, Drag and EndDrag follow the
 * pointer, and Update then carries on with the focus glide, the pull back into range or the
 * remaining speed.
 */
#include "engine/ui/layout.h"

#include <algorithm>
#include <cmath>

namespace engine {

void GridLayout::Apply() {
  Node* self = GetNode();
  Vec2 area = self->RectSize();
  int n = 0;
  for (size_t i = 0; i < self->ChildCount(); ++i) {
    const Node* c = self->Child(i);
    // Inactive and destroyed children take no cell; the placing loop below must skip the same
    // ones, or the row counts go wrong.
    n += (c->ActiveSelf() && !c->IsDestroyed()) ? 1 : 0;
  }
  int cols = columns;
  if (cols <= 0) {
    // One spacing is added because n columns have only n - 1 gaps. Width 500, left padding 10,
    // spacing 20 and cells of 100 give 500 / 120, so 4 columns.
    float usable = area.x - 2 * padding_left + spacing.x;
    cols = std::max(1, static_cast<int>(std::floor(usable / (cell_size.x + spacing.x))));
  }
  // Rounds up: 10 children in 4 columns make 3 rows, and no children make 0.
  int rows = (n + cols - 1) / cols;
  if (fit_height && self->anchor_min.y == self->anchor_max.y) {
    float needed = padding_top + padding_bottom + static_cast<float>(rows) * cell_size.y +
                   static_cast<float>(std::max(0, rows - 1)) * spacing.y;
    self->size.y = needed;
  }
  int i = 0;
  for (size_t k = 0; k < self->ChildCount(); ++k) {
    Node* c = self->Child(k);
    if (!c->ActiveSelf() || c->IsDestroyed()) continue;
    int row = i / cols, col = i % cols;
    // The last row may be short. With 10 children in 4 columns it holds 2, and centring uses that
    // row's own width.
    int in_row = std::min(cols, n - row * cols);
    float row_width =
        static_cast<float>(in_row) * cell_size.x + static_cast<float>(in_row - 1) * spacing.x;
    float left = center_rows ? (area.x - row_width) / 2 : padding_left;
    float x = left + static_cast<float>(col) * (cell_size.x + spacing.x) + cell_size.x / 2;
    float dy = static_cast<float>(row) * (cell_size.y + spacing.y) + cell_size.y / 2;
    c->pivot = {0.5f, 0.5f};
    c->size = cell_size;
    if (start == Corner::UpperLeft) {
      c->anchor_min = c->anchor_max = {0, 1};
      // Y points up, so rows below the top edge get negative offsets; from the lower corner the
      // first row is the bottom one.
      c->position = {x, -(padding_top + dy)};
    } else {
      c->anchor_min = c->anchor_max = {0, 0};
      c->position = {x, padding_bottom + dy};
    }
    ++i;
  }
}

// ---- ScrollView --------------------------------------------------------------------------

ScrollView::Span ScrollView::Limits() const {
  Node* c = content.Get();
  Span s;
  if (c == nullptr) return s;
  Rect view = GetNode()->LocalRect();
  Rect cr = c->LocalRect();
  Affine m = c->LocalTransform();
  Vec2 lo = m.Apply({cr.x, cr.y});
  Vec2 hi = m.Apply({cr.x + cr.w, cr.y + cr.h});
  Vec2 p = c->position;
  // Horizontal: content wider than the view may move between its two ends; else pin left.
  float min_x = p.x + (view.x + view.w - hi.x);
  float max_x = p.x + (view.x - lo.x);
  if (min_x > max_x) min_x = max_x;
  // Vertical: likewise, pinned to the top when shorter than the view.
  float min_y = p.y + (view.y + view.h - hi.y);
  float max_y = p.y + (view.y - lo.y);
  if (max_y < min_y) max_y = min_y;
  s.min_offset = {min_x, min_y};
  s.max_offset = {max_x, max_y};
  return s;
}

Vec2 ScrollView::Clamp(Vec2 p) const {
  // Limits never returns a minimum above its maximum, which std::clamp requires.
  Span s = Limits();
  return {std::clamp(p.x, s.min_offset.x, s.max_offset.x),
          std::clamp(p.y, s.min_offset.y, s.max_offset.y)};
}

float ScrollView::NormalizedPosition() const {
  Node* c = content.Get();
  if (c == nullptr) return 0;
  Span s = Limits();
  if (vertical) {
    float range = s.max_offset.y - s.min_offset.y;
    // Vertically 1 is the top and 0 the bottom; horizontally 0 is the left end. Content that fits
    // reports the end it is pinned to.
    return range <= 0 ? 1 : (s.max_offset.y - c->position.y) / range;
  }
  float range = s.max_offset.x - s.min_offset.x;
  return range <= 0 ? 0 : (s.max_offset.x - c->position.x) / range;
}

void ScrollView::SetNormalizedPosition(float v) {
  Node* c = content.Get();
  if (c == nullptr) return;
  Span s = Limits();
  v = std::clamp(v, 0.0f, 1.0f);
  if (vertical) c->position.y = s.max_offset.y - v * (s.max_offset.y - s.min_offset.y);
  if (horizontal) c->position.x = s.max_offset.x - v * (s.max_offset.x - s.min_offset.x);
  // Stops coasting and any focus glide, which would otherwise move the content away again in the
  // next Update.
  velocity_ = {};
  focus_duration_ = 0;
}

void ScrollView::FocusOn(const Node* item, float duration) {
  Node* c = content.Get();
  if (c == nullptr || item == nullptr) return;
  // Both centres are compared in the view's own space. The clamp means an item near an end may
  // stop short of the centre.
  Affine to_view = GetNode()->CanvasTransform().Inverse();
  Rect ir = item->LocalRect();
  Vec2 item_centre = to_view.Apply(item->CanvasTransform().Apply(ir.Center()));
  Vec2 view_centre = GetNode()->LocalRect().Center();
  Vec2 delta = view_centre - item_centre;
  if (!vertical) delta.y = 0;
  if (!horizontal) delta.x = 0;
  Vec2 target = Clamp(c->position + delta);
  velocity_ = {};
  dragging_ = false;
  if (duration <= 0) {
    c->position = target;
    focus_duration_ = 0;
    return;
  }
  focus_from_ = c->position;
  focus_to_ = target;
  focus_time_ = 0;
  focus_duration_ = duration;
}

void ScrollView::BeginDrag(Vec2 canvas) {
  Node* c = content.Get();
  if (c == nullptr) return;
  dragging_ = true;
  focus_duration_ = 0;
  drag_start_canvas_ = canvas;
  last_drag_canvas_ = canvas;
  drag_start_content_ = c->position;
  velocity_ = {};
}

void ScrollView::Drag(Vec2 canvas) {
  Node* c = content.Get();
  if (c == nullptr || !dragging_) return;
  // Measured from the start of the drag, not from the last frame, so the halving past an end does
  // not build up: 40 units too far always shows as 20.
  Vec2 delta = canvas - drag_start_canvas_;
  Vec2 target = drag_start_content_;
  if (horizontal) target.x += delta.x;
  if (vertical) target.y += delta.y;
  // Past either end the content follows the finger at half speed, so the end is felt.
  Vec2 clamped = Clamp(target);
  target = clamped + (target - clamped) * 0.5f;
  float dt = static_cast<float>(GetTime().RealDelta());
  // A zero delta would divide by zero. Averaging with the previous speed evens out jerky input:
  // from rest, 10 units in 0.02 s is 500 per second, stored as 250.
  if (dt > 0) {
    Vec2 step = canvas - last_drag_canvas_;
    Vec2 v{horizontal ? step.x / dt : 0, vertical ? step.y / dt : 0};
    velocity_ = Lerp(velocity_, v, 0.5f);
  }
  last_drag_canvas_ = canvas;
  c->position = target;
}

void ScrollView::EndDrag() {
  dragging_ = false;
  if (!inertia) velocity_ = {};
}

void ScrollView::Update() {
  Node* c = content.Get();
  if (c == nullptr) return;
  auto dt = static_cast<float>(GetTime().RealDelta());
  if (focus_time_ < focus_duration_) {
    focus_time_ += dt;
    float u = ApplyEase(Ease::OutQuad, focus_time_ / focus_duration_);
    c->position = Lerp(focus_from_, focus_to_, u);
    return;
  }
  if (dragging_) return;
  Vec2 clamped = Clamp(c->position);
  if (!(clamped == c->position)) {
    velocity_ = {};
    // Covers a share of the remaining distance: elasticity 0.1 and a step of 0.02 close a fifth,
    // so 50 units become 40. The snap below half a unit ends the approach.
    float k = elasticity > 0 ? std::min(1.0f, dt / elasticity) : 1.0f;
    c->position = Lerp(c->position, clamped, k);
    if (Distance(c->position, clamped) < 0.5f) c->position = clamped;
    return;
  }
  if (velocity_.Length() > 1) {
    // The power makes slowing independent of frame rate: two half steps multiply to the same
    // factor as one whole step. The clamp stops coasting at the end instead of overshooting.
    velocity_ = velocity_ * std::pow(deceleration_rate, dt);
    c->position = Clamp(c->position + velocity_ * dt);
  } else {
    velocity_ = {};
  }
}

}  // namespace engine
