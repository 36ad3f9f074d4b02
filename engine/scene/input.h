#pragma once
// The primary pointer (mouse, or the first finger) as seen by one frame, and the text typed in
// that frame for whichever field holds the keyboard.

#include <string>
#include <vector>

#include "engine/core/math.h"

namespace engine {

enum class PointerEventKind : uint8_t { Down, Move, Up };

struct PointerEvent {
  PointerEventKind kind;
  Vec2 pixels;  // window pixels, origin top-left
};

// Letters reach the game as text (the platform has applied the layout and any composition);
// only the editing keys a field needs arrive as keys.
struct TextInputEvent {
  enum class Kind : uint8_t { Text, Backspace, Enter } kind = Kind::Text;
  std::string text;  // UTF-8, for Text
};

class Input {
 public:
  // Backends queue events as they arrive; BeginFrame folds them into this frame's state.
  void Queue(PointerEvent e) { queued_.push_back(e); }
  void QueueText(TextInputEvent e) { queued_text_.push_back(std::move(e)); }
  void BeginFrame();

  bool PointerDown() const { return down_; }  // pressed during this frame
  bool PointerHeld() const { return held_; }  // pressed now
  bool PointerUp() const { return up_; }      // released during this frame
  Vec2 PointerPixels() const { return pixels_; }
  Vec2 PressPixels() const { return press_pixels_; }

  // Typed this frame, in order.
  const std::vector<TextInputEvent>& TextEvents() const { return text_; }
  // A focused field asks for the keyboard every frame; the backend opens it (the on-screen
  // keyboard on a phone) while someone asked during the last frame, so a field that is hidden
  // or destroyed gives it back without having to say so.
  void WantTextInput() { text_wanted_ = true; }
  bool TextInputWanted() const { return text_wanted_; }

  // The development key that shows or hides the frame figures (F3 on a keyboard).
  void QueueOverlayKey() { ++queued_overlay_keys_; }
  // How often it was pressed during this frame.
  int OverlayKeyPresses() const { return overlay_keys_; }

 private:
  std::vector<PointerEvent> queued_;
  std::vector<TextInputEvent> queued_text_;
  std::vector<TextInputEvent> text_;
  bool down_ = false, held_ = false, up_ = false;
  bool text_wanted_ = false;
  int queued_overlay_keys_ = 0, overlay_keys_ = 0;
  Vec2 pixels_, press_pixels_;
};

}  // namespace engine
