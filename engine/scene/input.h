#pragma once
// The primary pointer (mouse, or the first finger) as seen by one frame.

#include <vector>

#include "engine/core/math.h"

namespace engine {

enum class PointerEventKind : uint8_t { Down, Move, Up };

struct PointerEvent {
  PointerEventKind kind;
  Vec2 pixels;  // window pixels, origin top-left
};

class Input {
 public:
  // Backends queue events as they arrive; BeginFrame folds them into this frame's state.
  void Queue(PointerEvent e) { queued_.push_back(e); }
  void BeginFrame();

  bool PointerDown() const { return down_; }  // pressed during this frame
  bool PointerHeld() const { return held_; }  // pressed now
  bool PointerUp() const { return up_; }      // released during this frame
  Vec2 PointerPixels() const { return pixels_; }
  Vec2 PressPixels() const { return press_pixels_; }

 private:
  std::vector<PointerEvent> queued_;
  bool down_ = false, held_ = false, up_ = false;
  Vec2 pixels_, press_pixels_;
};

}  // namespace engine
