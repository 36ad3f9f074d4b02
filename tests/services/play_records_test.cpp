#include "services/play_records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/io/kv_store.h"
#include "services/preference_manager.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

class PlayRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vexmoor_records_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto s = engine::KeyValueStore::Open(dir / "prefs.sqlite");
    ASSERT_TRUE(s.ok());
    store = std::move(*s);
    services::Prefs::SetStore(store.get());
  }
  void TearDown() override {
    services::Prefs::SetStore(nullptr);
    store.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<engine::KeyValueStore> store;
};

TEST_F(PlayRecordsTest, HistoryKeepsTheThreeHighestLevelsAndCountsResults) {
  UpdateMatchHistory(true, 3, 3);
  UpdateMatchHistory(true, 2, 7);
  UpdateMatchHistory(false, 0, 5);
  UpdateMatchHistory(true, 1, 9);
  services::MatchHistory h = services::StoredMatchHistory();
  ASSERT_EQ(h.previousMatchHistories.size(), 3u);
  std::vector<int> levels;
  for (const auto& p : h.previousMatchHistories) levels.push_back(p.levelNumber);
  EXPECT_EQ(levels, (std::vector<int>{5, 7, 9}));
  UpdateMatchHistory(false, 0, 7);
  h = services::StoredMatchHistory();
  auto seven = std::find_if(h.previousMatchHistories.begin(), h.previousMatchHistories.end(),
                            [](const auto& p) { return p.levelNumber == 7; });
  ASSERT_NE(seven, h.previousMatchHistories.end());
  EXPECT_EQ(seven->totalStar, 0);
  EXPECT_FALSE(seven->matchStatus);
  EXPECT_EQ(seven->winCount, 1);
  EXPECT_EQ(seven->loseCount, 1);
}

TEST_F(PlayRecordsTest, RecordsAreQueuedWholeAndAnUnreadableQueueStartsOver) {
  services::UserAction a;
  a.playId = "1798761600123";
  a.levelNumber = 4;
  a.actionData = ToJson(
      services::PlayerLevelAction{{"1_APPLE_1-1_1-0", "2_APPLE_0-0_0-1", "3_BANANA_2-2_2-0"}, 4});
  services::UpdateUserActions(a);
  a.status = services::LevelStatus::WIN;
  a.points = 120;
  services::UpdateUserActions(a);
  auto q = services::QueuedUserActions();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].status, services::LevelStatus::WIN);
  EXPECT_EQ(q[1].points, 120);
  EXPECT_EQ(
      q[1].actionData,
      R"({"steps":["1_APPLE_1-1_1-0","2_APPLE_0-0_0-1","3_BANANA_2-2_2-0"],"levelNumber":4})");
  // Members in the order of the record, the status as its number.
  std::string text = ToJson(q[1]);
  EXPECT_EQ(text.find("\"playId\""), 1u);
  EXPECT_LT(text.find("\"points\""), text.find("\"status\":1"));
  services::PreferenceManager::UserActionData("{broken");
  services::UpdateUserActions(a);
  EXPECT_EQ(services::QueuedUserActions().size(), 1u);
  EXPECT_EQ(services::SessionId().size(), 17u);
}

}  // namespace
