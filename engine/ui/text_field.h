#pragma once
// A box the player types into. A tap on it takes the keyboard (the on-screen one on a phone);
// a tap anywhere else, Enter, or the box leaving the screen gives it back. Typing goes at the
// end, where the caret blinks; Backspace takes the last character off.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/math.h"
#include "engine/scene/world.h"
#include "engine/ui/image.h"

namespace engine {

// UTF-8 counted and cut by characters (code points), so a limit never splits one.
size_t Utf8Length(std::string_view s);
std::string_view Utf8Prefix(std::string_view s, size_t max_chars);
void Utf8PopBack(std::string& s);

class TextField : public Behaviour {
 public:
  static constexpr const char* kCaret = "|";

  Text* label = nullptr;  // shows the value (or the placeholder), and the caret while focused
  std::string placeholder;
  Color text_color = Color::Black();
  Color placeholder_color{0.5f, 0.5f, 0.5f, 1};
  size_t max_length = 0;  // characters; 0 for no limit
  double blink_seconds = 0.5;
  std::function<void(const std::string&)> on_change;  // after each edit by the player

  const std::string& Value() const { return value_; }
  // The game's own change (cut to the limit); on_change is not called.
  void SetValue(std::string_view value);
  void Focus();
  void Blur();
  bool Focused() const { return focused_; }

  void Update() override;

 private:
  void Edit(const TextInputEvent& e);
  void Refresh();

  std::string value_;
  bool focused_ = false;
  double caret_from_ = 0;  // real time the caret last came on solid
  uint64_t last_frame_ = 0;
};

}  // namespace engine
