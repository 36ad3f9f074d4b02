/*
 * Edits one line of UTF-8 text and shows it through a Text label. Each Update settles the focus
 * first (missed frames, then a press), feeds the frame's text events to Edit while focused, and
 * ends in Refresh, which rebuilds the label from value_. The caret is added to the label alone, so
 * value_ and on_change do not carry it.
 */
#include "engine/ui/text_field.h"

#include <cmath>

#include "engine/ui/button.h"

namespace engine {

namespace {
bool IsContinuation(unsigned char c) {
  // Bytes of the form 10xxxxxx continue a character: é is C3 A9, and only A9 matches.
  return (c & 0xC0) == 0x80;
}
}  // namespace

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if (!IsContinuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

std::string_view Utf8Prefix(std::string_view s, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(s[i]))) continue;
    // Cuts at the lead byte of the first character too many: with a limit of 1, "éa" stops at
    // index 2.
    if (chars == max_chars) return s.substr(0, i);
    ++chars;
  }
  return s;
}

void Utf8PopBack(std::string& s) {
  while (!s.empty() && IsContinuation(static_cast<unsigned char>(s.back()))) s.pop_back();
  if (!s.empty()) s.pop_back();
}

void TextField::SetValue(std::string_view value) {
  value_ = max_length > 0 ? Utf8Prefix(value, max_length) : value;
  Refresh();
}

void TextField::Focus() {
  focused_ = true;
  caret_from_ = GetTime().RealTime();
  // Without this, focus given after a stretch with no Update would be dropped by the frame check
  // there.
  last_frame_ = GetTime().FrameCount();
  Refresh();
}

void TextField::Blur() {
  focused_ = false;
  Refresh();
}

void TextField::Update() {
  World& world = *GetWorld();
  Input& in = world.GetInput();
  // Off screen for a frame or more: whatever held the focus then has moved on.
  uint64_t frame = GetTime().FrameCount();
  if (focused_ && frame > last_frame_ + 1) focused_ = false;
  last_frame_ = frame;
  if (in.PointerDown()) {
    Node* hit = world.Events().RaycastUi(world, in.PressPixels());
    if (hit != nullptr && hit->GetComponentInParent<TextField>() == this) {
      if (!focused_) Focus();
    } else {
      focused_ = false;
    }
  }
  if (focused_) {
    for (const TextInputEvent& e : in.TextEvents()) {
      Edit(e);
      if (!focused_) break;  // Enter: what follows is not for this field
    }
  }
  if (focused_) in.WantTextInput();
  Refresh();
}

void TextField::Edit(const TextInputEvent& e) {
  std::string before = value_;
  bool taking = false;
  switch (e.kind) {
    case TextInputEvent::Kind::Text:
      // One line: control characters (a pasted line break, a tab) are left out. A character
      // past the limit is dropped whole, continuation bytes and all.
      for (char c : e.text) {
        auto u = static_cast<unsigned char>(c);
        if (IsContinuation(u)) {
          if (taking) value_ += c;
          continue;
        }
        taking = u >= 0x20 && u != 0x7F && (max_length == 0 || Utf8Length(value_) < max_length);
        if (taking) value_ += c;
      }
      break;
    case TextInputEvent::Kind::Backspace: Utf8PopBack(value_); break;
    case TextInputEvent::Kind::Enter: focused_ = false; break;
  }
  caret_from_ = GetTime().RealTime();  // solid while typing, blinking once idle
  // Backspace on an empty value, or text that was wholly left out, changes nothing, so on_change
  // stays silent.
  if (value_ != before && on_change) on_change(value_);
}

void TextField::Refresh() {
  if (label == nullptr) return;
  if (!focused_ && value_.empty()) {
    label->text = placeholder;
    label->color = placeholder_color;
    return;
  }
  label->color = text_color;
  label->text = value_;
  if (focused_ && blink_seconds > 0) {
    double t = GetTime().RealTime() - caret_from_;
    // With 0.5 s the cycle lasts 1 s: at 1.2 s the remainder 0.2 shows the caret, at 1.7 s the
    // remainder 0.7 hides it.
    if (std::fmod(t, 2 * blink_seconds) < blink_seconds) label->text += kCaret;
  } else if (focused_) {
    label->text += kCaret;
  }
}

}  // namespace engine
