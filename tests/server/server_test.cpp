/*
 * Starts the game server on a loopback port, sends it real HTTP requests, and checks both its
 * answers and the rows its store keeps; smaller tests call the hashing, field checks, action table
 * and config loading directly. Two fixtures run their tests once per backend, with StoreTarget
 * deciding where the data goes. In GameServerTest a test gets an id and token from Login, turns
 * them into form fields with Authed, sends them with Post or PostJson, and then queries the
 * server's own database. The server reads its time from the fixture's now_, so tests cross days
 * and cooldowns by assigning to it. Teardown has an order: client, server, store, then folder.
 */
#include "server/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "server/actions.h"
#include "server/database.h"
#include "server/request_body.h"
#include "server/sha256.h"
#include "tests/support/postgres_cluster.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(GameServerSha256, MatchesPublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Lengths are picked around the 64-byte block: the empty input is a block of padding alone,
  // "abc" fits one block, and 1000 bytes make 15 full blocks plus 40 bytes, which still leave room
  // for the padding in the sixteenth.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the padding spills into a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::Sha256Hex(c.input), c.digest) << "input size " << c.input.size();
  }
}

// The name a test of a backend-parametrised suite gets: its backend.
std::string BackendName(const ::testing::TestParamInfo<std::string>& info) {
  // The value becomes part of the test's name, where GoogleTest accepts letters, digits and
  // underscores, so a new backend name has to keep to those.
  return info.param;
}

// Where a test's store goes on either backend: a file in its folder, or a database of its own
// on the test cluster.
class StoreTarget {
 public:
  // For PostgreSQL, check Postgres()->Ready() after: the cluster may be missing.
  void Make(const std::string& backend, const fs::path& dir) {
    // Any name other than "postgresql" falls through to the file, so a third backend needs its own
    // branch here.
    if (backend == "postgresql") {
      pg_ = std::make_unique<testing_support::ScratchPostgres>();
      target_ = pg_->Url();
    } else {
      target_ = (dir / "game.db").string();
    }
  }
  // Null for the file backend, which is how the fixtures tell whether there is a cluster to ask
  // about at all.
  const testing_support::ScratchPostgres* Postgres() const { return pg_.get(); }
  // Refers to the member, so it must not outlive this object; tests that open the store several
  // times take a copy.
  const std::string& Target() const { return target_; }
  // Does nothing for the file backend, whose file goes with the test's folder. Call it once the
  // server or the database objects are closed; Target() still returns the old address afterwards.
  void Drop() { pg_.reset(); }

 private:
  std::unique_ptr<testing_support::ScratchPostgres> pg_;
  std::string target_;
};

// The server's storage-facing suite runs once per backend.
class GameServerTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Order matters here: the catalogue file and the store's address must exist before the config
  // that names them, and the client needs the port the server reports after it has started.
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("vexmoor_server_" + std::to_string(rd()));
    fs::create_directories(dir_);
    // The level name holds an escaped quote, so a server that rewrote or double-escaped the text
    // would no longer match it byte for byte.
    catalogue_ = R"({"levels":[{"levelNumber":1,"moves":20,"name":"Q\"uote"}]})";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server can read it.
    std::ofstream(dir_ / "levels.json", std::ios::binary) << catalogue_;
    store_.Make(GetParam(), dir_);
    // If the setup ends here, server_ and client_ are still null; the resets in TearDown accept
    // that.
    if (store_.Postgres() != nullptr) VEXMOOR_NEED_POSTGRES(*store_.Postgres());

    server::Config config;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // comes from Port() after Start().
    config.port = 0;
    config.database_path = store_.Target();
    config.catalogue_path = (dir_ / "levels.json").string();
    config.newest_version_code = 42;
    // 64 KiB. The tests on oversized, queued and differently framed bodies are sized against this
    // number, so change them together.
    config.max_request_bytes = 64 * 1024;
    config.threads = 8;
    // The lambda holds this fixture's address and is called from the server's threads, so now_ is
    // atomic and the server has to be gone before the fixture is.
    config.now_seconds = [this] { return now_.load(); };
    server_ = std::make_unique<server::Server>(config);
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use server_ and
    // client_ without checking them.
    ASSERT_TRUE(server_->Start().ok());
    ASSERT_GT(server_->Port(), 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    // With timeouts a server that hangs fails the test instead of blocking the whole run.
    client_->set_connection_timeout(2);
    client_->set_read_timeout(5);
  }

  // Takes things down in the reverse of their use: the server must let go of its database before
  // the store is dropped and the folder deleted.
  void TearDown() override {
    client_.reset();  // Close keep-alive connections first, so the stop does not wait on them.
    server_.reset();
    store_.Drop();
    // The error_code form of remove_all reports a failure instead of throwing, so a leftover file
    // does not turn a passed test into a failed one.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The three fields that describe an installation. The result is a multimap: emplace on a key
  // already present adds a second value, so a test that wants to change one of these has to erase
  // it first.
  static httplib::Params Installation(const std::string& device) {
    return {{"device_id", device}, {"platform", "Android"}, {"version_code", "7"}};
  }

  // The action travels in the query string and the fields as a form body. The action is not
  // escaped, so it must be text that can stand in a URL. The result is empty when no answer
  // arrived.
  httplib::Result Post(const std::string& action, const httplib::Params& fields) {
    return client_->Post(("/api/vexmoor/v1/?action=" + action).c_str(), fields);
  }

  // Gives a null value when there was no answer or the status is not 200, and the last argument of
  // parse turns bad JSON into a discarded value instead of an exception. Either way the comparison
  // with "OK" that follows cannot succeed. Tests that care about the status code use Post.
  json PostJson(const std::string& action, const httplib::Params& fields) {
    auto res = Post(action, fields);
    if (!res || res->status != 200) return json();
    return json::parse(res->body, nullptr, false);
  }

  struct Account {
    std::int64_t id = 0;
    std::string token;
  };

  // Signs in as a new guest would, with id 0 and no token. The starting amounts matter to later
  // checks: tests count coins from 120 and expect 5 lives where nothing may have changed. A second
  // call with the same device gives the same player a new token.
  Account Login(const std::string& device, const std::string& name = "Guest_1") {
    httplib::Params f = Installation(device);
    f.emplace("player_id", "0");
    f.emplace("access_token", "");
    f.emplace("login_type", "GUEST");
    f.emplace("life", "5");
    f.emplace("coin", "120");
    f.emplace("level_number", "3");
    f.emplace("name", name);
    f.emplace("social_login_id", "");
    json a = PostJson("login", f);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
    // The typed defaults make value() return a 64-bit id and a string, whatever number type the
    // parser chose.
    return {a["userDetails"].value("playerId", std::int64_t{0}),
            a["userDetails"].value("accessToken", std::string())};
  }

  // Uses the device "dev-1", so the accounts passed in are the ones logged in under that name.
  httplib::Params Authed(const Account& acc) {
    httplib::Params f = Installation("dev-1");
    f.emplace("player_id", std::to_string(acc.id));
    f.emplace("access_token", acc.token);
    return f;
  }

  // The statement needs exactly one placeholder, for the player, and an integer in its first
  // column. A failed query gives -1, which no expected count equals.
  std::int64_t CountRows(const std::string& sql, std::int64_t player) {
    auto rows = server_->database()->Query(sql, {player});
    EXPECT_TRUE(rows.ok());
    if (!rows.ok() || rows->empty()) return -1;
    return std::get<std::int64_t>((*rows)[0][0]);
  }

  // Every row the server keeps, as text: equal snapshots mean nothing was written.
  std::string Snapshot() {
    std::string out;
    // A fixed list: a table added to the schema has to be added here too, or writes to it would go
    // unnoticed by the tests that compare snapshots.
    for (const char* table :
         {"players", "play_records", "transactions", "events", "reward_claims", "schema_version"}) {
      // Without the ORDER BY the database may return equal rows in a different order, and two
      // snapshots of the same data could differ.
      auto rows =
          server_->database()->Query(std::string("SELECT * FROM ") + table + " ORDER BY 1", {});
      EXPECT_TRUE(rows.ok()) << table;
      if (!rows.ok()) continue;
      out += std::string(table) + ":\n";
      for (const server::SqlRow& row : *rows) {
        for (const server::SqlValue& v : row) {
          // A null prints nothing but still gets its separator, and text is put in quotes. So
          // null, an empty string, the number 1 and the text '1' all look different in the
          // snapshot.
          if (const auto* n = std::get_if<std::int64_t>(&v)) out += std::to_string(*n);
          if (const auto* t = std::get_if<std::string>(&v)) out += "'" + *t + "'";
          out += "|";
        }
        out += "\n";
      }
    }
    return out;
  }

  // Sends the body exactly as given, with no escaping by the library, for tests that need control
  // over its size.
  httplib::Result PostRaw(const std::string& action, const std::string& body,
                          const char* type = "application/x-www-form-urlencoded") {
    return client_->Post(("/api/vexmoor/v1/?action=" + action).c_str(), body, type);
  }

  // Reads the balance from the database and not from an answer, so a test can tell whether the
  // credit was really stored. Gives -1 if the player cannot be read.
  std::int64_t Coin(const Account& acc) {
    auto player = server_->database()->FindPlayer(acc.id);
    EXPECT_TRUE(player.ok());
    return player.ok() ? player->coin : -1;
  }

  // Amounts are strings so that a test can send any value. For the daily reward they have no
  // influence on the credit; for the wheel they must name a segment's prize.
  json Claim(const Account& acc, const std::string& source, const std::string& coin,
             const std::string& life) {
    httplib::Params f = Authed(acc);
    f.emplace("source", source);
    f.emplace("coin", coin);
    f.emplace("life", life);
    return PostJson("claimReward", f);
  }

  // Noon (UTC) of some day, so a few hours either way stay on that day.
  static constexpr std::int64_t kNoon = 20000 * 86400 + 12 * 3600;
  static constexpr std::int64_t kDay = 86400;

  // Declared first, so it is destroyed last, after the server whose clock reads it.
  std::atomic<std::int64_t> now_{kNoon};
  fs::path dir_;
  StoreTarget store_;
  std::string catalogue_;
  std::unique_ptr<server::Server> server_;
  std::unique_ptr<httplib::Client> client_;
};
INSTANTIATE_TEST_SUITE_P(Backends, GameServerTest, ::testing::Values("sqlite", "postgresql"),
                         BackendName);

// A load balancer's check: the server is up and its database answers, on either backend.
TEST_P(GameServerTest, HealthSaysOkWhileTheDatabaseAnswers) {
  auto res = client_->Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compares parsed values, so the order of the members in the answer does not matter.
  EXPECT_EQ(json::parse(res->body, nullptr, false),
            json::parse(R"({"status":"ok","database":"ok"})"));
  EXPECT_TRUE(server_->database()->Ping().ok());
}

