// The store under concurrent use, on both backends: many threads, through two stores on one
// database (as two server processes would have), doing the same upload, the same claim or the
// same first login at once. Also: both backends' schemas agree, migrations started together run
// once, PostgreSQL statements are prepared once per connection, and passwords stay out of texts.

#include "server/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "server/server.h"
#include "tests/support/postgres_cluster.h"

namespace {

namespace fs = std::filesystem;

std::int64_t Int(const server::SqlValue& v) {
  return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
}

// A store target of the test's own on the named backend: a file, or a scratch database.
class DatabaseConcurrency : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vexmoor_dbc_" + std::to_string(rd()));
    fs::create_directories(dir_);
    if (GetParam() == "postgresql") {
      pg_ = std::make_unique<testing_support::ScratchPostgres>();
      VEXMOOR_NEED_POSTGRES(*pg_);
      target_ = pg_->Url();
    } else {
      target_ = (dir_ / "game.db").string();
    }
  }
  void TearDown() override {
    pg_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<server::Database> OpenStore() {
    auto db = server::Database::Open(target_);
    EXPECT_TRUE(db.ok()) << db.error();
    return db.ok() ? std::move(db.value()) : nullptr;
  }

  std::int64_t Count(server::Database& db, const std::string& sql,
                     const std::vector<server::SqlValue>& params) {
    auto rows = db.Query(sql, params);
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() && !rows->empty() ? Int((*rows)[0][0]) : -1;
  }

  static server::GuestLogin Guest(const std::string& device) {
    server::GuestLogin login;
    login.device_id = device;
    login.platform = "Android";
    login.login_type = "GUEST";
    login.coin = 100;
    return login;
  }

  fs::path dir_;
  std::string target_;
  std::unique_ptr<testing_support::ScratchPostgres> pg_;
};

// Runs `work(store, thread)` on kThreads threads released together, alternating two stores.
constexpr int kThreads = 12;
void AllAtOnce(server::Database& a, server::Database& b,
               const std::function<void(server::Database&, int)>& work) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      work(i % 2 == 0 ? a : b, i);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST_P(DatabaseConcurrency, TheSameUploadFromManyThreadsIsStoredOnce) {
  auto a = OpenStore();
  auto b = OpenStore();
  ASSERT_TRUE(a && b);
  struct Case {
    const char* what;
    std::function<engine::Status(server::Database&, std::int64_t)> store;
    const char* count;  // rows of the player it should have made exactly one of
  };
  const Case cases[] = {
      {"play record",
       [](server::Database& db, std::int64_t p) {
         return db.StorePlayRecord(p, "play-1", "WIN", R"({"playId":"play-1","status":"WIN"})");
       },
       "SELECT COUNT(*) FROM play_records WHERE player_id = ?"},
      {"transaction",
       [](server::Database& db, std::int64_t p) {
         return db.StoreTransaction(p, "tx-1", R"({"transactionId":"tx-1","coin":5})");
       },
       "SELECT COUNT(*) FROM transactions WHERE player_id = ?"},
  };
  constexpr int kRounds = 5;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
      auto player = a->LoginGuest(Guest(std::string(c.what) + std::to_string(round)));
      ASSERT_TRUE(player.ok()) << player.error();
      std::atomic<int> errors{0};
      AllAtOnce(*a, *b, [&](server::Database& db, int) {
        if (!c.store(db, player->id)) ++errors;
      });
      EXPECT_EQ(errors.load(), 0);
      EXPECT_EQ(Count(*b, c.count, {player->id}), 1);
    }
  }
}

TEST_P(DatabaseConcurrency, TheSameDailyClaimFromManyThreadsIsPaidOnce) {
  auto a = OpenStore();
  auto b = OpenStore();
  ASSERT_TRUE(a && b);
  constexpr std::int64_t kDay = 20000;
  constexpr int kPlayers = 6;
  for (int n = 0; n < kPlayers; ++n) {
    SCOPED_TRACE("player " + std::to_string(n));
    auto player = a->LoginGuest(Guest("daily-" + std::to_string(n)));
    ASSERT_TRUE(player.ok()) << player.error();
    std::atomic<int> paid{0};
    std::atomic<int> errors{0};
    AllAtOnce(*a, *b, [&](server::Database& db, int i) {
      server::RewardClaim claim;
      claim.source = "DAILY_REWARD";
      claim.day = kDay;
      claim.cycle_day = 1;
      claim.coin = 25;
      // Each thread's claim is of a different second of the same day.
      claim.claimed_at = kDay * 86400 + 3600 + i;
      auto stored = db.StoreClaim(player->id, claim, kDay * 86400);
      if (!stored) ++errors;
      if (stored && *stored) ++paid;
    });
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(paid.load(), 1);
    auto found = b->FindPlayer(player->id);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->coin, 100 + 25);
    EXPECT_EQ(Count(*b, "SELECT COUNT(*) FROM reward_claims WHERE player_id = ?", {player->id}), 1);
  }
}

