#pragma once
// A headless game for screen tests: a fresh preference store in a temporary folder, an engine
// on the virtual clock with the game clock anchored to it, and helpers to run frames.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "services/date_utility.h"
#include "services/game_context.h"
#include "services/preference_manager.h"
#include "tests/support/fakes.h"
#include "tests/support/test_folder.h"

namespace testing_support {

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::TestFolder("vexmoor_game_");
    std::filesystem::remove_all(dir);
    auto s = engine::KeyValueStore::Open(dir / "prefs.sqlite");
    ASSERT_TRUE(s.ok()) << s.error();
    store = std::move(*s);
    services::ResetContext();
    services::Prefs::SetStore(store.get());
    sync = std::make_unique<FakeServerSync>();
    engine::EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = false;
    cfg.assets = engine::Resources::FindRoot("");
    auto backend = std::make_unique<engine::HeadlessBackend>();
    headless = backend.get();
    engine = std::make_unique<engine::Engine>(std::move(backend), cfg);
    ASSERT_TRUE(engine->Open().ok());
    services::DateUtility::SetClock(&engine->GetWorld().GetTime());
  }
  void TearDown() override {
    engine.reset();
    sync.reset();
    services::ResetContext();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine->RunFrame();
  }
  bool RunUntil(const std::function<bool()>& done, int max_frames = 1200) {
    for (int i = 0; i < max_frames && !done(); ++i) engine->RunFrame();
    return done();
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::KeyValueStore> store;
  engine::HeadlessBackend* headless = nullptr;
  std::unique_ptr<engine::Engine> engine;
  // Stands in for the game server's sync until a test builds the real one.
  std::unique_ptr<FakeServerSync> sync;
};

}  // namespace testing_support