// Device and platform together identify a guest: the same pair finds the same player and gets a
// new token, and another platform makes another player.
TEST_P(GameServerTest, LoginCreatesGuestAndFindsItAgain) {
  httplib::Params f = Installation("dev-1");
  f.emplace("player_id", "0");
  f.emplace("life", "5");
  f.emplace("coin", "120");
  f.emplace("level_number", "3");
  f.emplace("name", "Guest_77");
  json first = PostJson("login", f);
  ASSERT_EQ(first["requestStatus"]["status"], "OK") << first.dump();
  const json& user = first["userDetails"];
  EXPECT_GT(user["playerId"].get<int>(), 0);
  EXPECT_FALSE(user["playerCode"].get<std::string>().empty());
  EXPECT_EQ(user["userType"], "GUEST");
  EXPECT_EQ(user["coin"], 120);
  EXPECT_EQ(user["levelNumber"], 3);
  const std::string token = user["accessToken"];
  EXPECT_EQ(token.size(), 64u);

  json second = PostJson("login", f);
  ASSERT_EQ(second["requestStatus"]["status"], "OK");
  EXPECT_EQ(second["userDetails"]["playerId"], user["playerId"]);
  EXPECT_EQ(second["userDetails"]["playerCode"], user["playerCode"]);
  // Each login issues a new token, so whoever signs in again must go on with the one from the
  // latest answer.
  EXPECT_NE(second["userDetails"]["accessToken"], token);

  // Another platform is another installation.
  httplib::Params other = f;
  // Erased first, since emplace alone would leave both platforms in the form.
  other.erase("platform");
  other.emplace("platform", "IPhonePlayer");
  json third = PostJson("login", other);
  EXPECT_NE(third["userDetails"]["playerId"], user["playerId"]);

  // Only the digest is kept, never the token itself.
  auto rows = server_->database()->Query("SELECT token_hash FROM players WHERE id = ?",
                                         {user["playerId"].get<std::int64_t>()});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  // Compared with the token of the second login, which replaced the first. The third login belongs
  // to another player and leaves this row alone.
  EXPECT_EQ(std::get<std::string>((*rows)[0][0]),
            server::Sha256Hex(second["userDetails"]["accessToken"].get<std::string>()));
  // The number of the newest schema step. A new migration raises it here and in the test that
  // reopens the database.
  EXPECT_EQ(server_->database()->SchemaVersion(), 4);
}

// Follows three tokens of one player through logins and time: the current one works, the one
// before it works for a limited grace, and an older one does not work at all.
TEST_P(GameServerTest, RefusesWrongTokenAndUnknownAction) {
  const Account acc = Login("dev-1");
  struct Case {
    std::string player;
    std::string token;
  };
  // In turn: a token one character too long, no token, a valid token under another id, a guest's
  // id 0, and an id that is not a number. The last one too is answered as unauthorized and not as
  // a bad field.
  const Case bad[] = {
      {std::to_string(acc.id), acc.token + "0"},
      {std::to_string(acc.id), ""},
      {std::to_string(acc.id + 1), acc.token},
      {"0", ""},
      {"x", acc.token},
  };
  for (const Case& c : bad) {
    httplib::Params f = Installation("dev-1");
    f.emplace("player_id", c.player);
    f.emplace("access_token", c.token);
    f.emplace("life", "1");
    json a = PostJson("updateLife", f);
    EXPECT_EQ(a["requestStatus"]["status"], "FAIL") << c.player << " " << c.token;
    EXPECT_EQ(a["requestStatus"]["message"], "Unauthorized");
  }
  // The token a new login replaced is still taken for a grace (the device's start-up requests
  // carry it while the login is under way), then no longer; one login further it is gone too.
  const Account again = Login("dev-1");
  // Carries the first token, which the login just above has replaced.
  httplib::Params stale = Authed(acc);
  stale.emplace("life", "1");
  EXPECT_EQ(PostJson("updateLife", stale)["requestStatus"]["status"], "OK");
  // Moves the server's clock 301 seconds on without waiting; by then the grace of the first token
  // has to be over.
  now_ = now_.load() + 301;
  EXPECT_EQ(PostJson("updateLife", stale)["requestStatus"]["message"], "Unauthorized");
  httplib::Params fresh = Authed(again);
  fresh.emplace("life", "2");
  EXPECT_EQ(PostJson("updateLife", fresh)["requestStatus"]["status"], "OK");
  // Now the second token becomes the previous one and starts its own grace. There is room for one
  // previous token, so the first is gone for good.
  const Account third = Login("dev-1");
  EXPECT_EQ(PostJson("updateLife", fresh)["requestStatus"]["status"], "OK");  // its grace
  EXPECT_EQ(PostJson("updateLife", stale)["requestStatus"]["message"], "Unauthorized");
  httplib::Params newest = Authed(third);
  newest.emplace("life", "3");
  EXPECT_EQ(PostJson("updateLife", newest)["requestStatus"]["status"], "OK");

  // This token is still accepted, so the refusal can only come from the action's name.
  json unknown = PostJson("dropEverything", Authed(again));
  EXPECT_EQ(unknown["requestStatus"]["status"], "FAIL");
  EXPECT_EQ(unknown["requestStatus"]["message"], "Unknown action");
  EXPECT_EQ(PostJson("", Authed(again))["requestStatus"]["message"], "Unknown action");
}

// The action's name is looked up before the token is checked, so a caller with and one without a
// token get the same answer, and neither leaves a trace in the store.
TEST_P(GameServerTest, UnknownActionIsRefusedBeforeTheTokenAndKeepsNothing) {
  const Account acc = Login("dev-1");
  // The whole answer is compared, so an extra member or a changed type would show; errorCode, for
  // one, is the text "1" and not a number.
  const json refused = {
      {"requestStatus",
       {{"status", "FAIL"}, {"title", ""}, {"errorCode", "1"}, {"message", "Unknown action"}}}};
  // Names are matched exactly: another case or a longer name is another action.
  for (const char* action :
       {"dropEverything", "", "UpdateLife", "updatelife", "LOGIN", "getActiveLevelData2"}) {
    httplib::Params signed_in = Authed(acc);
    signed_in.emplace("life", "1");
    // First with a valid token and a field that would change the player's lives, then with no
    // player at all.
    for (const httplib::Params& fields : {signed_in, Installation("dev-1")}) {
      auto res = Post(action, fields);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200) << action;
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << action;
      EXPECT_EQ(json::parse(res->body, nullptr, false), refused) << action << ": " << res->body;
    }
  }
  auto player = server_->database()->FindPlayer(acc.id);
  ASSERT_TRUE(player.ok());
  // Still the 5 lives from Login, although the signed-in requests sent 1.
  EXPECT_EQ(player->life, 5);
  auto events = server_->database()->Query("SELECT COUNT(*) FROM events", {});
  ASSERT_TRUE(events.ok());
  EXPECT_EQ(std::get<std::int64_t>((*events)[0][0]), 0);
}

TEST_P(GameServerTest, EverySignedInActionRefusesAWrongTokenAndKeepsNothing) {
  const Account acc = Login("dev-1");
  Account wrong = acc;
  // Changes the first character to one it surely is not, so the token keeps its length and differs
  // in a single place.
  wrong.token[0] = wrong.token[0] == '0' ? '1' : '0';
  // Fields that would change something, had the token been right.
  httplib::Params f = Authed(wrong);
  // One form serves all the actions: it holds something to change or store for the several kinds
  // of them, so an action that worked before checking the token would leave a mark.
  f.emplace("life", "1");
  f.emplace("coin", "10");
  f.emplace("hint", "9");
  f.emplace("source", "DAILY_REWARD");
  f.emplace("player_action_data", R"([{"playId":"p1","status":"START"}])");
  f.emplace("transaction", R"([{"transactionId":"t1","amount":5}])");
  int signed_in = 0;
  // Walks the server's own table, so a signed-in action added later is tested without touching
  // this test.
  for (const server::actions::Action& action : server::actions::Table()) {
    if (action.access != server::actions::Access::kSignedIn) continue;
    ++signed_in;
    const json a = PostJson(std::string(action.name), f);
    EXPECT_EQ(a["requestStatus"]["status"], "FAIL") << action.name;
    EXPECT_EQ(a["requestStatus"]["message"], "Unauthorized") << action.name;
  }
  // Guards against a loop that skipped everything and so passed without testing anything.
  EXPECT_GT(signed_in, 0);
  auto player = server_->database()->FindPlayer(acc.id);
  ASSERT_TRUE(player.ok());
  EXPECT_EQ(player->life, 5);
  EXPECT_EQ(player->coin, 120);
  EXPECT_EQ(player->hint, 0);
  // Counted whoever they were kept for: a refused request is kept under no id at all.
  for (const char* table : {"events", "play_records", "transactions", "reward_claims"}) {
    auto rows = server_->database()->Query(std::string("SELECT COUNT(*) FROM ") + table, {});
    ASSERT_TRUE(rows.ok()) << table;
    EXPECT_EQ(std::get<std::int64_t>((*rows)[0][0]), 0) << table;
  }
}

// Checks the table from both sides: each action listed here must be found with the right access
// and a handler, and the table may not open further actions to callers without a token.
TEST(GameServerActions, EveryActionTheGameSendsIsInTheTableOnce) {
  using server::actions::Access;
  struct Case {
    const char* name;
    Access access;
  };
  // What the game's client sends; only signing in and the shared catalogue need no player.
  const Case sent[] = {
      {"login", Access::kAnyone},
      {"getActiveLevelData", Access::kAnyone},
      {"updateLife", Access::kSignedIn},
      {"updateResource", Access::kSignedIn},
      {"updatePlayerHint", Access::kSignedIn},
      {"updateDeviceToken", Access::kSignedIn},
      {"updatePlayerActionData", Access::kSignedIn},
      {"resourceTransaction", Access::kSignedIn},
      {"appUpdate", Access::kSignedIn},
      {"updateSession", Access::kSignedIn},
      {"submitsUserRating", Access::kSignedIn},
      {"notificationClick", Access::kSignedIn},
      {"updateAdsImpression", Access::kSignedIn},
      {"updateAdClick", Access::kSignedIn},
      {"adShowRequest", Access::kSignedIn},
      {"getAdsData", Access::kSignedIn},
      {"getDailyRewardDetails", Access::kSignedIn},
      {"getSpinRewardDetails", Access::kSignedIn},
      {"claimReward", Access::kSignedIn},
  };
  for (const Case& c : sent) {
    const server::actions::Action* action = server::actions::Find(c.name);
    // Has to stop the test on null, as the next lines read through the pointer.
    ASSERT_NE(action, nullptr) << c.name;
    EXPECT_EQ(action->name, c.name);
    EXPECT_EQ(action->access, c.access) << c.name;
    EXPECT_NE(action->handler, nullptr) << c.name;
  }
  // A second row of the same name could never be reached; and nothing else is open to anyone.
  std::set<std::string_view> names;
  for (const server::actions::Action& action : server::actions::Table()) {
    // insert() reports false when the name is already in the set, which is how a repeated row
    // shows.
    EXPECT_TRUE(names.insert(action.name).second) << "twice: " << action.name;
    if (action.access == Access::kAnyone) {
      // An action meant to be open to anyone has to be named here as well, so that opening one is
      // a deliberate step.
      EXPECT_TRUE(action.name == "login" || action.name == "getActiveLevelData") << action.name;
    }
  }
}

