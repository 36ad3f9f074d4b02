/*
 * Runs the session log against a real HTTP server on a loopback port and checks when its reports
 * leave and how the server's answers change the delay. The server's thread keeps the posted fields
 * and replies with the current answer, sharing both with the test under one mutex. The test thread
 * steps game time and polls the client, so an answer has to be set before the run in which it is
 * to be served.
 */
#include "online/game_log.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "services/date_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "tests/support/temp_store.h"
#include "tests/support/wait.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The session log against a server whose answers name the next delay.
class GameLogTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Open("vexmoor_gamelog_"));
    dir = temp.dir;
    world.GetServices().http = http.get();
    server.Post("/api/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reports.push_back(req.params);
      res.set_content(answer, "application/json");
    });
    // Binding here rather than in the thread makes the port known before a test builds its URL
    // from it.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The log goes while the client it sends through still exists, and the services' raw pointer is
  // cleared with the client. join() returns only once stop() has ended listen_after_bind().
  void TearDown() override {
    if (log != nullptr) world.Destroy(log->GetNode());
    Step();
    http.reset();
    world.GetServices().http = nullptr;
    server.stop();
    thread.join();
  }
  // Runs `seconds` of game time in 0.1 s frames, letting each request finish on the way.
  void Run(double seconds) {
    // Adding 0.5 rounds to the nearest frame, so a product just under a whole number loses none.
    // Waiting for answers takes real time but no game time.
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
      Step(0.1);
      testing_support::PumpUntil([this] { return http->InFlight() == 0; }, [this] { http->Poll(); },
                                 1ms);
    }
  }
  size_t Reports() {
    std::lock_guard lock(mutex);
    return reports.size();
  }
  void SetAnswer(std::string text) {
    std::lock_guard lock(mutex);
    answer = std::move(text);
  }

  testing_support::TempStore temp;
  fs::path dir;
  std::unique_ptr<engine::HttpClient> http = std::make_unique<engine::HttpClient>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::string answer;
  std::vector<std::multimap<std::string, std::string>> reports;
  online::GameLog* log = nullptr;
};

TEST_F(GameLogTest, ReportsAtTheIntervalTheServerAsksForAndTenOtherwise) {
  SetAnswer(R"({"requestStatus":{"status":"OK"},"isTenjinEnabled":false,"updateSessionDelay":3})");
  log = Spawn<online::GameLog>("GameLog");
  log->baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/api/";
  Run(0.5);
  ASSERT_EQ(Reports(), 1u);  // the first report goes out at once
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports[0].find("session_id")->second, services::SessionId());
    EXPECT_EQ(reports[0].find("session_id")->second.size(), 17u);
  }
  EXPECT_FALSE(services::PreferenceManager::IsTenjinEnabled());
  EXPECT_FLOAT_EQ(log->updateSessionDelay, 3);

  SetAnswer(R"({"requestStatus":{"status":"OK"},"isTenjinEnabled":true,"updateSessionDelay":0})");
  Run(3);
  ASSERT_EQ(Reports(), 2u);                      // three seconds later
  EXPECT_FLOAT_EQ(log->updateSessionDelay, 10);  // 0 means the default
  // The second report left about 3 s in, so the next is due at about 13 s. This run ends at 0.5 +
  // 3 + 9 = 12.5 s, just short of it, and the 1.5 s run below passes it.
  Run(9);
  EXPECT_EQ(Reports(), 2u);
  SetAnswer("not json");
  Run(1.5);
  EXPECT_EQ(Reports(), 3u);
  EXPECT_FLOAT_EQ(log->updateSessionDelay, 10);
  {
    std::lock_guard lock(mutex);
    // The session clock runs with the fixed steps: about 13.5 s have passed by the third report.
    const double reported = std::stod(reports[2].find("session_time")->second);
    EXPECT_NEAR(reported, 13.5, 0.5);
  }
}

}  // namespace
