#pragma once
// The engine: one world, a backend, and the services behaviours reach through the world.
// RunFrame is one frame: dispatcher, input, Update, fixed steps, sequences, HTTP callbacks,
// destruction, drawing; it keeps what each phase cost (engine/core/frame_stats.h).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/backend.h"
#include "engine/core/frame_stats.h"
#include "engine/core/result.h"
#include "engine/scene/world.h"

namespace engine {

class Renderer;
class Resources;
class AudioSystem;
class HttpClient;
class MainThreadDispatcher;
class KeyValueStore;
class Settings;

struct EngineConfig {
  BackendConfig backend;
  std::filesystem::path assets;   // built-in resources
  std::filesystem::path rasters;  // rasterised pictures kept between runs; none when empty
  bool audio = true;
};

class Engine {
 public:
  Engine(std::unique_ptr<Backend> backend, const EngineConfig& config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens the backend and the audio device (audio failing is not fatal).
  Status Open();

  World& GetWorld() { return *world_; }
  Backend& GetBackend() { return *backend_; }
  Resources& GetResources() { return *resources_; }
  AudioSystem& GetAudio() { return *audio_; }
  HttpClient& GetHttp() { return *http_; }
  MainThreadDispatcher& GetDispatcher() { return *dispatcher_; }
  Renderer* GetRenderer() { return renderer_.get(); }

  // The store and settings belong to the app; the engine only hands them to behaviours.
  void SetStore(KeyValueStore* store);
  void SetSettings(Settings* settings);

  // One frame. Returns false once the backend says to stop (window closed) or Quit was called.
  bool RunFrame();
  // Runs frames until stopped, or `max_frames` frames when that is positive.
  void Run(long max_frames = -1);
  void Quit() { quit_ = true; }

  // Keeps the frame just drawn as a PNG (taken before it is presented).
  void RequestScreenshot(std::filesystem::path file) { screenshot_ = std::move(file); }
  const Status& LastScreenshotStatus() const { return screenshot_status_; }

  // The figures of the frame run last (frame 0 before the first).
  const FrameStats& LastFrameStats() const { return last_stats_; }
  // The process start the first frame is measured from; the first present logs how long after
  // it the first picture was shown, and FirstFrameMs() keeps it (0 before).
  void SetStartTime(std::chrono::steady_clock::time_point t) { started_ = t; }
  double FirstFrameMs() const { return first_frame_ms_; }
  // One JSON line per frame into `file` from the next frame on; `append` keeps what it holds.
  Status WriteFrameStats(const std::filesystem::path& file, bool append = false);
  // The development overlay: the figures of the last half second over the picture. The
  // overlay key (F3) turns it on and off as well.
  void ShowFrameOverlay(bool on) { overlay_shown_ = on; }
  bool FrameOverlayShown() const { return overlay_shown_; }

 private:
  std::unique_ptr<Backend> backend_;
  EngineConfig config_;
  std::unique_ptr<MainThreadDispatcher> dispatcher_;
  std::unique_ptr<Resources> resources_;
  std::unique_ptr<AudioSystem> audio_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<World> world_;
  std::unique_ptr<Renderer> renderer_;
  std::filesystem::path screenshot_;
  Status screenshot_status_;
  bool quit_ = false;
  FrameStats last_stats_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  double first_frame_ms_ = 0;
  FrameOverlay overlay_;
  bool overlay_shown_ = false;
  std::unique_ptr<FrameStatsFile> stats_file_;
};

}  // namespace engine
