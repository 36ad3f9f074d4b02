#pragma once
// What a platform backend gives the engine: a clock, input and pause events, a renderer to
// draw with, presenting, and frame pacing. Two exist: a real SDL2 window (engine/sdl) and a
// headless one with a virtual clock and scripted input (engine/headless).

#include <filesystem>
#include <string>

#include "engine/core/math.h"
#include "engine/core/result.h"
#include "engine/core/time.h"

struct SDL_Renderer;

namespace engine {

class World;

struct BackendConfig {
  std::string title = "Vexmoor";
  int width = 540;  // window pixels; portrait by default
  int height = 960;
  bool realtime = false;  // headless: pace to the wall clock instead of running flat out
  bool draw = true;       // headless: draw into the offscreen surface
  double frame_rate = 60;
  // A desktop has no notch or rounded corners; a device profile in the settings stands in
  // for the phone's safe area and density.
  float dpi = 0;  // 0: ask the display (headless: 160)
  int safe_inset_top = 0, safe_inset_bottom = 0, safe_inset_left = 0, safe_inset_right = 0;
};

// The safe area of a window of w x h pixels under a profile's insets (y from the bottom).
inline Rect SafeAreaFor(const BackendConfig& c, int w, int h) {
  return {static_cast<float>(c.safe_inset_left), static_cast<float>(c.safe_inset_bottom),
          static_cast<float>(w - c.safe_inset_left - c.safe_inset_right),
          static_cast<float>(h - c.safe_inset_top - c.safe_inset_bottom)};
}

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status Open(const BackendConfig& config) = 0;
  virtual ClockSource& Clock() = 0;
  // Null when nothing is drawn.
  virtual SDL_Renderer* Renderer() = 0;
  // Feeds this frame's pointer events, pause changes and window size into the world.
  // Returns false once the player closed the window.
  virtual bool PollEvents(World& world) = 0;
  virtual void Present() = 0;
  // Sleeps (or advances the virtual clock) until the next frame is due.
  virtual void WaitForNextFrame() = 0;
  // Writes what was drawn last as a PNG file.
  virtual Status SaveScreenshot(const std::filesystem::path& file) = 0;
  virtual bool IsHeadless() const = 0;
};

}  // namespace engine
