#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "online/game_utility.h"
#include "progress/screen_manager.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "tests/support/temp_store.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using progress::ScreenManager;
using services::LifePreference;
using services::PreferenceManager;

std::string LoginOk(const std::string& userType) {
  return R"({"requestStatus":{"status":"OK","message":""},"userDetails":{"playerId":77,)"
         R"("playerCode":"VX-77","accessToken":"tok","life":3,"coin":500,"userType":")" +
         userType +
         R"(","levelNumber":12,"referralCode":"REF","isAdFreeUser":true,"name":"Mo","ImageName":"4"}})";
}

class LoginTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Open("vexmoor_login_"));
    dir = temp.dir;
    services::Utility::SetNetworkReachable(true);
    services::LoggedAttributionEvents().clear();
    world.GetServices().http = http.get();

    server.Post("/api/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      logins.push_back(req.params);
      res.set_content(LoginOk("GUEST"), "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    manager = Spawn<ScreenManager>("ScreenManager");
    manager->baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/api/";
    manager->showPlayerCode = [this](const std::string& code) { shownCode = code; };
  }
  void TearDown() override {
    world.Destroy(manager->GetNode());
    Step();
    http.reset();
    world.GetServices().http = nullptr;
    server.stop();
    thread.join();
    services::Utility::SetNetworkReachable(true);
  }
  size_t Logins() {
    std::lock_guard lock(mutex);
    return logins.size();
  }
  void RunUntilIdle() { StepUntilIdle(*http); }

  testing_support::TempStore temp;
  fs::path dir;
  std::unique_ptr<engine::HttpClient> http = std::make_unique<engine::HttpClient>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::multimap<std::string, std::string>> logins;
  ScreenManager* manager = nullptr;
  std::string shownCode;
};

TEST_F(LoginTest, FirstLoginRegistersAndLaterOnesLogIn) {
  services::LifePreference::Life(5);
  services::PreferenceManager::Coin(20);
  manager->GetLoginData();
  RunUntilIdle();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(logins.size(), 1u);
    const auto& f = logins[0];
    EXPECT_EQ(f.find("player_id")->second, "0");
    EXPECT_EQ(f.find("access_token")->second, "");
    EXPECT_EQ(f.find("login_type")->second, "GUEST");
    EXPECT_EQ(f.find("life")->second, "5");
    EXPECT_EQ(f.find("coin")->second, "20");
    EXPECT_EQ(f.find("name")->second.rfind("Guest_", 0), 0u);
  }
  EXPECT_EQ(services::PreferenceManager::PlayerId(), 77);
  EXPECT_EQ(services::PreferenceManager::AccessToken(), "tok");
  EXPECT_TRUE(services::PreferenceManager::IsLoginCompleted());
  EXPECT_EQ(shownCode, "VX-77");
  ASSERT_EQ(services::LoggedAttributionEvents().size(), 1u);
  EXPECT_EQ(services::LoggedAttributionEvents()[0].name, "af_complete_registration");
  EXPECT_EQ(services::LoggedAttributionEvents()[0].values.at(0).second, "77");

  manager->GetLoginData();
  RunUntilIdle();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].find("player_id")->second, "77");  // the stored account from now on
    EXPECT_EQ(logins[1].find("access_token")->second, "tok");
  }
  EXPECT_EQ(services::LoggedAttributionEvents().back().name, "af_login");
}

TEST_F(LoginTest, AGuestKeepsTheDevicesResourcesOtherAccountsTakeTheServers) {
  struct Case {
    const char* userType;
    int life, coin, level;
    std::string name;
  };
  for (const Case& c : {Case{"GUEST", 5, 20, 2, "Pip"}, Case{"SOCIAL", 3, 500, 12, "Mo"}}) {
    SCOPED_TRACE(c.userType);
    services::LifePreference::Life(5);
    services::PreferenceManager::Coin(20);
    services::PreferenceManager::LastPlayLevel(2);
    services::PreferenceManager::PlayerName("Pip");
    manager->OnResult("login", 200, LoginOk(c.userType));
    EXPECT_EQ(services::LifePreference::Life(), c.life);
    EXPECT_EQ(services::PreferenceManager::Coin(), c.coin);
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), c.level);
    EXPECT_EQ(services::PreferenceManager::PlayerName(), c.name);
    // Stored for every kind of account.
    EXPECT_TRUE(services::PreferenceManager::IsAdFreeUser());
    EXPECT_EQ(services::PreferenceManager::PlayerCode(), "VX-77");
    EXPECT_EQ(services::PreferenceManager::ReferralCode(), "REF");
    EXPECT_EQ(services::PreferenceManager::LoginType(), c.userType);
  }
}

TEST_F(LoginTest, RetriesWaitForANetworkOrFollowARefusal) {
  // A failure while online is not repeated this run.
  manager->OnResult("login", 500, std::nullopt);
  Steps(300, 1.0 / 30);
  RunUntilIdle();
  EXPECT_EQ(Logins(), 0u);

  // Offline: tried again 4 s after the network is back at the latest.
  services::Utility::SetNetworkReachable(false);
  manager->OnResult("login", 0, std::nullopt);
  Steps(300, 1.0 / 30);  // ten seconds without a network
  EXPECT_EQ(Logins(), 0u);
  services::Utility::SetNetworkReachable(true);
  Steps(130, 1.0 / 30);
  RunUntilIdle();
  EXPECT_EQ(Logins(), 1u);

  // A refusal is answered with a new login at once.
  manager->OnResult("login", 200, std::string(R"({"requestStatus":{"status":"FAIL"}})"));
  RunUntilIdle();
  EXPECT_EQ(Logins(), 2u);
  EXPECT_EQ(services::LoggedAttributionEvents().size(), 2u);  // both retries were answered OK
}

}  // namespace
