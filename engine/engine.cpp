#include "engine/engine.h"

#include <SDL.h>

#include <chrono>

#include "engine/audio/audio.h"
#include "engine/core/dispatcher.h"
#include "engine/core/log.h"
#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "engine/render/renderer.h"
#include "engine/render/resources.h"

namespace engine {

Engine::Engine(std::unique_ptr<Backend> backend, const EngineConfig& config)
    : backend_(std::move(backend)), config_(config) {
  dispatcher_ = std::make_unique<MainThreadDispatcher>();
  resources_ = std::make_unique<Resources>(config.assets);
  audio_ = std::make_unique<AudioSystem>();
  http_ = std::make_unique<HttpClient>();
}

Engine::~Engine() {
  // The world's behaviours may still call into services while they go.
  world_.reset();
  renderer_.reset();
  http_.reset();
  audio_.reset();
}

Status Engine::Open() {
  Status s = backend_->Open(config_.backend);
  if (!s) return s;
  world_ = std::make_unique<World>(&backend_->Clock());
  Services& sv = world_->GetServices();
  sv.resources = resources_.get();
  sv.audio = audio_.get();
  sv.http = http_.get();
  sv.dispatcher = dispatcher_.get();
  if (SDL_Renderer* r = backend_->Renderer()) {
    renderer_ = std::make_unique<Renderer>(r, resources_.get(), config_.rasters);
    sv.pictures = renderer_.get();
  }
  Status a = audio_->Open(config_.audio);
  if (!a) log::Warn("audio off: {}", a.error());
  // Fill in the screen before the first frame so layout code sees the real size.
  backend_->PollEvents(*world_);
  return Status::Ok();
}

void Engine::SetStore(KeyValueStore* store) {
  world_->GetServices().store = store;
}
void Engine::SetSettings(Settings* settings) {
  world_->GetServices().settings = settings;
}

Status Engine::WriteFrameStats(const std::filesystem::path& file, bool append) {
  auto f = FrameStatsFile::Open(file, append);
  if (!f) return Error{f.error()};
  stats_file_ = std::move(*f);
  return Status::Ok();
}

bool Engine::RunFrame() {
  if (quit_) return false;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const Clock::time_point start = Clock::now();
  // The frame's store writes share one transaction, committed before the frame is drawn.
  KeyValueStore* store = world_->GetServices().store;
  if (store != nullptr) store->BeginBatch();
  dispatcher_->Drain();
  if (!backend_->PollEvents(*world_)) quit_ = true;
  World& w = *world_;
  w.BeginFrame();
  if (w.GetInput().OverlayKeyPresses() % 2 == 1) overlay_shown_ = !overlay_shown_;
  http_->Poll();
  w.RunUpdate();
  w.RunFixedSteps();
  w.RunSequences();
  w.EndFrame();
  FrameStats stats;
  stats.frame = last_stats_.frame + 1;
  const Clock::time_point logic_done = Clock::now();
  stats.logic_ms = ms(logic_done - start);
  // A refusal is told through the store's commit listener and the writes are held.
  if (store != nullptr) (void)store->CommitBatch();
  const Clock::time_point committed = Clock::now();
  stats.store_ms = ms(committed - logic_done);
  if (renderer_ != nullptr) {
    renderer_->SetExact(!screenshot_.empty());
    renderer_->Draw(w);
    if (overlay_shown_) {
      renderer_->DrawOverlay(overlay_.Text().empty() ? "frame figures: measuring"
                                                     : overlay_.Text());
    }
    const Clock::time_point drawn = Clock::now();
    stats.draw_ms = ms(drawn - committed);
    // Nothing of the frame is shown before its writes are synced; drawing hid the wait.
    if (store != nullptr) (void)store->WaitForSync();
    stats.store_ms += ms(Clock::now() - drawn);
    // Saving the PNG is the harness's cost, not the frame's: it stays out of the figures.
    if (!screenshot_.empty()) {
      screenshot_status_ = backend_->SaveScreenshot(screenshot_);
      screenshot_.clear();
    }
    const Clock::time_point present = Clock::now();
    backend_->Present();
    const Clock::time_point shown = Clock::now();
    stats.present_ms = ms(shown - present);
    if (stats.frame == 1 && started_) {
      first_frame_ms_ = ms(shown - *started_);
      stats.since_start_ms = first_frame_ms_;
      log::Info("first frame shown {:.0f} ms after start", first_frame_ms_);
    }
    const Renderer::Made made = renderer_->TakeMade();
    stats.textures = made.textures;
    stats.texts = made.texts;
  }
  if (store != nullptr && renderer_ == nullptr) {
    const Clock::time_point wait = Clock::now();
    (void)store->WaitForSync();
    stats.store_ms += ms(Clock::now() - wait);
  }
  last_stats_ = stats;
  overlay_.Add(stats);
  if (stats_file_ != nullptr) stats_file_->Write(stats);
  backend_->WaitForNextFrame();
  return !quit_;
}

void Engine::Run(long max_frames) {
  long n = 0;
  while (max_frames <= 0 || n < max_frames) {
    if (!RunFrame()) break;
    ++n;
  }
}

}  // namespace engine
