// Two vexmoor-server processes on one PostgreSQL database serve one player, its requests sent
// to both in turn: every upload is stored once, a reward claimed from both at the same moment is
// paid once, and a token from a login on one is taken by the other. Also the program's migrate
// and backup commands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "server/database.h"
#include "tests/support/command.h"
#include "tests/support/postgres_cluster.h"

// Passed to posix_spawn below, so the servers inherit this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A real server process on a free port; stopped with SIGTERM when this ends.
class ServerProcess {
 public:
  // Starts the program and returns without waiting for it; ReadPort does the waiting. That split
  // lets a test start two servers side by side. If the pipe or the spawn fails, `pid_` is -1 and
  // the destructor has no process to stop.
  ServerProcess(const std::string& database, const fs::path& dir, const std::string& name) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string log = (dir / (name + ".log")).string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, standard output becomes the pipe on which the port is announced, while errors
    // go to a log named after the server, so two servers in one directory don't overwrite each
    // other's.
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const std::string bin = VEXMOOR_SERVER_BINARY;
    // Port 0 lets the system choose a free port, so servers running together can't collide; the
    // number chosen comes back through the pipe.
    std::vector<std::string> args = {bin,      "--address",   "127.0.0.1",
                                     "--port", "0",           "--database",
                                     database, "--catalogue", (dir / "levels.json").string()};
    // `argv` points into the strings of `args`, so `args` must stay alive and unchanged until the
    // spawn. The list ends with the null pointer that exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and does not set errno, so anything but 0 is a failure.
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its copy of the write end. With it open, a server that died early
    // would leave ReadPort waiting for an end of file that can't come.
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  // The first line the server writes is its port; 0 when it stopped before serving.
  int ReadPort() {
    char line[64] = {};
    if (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
      port_ = std::atoi(line);
    }
    return port_;
  }
  // Waits for the process to end, so after the destructor it no longer uses the database or the
  // directory. The pipe is closed last, so the server still has a reader for its output while it
  // shuts down.
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXMOOR_NEED_POSTGRES(pg_);
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vexmoor_two_" + std::to_string(rd()));
    fs::create_directories(dir_);
    // The stream is a temporary that closes at the end of this statement, so the catalogue is
    // complete on disk before a server reads it.
    std::ofstream(dir_ / "levels.json") << R"({"levels":[{"levelNumber":1,"moves":20}]})";
    // Both start on the empty database at once: one makes the schema, the other waits for it.
    a_ = std::make_unique<ServerProcess>(pg_.Url(), dir_, "a");
    b_ = std::make_unique<ServerProcess>(pg_.Url(), dir_, "b");
    // Ports are read only after both processes exist; reading a's port before spawning b would put
    // the two starts one after the other.
    ASSERT_GT(a_->ReadPort(), 0) << "server a did not start";
    ASSERT_GT(b_->ReadPort(), 0) << "server b did not start";
    // The test's own connection to the database, used to check what was stored without going
    // through either server.
    auto db = server::Database::Open(pg_.Url(), {.pool_size = 2});
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = std::move(db.value());
  }
  // The servers end first, then the test's connection; `pg_` is destroyed with the fixture after
  // this, so the database outlives its clients.
  void TearDown() override {
    a_.reset();
    b_.reset();
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Even numbers mean server a and odd ones server b, so passing a loop counter alternates between
  // them.
  int Port(int which) const { return (which % 2 == 0 ? a_ : b_)->Port(); }

  // Sends one form and returns the parsed answer. A failed request or a status other than 200
  // gives a null value, whose fields do not compare equal to "OK".
  static json Post(int port, const std::string& action, const httplib::Params& fields) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30);
    auto res = c.Post(("/api/vexmoor/v1/?action=" + action).c_str(), fields);
    if (!res || res->status != 200) return json();
    return json::parse(res->body, nullptr, false);
  }

  struct Account {
    std::int64_t id = 0;
    std::string token;
    std::string device;
  };

  // Signs in a guest with 120 coins and 5 lives; the coin checks in the claim tests add to that
  // 120. The same device signing in again is expected to find the same player. Missing fields
  // leave the id 0 or the token empty, and tests assert a positive id before going on.
  static Account Login(int port, const std::string& device) {
    httplib::Params f = {{"device_id", device}, {"platform", "Android"}, {"version_code", "7"},
                         {"player_id", "0"},    {"login_type", "GUEST"}, {"life", "5"},
                         {"coin", "120"},       {"level_number", "3"},   {"name", "Guest_1"}};
    const json a = Post(port, "login", f);
    EXPECT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
    return {a["userDetails"].value("playerId", std::int64_t{0}),
            a["userDetails"].value("accessToken", std::string()), device};
  }

  // The fields that go with every request after a login; tests add the action's own fields to the
  // returned copy.
  static httplib::Params Authed(const Account& acc) {
    return {{"device_id", acc.device},
            {"platform", "Android"},
            {"version_code", "7"},
            {"player_id", std::to_string(acc.id)},
            {"access_token", acc.token}};
  }

  // Runs a counting query with the player's id as its one parameter. It returns -1 on an error or
  // an empty result, which no real count can equal.
  std::int64_t Count(const std::string& sql, std::int64_t player) {
    auto rows = db_->Query(sql, {player});
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() && !rows->empty() ? std::get<std::int64_t>((*rows)[0][0]) : -1;
  }

  // One request to each server, both sent at the same moment; their answers' statuses.
  std::vector<std::string> FromBothAtOnce(const std::string& action,
                                          const httplib::Params& fields) {
    std::latch start(2);
    std::vector<std::string> statuses(2);
    std::vector<std::thread> threads;
    for (int which = 0; which < 2; ++which) {
      // `which` is captured by value because the loop changes it while the threads run; the other
      // names are locals that outlive the threads, which are joined below.
      threads.emplace_back([&, which] {
        httplib::Client c("127.0.0.1", Port(which));
        c.set_read_timeout(30);
        const std::string url = "/api/vexmoor/v1/?action=" + action;
        // Connected before the start, so the requests themselves leave together.
        c.set_keep_alive(true);
        // Only opens the connection that keep-alive then reuses; its answer does not matter.
        static_cast<void>(c.Post("/api/vexmoor/v1/?action=getServerTime", httplib::Params{}));
        start.arrive_and_wait();
        auto res = c.Post(url.c_str(), fields);
        if (!res || res->status != 200) return;
        const json a = json::parse(res->body, nullptr, false);
        // No lock is needed: the vector has its full size before the threads start, and each
        // thread writes only its own element.
        if (a.is_object()) statuses[static_cast<std::size_t>(which)] = a["requestStatus"]["status"];
      });
    }
    for (std::thread& t : threads) t.join();
    return statuses;
  }

  testing_support::ScratchPostgres pg_;
  fs::path dir_;
  std::unique_ptr<ServerProcess> a_;
  std::unique_ptr<ServerProcess> b_;
  std::unique_ptr<server::Database> db_;
};