TEST_P(DatabaseConcurrency, TheSameFirstLoginFromManyThreadsMakesOnePlayer) {
  auto a = OpenStore();
  auto b = OpenStore();
  ASSERT_TRUE(a && b);
  constexpr int kDevices = 5;
  for (int n = 0; n < kDevices; ++n) {
    const std::string device = "first-" + std::to_string(n);
    SCOPED_TRACE(device);
    std::mutex mutex;
    std::set<std::int64_t> ids;
    std::set<std::string> codes;
    std::atomic<int> errors{0};
    AllAtOnce(*a, *b, [&](server::Database& db, int) {
      auto player = db.LoginGuest(Guest(device));
      if (!player) {
        ++errors;
        ADD_FAILURE() << player.error();
        return;
      }
      std::lock_guard lock(mutex);
      ids.insert(player->id);
      codes.insert(player->player_code);
    });
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_FALSE(codes.empty() || codes.begin()->empty()) << "a player without its code";
    EXPECT_EQ(Count(*a, "SELECT COUNT(*) FROM players WHERE device_id = ?", {device}), 1);
  }
}

// Servers started together on an empty database: each opens it, the schema is made once.
TEST_P(DatabaseConcurrency, MigrationsStartedTogetherRunOnce) {
  constexpr int kServers = 6;
  std::latch start(kServers);
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kServers);
  std::vector<int> versions(kServers, 0);
  for (int i = 0; i < kServers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto db = server::Database::Open(target_, {.pool_size = 1});
      if (!db) {
        failures[static_cast<std::size_t>(i)] = db.error();
        return;
      }
      versions[static_cast<std::size_t>(i)] = (*db)->SchemaVersion();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "server " << i;
    EXPECT_EQ(versions[static_cast<std::size_t>(i)], 4) << "server " << i;
  }
  auto db = OpenStore();
  ASSERT_TRUE(db);
  auto rows = db->Query("SELECT version FROM schema_version ORDER BY version", {});
  ASSERT_TRUE(rows.ok()) << rows.error();
  std::vector<std::int64_t> recorded;
  for (const server::SqlRow& r : *rows) recorded.push_back(Int(r[0]));
  EXPECT_EQ(recorded, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// Threads outnumbering the connections each write and then read their own player, again and
// again: a read on whichever connection a thread is lent sees the write it was just told is
// stored, and nobody is refused for want of a free connection.
TEST_P(DatabaseConcurrency, EveryReadSeesTheWriteAcknowledgedBeforeItWhateverConnectionItGets) {
  for (const int pool : {1, 3}) {
    SCOPED_TRACE("pool of " + std::to_string(pool));
    auto opened = server::Database::Open(target_, {.pool_size = pool});
    ASSERT_TRUE(opened.ok()) << opened.error();
    server::Database& db = **opened;
    std::vector<std::int64_t> players(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      auto p = db.LoginGuest(Guest("pool-" + std::to_string(pool) + "-" + std::to_string(t)));
      ASSERT_TRUE(p.ok()) << p.error();
      players[static_cast<std::size_t>(t)] = p->id;
    }
    constexpr int kRounds = 25;
    std::vector<int> stale(kThreads, 0);
    std::vector<std::string> failed(kThreads);
    AllAtOnce(db, db, [&](server::Database& store, int t) {
      const std::int64_t id = players[static_cast<std::size_t>(t)];
      for (int round = 1; round <= kRounds; ++round) {
        const std::int64_t hint = t * 1000 + round;
        if (engine::Status st = store.UpdateHint(id, hint); !st) {
          failed[static_cast<std::size_t>(t)] = st.error();
          return;
        }
        auto player = store.FindPlayer(id);
        if (!player) {
          failed[static_cast<std::size_t>(t)] = player.error();
          return;
        }
        if (player->hint != hint) ++stale[static_cast<std::size_t>(t)];
      }
    });
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(failed[static_cast<std::size_t>(t)], "") << "thread " << t;
      EXPECT_EQ(stale[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseConcurrency, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& backend) {
                           return backend.param;
                         });

// Every table has the same columns, in the same order, and the same unique keys on both.
TEST(DatabaseSchema, BothBackendsHaveTheSameTablesColumnsAndUniqueKeys) {
  testing_support::ScratchPostgres pg;
  VEXMOOR_NEED_POSTGRES(pg);
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_schema_" + std::to_string(rd()));
  fs::create_directories(dir);
  auto lite = server::Database::Open((dir / "game.db").string());
  ASSERT_TRUE(lite.ok()) << lite.error();
  auto post = server::Database::Open(pg.Url());
  ASSERT_TRUE(post.ok()) << post.error();

  auto list = [](server::Database& db, const std::string& sql, const std::string& table) {
    std::vector<std::string> out;
    auto rows = db.Query(sql, {table});
    EXPECT_TRUE(rows.ok()) << rows.error();
    if (rows.ok()) {
      for (const server::SqlRow& r : *rows) out.push_back(std::get<std::string>(r[0]));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string lite_columns =
      "SELECT name || ' ' || cid FROM pragma_table_info(?) ORDER BY cid";
  const std::string post_columns =
      "SELECT column_name || ' ' || (ordinal_position - 1) FROM information_schema.columns "
      "WHERE table_schema = 'public' AND table_name = ?";
  // Unique keys as their columns in order; the primary key (SQLite's row id) aside.
  const std::string lite_keys =
      "SELECT (SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(l.name) "
      "ORDER BY seqno)) FROM pragma_index_list(?) AS l WHERE l.\"unique\" = 1";
  // PostgreSQL keys the transactions' content by its digest (an index entry there is small):
  // the digest stands for the column.
  const std::string post_keys =
      "SELECT string_agg(regexp_replace(pg_get_indexdef(i.indexrelid, k.n::int, true), "
      "'^md5\\((.*)\\)$', '\\1'), ',' ORDER BY k.n) FROM pg_index i JOIN pg_class c ON c.oid = "
      "i.indrelid CROSS JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, n) WHERE "
      "c.relname = ? AND i.indisunique AND NOT i.indisprimary GROUP BY i.indexrelid";
  for (const char* table :
       {"players", "play_records", "transactions", "events", "reward_claims", "schema_version"}) {
    SCOPED_TRACE(table);
    const auto columns = list(**lite, lite_columns, table);
    EXPECT_FALSE(columns.empty());
    EXPECT_EQ(columns, list(**post, post_columns, table));
    EXPECT_EQ(list(**lite, lite_keys, table), list(**post, post_keys, table));
  }
  lite->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A statement a connection runs again is the one it prepared the first time.
TEST(DatabasePostgres, EachStatementIsPreparedOncePerConnection) {
  testing_support::ScratchPostgres pg;
  VEXMOOR_NEED_POSTGRES(pg);
  auto db = server::Database::Open(pg.Url(), {.pool_size = 1});
  ASSERT_TRUE(db.ok()) << db.error();
  server::GuestLogin login;
  login.device_id = "d";
  login.platform = "Android";
  auto player = (*db)->LoginGuest(login);
  ASSERT_TRUE(player.ok()) << player.error();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*db)->FindPlayer(player->id).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*db)->UpdateLife(player->id, i).ok());
  // One connection in the pool: this runs where the statements above were prepared.
  auto rows = (*db)->Query(
      "SELECT statement FROM pg_prepared_statements WHERE statement LIKE 'UPDATE players SET "
      "life = %' OR statement LIKE 'SELECT id, player_code%'",
      {});
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Login's read of the player and FindPlayer's are one statement text.
  EXPECT_EQ(rows->size(), 2u);
}

TEST(DatabaseUrl, PasswordsAreRedacted) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"postgresql://game:s3cret@db.example:5432/vexmoor",
       "postgresql://game:***@db.example:5432/vexmoor"},
      {"postgres://game:s3cret@db.example/vexmoor", "postgres://game:***@db.example/vexmoor"},
      {"postgresql://game@db.example/vexmoor", "postgresql://game@db.example/vexmoor"},
      {"postgresql://db.example/vexmoor?user=game&password=s3cret&sslmode=require",
       "postgresql://db.example/vexmoor?user=game&password=***&sslmode=require"},
      {"postgresql://db.example/vexmoor?password=s3cret",
       "postgresql://db.example/vexmoor?password=***"},
      {"/var/lib/vexmoor/game:s3cret@x.db", "/var/lib/vexmoor/game:s3cret@x.db"},  // a file
      // Cut short: nothing that reads as a password, nothing to replace.
      {"postgresql://u", "postgresql://u"},
      {"postgres://", "postgres://"},
      {"postgresql://a:b", "postgresql://a:b"},
      {"postgresql://h/d?password=", "postgresql://h/d?password=***"},
  };
  for (const Case& c : cases) EXPECT_EQ(server::RedactDatabaseUrl(c.in), c.out) << c.in;
  EXPECT_TRUE(server::IsPostgresUrl("postgresql://x/y"));
  EXPECT_TRUE(server::IsPostgresUrl("postgres://x/y"));
  EXPECT_FALSE(server::IsPostgresUrl("game.db"));
  EXPECT_FALSE(server::IsPostgresUrl("./postgresql://x"));
}

TEST(DatabaseUrl, AFailedConnectionDoesNotShowThePassword) {
  // Port 1 on loopback: nothing listens there, the connection is refused at once.
  auto db = server::Database::Open("postgresql://game:s3cret-word@127.0.0.1:1/vexmoor");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().find("s3cret-word"), std::string::npos) << db.error();
  EXPECT_NE(db.error().find("127.0.0.1"), std::string::npos) << db.error();
}

TEST(DatabaseConfig, TheConfigFileNamesTheDatabaseAndItsPool) {
  std::random_device rd;
  const fs::path path =
      fs::temp_directory_path() / ("vexmoor_dbconfig_" + std::to_string(rd()) + ".json");
  std::ofstream(path) << R"({"database":"postgresql://game@db.example/vexmoor",)"
                      << R"("database_pool_size":3})";
  auto config = server::LoadConfig(path.string(), server::Config{});
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->database_path, "postgresql://game@db.example/vexmoor");
  EXPECT_EQ(config->database_pool_size, 3);
  std::ofstream(path, std::ios::trunc) << "{}";
  auto defaults = server::LoadConfig(path.string(), server::Config{});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->database_pool_size, 8);
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace
