// The level map, the splash screen and the toast, on the headless engine.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/animation_curve.h"
#include "board/play_manager.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "progress/custom_toast.h"
#include "progress/level_map.h"
#include "progress/screen_manager.h"
#include "progress/splash_panel.h"
#include "services/date_utility.h"
#include "services/file_data_manager.h"
#include "services/preference_manager.h"
#include "session/completed_all.h"
#include "session/level_start.h"
#include "session/life_manager.h"
#include "tests/support/fakes.h"
#include "tests/support/game_fixture.h"

namespace {

using namespace engine;
using namespace progress;
namespace fs = std::filesystem;

constexpr const char* kThreePathSets =
    R"([{"pathId":"path_set_1","mapBackground":"MAP_BG_1"},)"
    R"({"pathId":"path_set_2","mapBackground":"MAP_BG_2"},{"pathId":"path_set_3","mapBackground":"MAP_BG_3"}])";

// A catalogue of 30 levels on three path sets of 12 slots (or on the path sets of `levelMap`);
// level 9 is hard.
std::string Catalogue(int levels = 30, const std::string& levelMap = kThreePathSets) {
  std::string list;
  for (int n = 1; n <= levels; ++n) {
    if (!list.empty()) list += ",";
    list +=
        R"({"levelNumber":)" + std::to_string(n) + R"(,"isHardLevel":)" +
        (n == 9 ? "true" : "false") +
        R"(,"levelData":{"x":3,"y":3,"moves":5,"collectableBlock":[{"blockType":"APPLE","count":3}],)"
        R"("blockDatas":[{"x":0,"y":0,"blockType":"APPLE"},{"x":2,"y":0,"blockType":"APPLE"},{"x":1,"y":2,"blockType":"APPLE"}]}})";
  }
  return R"({"levelVersion":3,"levelMap":)" + levelMap + R"(,"levels":[)" + list + "]}";
}

// The levelMap of the built-in catalogue, as JSON text.
std::string BuiltInLevelMap() {
  std::ifstream in(std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.contains("levelMap")) return "[]";
  return doc["levelMap"].dump();
}

std::vector<services::LevelMap> BuiltInEntries() {
  std::vector<services::LevelMap> out;
  for (const auto& e : nlohmann::json::parse(BuiltInLevelMap())) {
    out.push_back({e.value("pathId", ""), e.value("mapBackground", "")});
  }
  return out;
}

// The canvas rectangle a node covers; with `drawn`, grown by its active children's (a cell's
// stars and the marker sitting on it).
Rect CanvasBounds(const Node* n, bool drawn = false) {
  Rect r = n->LocalRect();
  Affine m = n->CanvasTransform();
  float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
  for (Vec2 c :
       {Vec2{r.x, r.y}, Vec2{r.x + r.w, r.y}, Vec2{r.x, r.y + r.h}, Vec2{r.x + r.w, r.y + r.h}}) {
    Vec2 p = m.Apply(c);
    lo_x = std::min(lo_x, p.x);
    lo_y = std::min(lo_y, p.y);
    hi_x = std::max(hi_x, p.x);
    hi_y = std::max(hi_y, p.y);
  }
  if (drawn) {
    for (size_t i = 0; i < n->ChildCount(); ++i) {
      const Node* child = n->Child(i);
      if (!child->ActiveSelf()) continue;
      Rect b = CanvasBounds(child, true);
      lo_x = std::min(lo_x, b.x);
      lo_y = std::min(lo_y, b.y);
      hi_x = std::max(hi_x, b.x + b.w);
      hi_y = std::max(hi_y, b.y + b.h);
    }
  }
  return {lo_x, lo_y, hi_x - lo_x, hi_y - lo_y};
}

float Top(const Rect& r) {
  return r.y + r.h;
}

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x - 0.5f && inner.y >= outer.y - 0.5f &&
         inner.x + inner.w <= outer.x + outer.w + 0.5f && Top(inner) <= Top(outer) + 0.5f;
}

class MapTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    services::FileDataManager::SetDataFolder(dir / "data");
    services::FileDataManager::SetBuiltIn([this] { return Result<std::string>(catalogue); });
  }
  void Build() {
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    sm = screens.screenManager;
    map = sm->levelMapManager;
    sm->runStartUp = true;
  }
  void StartToHome() {
    Build();
    sm->splash->onSplashLoadingTime = 0.2f;
    ASSERT_TRUE(RunUntil([this] { return sm->currentScreenName == ScreenName::HOME; }));
    Frames(3);
  }

  std::string catalogue = Catalogue();
  app::BoardScreen board;
  app::SessionScreens screens;
  ScreenManager* sm = nullptr;
  LevelMapManager* map = nullptr;
};