// 100 KiB of text against the 64 KiB cap. This refusal is an HTTP status, unlike the refusals of
// single fields, which come as status 200 with "FAIL" in the body.
TEST_P(GameServerTest, RefusesOversizedRequest) {
  const Account acc = Login("dev-1");
  httplib::Params f = Authed(acc);
  f.emplace("player_action_data", std::string(100 * 1024, 'x'));
  auto res = Post("updatePlayerActionData", f);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

// The game sends its whole queue each time; after a spell without answers it is well over the
// 8 KB the HTTP library takes in a form by itself, yet under max_request_bytes (64 KB here).
TEST_P(GameServerTest, TakesAQueueKeptThroughAnOutage) {
  const Account acc = Login("dev-1");
  // One kind of queue: the action, the form field that carries the document, the array inside it,
  // and the key of each entry that the server must repeat in "ids".
  struct Case {
    const char* action;
    const char* field;
    const char* member;
    const char* id_member;
    int entries;
    std::function<json(int)> entry;
  };
  const Case cases[] = {
      {"updatePlayerActionData", "player_action_data", "userActions", "playId", 40,
       [](int n) {
         // Twenty plays, each a START and a WIN, as the game writes them.
         return json{{"playId", std::to_string(1700000000000 + n / 2)},
                     {"sessionId", "17000000000001234"},
                     {"levelVersion", "1"},
                     {"levelNumber", 17},
                     {"levelId", 1017},
                     {"adRevenue", 0.0},
                     {"playTime", 12.5},
                     {"usedMoves", 3},
                     {"totalMoves", 5},
                     {"extraMoves", 0},
                     {"usedHint", 0},
                     {"rewardAd", 0},
                     {"star", n % 2 == 0 ? 0 : 2},
                     {"points", n % 2 == 0 ? 0 : 192},
                     {"actionData",
                      R"({"steps":["1_ORANGE_0-3_5-3","2_GRAPES_2-5_2-0","3_ORANGE_3-2_3-0"],)"
                      R"("levelNumber":17})"},
                     {"playingProfile", ""},
                     {"status", n % 2 == 0 ? 0 : 1}};
       }},
      {"resourceTransaction", "transaction", "transaction", "transactionId", 120,
       [](int n) {
         // Every entry has its own id here, so 120 entries must become 120 rows.
         return json{{"transactionId", std::to_string(1700000000000 + n)},
                     {"flowType", "SOURCE"},
                     {"amount", 16},
                     {"sourceType", "WIN"},
                     {"resourceType", "COIN"}};
       }},
  };
  for (const Case& c : cases) {
    json queue{
        {"requestStatus", json::object()}, {c.member, json::array()}, {"ids", json::array()}};
    json expected_ids = json::array();
    for (int n = 0; n < c.entries; ++n) {
      // The entry is added first and its id then read back from the queue, so the expected list
      // follows the order sent, repeated ids included.
      queue[c.member].push_back(c.entry(n));
      expected_ids.push_back(queue[c.member].back()[c.id_member]);
    }
    httplib::Params f = Authed(acc);
    f.emplace(c.field, queue.dump());
    auto res = Post(c.action, f);
    ASSERT_TRUE(res) << c.action;
    ASSERT_EQ(res->status, 200) << c.action;
    json a = json::parse(res->body, nullptr, false);
    ASSERT_EQ(a["requestStatus"]["status"], "OK") << c.action << ": " << a.dump();
    EXPECT_EQ(a["ids"], expected_ids) << c.action;
  }
  // For the plays, n / 2 gives entries 0 and 1 the same playId, 2 and 3 the next, and so on. The
  // 40 rows therefore show that a START and a WIN of one play are kept apart.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM play_records WHERE player_id = ?", acc.id), 40);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM transactions WHERE player_id = ?", acc.id), 120);
}

TEST_P(GameServerTest, StoresValuesLiterally) {
  // Holds characters that are special in SQL, in JSON and in a form body at once, so a layer that
  // pastes text together instead of binding or escaping it would change the name or break the
  // request.
  const std::string name = "Robert'); DROP TABLE players;-- \"x\" & y=1";
  const Account acc = Login("dev-1", name);
  httplib::Params hint = Authed(acc);
  hint.emplace("hint", "9");
  EXPECT_EQ(PostJson("updatePlayerHint", hint)["requestStatus"]["status"], "OK");
  httplib::Params res = Authed(acc);
  res.emplace("life", "2");
  res.emplace("coin", "345");
  res.emplace("level_number", "17");
  EXPECT_EQ(PostJson("updateResource", res)["requestStatus"]["status"], "OK");

  auto player = server_->database()->FindPlayer(acc.id);
  ASSERT_TRUE(player.ok()) << player.error();
  // Checked in the database first and over the wire further down, so a mistake in storing and one
  // in writing the answer can be told apart.
  EXPECT_EQ(player->name, name);
  EXPECT_EQ(player->hint, 9);
  EXPECT_EQ(player->life, 2);
  EXPECT_EQ(player->coin, 345);
  EXPECT_EQ(player->level_number, 17);

  // The next login reads the same name back over the wire.
  json again = PostJson("login", [&] {
    httplib::Params f = Installation("dev-1");
    f.emplace("name", name);
    return f;
  }());
  EXPECT_EQ(again["userDetails"]["name"], name);
}

// A client that did not receive the answer sends its queue again. The server must then acknowledge
// all ids as before but add no rows.
TEST_P(GameServerTest, PlayRecordsStoredOnceAndAcknowledgedEachTime) {
  const Account acc = Login("dev-1");
  json queue;
  queue["requestStatus"] = json::object();
  queue["userActions"] = json::array({
      {{"playId", "p1"}, {"status", "START"}, {"levelNumber", 4}},
      {{"playId", "p1"}, {"status", "WIN"}, {"levelNumber", 4}},
      {{"playId", "p2"}, {"status", "START"}, {"levelNumber", 5}},
  });
  queue["ids"] = json::array();
  httplib::Params f = Authed(acc);
  f.emplace("player_action_data", queue.dump());
  // One id per entry sent, in the same order. "p1" appears twice because its START and its WIN are
  // separate entries.
  const json expected_ids = json::array({"p1", "p1", "p2"});
  // The first round stores three rows; the second finds them already there and has to give the
  // same answer.
  for (int round = 0; round < 2; ++round) {
    json a = PostJson("updatePlayerActionData", f);
    ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
    EXPECT_EQ(a["ids"], expected_ids) << "round " << round;
  }
  // Still three after six entries were sent, so a row is recognised by more than its playId: "p1"
  // has two.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM play_records WHERE player_id = ?", acc.id), 3);

  // A bare array is accepted as well; text that is no queue is refused and acknowledges nothing.
  httplib::Params bare = Authed(acc);
  // The third entry again, "p2", this time without the object around the array. It is already
  // stored, so it is acknowledged and the count stays at three.
  bare.emplace("player_action_data", json::array({queue["userActions"][2]}).dump());
  EXPECT_EQ(PostJson("updatePlayerActionData", bare)["ids"], json::array({"p2"}));
  httplib::Params broken = Authed(acc);
  broken.emplace("player_action_data", "{not json");
  json refused = PostJson("updatePlayerActionData", broken);
  EXPECT_EQ(refused["requestStatus"]["status"], "FAIL");
  // An "ids" member here would tell the client that entries had arrived which were not kept.
  EXPECT_FALSE(refused.contains("ids"));
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM play_records WHERE player_id = ?", acc.id), 3);
}

// Two different transactions may carry the same id, here one that gives coins and one that spends
// them. The id alone must not decide what counts as a repeat, yet sending the same log again must
// add nothing.
TEST_P(GameServerTest, TransactionsSharingAnIdAreBothStored) {
  const Account acc = Login("dev-1");
  json log;
  log["transaction"] = json::array({
      {{"transactionId", "1700000000123"},
       {"flowType", "SOURCE"},
       {"amount", 30},
       {"sourceType", "WIN"},
       {"resourceType", "COIN"}},
      {{"transactionId", "1700000000123"},
       {"flowType", "SINK"},
       {"amount", 225},
       {"sourceType", "PURCHASE_HINT"},
       {"resourceType", "COIN"}},
  });
  log["ids"] = json::array();
  httplib::Params f = Authed(acc);
  f.emplace("transaction", log.dump());
  for (int round = 0; round < 2; ++round) {
    json a = PostJson("resourceTransaction", f);
    ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
    // The id is listed once for each entry, not once for each distinct value.
    EXPECT_EQ(a["ids"], json::array({"1700000000123", "1700000000123"}));
  }
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM transactions WHERE player_id = ?", acc.id), 2);
}

TEST_P(GameServerTest, ServesCatalogueAsJsonAndZip) {
  const Account acc = Login("dev-1");
  httplib::Params plain = Authed(acc);
  plain.emplace("is_zip_data", "0");
  auto res = Post("getActiveLevelData", plain);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // Compared as text and not as parsed JSON: the file must go out byte for byte.
  EXPECT_EQ(res->body, catalogue_);

  httplib::Params zipped = Authed(acc);
  zipped.emplace("is_zip_data", "1");
  res = Post("getActiveLevelData", zipped);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");

  zip_error_t error;
  zip_error_init(&error);
  // The 0 means libzip does not free the buffer. It still belongs to res, which has to stay
  // unchanged until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(res->body.data(), res->body.size(), 0, &error);
  ASSERT_NE(src, nullptr);
  // Once this succeeds the archive owns the source, so zip_close below releases both.
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  // Comes before the assertion, so the error object is released even if opening failed.
  zip_error_fini(&error);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
  zip_stat_t st;
  // The entry is looked up by its full path, folder included, so the name is part of what the
  // client may rely on.
  ASSERT_EQ(zip_stat(archive, "Vexmoor/profile1_levels.json", 0, &st), 0);
  std::string content(static_cast<std::size_t>(st.size), '\0');
  zip_file_t* file = zip_fopen(archive, "Vexmoor/profile1_levels.json", 0);
  ASSERT_NE(file, nullptr);
  // zip_fread returns the number of bytes read, so comparing it with the entry's size catches a
  // short or damaged entry.
  EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(file);
  zip_close(archive);
  EXPECT_EQ(content, catalogue_);
}

TEST_P(GameServerTest, AnswersReportsWithTheirMembers) {
  const Account acc = Login("dev-1");
  json update = PostJson("appUpdate", Authed(acc));
  EXPECT_EQ(update["requestStatus"]["status"], "OK");
  // The 42 is the newest_version_code set in SetUp.
  EXPECT_EQ(update["appUpdateData"]["currentVersionCodeAndroid"], 42);

  json session = PostJson("updateSession", Authed(acc));
  EXPECT_EQ(session["requestStatus"]["status"], "OK");
  EXPECT_TRUE(session.contains("updateSessionDelay"));

  httplib::Params show = Authed(acc);
  show.emplace("request_data",
               R"({"adRequests":[{"id":"11","status":"START"},{"id":"12","status":"FAIL"}]})");
  // The answer repeats the id of each entry in order, whatever the entry's status says.
  EXPECT_EQ(PostJson("adShowRequest", show)["ids"], json::array({"11", "12"}));

  for (const char* action : {"submitsUserRating", "notificationClick", "updateAdsImpression",
                             "updateAdClick", "updateDeviceToken", "getAdsData"}) {
    EXPECT_EQ(PostJson(action, Authed(acc))["requestStatus"]["status"], "OK") << action;
  }
  // Nine requests were sent above and six events are expected, so an action may be answered
  // without leaving an event. The two entries of adShowRequest count as one, since an event is
  // kept per request.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM events WHERE player_id = ?", acc.id), 6);
}

// The same Server object is stopped twice and then started again; the second stop must be
// harmless.
TEST_P(GameServerTest, StopIsIdempotentAndDatabaseSurvivesRestart) {
  const Account acc = Login("dev-1");
  // Dropped first so that the stop does not wait on its open connection.
  client_.reset();
  server_->Stop();
  server_->Stop();
  EXPECT_FALSE(server_->Running());
  ASSERT_TRUE(server_->Start().ok());
  // Made anew because port 0 may give a different port after the restart.
  client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
  httplib::Params f = Authed(acc);
  f.emplace("life", "4");
  // The token from before the stop still works, so the player was read from the store and not from
  // memory.
  EXPECT_EQ(PostJson("updateLife", f)["requestStatus"]["status"], "OK");
}

TEST_P(GameServerTest, ParallelClientsEachGetTheirOwnPlayer) {
  constexpr int kClients = 4;  // Within the listen backlog, so no connect waits on a SYN retry.
  // Sized before the threads start. Each thread writes its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<std::int64_t> ids(kClients, 0);
  std::vector<std::thread> threads;
  const int port = server_->Port();
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&ids, i, port] {
      // Each thread uses a client of its own, so the requests really run side by side instead of
      // queueing on one connection.
      httplib::Client c("127.0.0.1", port);
      std::int64_t first = 0;
      for (int round = 0; round < 3; ++round) {
        auto res =
            c.Post("/api/vexmoor/v1/?action=login", Installation("parallel-" + std::to_string(i)));
        // Leaving early keeps the 0 in this thread's slot, which the check of the smallest id
        // reports after the join. No assertion is needed inside the thread.
        if (!res || res->status != 200) return;
        json a = json::parse(res->body, nullptr, false);
        const std::int64_t id = a["userDetails"].value("playerId", std::int64_t{0});
        if (round == 0) first = id;
        // Every round of one installation must land on the same player.
        if (id != first) return;
      }
      ids[static_cast<std::size_t>(i)] = first;
    });
  }
  for (std::thread& t : threads) t.join();
  // After sorting, the smallest id is in front and equal ids stand next to each other, which is
  // what the next two checks rely on.
  std::sort(ids.begin(), ids.end());
  EXPECT_GT(ids.front(), 0);
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end())
      << "two installations share a player";
  auto rows = server_->database()->Query("SELECT COUNT(*) FROM players", {});
  ASSERT_TRUE(rows.ok());
  // Twelve logins from four installations have to leave four players, so a race between first
  // logins did not create spare ones either.
  EXPECT_EQ(std::get<std::int64_t>((*rows)[0][0]), kClients);
}

