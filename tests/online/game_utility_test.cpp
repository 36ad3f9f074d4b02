/*
 * Checks how play records and resource transactions wait in stored queues, go to the server and
 * leave once an answer lists their ids. Some tests send through a real loopback server that plays
 * back scripted answers; others hand an answer straight to the object or only look at the store.
 * With a server, the order is Serve, Create, then stepping and polling until the client is idle.
 * The uploads and the answers are shared with the server's thread under one mutex.
 */
#include "online/game_utility.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "services/date_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/transactions.h"
#include "tests/support/temp_store.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace online;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using services::PreferenceManager;

// Builds an OK answer that acknowledges `ids`: p1 and p2 give "ids":["p1","p2"], and an empty list
// gives [], an OK that takes nothing. The ids are not escaped, so they must hold no quotes.
std::string Ok(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
  return R"({"requestStatus":{"status":"OK","message":""},"ids":[)" + list + "]}";
}

services::UserAction Play(const std::string& id) {
  services::UserAction a;
  a.playId = id;
  a.levelNumber = 4;
  return a;
}

// Keeps the queue's order, so comparing with a list checks the order as well as the content.
std::vector<std::string> QueuedPlayIds() {
  std::vector<std::string> ids;
  for (const auto& a : services::QueuedUserActions()) ids.push_back(a.playId);
  return ids;
}

class GameUtilityTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Open("vexmoor_sync_"));
    dir = temp.dir;
    services::Utility::SetNetworkReachable(true);
    services::LoggedAttributionEvents().clear();
    world.GetServices().http = http.get();
  }
  // The object is destroyed while its client still exists. Tests that never call Serve have no
  // thread, hence the joinable() check; where there is one, stop() must come before join() or the
  // join would not return.
  void TearDown() override {
    if (sync != nullptr) world.Destroy(sync->GetNode());
    Step();
    http.reset();
    world.GetServices().http = nullptr;
    if (thread.joinable()) {
      server.stop();
      thread.join();
    }
  }

  // A server that answers each upload with the next of `answers` and keeps what it got.
  void Serve() {
    // Read through a content reader: the library's own form reader takes 8 KiB at most.
    server.Post("/api/", [this](const httplib::Request&, httplib::Response& res,
                                const httplib::ContentReader& read) {
      std::string body;
      // The body may arrive in several pieces; returning true asks for the next one.
      read([&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
      });
      httplib::Params fields;
      httplib::detail::parse_query_text(body, fields);
      auto sent = fields.find("player_action_data");
      std::lock_guard lock(mutex);
      // An upload without the field is kept as an empty string, so the number of uploads still
      // matches the number of requests.
      uploads.push_back(sent == fields.end() ? std::string() : sent->second);
      // Once the script is used up, further uploads get an OK that lists no ids and so leaves the
      // queue as it is.
      res.set_content(next < answers.size() ? answers[next++] : Ok({}), "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  // The URL takes the port as it is now, so Serve has to come first in a test whose requests
  // should reach the server; without it the port is still 0.
  GameUtility* Create() {
    sync = Spawn<GameUtility>("GameUtility");
    sync->baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/api/";
    return sync;
  }

  void RunUntilIdle() { StepUntilIdle(*http); }
  // Steps until `done` holds; the bound only matters when something is broken.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      http->Poll();
      Step();
      std::this_thread::sleep_for(1ms);
    }
    // Asked once more after the loop, so a condition met by the last step counts even if the
    // deadline has passed.
    return done();
  }
  std::size_t Uploads() {
    std::lock_guard lock(mutex);
    return uploads.size();
  }

  testing_support::TempStore temp;
  fs::path dir;
  std::unique_ptr<engine::HttpClient> http = std::make_unique<engine::HttpClient>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> answers;
  size_t next = 0;
  std::vector<std::string> uploads;
  GameUtility* sync = nullptr;
};

TEST_F(GameUtilityTest, PlayRecordsStayQueuedUntilAnAnswerListsThem) {
  answers = {Ok({"p1"}), Ok({"p2", "p3"})};
  Serve();
  Create();
  services::UpdateUserActions(Play("p1"));
  services::UpdateUserActions(Play("p2"));  // before any answer: both go out in the second send
  RunUntilIdle();
  // The first answer took p1 only; the second answer (p2, p3) drained p2, p3 was never queued.
  EXPECT_EQ(QueuedPlayIds(), std::vector<std::string>{});
  // Held to the end of the test because `whole` refers into `uploads`.
  std::lock_guard lock(mutex);
  ASSERT_EQ(uploads.size(), 2u);
  // The two sends may arrive in either order; one of them carried the whole queue.
  const std::string& whole =
      uploads[0].find("\"p2\"") != std::string::npos ? uploads[0] : uploads[1];
  EXPECT_NE(whole.find("\"p1\""), std::string::npos);
  EXPECT_NE(whole.find("\"p2\""), std::string::npos);
}

TEST_F(GameUtilityTest, PartialAcknowledgementSendsTheRestAgainWithTheNextRecord) {
  // The refusal lists p2 on purpose: the status decides before the ids do, so p2 must stay queued.
  answers = {Ok({"p1"}), R"({"requestStatus":{"status":"FAIL","message":"busy"},"ids":["p2"]})",
             Ok({"p2", "p3"})};
  Serve();
  Create();
  services::UpdateUserActions(Play("p1"));
  RunUntilIdle();
  EXPECT_EQ(QueuedPlayIds(), std::vector<std::string>{});
  services::UpdateUserActions(Play("p2"));
  RunUntilIdle();
  EXPECT_EQ(QueuedPlayIds(), std::vector<std::string>{"p2"});  // a refusal keeps everything
  services::UpdateUserActions(Play("p3"));
  RunUntilIdle();
  EXPECT_EQ(QueuedPlayIds(), std::vector<std::string>{});
  std::lock_guard lock(mutex);
  // Exactly three: the refusal causes no send of its own, and p2 goes out again only together with
  // p3.
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_NE(uploads[2].find("\"p2\""), std::string::npos);
  EXPECT_NE(uploads[2].find("\"p3\""), std::string::npos);
}

// With n entries to a batch, 3n are queued. The first answer takes n, which sets off the next
// send; the second takes none, which ends the rounds after two uploads with 2n entries left.
TEST_F(GameUtilityTest, ALongQueueGoesABatchAtATimeWhileAnswersTakeEntries) {
  constexpr std::size_t kEntries = services::kQueueBatchEntries;
  std::vector<std::string> ids;
  std::vector<services::UserAction> queue;
  for (std::size_t i = 0; i < 3 * kEntries; ++i) {
    ids.push_back(std::to_string(1700000000000 + i));
    queue.push_back(Play(ids.back()));
  }
  const std::vector<std::string> first(ids.begin(), ids.begin() + kEntries);
  const std::vector<std::string> second(ids.begin() + kEntries, ids.begin() + 2 * kEntries);
  struct Case {
    const char* what;
    std::string second_answer;  // To the second batch: it takes nothing, so the rounds stop.
  };
  // In the last case the answer lists n ids, but those entries have already gone. Going on must
  // therefore depend on entries removed, not on ids listed, or the same batch would be sent again
  // and again.
  const Case cases[] = {
      {"takes none", Ok({})},
      {"refused", R"({"requestStatus":{"status":"FAIL","message":"busy"},"ids":[]})"},
      {"takes only ids of the first", Ok(first)},
  };
  Serve();
  Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the full queue back, since the case before left only 2n entries.
    services::StoreUserActionQueue(queue);
    {
      // The server's thread is already running here, so the new script goes in under the lock, and
      // `next` returns to its start.
      std::lock_guard lock(mutex);
      answers = {Ok(first), c.second_answer};
      next = 0;
      uploads.clear();
    }
    sync->UpdateUserLevelsAction();
    ASSERT_TRUE(RunUntil([&] { return Uploads() == 2 && http->InFlight() == 0; }));
    // Gives a third send the chance to show itself before the uploads are counted.
    RunUntilIdle();
    EXPECT_EQ(services::QueuedUserActions().size(), 2 * kEntries);
    // Taken only after the waiting is over: the server's handler and Uploads() need the same
    // mutex. It is released at the end of each case.
    std::lock_guard lock(mutex);
    ASSERT_EQ(uploads.size(), 2u);
    // Each send carried one batch, the oldest entries first.
    for (std::size_t k = 0; k < 2; ++k) {
      auto sent = services::ParseLevelLogUserActions(uploads[k]);
      ASSERT_TRUE(sent.ok());
      std::vector<std::string> sent_ids;
      for (const auto& a : *sent) sent_ids.push_back(a.playId);
      EXPECT_EQ(sent_ids, k == 0 ? first : second) << "send " << k;
    }
  }
}

TEST_F(GameUtilityTest, AcknowledgementRemovesTheFirstEntryPerIdAndNothingUnknown) {
  Create();
  const std::vector<services::Transaction> queue = {{"1700", "SOURCE", 10, "WIN", "COIN"},
                                                    {"1700", "SINK", 20, "EXTRA_MOVES", "COIN"},
                                                    {"1701", "SINK", 225, "PURCHASE_HINT", "COIN"}};
  services::StoreTransactionQueue(queue);
  // The answer is handed over directly, with no server. Id 1700 matches two entries and takes only
  // the first, the SOURCE of 10; 9999 matches nothing and is passed over.
  sync->OnResult("resourceTransaction", nullptr, 200, Ok({"1700", "9999"}), "");
  std::vector<services::Transaction> left = services::QueuedTransactions();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].flowType, "SINK");  // the second of the two sharing a millisecond
  EXPECT_EQ(left[1].transactionId, "1701");

  struct Case {
    const char* name;
    int code;
    std::optional<std::string> result;
  };
  // None of these may remove anything, so the cases can share one queue. The refusal names 1701,
  // which is queued, so only its status keeps that entry.
  const Case unusable[] = {
      {"offline", 0, std::nullopt},
      {"server error", 500, std::nullopt},
      {"empty body", 200, std::string()},
      {"not JSON", 200, std::string("<html>")},
      {"refused", 200, std::string(R"({"requestStatus":{"status":"FAIL"},"ids":["1701"]})")}};
  for (const Case& c : unusable) {
    SCOPED_TRACE(c.name);
    sync->OnResult("resourceTransaction", nullptr, c.code, c.result, "");
    EXPECT_EQ(services::QueuedTransactions().size(), 2u);
  }
}

