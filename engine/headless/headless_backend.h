#pragma once
// No window: a virtual clock that moves one frame per frame, pointer and typed input from a
// script, and software rendering into a surface that can be saved as PNG.

#include <SDL.h>

#include <deque>
#include <memory>
#include <string>

#include "engine/backend.h"
#include "engine/core/math.h"
#include "engine/scene/input.h"

namespace engine {

class HeadlessBackend final : public Backend {
 public:
  struct ScriptedEvent {
    uint64_t frame;  // delivered at the start of this frame (frames count from 1)
    enum class Kind : uint8_t { Pointer, Pause, Resume, Text, OverlayKey } kind = Kind::Pointer;
    PointerEvent pointer{PointerEventKind::Down, {}};
    TextInputEvent text{};
  };

  HeadlessBackend();
  ~HeadlessBackend() override;

  Status Open(const BackendConfig& config) override;
  ClockSource& Clock() override { return *clock_; }
  SDL_Renderer* Renderer() override { return renderer_; }
  bool PollEvents(World& world) override;
  void Present() override {}
  void WaitForNextFrame() override;
  Status SaveScreenshot(const std::filesystem::path& file) override;
  bool IsHeadless() const override { return true; }

  // Scripted input. Events for one frame keep the order they were queued in.
  void Schedule(ScriptedEvent e);
  // Press at a window pixel on `frame`, move to `to` over the next frames, release after.
  void ScheduleSwipe(uint64_t frame, Vec2 from, Vec2 to, int frames = 6);
  void ScheduleTap(uint64_t frame, Vec2 at);
  // Typing: text as the keyboard would deliver it, or one editing key.
  void ScheduleText(uint64_t frame, std::string text);
  void ScheduleKey(uint64_t frame, TextInputEvent::Kind key);
  // The development key that shows or hides the frame figures.
  void ScheduleOverlayKey(uint64_t frame);
  // Reads a JSON list of {"frame":N,"type":"down|move|up|pause|resume","x":..,"y":..},
  // {"frame":N,"type":"text","text":"..."} and {"frame":N,"type":"key","key":"backspace|enter"}
  // ("f3": the frame figures overlay).
  Status LoadScript(const std::string& json_text);

  // The last frame delivered; the next poll delivers Frame() + 1.
  uint64_t Frame() const { return frame_; }
  VirtualClock* Virtual() { return virtual_; }
  SDL_Surface* Surface() { return surface_; }

 private:
  std::unique_ptr<ClockSource> clock_;
  VirtualClock* virtual_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  BackendConfig config_;
  std::deque<ScriptedEvent> script_;
  uint64_t frame_ = 0;
  double next_deadline_ = 0;
};

}  // namespace engine