TEST_P(GameServerTest, DailyRewardAnswerCarriesTheCalendar) {
  const Account acc = Login("dev-1");
  const json a = PostJson("getDailyRewardDetails", Authed(acc));
  ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
  const json& d = a["dailyRewards"];
  EXPECT_TRUE(d["isRewardAvailable"].is_boolean());
  EXPECT_TRUE(d["timesReward"].is_number_integer());
  EXPECT_TRUE(d["title"].is_string());
  EXPECT_TRUE(d["message"].is_string());
  // A player who has not claimed yet is offered the first day.
  EXPECT_EQ(d["currentDay"], 1);
  ASSERT_EQ(d["rewardsList"].size(), 7u);
  for (const json& r : d["rewardsList"]) {
    EXPECT_TRUE(r["id"].is_number_integer()) << r.dump();
    EXPECT_GT(r["coin"].get<int>(), 0) << r.dump();
    EXPECT_TRUE(r["infinite_Life"].is_number_integer()) << r.dump();
    EXPECT_TRUE(r["gift"].is_string() && r["gift_life"].is_string()) << r.dump();
    EXPECT_EQ(r["type"], "COIN") << r.dump();
  }
  // Index 6 is the seventh and last day, the one that also brings lives.
  EXPECT_EQ(d["rewardsList"][6]["gift_life"], "LIFE");
}

TEST_P(GameServerTest, DailyRewardClaimedOncePerDayThroughTheCycle) {
  const Account acc = Login("dev-1");
  // The coins of the seven days, indexed from 0, so day n is rewards[n - 1].
  const std::int64_t rewards[] = {20, 30, 40, 50, 60, 80, 100};
  // One claim at a given moment. The steps build on each other and the clock moves forward, so
  // their order matters.
  struct Step {
    std::int64_t at;  // Seconds after noon of the first day.
    bool claim_ok;
    int day_after;  // "currentDay" once the claim was tried.
  };
  const Step steps[] = {
      {0, true, 1},
      {3600, false, 1},        // Same day: refused.
      {kDay - 3600, true, 2},  // Early next morning (UTC): a new day.
      {kDay + 3600, false, 2},
      {3 * kDay, true, 3},  // A missed day keeps the cycle going.
      {4 * kDay, true, 4},
      {5 * kDay, true, 5},
      {6 * kDay, true, 6},
      {7 * kDay, true, 7},
      {8 * kDay, true, 1},  // After day 7 it starts over.
  };
  std::int64_t coin = 120;
  for (const Step& step : steps) {
    now_ = kNoon + step.at;
    const json before = PostJson("getDailyRewardDetails", Authed(acc));
    // Read before the claim, because the reward due depends on the day offered at that moment.
    const int offered = before["dailyRewards"]["currentDay"].get<int>();
    // The details and the claim must agree: what is shown as available is taken, and what is not
    // is refused.
    EXPECT_EQ(before["dailyRewards"]["isRewardAvailable"], step.claim_ok) << step.at;
    // Sends 20 coins on every day. The credit still has to follow the server's table, as the sum
    // below shows.
    const json a = Claim(acc, "DAILY_REWARD", "20", "0");
    EXPECT_EQ(a["requestStatus"]["status"], step.claim_ok ? "OK" : "FAIL") << step.at;
    if (step.claim_ok) {
      // For example the second successful claim is offered day 2, so rewards[1] adds 30: 120 + 20
      // + 30 = 170. It comes at 11:00 the next day, 23 hours after the first, so the calendar day
      // counts and not a span of 24 hours.
      coin += rewards[offered - 1];
      EXPECT_EQ(a["userProps"]["coin"], coin) << step.at;
    } else {
      EXPECT_FALSE(a["requestStatus"]["message"].get<std::string>().empty());
    }
    EXPECT_EQ(Coin(acc), coin) << step.at;
    const json after = PostJson("getDailyRewardDetails", Authed(acc));
    // Right after a claim currentDay stays on the day just claimed; it moves on when the next day
    // can be claimed.
    EXPECT_EQ(after["dailyRewards"]["currentDay"], step.day_after) << step.at;
    EXPECT_FALSE(after["dailyRewards"]["isRewardAvailable"]) << step.at;
  }
  // One row for each of the eight accepted steps and none for the two refused.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM reward_claims WHERE player_id = ?", acc.id), 8);
}

// The amounts in a claim are a request and not an order: the daily reward ignores them, and the
// wheel accepts only a prize it has.
TEST_P(GameServerTest, ClaimCreditsOnlyWhatWasOffered) {
  const Account acc = Login("dev-1");
  json a = Claim(acc, "DAILY_REWARD", "100000", "9999");
  ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
  // Day 1 of the table is worth 20 coins, whatever the claim asked for.
  EXPECT_EQ(Coin(acc), 120 + 20);
  auto rows = server_->database()->Query("SELECT coin, life FROM reward_claims WHERE player_id = ?",
                                         {acc.id});
  ASSERT_TRUE(rows.ok() && rows->size() == 1u);
  // The stored row must show what was credited, not the 100000 coins and 9999 lives that were
  // sent.
  EXPECT_EQ(std::get<std::int64_t>((*rows)[0][0]), 20);
  EXPECT_EQ(std::get<std::int64_t>((*rows)[0][1]), 0);

  struct Case {
    const char* source;
    const char* coin;
    const char* life;
  };
  // Not a segment of the wheel, or not a source at all: nothing is credited or stored.
  for (const Case& c : {Case{"SPIN", "100000", "0"}, Case{"SPIN", "10", "15"},
                        Case{"SPIN", "0", "0"}, Case{"SHOP", "10", "0"}, Case{"", "10", "0"}}) {
    // The wheel cases cover an amount no segment has, coins and lives together, and neither of
    // them; the last two name sources that do not exist.
    a = Claim(acc, c.source, c.coin, c.life);
    EXPECT_EQ(a["requestStatus"]["status"], "FAIL") << c.source << " " << c.coin;
  }
  EXPECT_EQ(Coin(acc), 140);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM reward_claims WHERE player_id = ?", acc.id), 1);
}

TEST_P(GameServerTest, WheelRefusesStopsBeyondItsCooldownsAllowance) {
  const Account acc = Login("dev-1");
  json spin = PostJson("getSpinRewardDetails", Authed(acc));
  ASSERT_EQ(spin["requestStatus"]["status"], "OK") << spin.dump();
  // In minutes, while the config's wheel_interval_seconds counts seconds: 24 * 60 = 1440 minutes
  // make a day.
  EXPECT_EQ(spin["spin"]["interval"], 24 * 60);
  // Empty until the player has taken a first stop.
  EXPECT_EQ(spin["spin"]["previousTime"], "");
  EXPECT_TRUE(spin["spin"]["title"].is_string() && spin["spin"]["message"].is_string());
  ASSERT_EQ(spin["spin"]["spinData"].size(), 8u);
  for (const json& s : spin["spin"]["spinData"]) {
    EXPECT_TRUE(s["id"].is_string() && s["icon"].is_string()) << s.dump();
    EXPECT_TRUE(s["type"] == "COIN" || s["type"] == "LIFE") << s.dump();
    // The prize's kind is sent twice, under "type" and "gift", and the two must agree.
    EXPECT_EQ(s["gift"], s["type"]) << s.dump();
    EXPECT_GT(s["quantity"].get<int>(), 0) << s.dump();
  }

  // One wheel claim at a number of seconds after noon, with the prize it names and whether the
  // server should take it.
  struct Step {
    std::int64_t at;
    const char* coin;
    const char* life;
    bool ok;
  };
  // The game sends the free stop and a stop bought with an ad alike: the first claim opens a
  // cooldown, and up to three more are taken until it ends.
  const Step steps[] = {
      {0, "10", "0", true},     // The free stop: first segment, coins.
      {60, "0", "15", true},    // Bought: second segment, lives, credited no coins.
      {120, "20", "0", true},   // Bought.
      {180, "30", "0", true},   // Bought: the third and last of this cooldown.
      {240, "0", "15", false},  // A fourth bought stop, whatever the prize.
      {kDay - 1, "10", "0", false},
      {kDay, "0", "15", true},       // The cooldown is over: a new free stop.
      {kDay + 10, "10", "0", true},  // And a stop bought in the new cooldown.
  };
  for (const Step& step : steps) {
    // The cooldown is measured from the free stop at noon, so the claim one second before a full
    // day is still refused and the one at exactly a full day opens a new one.
    now_ = kNoon + step.at;
    json a = Claim(acc, "SPIN", step.coin, step.life);
    EXPECT_EQ(a["requestStatus"]["status"], step.ok ? "OK" : "FAIL") << step.at;
    if (step.ok) {
      EXPECT_TRUE(a["playerProps"]["coin"].is_number_integer()) << a.dump();
    }
  }
  // The accepted coin prizes: free stop, two bought stops, and the one in the second cooldown. The
  // two prizes in lives add no coins, and the refused claims add nothing.
  EXPECT_EQ(Coin(acc), 120 + 10 + 20 + 30 + 10);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM reward_claims WHERE player_id = ?", acc.id), 6);
  spin = PostJson("getSpinRewardDetails", Authed(acc));
  // The free stop that opened the cooldown; 20000 days after the epoch is 2024-10-04.
  EXPECT_EQ(spin["spin"]["previousTime"], "2024-10-05 12:00:00");
}

