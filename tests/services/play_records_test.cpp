/*
 * Exercises the stored match history and the two queues that wait for the server, play records and
 * transactions, on a real key-value store in a temporary folder. The tests write through the
 * services functions, or put raw JSON straight into a preference, and read the result back through
 * the matching reader. What links the calls is the store installed in Prefs: it has to be set
 * before the first call and unset before it is destroyed. The batch tests check how much of a
 * queue is taken for one send and that its order is kept.
 */
#include "services/play_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/io/kv_store.h"
#include "services/preference_manager.h"
#include "services/transactions.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

// The process id in the folder name keeps test processes that run at the same time out of each
// other's store.
class PlayRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vexmoor_records_" + std::to_string(::getpid()));
    // An earlier process with the same id may have ended without TearDown, and its records would
    // change the counts expected here.
    fs::remove_all(dir);
    auto s = engine::KeyValueStore::Open(dir / "prefs.sqlite");
    ASSERT_TRUE(s.ok());
    store = std::move(*s);
    services::Prefs::SetStore(store.get());
  }
  // Undoes SetUp in reverse: Prefs lets go of the raw pointer before the store is destroyed, and
  // the store closes before its folder is deleted. It also runs after a failed SetUp, where the
  // store is still null.
  void TearDown() override {
    services::Prefs::SetStore(nullptr);
    store.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<engine::KeyValueStore> store;
};

// The arguments are result, stars and level. Levels 3, 7 and 5 fill the three places; level 9 then
// pushes out 3, the lowest, and the rest read back in ascending order as 5, 7, 9.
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
  // A loss on a level already in the history overwrites its stars (2 becomes 0) and its result,
  // but adds to the counts, so the earlier win remains beside the new loss.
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
  // The same playId a second time is appended as a record of its own, not merged into the first.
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
  // Position 1 is directly after the opening brace, so playId has to be the first member.
  EXPECT_EQ(text.find("\"playId\""), 1u);
  EXPECT_LT(text.find("\"points\""), text.find("\"status\":1"));
  services::PreferenceManager::UserActionData("{broken");
  // The two earlier records went with the unreadable text, so the queue holds 1 record after this
  // call and not 3.
  services::UpdateUserActions(a);
  EXPECT_EQ(services::QueuedUserActions().size(), 1u);
  EXPECT_EQ(services::SessionId().size(), 17u);
}

// A play record whose JSON is exactly `bytes` long.
services::UserAction RecordOfSize(const std::string& id, std::size_t bytes) {
  services::UserAction a;
  a.playId = id;
  // Measured with the id already set, so that ids of different lengths still give the same total.
  // Each 'a' adds exactly one byte because JSON does not escape it. A size below this bare length
  // gives an unpadded record, longer than asked for.
  const std::size_t bare = ToJson(a).size();
  a.actionData = std::string(bytes > bare ? bytes - bare : 0, 'a');
  return a;
}

