#include "engine/scene/input.h"

namespace engine {

void Input::BeginFrame() {
  down_ = false;
  up_ = false;
  for (const PointerEvent& e : queued_) {
    pixels_ = e.pixels;
    switch (e.kind) {
      case PointerEventKind::Down:
        down_ = true;
        held_ = true;
        press_pixels_ = e.pixels;
        break;
      case PointerEventKind::Up:
        // A tap shorter than a frame still reads as down and up in the same frame.
        if (held_) up_ = true;
        held_ = false;
        break;
      case PointerEventKind::Move: break;
    }
  }
  queued_.clear();
  text_.swap(queued_text_);
  queued_text_.clear();
  text_wanted_ = false;
  overlay_keys_ = queued_overlay_keys_;
  queued_overlay_keys_ = 0;
}

}  // namespace engine
