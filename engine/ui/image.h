#pragma once
// Drawn components: a picture (or a plain colour), and text in one of the game's fonts.

#include <cstdint>
#include <string>

#include "engine/core/math.h"
#include "engine/scene/node.h"

namespace engine {

using PictureId = int32_t;
inline constexpr PictureId kNoPicture = -1;

// What a drawn component hands the renderer to keep between frames (its texture, say).
class RenderCache {
 public:
  virtual ~RenderCache() = default;
};

class Graphic : public Component {
 public:
  Color color = Color::White();
  // Buttons and scroll views are reached through graphics that catch the pointer.
  bool raycast_target = true;
};

class Image : public Graphic {
 public:
  enum class Fit : uint8_t { Stretch, Contain, Cover };
  enum class FillMethod : uint8_t { None, Horizontal, Vertical, Radial };

  PictureId picture = kNoPicture;  // none draws a rectangle of `color`
  Fit fit = Fit::Stretch;
  FillMethod fill_method = FillMethod::None;
  float fill_amount = 1;  // 0..1 share shown: from the left, the bottom, or clockwise from the top
  bool flip_x = false;

  void SetAlpha(float a) { color.a = a; }
};

enum class TextAlign : uint8_t { Left, Center, Right };
enum class TextVAlign : uint8_t { Top, Middle, Bottom };

class Text : public Graphic {
 public:
  Text() { raycast_target = false; }
  void SetText(std::string t) { text = std::move(t); }

  std::string text;
  std::string font = "bold";  // "regular", "bold", "light" or "fallback"
  float font_size = 48;       // canvas units
  TextAlign align = TextAlign::Center;
  TextVAlign valign = TextVAlign::Middle;
  bool wrap = true;           // wrap at the rectangle's width
  bool shrink_to_fit = true;  // scale down when wider than the rectangle
  Color outline_color = Color::Clear();
  float outline = 0;  // canvas units; 0 for none
  Color shadow_color = Color::Clear();

  // Renderer-owned, rebuilt when the text, font, size or wrap width changes.
  std::unique_ptr<RenderCache> cache;
};

}  // namespace engine

namespace engine {
// Clips what this node's subtree draws to the node's rectangle (axis-aligned on screen).
class RectMask : public Component {};
}  // namespace engine
