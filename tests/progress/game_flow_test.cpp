// The whole loop on the built-in catalogue: start-up to the map, a tap on the current level,
// its stored solution swiped through the board, the win, and the map moving on.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/session_screens.h"
#include "board/play_manager.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "progress/level_map.h"
#include "progress/screen_manager.h"
#include "progress/splash_panel.h"
#include "services/date_utility.h"
#include "services/file_data_manager.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_start.h"
#include "tests/support/play_by_touch.h"

namespace {

using namespace engine;
using namespace progress;
namespace fs = std::filesystem;

// Time passes only by running frames, and each wait has a frame limit, so a step that never
// happens fails the test instead of hanging it.
TEST(GameFlowTest, FromSplashToAWinOfLevelOneAndTheMarkerOnLevelTwo) {
  // The process id keeps test runs side by side out of each other's folder. Leftovers under the
  // same name are deleted first, so the game starts without saved progress.
  fs::path dir = fs::temp_directory_path() / ("vexmoor_flow_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto store = KeyValueStore::Open(dir / "prefs.sqlite");
  ASSERT_TRUE(store.ok());
  services::Prefs::SetStore(store->get());
  EngineConfig cfg;
  cfg.audio = false;
  cfg.backend.draw = false;
  cfg.assets = Resources::FindRoot("");
  auto backend = std::make_unique<HeadlessBackend>();
  // Taken before the unique_ptr is moved into the engine, which owns the backend from then on. The
  // pointer is good only inside the block below.
  HeadlessBackend* headless = backend.get();
  {
    Engine engine(std::move(backend), cfg);
    ASSERT_TRUE(engine.Open().ok());
    World& world = engine.GetWorld();
    // The clock lives in the engine's world, so it is taken away again before the block ends and
    // the engine is destroyed.
    services::DateUtility::SetClock(&world.GetTime());
    services::FileDataManager::SetDataFolder(dir / "data");
    Resources* res = &engine.GetResources();
    services::FileDataManager::SetBuiltIn(
        [res] { return res->LoadText("Levels/profile1_levels"); });
    app::BoardScreen board = app::BuildBoardScreen(world);
    app::SessionScreens screens = app::BuildSessionScreens(world, board);
    app::BuildExtraScreens(world, screens, board);
    ScreenManager* sm = screens.screenManager;
    sm->runStartUp = true;
    auto run_until = [&engine](const std::function<bool()>& done, int frames) {
      // The condition is tested before each frame and once more at the end, so a result reached in
      // the last allowed frame still counts.
      for (int i = 0; i < frames && !done(); ++i) engine.RunFrame();
      return done();
    };
    // At 60 frames a second this allows 17 game seconds, two more than the splash takes without a
    // download.
    ASSERT_TRUE(run_until([sm] { return sm->currentScreenName == ScreenName::HOME; }, 60 * 17));
    ASSERT_GE(sm->totalLevels, 30);
    LevelMapManager* map = sm->levelMapManager;
    ASSERT_TRUE(run_until([map] { return map->CellFor(1) != nullptr; }, 10));
    // Tap the current level's cell.
    Vec2 at = world.CanvasToPixels(map->CellFor(1)->GetNode()->CanvasPosition());
    // Scheduled for the coming frame; the wait below then runs the frames that deliver it.
    headless->ScheduleTap(world.GetTime().FrameCount() + 1, at);
    ASSERT_TRUE(run_until([&screens] { return screens.levelStart->IsOpen(); }, 30));
    screens.levelStart->Play();
    board::PlayManager* pm = board.playManager;
    ASSERT_TRUE(run_until([pm] { return pm->isMovesStart && pm->isBlockGenerated; }, 600));
    // Level 1 teaches the game: its script, then its stored solution, all with finger drags.
    testing_support::TouchPlayer player(engine, headless, pm);
    ASSERT_TRUE(player.PlayToWin([&screens] { return screens.levelCompleted->IsOpen(); }));
    ASSERT_TRUE(run_until([&screens] { return screens.levelCompleted->IsOpen(); }, 900));
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 2);
    EXPECT_GE(services::PreferenceManager::GetLevelStar(1), 1);
    // Next: home, the marker travels to level 2, then its start pop-up opens.
    screens.levelCompleted->NextLevel();
    ASSERT_TRUE(run_until([&screens] { return screens.levelStart->IsOpen(); }, 300));
    EXPECT_EQ(screens.levelStart->levelNumber, 2);
    EXPECT_EQ(map->currentLevelCellIndicator->Parent(), map->CellFor(2)->GetNode());
    // Picture 1 is the one for a level already played.
    EXPECT_EQ(map->CellFor(1)->PictureIndex(), 1);
    services::DateUtility::SetClock(nullptr);
  }
  // The preferences let go of the store before it is closed, and the folder is deleted only after
  // that, when the database file is no longer open.
  services::Prefs::SetStore(nullptr);
  store->reset();
  fs::remove_all(dir);
}

}  // namespace