// One stored transaction of the wrong shape costs that entry only: the others stay queued and
// the new one goes after them.
TEST_F(GameUtilityTest, AStoredTransactionThatDoesNotReadIsDroppedAndTheOthersKept) {
  Serve();
  Create();
  const std::string good1 = R"({"transactionId":"t1","flowType":"SOURCE","amount":10,)"
                            R"("sourceType":"WIN","resourceType":"COIN"})";
  const std::string good2 = R"({"transactionId":"t2","flowType":"SINK","amount":20,)"
                            R"("sourceType":"EXTRA_MOVES","resourceType":"COIN"})";
  // Each bad entry is stored between two good ones, to show that reading goes on after it.
  // 2147483648 is one more than a 32-bit int can hold.
  struct Case {
    const char* name;
    std::string bad;
  } const cases[] = {
      {"amount text", R"({"transactionId":"t9","amount":"5"})"},
      {"amount past int", R"({"transactionId":"t9","amount":2147483648})"},
      {"amount a fraction", R"({"transactionId":"t9","amount":2.5})"},
      {"id a number", R"({"transactionId":9,"amount":5})"},
      {"flow null", R"({"transactionId":"t9","flowType":null})"},
      {"not an object", R"(7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written as raw text because a typed Transaction could not carry these wrong shapes.
    PreferenceManager::ResourcesTransaction(R"({"requestStatus":{},"transaction":[)" + good1 + "," +
                                            c.bad + "," + good2 + R"(],"ids":[]})");
    // Adding an entry reads the stored queue, drops the bad one and appends the new one: t1, t2,
    // then the 5 coins. The checks run before any step or poll, so no answer has been handled yet.
    sync->UpdateResourcesTransaction(5, GameUtility::SOURCE, "COIN", "WIN");
    std::vector<services::Transaction> q = services::QueuedTransactions();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].transactionId, "t1");
    EXPECT_EQ(q[0].amount, 10);
    EXPECT_EQ(q[1].transactionId, "t2");
    EXPECT_EQ(q[1].sourceType, "EXTRA_MOVES");
    EXPECT_EQ(q[2].amount, 5);
    EXPECT_EQ(q[2].sourceType, "WIN");
  }
  RunUntilIdle();
}

TEST_F(GameUtilityTest, AnUnreadableStoredQueueIsReplacedByTheNewEntry) {
  Serve();
  Create();
  services::PreferenceManager::ResourcesTransaction("{not json");
  sync->UpdateResourcesTransaction(5, GameUtility::SOURCE, "COIN", "WIN");
  std::vector<services::Transaction> q = services::QueuedTransactions();
  // One entry means that nothing of the broken text was kept and that it did not stop the new
  // entry from being stored.
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].amount, 5);
  EXPECT_EQ(q[0].sourceType, "WIN");
  // The caller passes no id, so the update has to make one itself.
  EXPECT_FALSE(q[0].transactionId.empty());
  RunUntilIdle();
}

TEST_F(GameUtilityTest, StartUpBookkeeping) {
  Create();
  EXPECT_TRUE(services::LoggedAttributionEvents().empty());  // the first start of the application
  EXPECT_TRUE(services::PreferenceManager::IsReEngage());
  Steps(150, 1.0 / 50);  // three seconds
  // 150 steps of 1/50 s make 3 s, and the stored value follows the running time.
  EXPECT_EQ(services::PreferenceManager::LastAppLaunchedTime(), 3);

  // A second object in the same run removes itself; a later run logs the re-engagement.
  GameUtility* second = Spawn<GameUtility>("again");
  Step();
  EXPECT_EQ(GameUtility::Instance(), sync);
  (void)second;
  world.Destroy(sync->GetNode());
  Step();
  // Cleared so that TearDown would not destroy the same node again if the test ended before the
  // next Create.
  sync = nullptr;
  EXPECT_EQ(GameUtility::Instance(), nullptr);
  Create();
  // Checked without a step in between: the event is logged and the time set back to 0 while the
  // object is being created.
  ASSERT_EQ(services::LoggedAttributionEvents().size(), 1u);
  EXPECT_EQ(services::LoggedAttributionEvents()[0].name, "af_re_engage");
  EXPECT_EQ(services::PreferenceManager::LastAppLaunchedTime(), 0);
}

}  // namespace