// Twelve claims for the same prize at the same moment of the server's clock race for four places,
// so counting the stops and storing a claim has to be one indivisible step.
TEST_P(GameServerTest, WheelTakesEachStopOfItsAllowanceOnceUnderParallelClaims) {
  const Account acc = Login("dev-1");
  constexpr int kClients = 4;  // Within the listen backlog, so no connect waits on a SYN retry.
  constexpr int kClaimsEach = 3;
  std::atomic<int> taken{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  const int port = server_->Port();
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, port] {
      httplib::Client c("127.0.0.1", port);
      for (int k = 0; k < kClaimsEach; ++k) {
        httplib::Params f = Authed(acc);
        f.emplace("source", "SPIN");
        f.emplace("coin", "10");
        f.emplace("life", "0");
        auto res = c.Post("/api/vexmoor/v1/?action=claimReward", f);
        // A request that failed is counted neither as taken nor as refused, so the totals after
        // the join no longer add up and the test fails.
        if (!res || res->status != 200) continue;
        const json a = json::parse(res->body, nullptr, false);
        if (a["requestStatus"]["status"] == "OK") ++taken;
        if (a["requestStatus"]["status"] == "FAIL") ++refused;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // One free stop and three bought ones, however the claims interleave.
  EXPECT_EQ(taken.load(), 4);
  // 4 * 3 = 12 claims less the 4 taken leave 8, each refused with a proper answer and not with an
  // error.
  EXPECT_EQ(refused.load(), kClients * kClaimsEach - 4);
  // The balance has to match the accepted answers, so no credit is lost or doubled when claims run
  // at once: 120 + 40 = 160.
  EXPECT_EQ(Coin(acc), 120 + 4 * 10);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM reward_claims WHERE player_id = ?", acc.id), 4);
}

// The rule for names: a placeholder or an empty name does not replace a stored one, but a real
// name does. The steps run on one player, so each starts from what the one before left.
TEST_P(GameServerTest, LoginKeepsTheStoredNameUnlessARealOneIsSent) {
  struct Step {
    const char* sent;
    const char* kept;
  };
  // The game sends a fresh "Guest_" and a number on every login until a name is stored.
  const Step steps[] = {
      {"Guest_4821", "Guest_4821"},  // A new player takes the one it was sent.
      {"Guest_77", "Guest_4821"},
      {"", "Guest_4821"},
      {"Mira", "Mira"},  // A name of the player's own replaces it.
      {"Guest_5", "Mira"},
      {"Guest_5x", "Guest_5x"},  // Not the game's placeholder.
      {"Mira", "Mira"},
  };
  for (const Step& step : steps) {
    httplib::Params f = Installation("dev-1");
    f.emplace("player_id", "0");
    f.emplace("login_type", "GUEST");
    f.emplace("name", step.sent);
    const json a = PostJson("login", f);
    ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
    EXPECT_EQ(a["userDetails"]["name"], step.kept) << step.sent;
    // The answer alone could repeat the name that was sent, so the stored row is checked as well.
    auto player = server_->database()->FindPlayer(a["userDetails"]["playerId"].get<std::int64_t>());
    ASSERT_TRUE(player.ok()) << player.error();
    EXPECT_EQ(player->name, step.kept) << step.sent;
  }
  // A player created without a name takes the guest name it is sent next.
  httplib::Params f = Installation("dev-2");
  f.emplace("name", "");
  EXPECT_EQ(PostJson("login", f)["userDetails"]["name"], "");
  // Needed because f already holds an empty name, and emplace would put a second one beside it.
  f.erase("name");
  f.emplace("name", "Guest_12");
  EXPECT_EQ(PostJson("login", f)["userDetails"]["name"], "Guest_12");
}

TEST_P(GameServerTest, CatalogueItCannotServeIsAnErrorStatus) {
  struct Case {
    const char* what;
    // nullopt stands for no file at all, so a file that exists but is empty could still be
    // described.
    std::optional<std::string> file;  // Empty: no file at the path.
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"not json", "{not json"},
      {"an answer, no catalogue", R"({"requestStatus":{"status":"FAIL"}})"},
      {"levels not a list", R"({"levels":{}})"},
  };
  const fs::path path = dir_ / "levels.json";
  // The server keeps running while the file changes under it, so it has to notice each change
  // without a restart. The requests carry no token, as the catalogue is open to anyone.
  for (const Case& c : cases) {
    std::error_code ec;
    // The old file goes first, so that the case without a file really finds none.
    fs::remove(path, ec);
    if (c.file) std::ofstream(path, std::ios::binary) << *c.file;
    // Both forms are tried: an archive built around a bad catalogue would look like a success to
    // the client.
    for (const char* zip : {"0", "1"}) {
      httplib::Params f = Installation("dev-1");
      f.emplace("is_zip_data", zip);
      auto res = Post("getActiveLevelData", f);
      ASSERT_TRUE(res) << c.what;
      // The game stores any successful body as its catalogue.
      EXPECT_EQ(res->status, 503) << c.what << " zip " << zip;
      EXPECT_NE(res->get_header_value("Content-Type"), "application/zip") << c.what;
    }
  }
  // Once the file is good again it is served as it is.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << catalogue_;
  httplib::Params f = Installation("dev-1");
  f.emplace("is_zip_data", "0");
  auto res = Post("getActiveLevelData", f);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, catalogue_);
}

TEST_P(GameServerTest, RewardActionsNeedTheToken) {
  const Account acc = Login("dev-1");
  Account wrong = acc;
  // The next line changes the first character, which takes a token that has one.
  ASSERT_FALSE(wrong.token.empty());
  wrong.token[0] = wrong.token[0] == '0' ? '1' : '0';
  for (const char* action : {"getDailyRewardDetails", "getSpinRewardDetails", "claimReward"}) {
    httplib::Params f = Authed(wrong);
    f.emplace("source", "DAILY_REWARD");
    const json a = PostJson(action, f);
    EXPECT_EQ(a["requestStatus"]["status"], "FAIL") << action;
    EXPECT_EQ(a["requestStatus"]["message"], "Unauthorized") << action;
  }
  // The claim named a real source, so an unchanged balance shows that it was stopped by the token.
  EXPECT_EQ(Coin(acc), 120);
}

// Covers the ways in which bytes can look like UTF-8 without being it: lone or absent continuation
// bytes, values written longer than needed, surrogates, and values past the last code point.
TEST(GameServerFields, Utf8IsCheckedStrictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Worked through: E0 80 AF decodes to 0x2F, a '/' that fits in one byte, so the long form is
  // refused. ED A0 80 gives U+D800, the first surrogate, and F4 90 80 80 gives U+110000, one past
  // the end. The text with a zero byte needs its length of 3 given, or it would stop at the zero.
  const Case cases[] = {
      {"", true},
      {"Mira & co", true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x82\xAC", true},      // €
      {"\xED\x9F\xBF", true},      // U+D7FF, the last before the surrogates
      {"\xEE\x80\x80", true},      // U+E000, the first after them
      {"\xF0\x9D\x84\x9E", true},  // U+1D11E
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
      {std::string("a\0b", 3), true},
      {"\x80", false},              // a continuation byte alone
      {"\xC3", false},              // cut short
      {"Mira\xE2\x82", false},      // cut short at the end
      {"\xC3\x28", false},          // no continuation
      {"\xC0\xAF", false},          // overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // a surrogate half
      {"\xED\xBF\xBF", false},      // a surrogate half
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF\xFE", false},
  };
  for (const Case& c : cases) {
    // PrintToString shows the bytes as escapes, so a failure message stays readable.
    EXPECT_EQ(server::actions::IsUtf8(c.text), c.ok) << testing::PrintToString(c.text);
  }
}

// Tests the depth count on raw text. Each case must pass at its exact depth and fail at one less,
// which pins the count from both sides.
TEST(GameServerFields, NestingIsCountedOutsideStrings) {
  struct Case {
    std::string text;
    int depth;  // The least bound that takes it.
  };
  // In the case with "\\" the second string is one escaped backslash. A scan that took its closing
  // quote for an escaped one would stay inside the string and miss the two inner levels, giving 1
  // instead of 3. The case of 100000 levels is too deep for a scan that calls itself once per
  // bracket to count on the stack.
  const Case cases[] = {
      {"0", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"(["[[[[", "{{{{"])", 1},        // brackets in strings do not count
      {R"(["\"[[[[", "\\", [[]]])", 3},  // nor do escaped quotes end a string
      {"[[],[],[[]]]", 3},
      {std::string(100000, '[') + std::string(100000, ']'), 100000},
  };
  for (const Case& c : cases) {
    // Cuts the message short, since one case is 200000 characters long.
    const std::string shown = c.text.substr(0, 40);
    EXPECT_TRUE(server::actions::NestsWithin(c.text, c.depth)) << shown;
    if (c.depth > 0) {
      EXPECT_FALSE(server::actions::NestsWithin(c.text, c.depth - 1)) << shown;
    }
  }
}

// A form body written out by hand, the JSON left as it is (brackets need no escaping), so deep
// nesting fits under the request cap.
std::string FormWith(const httplib::Params& fields, const std::string& key,
                     const std::string& raw_value) {
  // The fields are escaped as usual, but raw_value goes in untouched and so must hold no '&', '%'
  // or '+'. Escaping would make three bytes of each bracket: 30000 levels are about 60000 bytes
  // here, under the cap of 65536, and would be about 180000 escaped.
  std::string body = httplib::detail::params_to_query_str(fields);
  return body + "&" + key + "=" + raw_value;
}

// Builds arrays inside each other: 2 gives [[]]. For 0 or less it gives a plain 0, so the result
// is valid JSON either way.
std::string Nested(int levels) {
  if (levels <= 0) return "0";
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST_P(GameServerTest, JsonNestedPastTheBoundIsRefusedAndKeepsNothing) {
  const Account acc = Login("dev-1");
  // One document whose innermost member "x" takes the nested part. The text before it has to open
  // exactly an object, an array and an object, because the test closes those three itself and
  // subtracts them from the depth.
  struct Case {
    const char* action;
    const char* field;
    // The document around one entry, three levels deep before the entry's member "x".
    std::string before;
    const char* id;  // Acknowledged when taken; empty: the answer lists no ids.
  };
  const Case cases[] = {
      {"updatePlayerActionData", "player_action_data",
       R"({"userActions":[{"playId":"p1","status":"START","x":)", "p1"},
      {"resourceTransaction", "transaction", R"({"transaction":[{"transactionId":"t1","x":)", "t1"},
      {"adShowRequest", "request_data", R"({"adRequests":[{"id":"a1","x":)", "a1"},
      {"updateAdsImpression", "ad_impressions", R"({"adsImpressions":[{"x":)", ""},
  };
  constexpr int kBound = server::actions::kMaxJsonDepth;
  for (const Case& c : cases) {
    // One past the bound, twice the bound, and a depth that nearly fills the request cap.
    for (const int depth : {kBound + 1, 2 * kBound, 30000}) {
      const std::string before = Snapshot();
      // With three levels already open, depth - 3 more bring the whole document to exactly the
      // depth under test.
      const std::string doc = c.before + Nested(depth - 3) + "}]}";
      auto res = PostRaw(c.action, FormWith(Authed(acc), c.field, doc));
      ASSERT_TRUE(res) << c.action << " " << depth;
      const json a = json::parse(res->body, nullptr, false);
      EXPECT_EQ(a["requestStatus"]["status"], "FAIL") << c.action << " " << depth;
      EXPECT_FALSE(a.contains("ids")) << c.action << " " << depth;
      // Comparing all the tables shows that the outer entry, which is well formed, was not stored
      // before the depth was noticed.
      EXPECT_EQ(Snapshot(), before) << c.action << " " << depth;
    }
    // At the bound the document is taken as before.
    const std::string doc = c.before + Nested(kBound - 3) + "}]}";
    auto res = PostRaw(c.action, FormWith(Authed(acc), c.field, doc));
    ASSERT_TRUE(res) << c.action;
    const json a = json::parse(res->body, nullptr, false);
    EXPECT_EQ(a["requestStatus"]["status"], "OK") << c.action << ": " << res->body;
    // An empty id marks the action whose answer has no list to compare.
    if (*c.id) {
      EXPECT_EQ(a["ids"], json::array({c.id})) << c.action;
    }
  }
  // Only the document at the bound counts; the three deeper ones of the same action left nothing.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM play_records WHERE player_id = ?", acc.id), 1);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM transactions WHERE player_id = ?", acc.id), 1);
  // The two reports kept as events, once each.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM events WHERE player_id = ?", acc.id), 2);
}

TEST(GameServerConfig, RefusesAConfigNestedPastTheBound) {
  std::random_device rd;
  const fs::path path = fs::temp_directory_path() / ("vexmoor_cfg_" + std::to_string(rd()));
  // The config file is not held to the request cap, so it can nest far deeper than any request,
  // and the loader has to report that as an error.
  std::ofstream(path, std::ios::binary) << R"({"ads":{"adData":)" + Nested(100000) + "}}";
  EXPECT_FALSE(server::LoadConfig(path.string(), server::Config{}).ok());
  // The checks above are EXPECTs, so this cleanup runs even when they fail.
  std::error_code ec;
  fs::remove(path, ec);
}

// Each request has one bad field and is otherwise good. It must be refused by that field's name,
// and the store must look exactly as before.
TEST_P(GameServerTest, BadFieldsAreRefusedAndKeepNothing) {
  const Account acc = Login("dev-1");
  struct Case {
    const char* action;
    const char* field;
    std::string value;
  };
  // The byte FF does not occur anywhere in UTF-8. A hex escape takes in all hex digits that follow
  // it; the 'r' is none, so it ends the escape here.
  const std::string not_utf8 = "Mi\xFFra";
  // Many values lie one step past a limit: 2147483648 for coins, 101 for lives, 6 for stars, and
  // 257, 1025 or 4097 bytes of text. Others are forms a lenient number parser would take, such as
  // a leading space or plus sign, hex, an exponent, "nan" or "inf".
  const Case cases[] = {
      // Numbers that are none, or out of what the game can hold.
      {"login", "coin", "abc"},
      {"login", "coin", "-1000"},
      {"login", "coin", "1000000000000000"},
      {"login", "coin", "9223372036854775807"},
      {"login", "coin", "9223372036854775808"},
      {"login", "coin", "2147483648"},
      {"login", "coin", ""},
      {"login", "coin", " 5"},
      {"login", "coin", "5 "},
      {"login", "coin", "+5"},
      {"login", "coin", "0x10"},
      {"login", "coin", "1e3"},
      {"login", "coin", "12.5"},
      {"login", "life", "-1"},
      {"login", "life", "101"},
      {"login", "level_number", "-3"},
      // Text that is not UTF-8, or too long.
      {"login", "name", not_utf8},
      {"login", "name", "\xC0\xAF"},
      {"login", "name", "Mira\xE2\x82"},
      {"login", "name", "\xED\xA0\x80"},
      {"login", "name", std::string(257, 'n')},
      {"login", "device_id", std::string(257, 'd')},
      {"login", "platform", not_utf8},
      {"login", "version_code", "seven"},
      {"login", "is_live", "2"},
      {"login", "social_login_id", not_utf8},
      {"updateLife", "life", "abc"},
      {"updateLife", "life", "-1"},
      {"updateLife", "life", "101"},
      {"updateResource", "coin", "-1000"},
      {"updateResource", "coin", "1000000000000000"},
      {"updateResource", "level_number", "99999999999"},
      {"updateResource", "life", "x"},
      {"updatePlayerHint", "hint", "-5"},
      {"updatePlayerHint", "hint", "nine"},
      {"updateDeviceToken", "device_token", not_utf8},
      {"updateDeviceToken", "device_token", std::string(1025, 't')},
      {"updatePlayerActionData", "player_action_data",
       "{\"userActions\":[{\"playId\":\"p\xFF\",\"status\":\"START\"}]}"},
      {"resourceTransaction", "transaction", "{\"transaction\":[{\"transactionId\":\"\xC3\"}]}"},
      {"getActiveLevelData", "is_zip_data", "2"},
      {"appUpdate", "version_name", not_utf8},
      {"updateSession", "session_time", "abc"},
      {"updateSession", "session_time", "-1"},
      {"updateSession", "session_time", "nan"},
      {"updateSession", "session_time", "inf"},
      {"updateSession", "session_time", "1e5"},
      {"updateSession", "session_start_time", "1e300"},
      {"updateSession", "session_id", not_utf8},
      {"submitsUserRating", "star", "6"},
      {"submitsUserRating", "star", "-1"},
      {"submitsUserRating", "comment", not_utf8},
      {"submitsUserRating", "comment", std::string(4097, 'c')},
      {"notificationClick", "notification_id", not_utf8},
      {"updateAdsImpression", "ad_impressions", "[\"\xFF\"]"},
      {"updateAdClick", "ad_type", std::string(33, 'a')},
      {"updateAdClick", "date", not_utf8},
      {"adShowRequest", "request_data", "{\"adRequests\":[{\"id\":\"\xFF\"}]}"},
      {"getAdsData", "os_version", not_utf8},
      {"getDailyRewardDetails", "device_id", not_utf8},
      {"getSpinRewardDetails", "build_number", "-1"},
      {"claimReward", "coin", "-10"},
      {"claimReward", "life", "abc"},
      {"claimReward", "source", not_utf8},
      // A field no action declares is still only short UTF-8 text.
      {"updateSession", "extra", std::string(4097, 'x')},
      {"updateSession", "extra", not_utf8},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot();
    // The login cases use the device of the existing player, so a login accepted by mistake would
    // change that player's row and show in the snapshot. The string_view makes this compare the
    // text and not the pointers.
    httplib::Params f = std::string_view(c.action) == "login" ? Installation("dev-1") : Authed(acc);
    // Some cases replace a field that the form already has, such as device_id or version_code.
    // Without the erase both values would be sent.
    f.erase(c.field);
    f.emplace(c.field, c.value);
    auto res = Post(c.action, f);
    ASSERT_TRUE(res) << c.action << " " << c.field;
    // A bad field is the application's refusal, so the HTTP status stays 200.
    EXPECT_EQ(res->status, 200) << c.action << " " << c.field;
    const json a = json::parse(res->body, nullptr, false);
    EXPECT_EQ(a["requestStatus"]["status"], "FAIL")
        << c.action << " " << c.field << "=" << testing::PrintToString(c.value);
    EXPECT_EQ(a["requestStatus"]["message"], std::string("Bad field: ") + c.field) << c.action;
    EXPECT_EQ(Snapshot(), before) << c.action << " " << c.field;
  }
  // A field name that is not UTF-8 cannot even be named in the answer.
  const std::string before = Snapshot();
  httplib::Params f = Authed(acc);
  f.emplace(not_utf8, "1");
  const json a = PostJson("updateSession", f);
  EXPECT_EQ(a["requestStatus"]["status"], "FAIL") << a.dump();
  EXPECT_EQ(a["requestStatus"]["message"], "Bad field name");
  EXPECT_EQ(Snapshot(), before);
  // The account is still the one the first login made.
  httplib::Params life = Authed(acc);
  life.emplace("life", "4");
  EXPECT_EQ(PostJson("updateLife", life)["requestStatus"]["status"], "OK");
}

// The counterpart of the test above: the largest and smallest values that must still be taken, so
// that the limits are not drawn too tight.
TEST_P(GameServerTest, FieldsAtTheirBoundsAreTaken) {
  const Account acc = Login("dev-1");
  struct Case {
    const char* action;
    const char* field;
    std::string value;
  };
  // Grows two bytes at a time, so it ends at exactly 4096 bytes, 2048 whole characters, with none
  // cut at the limit.
  std::string two_byte_comment;
  while (two_byte_comment.size() < 4096) two_byte_comment += "\xC3\xA9";
  const Case cases[] = {
      {"updateResource", "coin", "0"},
      {"updateResource", "coin", "2147483647"},
      {"updateResource", "life", "100"},
      {"updateResource", "level_number", "2147483647"},
      {"updatePlayerHint", "hint", "2147483647"},
      {"updateSession", "session_time", "0.000000"},
      {"updateSession", "session_time", "1234.567871"},
      {"updateSession", "session_start_time", "1735084800000"},
      {"submitsUserRating", "star", "0"},
      {"submitsUserRating", "star", "5"},
      {"submitsUserRating", "comment", two_byte_comment},
      {"updateDeviceToken", "device_token", std::string(1024, 't')},
      {"updateAdClick", "time_offset", "-05:30:00"},
      {"updateSession", "extra", std::string(4096, 'x')},
      {"getAdsData", "is_live", "1"},
  };
  for (const Case& c : cases) {
    httplib::Params f = Authed(acc);
    f.erase(c.field);
    f.emplace(c.field, c.value);
    const json a = PostJson(c.action, f);
    EXPECT_EQ(a["requestStatus"]["status"], "OK") << c.action << " " << c.field << ": " << a.dump();
  }
  // The loop sent one field at a time; this sends the largest values together and then checks that
  // the columns hold them without loss.
  httplib::Params most = Authed(acc);
  most.emplace("life", "100");
  most.emplace("coin", "2147483647");
  most.emplace("level_number", "2147483647");
  EXPECT_EQ(PostJson("updateResource", most)["requestStatus"]["status"], "OK");
  auto player = server_->database()->FindPlayer(acc.id);
  ASSERT_TRUE(player.ok());
  EXPECT_EQ(player->life, 100);
  EXPECT_EQ(player->coin, 2147483647);
  EXPECT_EQ(player->level_number, 2147483647);
  // Left from the hint case in the loop; the updateResource request above does not touch it.
  EXPECT_EQ(player->hint, 2147483647);
  // A name of 256 bytes, the most a login takes.
  httplib::Params login = Installation("dev-2");
  // A second device, so this login creates a new player, who takes the name as sent.
  login.emplace("name", std::string(256, 'n'));
  EXPECT_EQ(PostJson("login", login)["userDetails"]["name"], std::string(256, 'n'));
}

TEST_P(GameServerTest, AStoredNameThatIsNotUtf8StillGoesOut) {
  if (GetParam() == "postgresql") {
    GTEST_SKIP() << "a UTF-8 database refuses the bad byte itself, so no such name is stored";
  }
  // A real name, so that there is a stored value the placeholder in the later login will not
  // replace.
  const Account acc = Login("dev-1", "Mira");
  // A name stored before the fields were checked.
  ASSERT_TRUE(server_->database()
                  ->Query("UPDATE players SET name = ? WHERE id = ?", {"Mi\xFFra", acc.id})
                  .ok());
  const json a = PostJson("login", [] {
    httplib::Params f = Installation("dev-1");
    f.emplace("name", "Guest_5");  // The game's placeholder keeps the stored name.
    return f;
  }());
  ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
  // The answer is JSON and has to be valid UTF-8, so the one bad byte goes out as the three bytes
  // of the replacement character, with the rest of the name unchanged.
  EXPECT_EQ(a["userDetails"]["name"], "Mi\xEF\xBF\xBDra");  // U+FFFD in place of the bad byte
}

TEST_P(GameServerTest, TooManyFieldsAreRefused) {
  const Account acc = Login("dev-1");
  // The five fields of a signed-in request count towards the limit too, so the filler starts after
  // them.
  const std::size_t own = Authed(acc).size();
  for (const std::size_t total : {server::kMaxFormFields, server::kMaxFormFields + 1}) {
    httplib::Params f = Authed(acc);
    // The index makes every name different, so the limit is reached with distinct fields and not
    // with repeats of one.
    for (std::size_t i = own; i < total; ++i) f.emplace("f" + std::to_string(i), "1");
    ASSERT_EQ(f.size(), total);
    const std::string before = Snapshot();
    const json a = PostJson("updateSession", f);
    const bool taken = total <= server::kMaxFormFields;
    EXPECT_EQ(a["requestStatus"]["status"], taken ? "OK" : "FAIL") << total;
    if (!taken) {
      // The form with one field too many must leave the store alone, although updateSession takes
      // the same request with one field less.
      EXPECT_EQ(Snapshot(), before);
    }
  }
}

TEST_P(GameServerTest, FormsPastTheLibrarysOwnLimitAreTakenUpToTheCap) {
  const Account acc = Login("dev-1");
  // Sixty plays queued offline: far more than the 8 KiB the HTTP library takes by itself.
  json queue;
  queue["userActions"] = json::array();
  for (int i = 0; i < 60; ++i) {
    queue["userActions"].push_back({{"playId", std::to_string(1700000000000 + i)},
                                    {"status", 0},
                                    {"actionData", R"({"steps":["1_APPLE_2-5_2-0"]})"}});
  }
  httplib::Params f = Authed(acc);
  f.emplace("player_action_data", queue.dump());
  // Built only to measure it: this is the encoded form as it goes out, where escaping makes the
  // JSON a good deal longer.
  const std::string body = httplib::detail::params_to_query_str(f);
  // These two checks keep the test honest: if the entries change, it still has to lie between the
  // library's limit and the server's cap.
  ASSERT_GT(body.size(), 8192u);
  ASSERT_LT(body.size(), 64u * 1024);
  const json a = PostJson("updatePlayerActionData", f);
  ASSERT_EQ(a["requestStatus"]["status"], "OK") << a.dump();
  EXPECT_EQ(a["ids"].size(), 60u);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM play_records WHERE player_id = ?", acc.id), 60);
}

// The cap applies to the form after decoding, however the body was sent. A refusal must also leave
// the client able to send its next request.
TEST_P(GameServerTest, EveryFramingOfABodyIsHeldToTheCap) {
  const Account acc = Login("dev-1");
  constexpr std::size_t kCap = 64 * 1024;  // The fixture's max_request_bytes.
  enum class Framing { kLength, kChunked, kGzip, kGzipChunked };
  struct Case {
    Framing framing;
    const char* name;
    // For gzip this is far more than travels on the wire, because a long run of one letter packs
    // down to very little. The compressed size alone would stay under the cap, so the server has
    // to count what it unpacks.
    std::size_t size;  // Of the form once read, before any compression.
    bool taken;
  };
  // Half the cap passes in every framing; one and a half times the cap, 98304 bytes, is refused. A
  // plain length past the cap is left to RefusesOversizedRequest.
  const Case cases[] = {
      {Framing::kLength, "length", kCap / 2, true},
      {Framing::kChunked, "chunked", kCap / 2, true},
      {Framing::kChunked, "chunked", kCap + kCap / 2, false},
      {Framing::kGzip, "gzip", kCap / 2, true},
      {Framing::kGzip, "gzip", kCap + kCap / 2, false},
      {Framing::kGzip, "gzip", 40 * kCap, false},  // Read only in part, then cut off.
      {Framing::kGzipChunked, "gzip chunked", kCap / 2, true},
      {Framing::kGzipChunked, "gzip chunked", kCap + kCap / 2, false},
  };
  // How many events should be stored so far; it grows with the accepted cases.
  std::int64_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    std::string body = httplib::detail::params_to_query_str(Authed(acc)) + "&ad_impressions=";
    // Pads the last field's value so that the form has exactly the size under test. The fields in
    // front are much shorter than any of the sizes, so none is cut off.
    body.resize(c.size, 'a');
    // A new client for each case, so a connection closed by one refusal does not disturb the next
    // case.
    httplib::Client client("127.0.0.1", server_->Port());
    client.set_read_timeout(5);
    const bool gzip = c.framing == Framing::kGzip || c.framing == Framing::kGzipChunked;
    client.set_compress(gzip);
    const char* path = "/api/vexmoor/v1/?action=updateAdsImpression";
    const char* type = "application/x-www-form-urlencoded";
    httplib::Result res = [&] {
      // Given the whole body, the library sends a Content-Length. The call below, with a provider
      // and no length, makes it send chunks.
      if (c.framing == Framing::kLength || c.framing == Framing::kGzip) {
        return client.Post(path, body, type);
      }
      return client.Post(
          path,
          [&body](std::size_t offset, httplib::DataSink& sink) {
            // The provider is called again and again with the offset reached so far; done() ends
            // the body once everything is sent.
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            // Pieces of at most 4096 bytes, the last one shorter, so the body really arrives as
            // many chunks. The body is captured by reference, which holds because Post returns
            // only after sending.
            return sink.write(body.data() + offset,
                              std::min<std::size_t>(4096, body.size() - offset));
          },
          type);
    }();
    // The connection front answers a chunked body past the cap with 413 and closes at once, so
    // a client still sending its chunks may see the connection go before it reads the answer.
    const bool cutOff = !c.taken && c.framing == Framing::kChunked;
    // Where the connection may be cut, having no answer is accepted, but an answer that did arrive
    // must still be a 413.
    if (!cutOff || res) {
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, c.taken ? 200 : 413);
    }
    if (c.taken) ++events;
    // After a refused case the count stays where it was, so nothing of a body that was read in
    // part has been kept.
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM events WHERE player_id = ?", acc.id), events);
    // The same client goes on with its next request and gets that request's own answer.
    client.set_compress(false);
    // Leftover bytes of a refused body must not be taken for the start of this request.
    auto next = client.Post("/api/vexmoor/v1/?action=appUpdate", Authed(acc));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(json::parse(next->body, nullptr, false)["requestStatus"]["status"], "OK")
        << next->body;
  }
}

TEST_P(GameServerTest, MultipartBodiesAreRefused) {
  const Account acc = Login("dev-1");
  httplib::MultipartFormDataItems items;
  // With an empty file name and type the items are plain fields, the same ones that would be
  // accepted as an ordinary form. Only the encoding is the reason for the 415.
  for (const auto& [key, value] : Authed(acc)) items.push_back({key, value, "", ""});
  items.push_back({"session_id", "s1", "", ""});
  const std::string before = Snapshot();
  auto res = client_->Post("/api/vexmoor/v1/?action=updateSession", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 415);
  EXPECT_EQ(Snapshot(), before);
}

TEST(GameServerConfig, LoadsRewardTablesAndRefusesBadOnes) {
  std::random_device rd;
  const fs::path path = fs::temp_directory_path() / ("vexmoor_cfg_" + std::to_string(rd()));
  struct Case {
    const char* text;
    bool ok;
  };
  // The refused ones in turn: two days instead of seven, a day with lives but no coins, a wheel
  // segment with both coins and lives, and an interval that is text.
  const Case cases[] = {
      {R"({"daily":[{"coin":1},{"coin":2},{"coin":3},{"coin":4},{"coin":5},{"coin":6},
           {"coin":7,"life":90}],
           "wheel":{"interval_seconds":600,"segments":[{"coin":1},{"life":2},{"coin":3},
           {"coin":4},{"coin":5},{"coin":6},{"coin":7},{"life":8}]}})",
       true},
      {R"({"daily":[{"coin":1},{"coin":2}]})", false},
      {R"({"daily":[{"coin":1},{"coin":2},{"coin":3},{"life":4},{"coin":5},{"coin":6},
           {"coin":7}]})",
       false},
      {R"({"wheel":{"segments":[{"coin":1,"life":1},{"life":2},{"coin":3},{"coin":4},
           {"coin":5},{"coin":6},{"coin":7},{"life":8}]}})",
       false},
      {R"({"wheel":{"interval_seconds":"soon"}})", false},
  };
  for (const Case& c : cases) {
    // The same file is used for all the cases; trunc clears the text of the one before.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto config = server::LoadConfig(path.string(), server::Config{});
    EXPECT_EQ(config.ok(), c.ok) << c.text;
    if (config.ok()) {
      // The checks below hold for the single good case. Indexes start at 0, so [6] is the seventh
      // day and [7] the eighth segment.
      EXPECT_EQ(config->wheel_interval_seconds, 600);
      EXPECT_EQ(config->daily_rewards[6].life, 90);
      EXPECT_EQ(config->wheel_segments[7].life, 8);
    }
  }
  std::error_code ec;
  fs::remove(path, ec);
}