TEST_F(TwoServers, OnePlayersRequestsSentToBothInTurnAreEachTakenOnce) {
  const Account first = Login(Port(0), "dev-1");
  ASSERT_GT(first.id, 0);
  // The token from a login on A is taken on B.
  httplib::Params life = Authed(first);
  life.emplace("life", "4");
  EXPECT_EQ(Post(Port(1), "updateLife", life)["requestStatus"]["status"], "OK");
  // A second login, on B, finds the same player; its token is taken on A.
  const Account again = Login(Port(1), "dev-1");
  EXPECT_EQ(again.id, first.id);
  httplib::Params resource = Authed(again);
  resource.emplace("life", "3");
  resource.emplace("coin", "150");
  resource.emplace("level_number", "9");
  EXPECT_EQ(Post(Port(0), "updateResource", resource)["requestStatus"]["status"], "OK");
  // Read from the database and not from an answer, so the values are known to have been stored.
  auto player = db_->FindPlayer(first.id);
  ASSERT_TRUE(player.ok()) << player.error();
  EXPECT_EQ(player->life, 3);
  EXPECT_EQ(player->coin, 150);
  EXPECT_EQ(player->level_number, 9);

  // The same queues sent to A, B, A, B: acknowledged each time, stored once.
  json actions;
  // The two p1 entries differ in status, so they are two records and not a repeat: the queue holds
  // three. The same goes for the two t1 transactions below, which differ in flowType.
  actions["userActions"] = json::array({{{"playId", "p1"}, {"status", "START"}},
                                        {{"playId", "p1"}, {"status", "WIN"}},
                                        {{"playId", "p2"}, {"status", "START"}}});
  json transactions;
  transactions["transaction"] =
      json::array({{{"transactionId", "t1"}, {"flowType", "SOURCE"}, {"amount", 30}},
                   {{"transactionId", "t1"}, {"flowType", "SINK"}, {"amount", 20}}});
  // Plays go to a, b, a, b and transactions to b, a, b, a, so both servers see both queues twice.
  // The answer must list the id of each entry even when it is already stored.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    httplib::Params plays = Authed(again);
    plays.emplace("player_action_data", actions.dump());
    const json a = Post(Port(round), "updatePlayerActionData", plays);
    EXPECT_EQ(a["ids"], json::array({"p1", "p1", "p2"})) << a.dump();
    httplib::Params spend = Authed(again);
    spend.emplace("transaction", transactions.dump());
    const json t = Post(Port(round + 1), "resourceTransaction", spend);
    EXPECT_EQ(t["ids"], json::array({"t1", "t1"})) << t.dump();
  }
  // Four rounds sent 4 x 3 = 12 play entries and 4 x 2 = 8 transactions; 3 and 2 rows remain.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM play_records WHERE player_id = ?", first.id), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM transactions WHERE player_id = ?", first.id), 2);
}