TEST_F(MapTest, SplashTakesFifteenGameSecondsWithoutADownload) {
  Build();
  Frames(60 * 14);
  EXPECT_EQ(sm->currentScreenName, ScreenName::SPLASH);
  EXPECT_NEAR(sm->splash->Fill(), 14.0f / 15, 0.02f);
  ASSERT_TRUE(RunUntil([this] { return sm->currentScreenName == ScreenName::HOME; }, 90));
  EXPECT_EQ(sm->totalLevels, 30);
  EXPECT_EQ(services::PreferenceManager::LevelVersion(), 3);
}

TEST_F(MapTest, ADownloadWithTheAdLayerReadyShortensTheSplash) {
  Build();
  testing_support::FakeAdService ads;
  ads.initialized = true;
  Frames(60);
  sm->OnEventLoadedToSplash();
  ASSERT_TRUE(RunUntil([this] { return sm->currentScreenName == ScreenName::HOME; }, 60 * 4));
  EXPECT_LT(engine->GetWorld().GetTime().RealTime(), 4.0);
}

TEST_F(MapTest, ADownloadAfterFifteenSecondsDoesNotShortenIt) {
  Build();
  testing_support::FakeAdService ads;  // not set up yet
  Frames(60);
  sm->OnEventLoadedToSplash();
  Frames(60 * 10);
  EXPECT_EQ(sm->currentScreenName, ScreenName::SPLASH);
  ASSERT_TRUE(RunUntil([this] { return sm->currentScreenName == ScreenName::HOME; }, 60 * 5));
  EXPECT_GE(engine->GetWorld().GetTime().RealTime(), 14.9);
}

TEST_F(MapTest, CellsForLastPlayLevelSevenAndTheHardLevel) {
  services::PreferenceManager::LastPlayLevel(7);
  services::PreferenceManager::SetLevelStar(3, 2);
  StartToHome();
  ASSERT_EQ(map->levelCells.size(), 30u);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(map->CellFor(n)->PictureIndex(), 1) << n;  // played
  LevelCell* seven = map->CellFor(7);
  EXPECT_EQ(seven->PictureIndex(), 0);  // current
  EXPECT_TRUE(seven->animator->Enabled());
  EXPECT_EQ(map->currentLevelCellIndicator->Parent(), seven->GetNode());
  EXPECT_EQ(map->CellFor(8)->PictureIndex(), 3);  // locked
  LevelCell* nine = map->CellFor(9);
  EXPECT_EQ(nine->PictureIndex(), 4);  // locked hard: no number
  EXPECT_FALSE(nine->levelNumberText->GetNode()->ActiveSelf());
  EXPECT_TRUE(map->CellFor(3)->starFills[1]->GetNode()->ActiveSelf());
  EXPECT_FALSE(map->CellFor(3)->starFills[2]->GetNode()->ActiveSelf());
  nine->SetLevelData(9, 9, true);
  EXPECT_EQ(nine->PictureIndex(), 2);
  EXPECT_TRUE(nine->levelNumberText->GetNode()->ActiveSelf());
}

TEST_F(MapTest, LockedCellToastsAndUnlockedCellOpensTheStartPopupLivesFirst) {
  StartToHome();
  map->CellFor(5)->OnPlayLevel();
  EXPECT_TRUE(screens.home.toast->Showing());
  EXPECT_EQ(screens.home.toast->MessageText->text, "Locked!");
  EXPECT_EQ(screens.home.toast->toastContent->size.x, 190);
  Frames(60 * 2 + 2);
  EXPECT_FALSE(screens.home.toast->Showing());
  EXPECT_FALSE(screens.levelStart->IsOpen());
  services::LifePreference::Life(0);
  map->CellFor(1)->OnPlayLevel();
  EXPECT_FALSE(screens.levelStart->IsOpen());
  EXPECT_TRUE(screens.lifeManager->background->ActiveSelf());
  services::LifePreference::Life(3);
  map->CellFor(1)->OnPlayLevel();
  EXPECT_TRUE(screens.levelStart->IsOpen());
  EXPECT_EQ(sm->currentScreenName, ScreenName::GAMEBOARD);
}

