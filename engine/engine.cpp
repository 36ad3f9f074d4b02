#include "engine/engine.h"

#include <SDL.h>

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
    renderer_ = std::make_unique<Renderer>(r, resources_.get());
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

bool Engine::RunFrame() {
  if (quit_) return false;
  // The frame's store writes share one transaction, committed before the frame is drawn.
  KeyValueStore* store = world_->GetServices().store;
  if (store != nullptr) store->BeginBatch();
  dispatcher_->Drain();
  if (!backend_->PollEvents(*world_)) quit_ = true;
  World& w = *world_;
  w.BeginFrame();
  http_->Poll();
  w.RunUpdate();
  w.RunFixedSteps();
  w.RunSequences();
  w.EndFrame();
  // A refusal is told through the store's commit listener and the writes are held.
  if (store != nullptr) (void)store->CommitBatch();
  if (renderer_ != nullptr) {
    renderer_->Draw(w);
    // Nothing of the frame is shown before its writes are synced; drawing hid the wait.
    if (store != nullptr) (void)store->WaitForSync();
    if (!screenshot_.empty()) {
      screenshot_status_ = backend_->SaveScreenshot(screenshot_);
      screenshot_.clear();
    }
    backend_->Present();
  }
  if (store != nullptr) (void)store->WaitForSync();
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