// A batch ends at whichever bound comes first, the number of records or the bytes, yet takes at
// least one record from a queue that is not empty.
TEST_F(PlayRecordsTest, BatchesTakeTheOldestRecordsWithinTheirBounds) {
  constexpr std::size_t kEntries = services::kQueueBatchEntries;
  constexpr std::size_t kBytes = services::kQueueBatchBytes;
  struct Case {
    const char* what;
    std::size_t queued;
    std::size_t size;  // Of each record's JSON.
    std::size_t taken;
  };
  // The count cases rely on kEntries records of 400 bytes staying within kBytes. At kBytes / 3 - 1
  // three records fit and a fourth does not; at kBytes / 2 + 1 two already pass the limit by at
  // least one byte. A record of twice the limit is still taken, since otherwise it would block the
  // queue behind it for good.
  const Case cases[] = {
      {"nothing queued", 0, 400, 0},
      {"one", 1, 400, 1},
      {"a batch in full", kEntries, 400, kEntries},
      {"one past the count", kEntries + 1, 400, kEntries},
      {"three times the count", 3 * kEntries, 400, kEntries},
      {"three fill the bytes", 7, kBytes / 3 - 1, 3},
      {"two are too many bytes", 4, kBytes / 2 + 1, 1},
      {"one larger than a batch goes alone", 3, 2 * kBytes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<services::UserAction> queue;
    for (std::size_t i = 0; i < c.queued; ++i) {
      queue.push_back(RecordOfSize("p" + std::to_string(i), c.size));
    }
    services::StoreUserActionQueue(queue);
    // Kept aside because the batch text is about to be written over the same preference, which
    // lets the queue's own reader parse it.
    const std::string stored = services::PreferenceManager::UserActionData();
    const services::QueueBatch batch = services::UserActionBatch();
    EXPECT_EQ(batch.entries, c.taken);
    EXPECT_EQ(batch.more, c.taken < c.queued);
    // The batch is the queue's own form holding its oldest records, in order.
    services::PreferenceManager::UserActionData(batch.text);
    std::vector<services::UserAction> sent = services::QueuedUserActions();
    // Stops the test before the loop below could index past the end of queue.
    ASSERT_EQ(sent.size(), c.taken);
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].playId, queue[i].playId);
    if (c.taken == c.queued) {
      // With nothing left out, the batch has to match the stored text byte for byte.
      EXPECT_EQ(batch.text, stored);
    }
    // Building a batch leaves the stored queue alone.
    services::PreferenceManager::UserActionData(stored);
    EXPECT_EQ(services::QueuedUserActions().size(), c.queued);
  }
}

TEST_F(PlayRecordsTest, TransactionBatchesTakeTheOldestWithinTheCount) {
  constexpr std::size_t kEntries = services::kQueueBatchEntries;
  // An empty queue, a part of a batch, exactly one batch and three more than a batch; the last is
  // the one case where more is expected to be true.
  for (const std::size_t queued : {std::size_t{0}, std::size_t{3}, kEntries, kEntries + 3}) {
    std::vector<services::Transaction> queue;
    for (std::size_t i = 0; i < queued; ++i) {
      // The ids differ by i and the other fields are equal, so the id comparison below is what
      // shows the order.
      queue.push_back({std::to_string(1700000000000 + i), "SOURCE", 30, "WIN", "COIN"});
    }
    services::StoreTransactionQueue(queue);
    const services::QueueBatch batch = services::TransactionBatch();
    const std::size_t taken = std::min(queued, kEntries);
    EXPECT_EQ(batch.entries, taken) << queued;
    EXPECT_EQ(batch.more, taken < queued) << queued;
    // The text is parsed directly and the stored queue is not touched, so the final count shows
    // that building a batch removes nothing.
    auto sent = services::ParseTransactionLog(batch.text);
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_EQ(sent->size(), taken);
    for (std::size_t i = 0; i < taken; ++i) {
      EXPECT_EQ((*sent)[i].transactionId, queue[i].transactionId);
    }
    EXPECT_EQ(services::QueuedTransactions().size(), queued);
  }
}

// One stored entry of the wrong shape costs that entry only: the others stay queued for the
// server and a new record goes after them.
TEST_F(PlayRecordsTest, AQueuedRecordThatDoesNotReadIsDroppedAndTheOthersKept) {
  auto record = [](const std::string& id) {
    services::UserAction a;
    a.playId = id;
    a.levelNumber = 4;
    // A status set on purpose, so that the check at the end can tell a record kept whole from one
    // rebuilt with defaults.
    a.status = services::LevelStatus::WIN;
    return ToJson(a);
  };
  // Each bad text is spliced as one array element between two good records. The numbers lie
  // outside their field's type: 4294967296 is 2^32, which would become 0 if cut to 32 bits, and
  // 1e300 is far above the largest float, about 3.4e38.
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
    // Appending has to work on the cleaned queue: p3 comes after p2, and the bad entry does not
    // return.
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
  // The middle entry has text as its level and is dropped. The win then has to find level 7 behind
  // it and raise winCount from 0 to 1 while its two losses stay.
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