TEST_F(MapTest, AfterAWinTheMarkerTravelsToTheNewLevelThenNextRuns) {
  services::PreferenceManager::LastPlayLevel(7);
  StartToHome();
  sm->currentPlayLevelNumber = 7;
  services::PreferenceManager::LastPlayLevel(8);
  services::PreferenceManager::SetLevelStar(7, 2);
  LevelMapManager::isLastPlayLevelidChange() = true;
  bool next = false;
  sm->DismissLevelStart([&next] { next = true; });
  EXPECT_TRUE(map->MarkerMoving());
  EXPECT_FALSE(next);
  EXPECT_EQ(map->CellFor(7)->PictureIndex(), 1);
  EXPECT_TRUE(map->CellFor(7)->starFills[1]->GetNode()->ActiveSelf());
  EXPECT_EQ(map->CellFor(8)->PictureIndex(), 0);
  ASSERT_TRUE(RunUntil([&next] { return next; }, 120));
  EXPECT_EQ(map->currentLevelCellIndicator->Parent(), map->CellFor(8)->GetNode());
  // Replaying an older level refreshes its cell only; the marker stays.
  sm->currentPlayLevelNumber = 3;
  services::PreferenceManager::SetLevelStar(3, 3);
  bool again = false;
  sm->DismissLevelStart([&again] { again = true; });
  EXPECT_TRUE(again);
  EXPECT_FALSE(map->MarkerMoving());
  EXPECT_TRUE(map->CellFor(3)->starFills[2]->GetNode()->ActiveSelf());
  EXPECT_EQ(map->currentLevelCellIndicator->Parent(), map->CellFor(8)->GetNode());
}

TEST_F(MapTest, LevelsBeyondTheLastSlotGetNoCell) {
  catalogue = Catalogue(40);  // three path sets of twelve slots
  services::PreferenceManager::LastPlayLevel(38);
  StartToHome();
  EXPECT_EQ(map->levelCells.size(), 36u);
  EXPECT_EQ(map->CellFor(37), nullptr);
  EXPECT_FALSE(map->currentLevelCellIndicator->ActiveSelf());  // no cell to sit on: skipped
}

// The cover of the last path set hides its empty slots only: every cell, with its stars and the
// marker, stands below the cover's lower edge, and the whole cloud band stays on the map.
struct CoverCase {
  int levels;
  int lastPlay;
};

class MapCoverTest : public MapTest, public testing::WithParamInterface<CoverCase> {};

TEST_P(MapCoverTest, EveryCellStandsBelowTheCover) {
  catalogue = Catalogue(GetParam().levels);
  services::PreferenceManager::LastPlayLevel(GetParam().lastPlay);
  StartToHome();
  ASSERT_FALSE(map->levelCells.empty());
  const Node* cover = nullptr;
  for (const auto& set : map->instantiateLevelCellContainers) {
    if (set->coverContainer->ActiveSelf()) {
      EXPECT_EQ(cover, nullptr) << "a cover on more than one path set";
      cover = set->coverContainer;
    }
  }
  ASSERT_NE(cover, nullptr);
  // The current level's cell pulses; check its drawing at several points of the pulse.
  for (int look = 0; look < 4; ++look) {
    const float lower_edge = CanvasBounds(cover).y;
    for (const auto& cell : map->levelCells) {
      EXPECT_LT(Top(CanvasBounds(cell->GetNode(), true)), lower_edge) << cell->levelNumber;
    }
    Frames(9);
  }
  EXPECT_TRUE(Inside(CanvasBounds(cover), CanvasBounds(map->levelCellContainersTransform)));
}

INSTANTIATE_TEST_SUITE_P(Catalogues, MapCoverTest,
                         testing::Values(CoverCase{25, 25},   // one cell on the last path set
                                         CoverCase{30, 30},   // half of it
                                         CoverCase{34, 34},   // two empty slots left
                                         CoverCase{36, 36},   // every slot taken
                                         CoverCase{40, 36}),  // more levels than slots
                         [](const testing::TestParamInfo<CoverCase>& c) {
                           return std::to_string(c.param.levels) + "Levels";
                         });

