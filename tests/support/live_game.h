#pragma once
// The whole game as the executable builds it, on the headless engine, talking over loopback to a
// game server: one started here in-process (the embedded default) or one at a given address.
// Frames run with a short real pause so the server's answers arrive as they would on a phone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/game.h"
#include "engine/core/settings.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "server/server.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "tests/support/wait.h"

namespace testing_support {

class LiveGame {
 public:
  // `dir` holds the data folder (and the in-process server's database).
  LiveGame(const std::filesystem::path& dir, const std::map<std::string, std::string>& overrides,
           std::string serverUrl = "", std::string adsConfig = "")
      : data_(dir / "data") {
    std::filesystem::create_directories(data_);
    auto s = engine::KeyValueStore::Open(data_ / "prefs.sqlite");
    EXPECT_TRUE(s.ok()) << s.error();
    store_ = std::move(*s);
    services::Prefs::SetStore(store_.get());
    const std::filesystem::path assets = engine::Resources::FindRoot("");
    EXPECT_TRUE(settings_.LoadDefaults(assets / "settings.json"));
    settings_.Set("assets_dir", assets.string());
    settings_.Set("audio", "false");
    for (const auto& [k, v] : overrides) settings_.Set(k, v);
    if (serverUrl.empty()) {
      server::Config sc;
      sc.database_path = (data_ / "server.sqlite").string();
      sc.catalogue_path = (assets / "Levels" / "profile1_levels.json").string();
      sc.ads_data_json = adsConfig.empty() ? server::SimulatedAdsConfig("AdMob") : adsConfig;
      server_ = std::make_unique<server::Server>(sc);
      EXPECT_TRUE(server_->Start());
      serverUrl = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/api/vexmoor/v1/";
    }
    url_ = serverUrl;
    engine::EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = false;
    cfg.assets = assets;
    cfg.rasters = data_ / "rasters";  // as the game keeps them
    // scripts/check-frames runs the acceptance tests drawing, at the size it names, and keeps
    // every frame's figures (each game appends its run, starting again at frame 1).
    const char* stats = std::getenv("VEXMOOR_FRAME_STATS");
    if (stats != nullptr && *stats != 0) {
      cfg.backend.draw = true;
      if (const char* w = std::getenv("VEXMOOR_WINDOW_WIDTH")) cfg.backend.width = std::atoi(w);
      if (const char* h = std::getenv("VEXMOOR_WINDOW_HEIGHT")) cfg.backend.height = std::atoi(h);
    }
    auto backend = std::make_unique<engine::HeadlessBackend>();
    headless = backend.get();
    engine = std::make_unique<engine::Engine>(std::move(backend), cfg);
    EXPECT_TRUE(engine->Open());
    if (stats != nullptr && *stats != 0) {
      EXPECT_TRUE(engine->WriteFrameStats(stats, true));
    }
    engine->SetStore(store_.get());
    engine->SetSettings(&settings_);
    services::Utility::SetNetworkReachable(true);
    services::DateUtility::SetClock(&engine->GetWorld().GetTime());
    services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
        services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
    game = app::BuildGame(*engine, settings_, url_, data_);
  }
  ~LiveGame() {
    engine.reset();
    services::DateUtility::SetClock(nullptr);
    services::Prefs::SetStore(nullptr);
    store_.reset();
    if (server_) server_->Stop();
  }

  // Frames with a short real pause until `done`, for as long as it takes (see wait.h).
  bool Run(const std::function<bool()>& done) {
    return PumpUntil(
        done, [this] { engine->RunFrame(); }, std::chrono::microseconds(300));
  }
  // Frames until `done` or until `gameSeconds` of the game's clock have gone by: for what
  // happens on the game's clock alone, such as a player who taps again when nothing happened.
  bool RunGame(const std::function<bool()>& done, double gameSeconds) {
    const double until = engine->GetWorld().GetTime().RealTime() + gameSeconds;
    return Run([&] { return done() || engine->GetWorld().GetTime().RealTime() >= until; }) &&
           done();
  }
  // Lets `gameSeconds` of the game's clock go by.
  void Pause(double gameSeconds) {
    RunGame([] { return false; }, gameSeconds);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine->RunFrame();
  }
  void Tap(engine::Node* n) {
    engine::World& w = engine->GetWorld();
    headless->ScheduleTap(w.GetTime().FrameCount() + 1, w.CanvasToPixels(n->CanvasPosition()));
    Frames(3);
  }
  const std::string& Url() const { return url_; }
  const std::filesystem::path& Data() const { return data_; }
  server::Server* Server() { return server_.get(); }

  engine::HeadlessBackend* headless = nullptr;
  std::unique_ptr<engine::Engine> engine;
  app::Game game;

 private:
  std::filesystem::path data_;
  engine::Settings settings_;
  std::unique_ptr<engine::KeyValueStore> store_;
  std::unique_ptr<server::Server> server_;
  std::string url_;
};

}  // namespace testing_support