TEST_F(TwoServers, ADailyClaimSentToBothAtOnceIsPaidOnce) {
  // Many players, so that the two claims do meet inside the servers at some point.
  constexpr int kPlayers = 12;
  // A new player for each attempt, because one player's daily reward can be taken just once here.
  // The logins alternate between the servers as well.
  for (int n = 0; n < kPlayers; ++n) {
    SCOPED_TRACE("player " + std::to_string(n));
    const Account acc = Login(Port(n), "daily-" + std::to_string(n));
    ASSERT_GT(acc.id, 0);
    httplib::Params claim = Authed(acc);
    claim.emplace("source", "DAILY_REWARD");
    claim.emplace("coin", "20");
    claim.emplace("life", "0");
    const std::vector<std::string> statuses = FromBothAtOnce("claimReward", claim);
    // Which server wins is open, so the answers are counted and not matched to a server. A missing
    // answer would fail one of the two counts.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "OK"), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "FAIL"), 1);
    auto player = db_->FindPlayer(acc.id);
    ASSERT_TRUE(player.ok()) << player.error();
    // One payment gives 140 coins; a second one would have given 160.
    EXPECT_EQ(player->coin, 120 + 20);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM reward_claims WHERE player_id = ?", acc.id), 1);
  }
}

TEST_F(TwoServers, WheelStopsSentToBothAtOnceKeepTheAllowance) {
  const Account acc = Login(Port(0), "wheel");
  ASSERT_GT(acc.id, 0);
  httplib::Params claim = Authed(acc);
  claim.emplace("source", "SPIN");
  claim.emplace("coin", "10");
  claim.emplace("life", "0");
  int taken = 0;
  // Three pairs: a free stop and three bought ones, then nothing until the cooldown ends.
  for (int pair = 0; pair < 3; ++pair) {
    const std::vector<std::string> statuses = FromBothAtOnce("claimReward", claim);
    taken += static_cast<int>(std::count(statuses.begin(), statuses.end(), "OK"));
  }
  EXPECT_EQ(taken, 4);
  auto player = db_->FindPlayer(acc.id);
  ASSERT_TRUE(player.ok()) << player.error();
  // Four stops of 10 coins bring 120 to 160. The balance is checked besides the answers, so a stop
  // that was refused but still paid would show.
  EXPECT_EQ(player->coin, 120 + 4 * 10);
}

