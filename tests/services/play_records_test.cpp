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

// One stored entry of the wrong shape costs that entry only: the others stay queued for the
// server and a new record goes after them.
TEST_F(PlayRecordsTest, AQueuedRecordThatDoesNotReadIsDroppedAndTheOthersKept) {
  auto record = [](const std::string& id) {
    services::UserAction a;
    a.playId = id;
    a.levelNumber = 4;
    a.status = services::LevelStatus::WIN;
    return ToJson(a);
  };
  struct Case {
    const char* name;
    std::string bad;
  } const cases[] = {
      {"playId a number", R"({"playId":17,"levelNumber":4})"},
      {"levelNumber text", R"({"playId":"x","levelNumber":"four"})"},
      {"levelNumber past int", R"({"playId":"x","levelNumber":4294967296})"},
      {"star past int", R"({"playId":"x","star":1e30})"},
      {"playTime past float", R"({"playId":"x","playTime":1e300})"},
      {"actionData null", R"({"playId":"x","actionData":null})"},
      {"not an object", R"("p-bad")"},
      {"a list", R"([1,2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services::PreferenceManager::UserActionData(R"({"requestStatus":{},"userActions":[)" +
                                                record("p1") + "," + c.bad + "," + record("p2") +
                                                R"(],"ids":[],"playingProfile":""})");
    std::vector<std::string> ids;
    for (const auto& a : services::QueuedUserActions()) ids.push_back(a.playId);
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2"}));

    services::UserAction next;
    next.playId = "p3";
    services::UpdateUserActions(next);
    ids.clear();
    for (const auto& a : services::QueuedUserActions()) ids.push_back(a.playId);
    ASSERT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_EQ(services::QueuedUserActions()[1].status, services::LevelStatus::WIN);
  }
}

TEST_F(PlayRecordsTest, AHistoryEntryThatDoesNotReadIsDroppedAndTheOthersKept) {
  services::PreferenceManager::PlayableHistory(
      R"({"previousMatchHistories":[{"levelNumber":3,"matchStatus":true,"totalStar":2,)"
      R"("loseCount":0,"winCount":1},{"levelNumber":"five"},)"
      R"({"levelNumber":7,"matchStatus":false,"totalStar":0,"loseCount":2,"winCount":0}]})");
  UpdateMatchHistory(true, 3, 7);
  services::MatchHistory h = services::StoredMatchHistory();
  ASSERT_EQ(h.previousMatchHistories.size(), 2u);
  EXPECT_EQ(h.previousMatchHistories[0].levelNumber, 3);
  EXPECT_EQ(h.previousMatchHistories[0].winCount, 1);
  EXPECT_EQ(h.previousMatchHistories[1].levelNumber, 7);
  EXPECT_EQ(h.previousMatchHistories[1].loseCount, 2);
  EXPECT_EQ(h.previousMatchHistories[1].winCount, 1);
}

}  // namespace
