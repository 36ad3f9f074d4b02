/*
 * Runs the engine without a window: input comes from a script keyed by frame number, and pictures
 * go to a memory surface when drawing is on. The Schedule functions and LoadScript fill one queue
 * sorted by frame, and PollEvents hands the due events to the world. WaitForNextFrame ends the
 * frame, either by advancing a virtual clock at once or, in real-time mode, by sleeping until a
 * deadline.
 */
#include "engine/headless/headless_backend.h"

#include <SDL_image.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/scene/world.h"

namespace engine {

HeadlessBackend::HeadlessBackend() {
  auto v = std::make_unique<VirtualClock>();
  // A plain pointer to the clock that clock_ owns, kept so that WaitForNextFrame can call Advance.
  virtual_ = v.get();
  clock_ = std::move(v);
}

HeadlessBackend::~HeadlessBackend() {
  // The renderer draws into the surface, so it goes first.
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (surface_ != nullptr) SDL_FreeSurface(surface_);
}

Status HeadlessBackend::Open(const BackendConfig& config) {
  config_ = config;
  if (config.realtime) {
    // Runs that wait on a real server need real seconds to pass.
    clock_ = std::make_unique<SystemClock>();
    // The assignment above destroyed the virtual clock. Null also selects the sleeping path in
    // WaitForNextFrame. Engine::Open hands the clock to the world only after this call, so the
    // world gets the new one.
    virtual_ = nullptr;
    next_deadline_ = clock_->MonotonicSeconds();
  }
  // Without drawing, no surface is made and SaveScreenshot returns an error.
  if (!config.draw) return Status::Ok();
  surface_ =
      SDL_CreateRGBSurfaceWithFormat(0, config.width, config.height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface_ == nullptr) return Error{std::string("no surface: ") + SDL_GetError()};
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (renderer_ == nullptr) return Error{std::string("no software renderer: ") + SDL_GetError()};
  return Status::Ok();
}

// Accepts events in any frame order. PollEvents relies on the sorting, as it looks only at the
// front of the queue.
void HeadlessBackend::Schedule(ScriptedEvent e) {
  // Stable insert by frame, so same-frame events keep their order.
  auto it = std::upper_bound(script_.begin(), script_.end(), e.frame,
                             [](uint64_t f, const ScriptedEvent& s) { return f < s.frame; });
  script_.insert(it, std::move(e));
}

void HeadlessBackend::ScheduleSwipe(uint64_t frame, Vec2 from, Vec2 to, int frames) {
  // At least one move is needed, which also keeps the division below away from zero.
  frames = std::max(1, frames);
  Schedule({frame, ScriptedEvent::Kind::Pointer, {PointerEventKind::Down, from}});
  for (int i = 1; i <= frames; ++i) {
    // Runs from 1/frames to exactly 1, so the last move lands on `to`. With frame 10 and frames 4,
    // the press is on 10, the moves on 11 to 14 and the release on 15.
    float t = static_cast<float>(i) / static_cast<float>(frames);
    Schedule({frame + static_cast<uint64_t>(i),
              ScriptedEvent::Kind::Pointer,
              {PointerEventKind::Move, Lerp(from, to, t)}});
  }
  Schedule({frame + static_cast<uint64_t>(frames) + 1,
            ScriptedEvent::Kind::Pointer,
            {PointerEventKind::Up, to}});
}

void HeadlessBackend::ScheduleTap(uint64_t frame, Vec2 at) {
  Schedule({frame, ScriptedEvent::Kind::Pointer, {PointerEventKind::Down, at}});
  // The release comes one frame later, so press and release reach the world in separate frames.
  Schedule({frame + 1, ScriptedEvent::Kind::Pointer, {PointerEventKind::Up, at}});
}

void HeadlessBackend::ScheduleText(uint64_t frame, std::string text) {
  ScriptedEvent e{frame, ScriptedEvent::Kind::Text};
  e.text = {TextInputEvent::Kind::Text, std::move(text)};
  Schedule(std::move(e));
}

void HeadlessBackend::ScheduleKey(uint64_t frame, TextInputEvent::Kind key) {
  ScriptedEvent e{frame, ScriptedEvent::Kind::Text};
  e.text = {key, {}};
  Schedule(std::move(e));
}

void HeadlessBackend::ScheduleOverlayKey(uint64_t frame) {
  Schedule({frame, ScriptedEvent::Kind::OverlayKey});
}

Status HeadlessBackend::LoadScript(const std::string& json_text) {
  // With exceptions turned off, a syntax error yields a discarded value, which the next line
  // tests.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return Error{"input script is not a JSON list"};
  for (const auto& e : doc) {
    // Negative and fractional frame numbers are refused here as well.
    if (!e.is_object() || !e.contains("frame") || !e["frame"].is_number_unsigned() ||
        !e.contains("type") || !e["type"].is_string()) {
      return Error{"input script entry needs frame and type"};
    }
    ScriptedEvent ev{e["frame"].get<uint64_t>()};
    std::string type = e["type"].get<std::string>();
    Vec2 p{e.value("x", 0.0f), e.value("y", 0.0f)};
    if (type == "down")
      ev.pointer = {PointerEventKind::Down, p};
    else if (type == "move")
      ev.pointer = {PointerEventKind::Move, p};
    else if (type == "up")
      ev.pointer = {PointerEventKind::Up, p};
    else if (type == "pause")
      ev.kind = ScriptedEvent::Kind::Pause;
    else if (type == "resume")
      ev.kind = ScriptedEvent::Kind::Resume;
    else if (type == "text" && e.contains("text") && e["text"].is_string())
      ev = {ev.frame, ScriptedEvent::Kind::Text, {}, {TextInputEvent::Kind::Text, e["text"]}};
    else if (type == "key" && e.value("key", "") == "backspace")
      ev = {ev.frame, ScriptedEvent::Kind::Text, {}, {TextInputEvent::Kind::Backspace, {}}};
    else if (type == "key" && e.value("key", "") == "enter")
      ev = {ev.frame, ScriptedEvent::Kind::Text, {}, {TextInputEvent::Kind::Enter, {}}};
    else if (type == "key" && e.value("key", "") == "f3")
      ev.kind = ScriptedEvent::Kind::OverlayKey;
    else if (type == "text" || type == "key")
      return Error{"input script " + type + " entry needs a text or a known key"};
    else
      return Error{"unknown input script type: " + type};
    // Entries are queued as they are read, so those before a bad entry stay scheduled when an
    // error is returned.
    Schedule(ev);
  }
  return Status::Ok();
}

bool HeadlessBackend::PollEvents(World& world) {
  // Each call counts as a frame, including the one Engine::Open makes before the first RunFrame.
  ++frame_;
  world.Screen().width_px = config_.width;
  world.Screen().height_px = config_.height;
  world.Screen().safe_area = SafeAreaFor(config_, config_.width, config_.height);
  world.Screen().dpi = config_.dpi > 0 ? config_.dpi : 160;
  // The comparison also takes events scheduled for a frame already past; they are delivered at the
  // next poll.
  while (!script_.empty() && script_.front().frame <= frame_) {
    ScriptedEvent e = std::move(script_.front());
    script_.pop_front();
    switch (e.kind) {
      case ScriptedEvent::Kind::Pointer: world.GetInput().Queue(e.pointer); break;
      case ScriptedEvent::Kind::Text: world.GetInput().QueueText(std::move(e.text)); break;
      case ScriptedEvent::Kind::Pause: world.NotifyPause(true); break;
      case ScriptedEvent::Kind::Resume: world.NotifyPause(false); break;
      case ScriptedEvent::Kind::OverlayKey: world.GetInput().QueueOverlayKey(); break;
    }
  }
  return true;
}

void HeadlessBackend::WaitForNextFrame() {
  double step = 1.0 / config_.frame_rate;
  if (virtual_ != nullptr) {
    virtual_->Advance(step);
    return;
  }
  // The deadline moves by a fixed step rather than from the current time, so a slightly late frame
  // is made up by a shorter sleep in the next ones.
  next_deadline_ += step;
  double now = clock_->MonotonicSeconds();
  if (next_deadline_ > now) {
    // Up to 0.25 s behind, frames run without sleeping until they catch up; beyond that the
    // schedule restarts from now.
    std::this_thread::sleep_for(std::chrono::duration<double>(next_deadline_ - now));
  } else if (now - next_deadline_ > 0.25) {
    next_deadline_ = now;  // fell far behind: do not try to catch up in a burst
  }
}

Status HeadlessBackend::SaveScreenshot(const std::filesystem::path& file) {
  if (surface_ == nullptr) return Error{"headless backend was opened without drawing"};
  // SDL may still hold batched draw commands; they must reach the surface before its pixels are
  // saved.
  SDL_RenderFlush(renderer_);
  if (IMG_SavePNG(surface_, file.string().c_str()) != 0) {
    return Error{std::string("cannot write PNG: ") + IMG_GetError()};
  }
  return Status::Ok();
}

}  // namespace engine