TEST_F(MapTest, LevelOneScrollsClearOfTheLevelButtonAndTakesTheTap) {
  services::PreferenceManager::LastPlayLevel(2);
  StartToHome();
  Node* button = engine->GetWorld().Root()->Find("Home/Safe/LevelButton");
  ASSERT_NE(button, nullptr);
  map->levelScrollRect->SetNormalizedPosition(0);  // as far down as the map goes
  LevelCell* one = map->CellFor(1);
  const Rect cell = CanvasBounds(one->GetNode(), true);
  EXPECT_GT(cell.y, Top(CanvasBounds(button)));
  EXPECT_TRUE(Inside(cell, CanvasBounds(map->levelScrollRect->GetNode())));
  // The tap reaches level 1's cell, not the button (which starts level 2).
  World& w = engine->GetWorld();
  headless->ScheduleTap(w.GetTime().FrameCount() + 1,
                        w.CanvasToPixels(one->GetNode()->CanvasPosition()));
  ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }, 30));
  EXPECT_EQ(screens.levelStart->levelNumber, 1);
}

TEST_F(MapTest, ReplayingEveryLevelOpensTheMapOnLevelOne) {
  services::PreferenceManager::LastPlayLevel(30);
  services::PreferenceManager::CurrentLevel(30);
  StartToHome();
  sm->currentPlayLevelNumber = 30;
  screens.completedAll->ShowCongrat();
  screens.completedAll->Replay();
  ASSERT_TRUE(RunUntil([this] {
    return !screens.completedAll->IsOpen() && services::PreferenceManager::CurrentLevel() == 1;
  }));
  EXPECT_EQ(sm->currentScreenName, ScreenName::HOME);
  // Every level stays open; the marker stays on the highest one, with nowhere to fly.
  EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 30);
  EXPECT_FALSE(map->MarkerMoving());
  EXPECT_EQ(map->currentLevelCellIndicator->Parent(), map->CellFor(30)->GetNode());
  const Rect view = CanvasBounds(map->levelScrollRect->GetNode());
  EXPECT_TRUE(Inside(CanvasBounds(map->CellFor(1)->GetNode(), true), view));
  EXPECT_FALSE(Inside(CanvasBounds(map->CellFor(30)->GetNode()), view));
}

LevelCellContainer* SetOf(const LevelMapManager* map, const services::LevelMap& entry) {
  for (const auto& h : map->instantiateLevelCellContainers) {
    if (h && h->GetNode()->Name() == entry.pathId + entry.mapBackground) return h.Get();
  }
  return nullptr;
}

// The built-in list of path sets holds a whole game: each of 152 levels gets a cell, in order,
// on the next slot of its path set, and the sets climb the map in the order of the list.
TEST_F(MapTest, AFullGameGetsACellForEveryLevelInOrderOnTheBuiltInPathSets) {
  const std::vector<services::LevelMap> entries = BuiltInEntries();
  constexpr int kLevels = 152;
  catalogue = Catalogue(kLevels, BuiltInLevelMap());
  services::PreferenceManager::LastPlayLevel(100);
  StartToHome();
  ASSERT_EQ(map->levelCells.size(), static_cast<size_t>(kLevels));
  size_t entry = 0;
  size_t slot = 0;
  for (int n = 1; n <= kLevels; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(entry, entries.size()) << "more levels than slots";
    LevelCellContainer* set = SetOf(map, entries[entry]);
    ASSERT_NE(set, nullptr) << entries[entry].pathId << " " << entries[entry].mapBackground;
    EXPECT_EQ(map->levelCells[static_cast<size_t>(n - 1)]->levelNumber, n);
    LevelCell* cell = map->CellFor(n);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetNode()->Parent(), set->GetNode());
    EXPECT_TRUE(cell->GetNode()->position == set->levelCellTransform[slot]);
    if (++slot == set->levelCellTransform.size()) {
      ++entry;
      slot = 0;
    }
  }
  for (size_t e = 0; e < entries.size(); ++e) {
    SCOPED_TRACE(entries[e].mapBackground);
    LevelCellContainer* set = SetOf(map, entries[e]);
    ASSERT_NE(set, nullptr);
    const PictureId picture = engine->GetResources().Picture("Map/" + entries[e].mapBackground);
    EXPECT_NE(picture, kNoPicture);
    EXPECT_EQ(set->image->picture, picture);
    EXPECT_EQ(set->coverContainer->ActiveSelf(), e + 1 == entries.size());
    if (e + 1 < entries.size()) {
      LevelCellContainer* above = SetOf(map, entries[e + 1]);
      ASSERT_NE(above, nullptr);
      EXPECT_FLOAT_EQ(above->GetNode()->position.y - set->GetNode()->position.y,
                      map->segmentHeight);
    }
  }
  EXPECT_EQ(map->currentLevelCellIndicator->Parent(), map->CellFor(100)->GetNode());
}