// The program's own commands, on a file and on a database URL.
TEST(ServerCommands, MigrateBringsTheSchemaUpAndBackupCopiesAFileInUse) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_cmd_" + std::to_string(rd()));
  fs::create_directories(dir);
  const std::string bin = VEXMOOR_SERVER_BINARY;
  const std::string db = (dir / "game.db").string();
  const std::string copy = (dir / "copy.db").string();

  auto migrated = testing_support::RunCommand(bin + " migrate --database " + db);
  EXPECT_EQ(migrated.status, 0) << migrated.output;
  // This number and the row count in the next test follow the schema: a new migration means
  // changing both.
  EXPECT_NE(migrated.output.find("schema version 4"), std::string::npos) << migrated.output;

  // A player stored through a store that stays open while the copy is made.
  auto live = server::Database::Open(db);
  ASSERT_TRUE(live.ok()) << live.error();
  server::GuestLogin login;
  login.device_id = "kept";
  login.platform = "Android";
  ASSERT_TRUE((*live)->LoginGuest(login).ok());

  struct Step {
    std::string args;
    int exit_code;
  };
  // The steps depend on their order: the first makes the copy, the second finds it there, and the
  // third replaces it because of --force. A missing source exits with 1, and a database URL, which
  // this command does not copy, with 2.
  const Step steps[] = {
      {"backup --database " + db + " --to " + copy, 0},
      {"backup --database " + db + " --to " + copy, 1},  // the copy is there: refused
      {"backup --database " + db + " --to " + copy + " --force", 0},
      {"backup --database " + (dir / "none.db").string() + " --to " + (dir / "x.db").string(), 1},
      {"backup --database postgresql://game@127.0.0.1:1/vexmoor --to " + copy + " --force", 2},
  };
  for (const Step& step : steps) {
    auto run = testing_support::RunCommand(bin + " " + step.args);
    // The exit code may be read from a wait status only when the process ended by itself and not
    // by a signal.
    ASSERT_TRUE(WIFEXITED(run.status)) << step.args;
    EXPECT_EQ(WEXITSTATUS(run.status), step.exit_code) << step.args << "\n" << run.output;
  }
  // The backup from a missing source must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(dir / "x.db"));
  // Opened after the last step, so this also shows that the refused URL backup did not damage the
  // copy in spite of --force.
  auto restored = server::Database::Open(copy);
  ASSERT_TRUE(restored.ok()) << restored.error();
  auto rows = (*restored)->Query("SELECT device_id FROM players", {});
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*rows)[0][0]), "kept");
  // Both stores are closed before their files are removed.
  restored->reset();
  live->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ServerCommands, MigrateOnADatabaseUrl) {
  testing_support::ScratchPostgres pg;
  VEXMOOR_NEED_POSTGRES(pg);
  for (int run = 0; run < 2; ++run) {  // The second finds nothing left to do.
    auto migrated = testing_support::RunCommand(std::string(VEXMOOR_SERVER_BINARY) +
                                                " migrate --database " + pg.Url());
    EXPECT_EQ(migrated.status, 0) << migrated.output;
    EXPECT_NE(migrated.output.find("schema version 4"), std::string::npos) << migrated.output;
  }
  auto db = server::Database::Open(pg.Url());
  ASSERT_TRUE(db.ok()) << db.error();
  auto rows = (*db)->Query("SELECT COUNT(*) FROM schema_version", {});
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Four rows after two runs: the second run added none.
  EXPECT_EQ(std::get<std::int64_t>((*rows)[0][0]), 4);
}

}  // namespace
