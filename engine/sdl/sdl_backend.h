/*
 * Puts one SDL window and its renderer behind the engine's Backend interface, with a SystemClock
 * member as the time source. The window and renderer pointers start out null, and Renderer() hands
 * out the raw pointer as it stands, so it returns null until the renderer has been set.
 */
#pragma once
// A real SDL2 window: portrait 540x960 by default, resizable, the canvas letterboxed inside.

#include <SDL.h>

#include <memory>

#include "engine/backend.h"

namespace engine {

class SdlBackend final : public Backend {
 public:
  SdlBackend() = default;
  ~SdlBackend() override;

  Status Open(const BackendConfig& config) override;
  ClockSource& Clock() override { return clock_; }
  SDL_Renderer* Renderer() override { return renderer_; }
  bool PollEvents(World& world) override;
  void Present() override;
  void WaitForNextFrame() override;
  Status SaveScreenshot(const std::filesystem::path& file) override;
  bool IsHeadless() const override { return false; }

 private:
  void UpdateScreen(World& world);
  void SyncTextInput(const World& world);

  SystemClock clock_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  BackendConfig config_;
  bool vsync_ = false;
  double next_deadline_ = 0;
  bool pointer_down_ = false;
  bool text_input_on_ = false;
};

}  // namespace engine