// A list of path sets longer than the levels keeps its other lands for later: the map holds the
// sets its levels reach (at least one), with the cover on the highest, as catalogues of any
// size come and go.
TEST_F(MapTest, TheMapHoldsOnlyThePathSetsItsLevelsReach) {
  const std::vector<services::LevelMap> entries = BuiltInEntries();
  ASSERT_GE(entries.size(), 13u);
  catalogue = Catalogue(1, BuiltInLevelMap());
  StartToHome();
  const std::pair<int, size_t> cases[] = {{1, 1},    {12, 1}, {13, 2}, {34, 3},
                                          {152, 13}, {30, 3}, {0, 1},  {200, entries.size()}};
  for (auto [levels, sets] : cases) {
    SCOPED_TRACE(levels);
    std::vector<board::Levels> list(static_cast<size_t>(levels));
    for (int n = 1; n <= levels; ++n) list[static_cast<size_t>(n - 1)].levelNumber = n;
    map->InitializedLevelCells(list, entries);
    Frames(2);
    EXPECT_EQ(map->levelCells.size(), std::min(list.size(), entries.size() * 12));
    for (size_t e = 0; e < entries.size(); ++e) {
      LevelCellContainer* set = SetOf(map, entries[e]);
      if (set == nullptr) {
        EXPECT_GE(e, sets) << "entry " << e << " not built";
        continue;
      }
      EXPECT_EQ(set->GetNode()->ActiveSelf(), e < sets) << e;
      EXPECT_EQ(set->coverContainer->ActiveSelf(), e + 1 == sets) << e;
    }
    // The content is as tall as the sets on the map, with room for the raised cover.
    const float height = map->levelCellContainersTransform->size.y;
    EXPECT_GE(height, static_cast<float>(sets) * map->segmentHeight);
    EXPECT_LT(height, static_cast<float>(sets + 1) * map->segmentHeight);
  }
}

// The path sets' pictures are drawn only near the view (each one is rasterised when first
// drawn), yet wherever the map is scrolled every set in sight draws its own.
TEST_F(MapTest, EveryPathSetInSightDrawsItsPictureAndFarOnesDoNot) {
  catalogue = Catalogue(152, BuiltInLevelMap());
  services::PreferenceManager::LastPlayLevel(100);
  StartToHome();
  const Rect view = CanvasBounds(map->levelScrollRect->GetNode());
  int far_ones = 0;
  for (int step = 0; step <= 40; ++step) {
    SCOPED_TRACE(step);
    map->levelScrollRect->SetNormalizedPosition(static_cast<float>(step) / 40);
    Frames(1);
    for (const auto& h : map->instantiateLevelCellContainers) {
      const Rect r = CanvasBounds(h->GetNode());
      if (Top(r) > view.y && r.y < Top(view)) {
        EXPECT_TRUE(h->image->Enabled()) << h->GetNode()->Name();
      }
      if (r.y > Top(view) + view.h * 1.01f || Top(r) < view.y - view.h * 1.01f) {
        EXPECT_FALSE(h->image->Enabled()) << h->GetNode()->Name();
        ++far_ones;
      }
    }
  }
  EXPECT_GT(far_ones, 0);
  // A jump to a level far down shows its picture at once, before the next frame's check.
  LevelCellContainer* first = SetOf(map, BuiltInEntries().front());
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->image->Enabled());
  map->FocusOnLevel(1);
  EXPECT_TRUE(first->image->Enabled());
}

TEST(ToastTest, WidthRuleAndDurations) {
  EXPECT_FLOAT_EQ(CustomToast::WidthFor("Locked!"), 190);
  EXPECT_FLOAT_EQ(CustomToast::WidthFor("123456789"), 190);
  EXPECT_FLOAT_EQ(CustomToast::WidthFor("1234567890"), 310);
  EXPECT_FLOAT_EQ(CustomToast::WidthFor(std::string(30, 'x')), 600);
  EXPECT_DOUBLE_EQ(CustomToast::Seconds(ToastTime::SHORT), 2);
  EXPECT_DOUBLE_EQ(CustomToast::Seconds(ToastTime::MEDIUM), 3.5);
  EXPECT_DOUBLE_EQ(CustomToast::Seconds(ToastTime::LONG), 6);
}

}  // namespace
