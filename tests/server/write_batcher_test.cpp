// Group commit on a real SQLite file: writes of many threads share transactions, each caller
// learns its own outcome only once it is committed, and a failing write costs no other.

#include "server/write_batcher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/database.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

class WriteBatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vexmoor_batcher_" + std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = (dir_ / "batch.db").string();
  }
  void TearDown() override {
    batcher_.reset();
    if (db_) sqlite3_close(db_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A connection in WAL mode with one table, and a batcher on it.
  void Open(const std::string& schema) {
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    ASSERT_EQ(Exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;" + schema), SQLITE_OK);
    sqlite3* db = db_;
    batcher_ = std::make_unique<server::WriteBatcher>(
        [db](std::string_view sql) -> engine::Status {
          char* err = nullptr;
          if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string message = err ? err : "failed";
            sqlite3_free(err);
            return engine::Error{message};
          }
          return engine::Status::Ok();
        },
        server::WriteBatcher::Options{});
  }

  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

  // What a fresh connection reads from the file once the batcher and its connection are gone.
  std::set<std::int64_t> StoredAfterReopen(const std::string& table) {
    batcher_.reset();
    sqlite3_close(db_);
    db_ = nullptr;
    sqlite3* fresh = nullptr;
    std::set<std::int64_t> out;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &fresh, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(fresh, ("SELECT v FROM " + table).c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) out.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(fresh);
    return out;
  }

  // Holds the writer inside a transaction until released, so the writes handed in meanwhile
  // all wait for the same next batch.
  std::future<engine::Status> HoldWriter(std::shared_future<void> release) {
    auto inside = std::make_shared<std::promise<void>>();
    std::future<void> entered = inside->get_future();
    auto held = std::async(std::launch::async, [this, release, inside] {
      return batcher_->Run([release, inside]() -> engine::Status {
        inside->set_value();
        release.wait();
        return engine::Status::Ok();
      });
    });
    entered.wait();
    return held;
  }

  void WaitQueued(std::size_t n) {
    ASSERT_TRUE(testing_support::PumpUntil([&] { return batcher_->queued() == n; }, [] {}));
  }

  fs::path dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<server::WriteBatcher> batcher_;
};

TEST_F(WriteBatcherTest, WritesHandedInTogetherShareOneCommitAndEachGetsItsOwnResult) {
  Open("CREATE TABLE t (v INTEGER PRIMARY KEY);");
  std::promise<void> release;
  auto held = HoldWriter(release.get_future().share());
  const std::size_t commits_before = batcher_->commits();

  constexpr int kWriters = 24;
  std::vector<std::future<engine::Result<std::int64_t>>> answers;
  for (int i = 0; i < kWriters; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      return batcher_->Run<std::int64_t>([this, i]() -> engine::Result<std::int64_t> {
        if (Exec("INSERT INTO t (v) VALUES (" + std::to_string(i) + ")") != SQLITE_OK) {
          return engine::Error{"insert failed"};
        }
        return std::int64_t{i * 10};
      });
    }));
  }
  WaitQueued(kWriters);
  release.set_value();
  ASSERT_TRUE(held.get().ok());
  for (int i = 0; i < kWriters; ++i) {
    auto answer = answers[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, i * 10);
  }
  // The held write's batch, then one for all the others.
  EXPECT_EQ(batcher_->commits(), commits_before + 2);
  EXPECT_EQ(StoredAfterReopen("t").size(), static_cast<std::size_t>(kWriters));
}

TEST_F(WriteBatcherTest, AFailingWriteIsUndoneAloneAndTheOthersInItsBatchCommit) {
  Open("CREATE TABLE t (v INTEGER PRIMARY KEY);");
  std::promise<void> release;
  auto held = HoldWriter(release.get_future().share());

  // Each write inserts two rows; the failing ones insert their first and then fail, in the
  // middle of the batch, at its start and at its end.
  constexpr int kWriters = 12;
  const std::set<int> failing = {0, 5, 6, kWriters - 1};
  std::vector<std::future<engine::Status>> answers;
  for (int i = 0; i < kWriters; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i, &failing] {
      return batcher_->Run([this, i, &failing]() -> engine::Status {
        if (Exec("INSERT INTO t (v) VALUES (" + std::to_string(i * 2) + ")") != SQLITE_OK) {
          return engine::Error{"first insert failed"};
        }
        if (failing.count(i)) return engine::Error{"refused " + std::to_string(i)};
        if (Exec("INSERT INTO t (v) VALUES (" + std::to_string(i * 2 + 1) + ")") != SQLITE_OK) {
          return engine::Error{"second insert failed"};
        }
        return engine::Status::Ok();
      });
    }));
    // Handed in one after another, so the failing ones sit where the table says.
    WaitQueued(static_cast<std::size_t>(i + 1));
  }
  release.set_value();
  ASSERT_TRUE(held.get().ok());
  std::set<std::int64_t> expected;
  for (int i = 0; i < kWriters; ++i) {
    const engine::Status st = answers[static_cast<std::size_t>(i)].get();
    if (failing.count(i)) {
      EXPECT_FALSE(st.ok()) << i;
      EXPECT_EQ(st.error(), "refused " + std::to_string(i));
    } else {
      EXPECT_TRUE(st.ok()) << i << ": " << st.error();
      expected.insert(i * 2);
      expected.insert(i * 2 + 1);
    }
  }
  EXPECT_EQ(StoredAfterReopen("t"), expected);
}

