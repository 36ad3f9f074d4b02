/*
 * Checks the screen's safe area on every update and, when it differs from the last one applied,
 * re-anchors the node to it.
 */
#include "progress/safe_area.h"

namespace progress {

using namespace engine;

void SafeArea::Update() {
  Apply();
}

void SafeArea::Apply() {
  const ScreenInfo& s = GetWorld()->Screen();
  // applied_ starts with -1 in every field, so the first real area gets through.
  if (s.safe_area == applied_) return;
  applied_ = s.safe_area;
  // Window pixels to canvas units, then to anchors across the letterboxed canvas.
  World* w = GetWorld();
  Vec2 lo = w->PixelsToCanvas({s.safe_area.x, static_cast<float>(s.height_px) - s.safe_area.y});
  Vec2 hi = w->PixelsToCanvas({s.safe_area.x + s.safe_area.w,
                               static_cast<float>(s.height_px) - (s.safe_area.y + s.safe_area.h)});
  Vec2 canvas = World::kCanvasSize;
  auto clamp01 = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
  Node* n = GetNode();
  // Canvas coordinates are centred on zero: -canvas.x / 2 gives anchor 0, and 0 gives 0.5.
  // Clamping cuts off what falls outside the canvas.
  n->anchor_min = {clamp01(lo.x / canvas.x + 0.5f), clamp01(lo.y / canvas.y + 0.5f)};
  n->anchor_max = {clamp01(hi.x / canvas.x + 0.5f), clamp01(hi.y / canvas.y + 0.5f)};
  n->size = {0, 0};
  n->position = {0, 0};
}

}  // namespace progress