TEST(GameServerConfig, DefaultCatalogueIsFoundFromAnyWorkingDirectory) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_default_" + std::to_string(rd()));
  fs::create_directories(dir);
  server::Config config;
  // An absolute path does not depend on where the test or server is started from, which is the
  // point of this test.
  EXPECT_TRUE(fs::path(config.catalogue_path).is_absolute()) << config.catalogue_path;
  config.database_path = (dir / "game.db").string();
  {
    // The inner block destroys the client and the server before the folder with their database is
    // deleted.
    server::Server s(config);
    ASSERT_TRUE(s.Start().ok());
    httplib::Client c("127.0.0.1", s.Port());
    auto res =
        c.Post("/api/vexmoor/v1/?action=getActiveLevelData", httplib::Params{{"is_zip_data", "0"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const json doc = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    // Checks the shape and not the contents, so the shipped levels can change without breaking
    // this test.
    EXPECT_TRUE(doc["levels"].is_array() && !doc["levels"].empty());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The store itself, on either backend: a file in a folder of the test's own, or a database of
// its own on the test cluster.
class GameServerDatabase : public ::testing::TestWithParam<std::string> {
 protected:
  // Prepares only the place for the store. Each test opens the database itself, some more than
  // once.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vexmoor_db_" + std::to_string(rd()));
    fs::create_directories(dir_);
    store_.Make(GetParam(), dir_);
    if (store_.Postgres() != nullptr) VEXMOOR_NEED_POSTGRES(*store_.Postgres());
  }
  void TearDown() override {
    // The tests' own database objects are closed by now, as they live inside the test bodies.
    store_.Drop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& Target() const { return store_.Target(); }

  fs::path dir_;
  StoreTarget store_;
};
INSTANTIATE_TEST_SUITE_P(Backends, GameServerDatabase, ::testing::Values("sqlite", "postgresql"),
                         BackendName);

// Two stores on one database, as two server processes would have: the allowance is the
// database's.
TEST_P(GameServerDatabase, WheelAllowanceHoldsAcrossConnections) {
  const std::string path = Target();
  auto a = server::Database::Open(path);
  ASSERT_TRUE(a.ok()) << a.error();
  // The second connection opens after the first has set up the schema, so this test is about
  // claims and not about two migrations at once.
  auto b = server::Database::Open(path);
  ASSERT_TRUE(b.ok()) << b.error();
  server::GuestLogin login;
  login.device_id = "d";
  login.platform = "Android";
  auto player = (*a)->LoginGuest(login);
  ASSERT_TRUE(player.ok()) << player.error();

  server::RewardClaim claim;
  claim.source = "SPIN";
  claim.cycle_day = 1;
  claim.coin = 10;
  // All claims share one time and so fall into one cooldown, where four stops are allowed.
  claim.claimed_at = 5000;
  std::atomic<int> taken{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Threads 0 and 2 use the first connection, 1 and 3 the second, so claims meet both within a
    // connection and across the two. The pointers stay valid because the databases are closed
    // after the join.
    server::Database* db = (i % 2 == 0 ? *a : *b).get();
    threads.emplace_back([&, db] {
      for (int k = 0; k < 3; ++k) {
        auto stored = db->StoreWheelClaim(player->id, claim, 600);
        // A failed call and a refused claim are different results: no value means an error, while
        // a value of false means the allowance was used up. Waiting for the other connection must
        // not end as an error.
        if (!stored) ++errors;
        if (stored && *stored) ++taken;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(taken.load(), 4);
  auto found = (*b)->FindPlayer(player->id);
  ASSERT_TRUE(found.ok());
  // The player began with no coins, so four stops of 10 make 40, read here through the second
  // connection.
  EXPECT_EQ(found->coin, 40);
  a->reset();
  b->reset();
}

// Wheel claims stored before stops could be bought each opened a cooldown of their own.
TEST_P(GameServerDatabase, EarlierWheelClaimsOpenTheirCooldownsAfterTheUpgrade) {
  const std::string path = Target();
  std::int64_t id = 0;
  {
    // The block closes this database at its end, so the Open further down has to upgrade it from
    // the older schema.
    auto db = server::Database::Open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    server::GuestLogin login;
    login.device_id = "d";
    login.platform = "Android";
    auto player = (*db)->LoginGuest(login);
    ASSERT_TRUE(player.ok()) << player.error();
    id = player->id;
    // Back to the schema before the cooldown columns, holding two claims of the same second.
    for (const char* sql : {"DROP INDEX wheel_stop_once_per_slot",
                            "ALTER TABLE reward_claims DROP COLUMN cooldown_slot",
                            "ALTER TABLE reward_claims DROP COLUMN cooldown_start",
                            "ALTER TABLE players DROP COLUMN previous_token_until",
                            "ALTER TABLE players DROP COLUMN previous_token_hash",
                            "DELETE FROM schema_version WHERE version > 2"}) {
      // The index has to go first, since SQLite does not drop a column that an index still uses.
      // Deleting the version rows above 2 makes the next Open apply the later steps again.
      ASSERT_TRUE((*db)->Query(sql, {}).ok()) << sql;
    }
    // Both rows have the time 1000, so after the upgrade they have to count as two of the four
    // stops of one cooldown.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE((*db)
                      ->Query("INSERT INTO reward_claims (player_id, source, day, cycle_day, life, "
                              "coin, claimed_at) VALUES (?, 'SPIN', 0, 1, 0, 10, 1000)",
                              {id})
                      .ok());
    }
  }
  auto db = server::Database::Open(path);
  ASSERT_TRUE(db.ok()) << db.error();
  server::RewardClaim claim;
  claim.source = "SPIN";
  claim.cycle_day = 1;
  claim.coin = 10;
  struct Step {
    std::int64_t at;
    bool taken;
  };
  // Interval 600 s: the cooldown opened at 1000 has two stops left, the next opens at 1600.
  const Step steps[] = {{1100, true}, {1200, true}, {1300, false}, {1600, true}};
  for (const Step& step : steps) {
    claim.claimed_at = step.at;
    auto stored = (*db)->StoreWheelClaim(id, claim, 600);
    ASSERT_TRUE(stored.ok()) << stored.error();
    // Traced: the stops at 1100 and 1200 are the third and fourth, so 1300 is refused. At 1600,
    // which is 1000 + 600, a new cooldown begins.
    EXPECT_EQ(*stored, step.taken) << step.at;
  }
  auto start = (*db)->LastWheelCooldownStart(id);
  ASSERT_TRUE(start.ok()) << start.error();
  EXPECT_EQ(*start, std::optional<std::int64_t>(1600));
  db->reset();
}

TEST_P(GameServerDatabase, ReopenKeepsDataAndDoesNotMigrateTwice) {
  const std::string path = Target();
  std::int64_t id = 0;
  {
    auto db = server::Database::Open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    server::GuestLogin login;
    login.device_id = "d";
    login.platform = "Android";
    // Quotes and SQL marks again, to show that they survive closing and reopening and not just a
    // single session.
    login.name = "x');--";
    auto player = (*db)->LoginGuest(login);
    ASSERT_TRUE(player.ok()) << player.error();
    id = player->id;
  }
  {
    auto db = server::Database::Open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ((*db)->SchemaVersion(), 4);
    auto rows = (*db)->Query("SELECT COUNT(*) FROM schema_version", {});
    ASSERT_TRUE(rows.ok());
    // Four rows, one for each schema step. A second run of the steps on reopening would add rows
    // or fail.
    EXPECT_EQ(std::get<std::int64_t>((*rows)[0][0]), 4);
    auto player = (*db)->FindPlayer(id);
    ASSERT_TRUE(player.ok()) << player.error();
    EXPECT_EQ(player->name, "x');--");
  }
}

}  // namespace

// A page on another origin may read the server's answers only when its origin is listed; its
// browser's preflight gets the methods and headers the endpoint takes.
TEST(GameServerCors, AnswersListedOriginsOnly) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_cors_" + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path config_file = dir / "config.json";
  std::ofstream(config_file, std::ios::binary)
      << R"({"cors_origins":["https://play.example","http://127.0.0.1:8080"]})";
  auto config = server::LoadConfig(config_file.string(), server::Config{});
  ASSERT_TRUE(config.ok()) << config.error();
  // Set after loading, because the file names only the origins: a free port and a database in the
  // test's folder.
  config->port = 0;
  config->database_path = (dir / "game.db").string();
  auto server = std::make_unique<server::Server>(*config);
  ASSERT_TRUE(server->Start().ok());
  httplib::Client client("127.0.0.1", server->Port());
  client.set_read_timeout(5);

  struct Case {
    const char* origin;  // empty: no Origin header, as from the game's own client
    bool allowed;
  };
  // An origin has to match as a whole. The third case begins with a listed origin but goes on, and
  // the fourth differs only in its scheme.
  const Case cases[] = {{"https://play.example", true},
                        {"http://127.0.0.1:8080", true},
                        {"https://play.example.evil", false},
                        {"http://play.example", false},
                        {"", false}};
  // The request has no token, and the body of the answer is not looked at; only the status and the
  // headers count here.
  const std::string url = "/api/vexmoor/v1/?action=getServerTime";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("origin ") + c.origin);
    httplib::Headers headers;
    if (*c.origin != 0) headers.emplace("Origin", c.origin);
    auto post = client.Post(url.c_str(), headers, "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    // A header that is absent reads as an empty string, so for the other origins this checks that
    // none was sent. The request itself is still answered with 200, as it is the browser that
    // withholds the answer from the page.
    EXPECT_EQ(post->get_header_value("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");

    // Added after the POST, so that only the preflight carries it.
    headers.emplace("Access-Control-Request-Method", "POST");
    auto preflight = client.Options(url.c_str(), headers);
    ASSERT_TRUE(preflight);
    // A preflight without an Origin header is refused as well, as the last case shows.
    EXPECT_EQ(preflight->status, c.allowed ? 204 : 403);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"),
              c.allowed ? c.origin : "");
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"),
              c.allowed ? "POST, OPTIONS" : "");
  }
  // Stops the server and closes its database before the folder is deleted.
  server.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(GameServerCors, RefusesAConfigWhoseOriginsAreNotAList) {
  std::random_device rd;
  const fs::path path =
      fs::temp_directory_path() / ("vexmoor_cors_config_" + std::to_string(rd()) + ".json");
  // First a plain string where a list belongs, then a list whose entry is a number.
  for (const char* text :
       {R"({"cors_origins":"https://play.example"})", R"({"cors_origins":[1]})"}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(server::LoadConfig(path.string(), server::Config{}).ok()) << text;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << R"({"port":1})";
  auto config = server::LoadConfig(path.string(), server::Config{});
  ASSERT_TRUE(config.ok());
  // Without the key the list stays empty, so no other origin is allowed unless the config names
  // it.
  EXPECT_TRUE(config->cors_origins.empty());
  std::error_code ec;
  fs::remove(path, ec);
}