// A constraint checked only at COMMIT fails the whole transaction: no write of that batch may
// be acknowledged, and none is kept.
TEST_F(WriteBatcherTest, WhenTheCommitFailsNoWriteOfTheBatchIsAcknowledged) {
  Open(
      "CREATE TABLE parent (v INTEGER PRIMARY KEY);"
      "CREATE TABLE t (v INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(v) "
      "DEFERRABLE INITIALLY DEFERRED);");
  std::promise<void> release;
  auto held = HoldWriter(release.get_future().share());
  constexpr int kWriters = 6;
  std::vector<std::future<engine::Status>> answers;
  for (int i = 0; i < kWriters; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      return batcher_->Run([this, i]() -> engine::Status {
        // The third names a parent that does not exist; only the commit finds out.
        const std::string parent = i == 2 ? "999" : "NULL";
        if (Exec("INSERT INTO t (v, parent) VALUES (" + std::to_string(i) + ", " + parent + ")") !=
            SQLITE_OK) {
          return engine::Error{"insert failed"};
        }
        return engine::Status::Ok();
      });
    }));
  }
  WaitQueued(kWriters);
  release.set_value();
  ASSERT_TRUE(held.get().ok());
  for (auto& answer : answers) {
    const engine::Status st = answer.get();
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.error().find("commit failed"), std::string::npos) << st.error();
  }
  // The batcher goes on: the next write commits.
  EXPECT_TRUE(batcher_
                  ->Run([this] {
                    return Exec("INSERT INTO t (v) VALUES (100)") == SQLITE_OK
                               ? engine::Status::Ok()
                               : engine::Status(engine::Error{"insert failed"});
                  })
                  .ok());
  EXPECT_EQ(StoredAfterReopen("t"), (std::set<std::int64_t>{100}));
}

// The server's own store: many threads upload play records at once; every upload that was
// acknowledged is in the file when it is opened again.
TEST_F(WriteBatcherTest, EveryAcknowledgedWriteOfManyThreadsIsInTheFileAfterReopening) {
  constexpr int kThreads = 16;
  constexpr int kWritesEach = 40;
  std::vector<std::int64_t> players;
  {
    auto db = server::Database::Open(path_);
    ASSERT_TRUE(db.ok()) << db.error();
    for (int t = 0; t < kThreads; ++t) {
      server::GuestLogin login;
      login.device_id = "batch-" + std::to_string(t);
      login.platform = "Android";
      login.token_hash = "h";
      auto player = (*db)->LoginGuest(login);
      ASSERT_TRUE(player.ok()) << player.error();
      players.push_back(player->id);
    }
    std::vector<std::vector<std::string>> acknowledged(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWritesEach; ++i) {
          const std::string play_id = "play-" + std::to_string(t) + "-" + std::to_string(i);
          if ((*db)
                  ->StorePlayRecord(players[static_cast<std::size_t>(t)], play_id, "WIN", "{}")
                  .ok()) {
            acknowledged[static_cast<std::size_t>(t)].push_back(play_id);
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& mine : acknowledged) {
      EXPECT_EQ(mine.size(), static_cast<std::size_t>(kWritesEach));
    }
  }
  auto reopened = server::Database::Open(path_);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  for (int t = 0; t < kThreads; ++t) {
    auto rows = (*reopened)->Query("SELECT play_id FROM play_records WHERE player_id = ?",
                                   {players[static_cast<std::size_t>(t)]});
    ASSERT_TRUE(rows.ok());
    std::set<std::string> stored;
    for (const server::SqlRow& row : *rows) stored.insert(std::get<std::string>(row[0]));
    for (int i = 0; i < kWritesEach; ++i) {
      EXPECT_TRUE(stored.count("play-" + std::to_string(t) + "-" + std::to_string(i)))
          << "thread " << t << " write " << i;
    }
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kWritesEach));
  }
}

// A write that fails on the server's store (a claim whose second statement breaks) leaves
// nothing of itself, and the writes after it are kept.
TEST_F(WriteBatcherTest, TheServerStoreKeepsNothingOfAClaimThatFailsPartWay) {
  auto db = server::Database::Open(path_);
  ASSERT_TRUE(db.ok()) << db.error();
  server::GuestLogin login;
  login.device_id = "claim-dev";
  login.platform = "Android";
  login.coin = 10;
  auto player = (*db)->LoginGuest(login);
  ASSERT_TRUE(player.ok());
  // The coin update is made to fail after the claim row is in.
  ASSERT_TRUE((*db)
                  ->Query("CREATE TRIGGER no_coins BEFORE UPDATE OF coin ON players "
                          "BEGIN SELECT RAISE(ABORT, 'coins frozen'); END",
                          {})
                  .ok());
  server::RewardClaim claim;
  claim.source = "DAILY_REWARD";
  claim.day = 1;
  claim.cycle_day = 1;
  claim.coin = 20;
  claim.claimed_at = 86400;
  auto stored = (*db)->StoreClaim(player->id, claim, 0);
  EXPECT_FALSE(stored.ok());
  auto claims = (*db)->Query("SELECT COUNT(*) FROM reward_claims", {});
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(std::get<std::int64_t>((*claims)[0][0]), 0) << "the claim row was not undone";
  EXPECT_TRUE((*db)->StorePlayRecord(player->id, "after", "WIN", "{}").ok());
  auto plays = (*db)->Query("SELECT COUNT(*) FROM play_records", {});
  ASSERT_TRUE(plays.ok());
  EXPECT_EQ(std::get<std::int64_t>((*plays)[0][0]), 1);
}

}  // namespace
