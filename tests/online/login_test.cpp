#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "online/game_utility.h"
#include "progress/screen_manager.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "tests/support/temp_store.h"
#include "tests/support/wait.h"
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

// The retry policy: the first retry 1 s after a failed login, each later pause twice the one
// before up to 30 s, every pause shortened at random by up to a quarter. The fewest and the most
// logins `seconds` of virtual time can hold, the first one at 0, when reading an answer costs each
// attempt up to `slack` more.
struct LoginCount {
  size_t least = 1, most = 1;
};
LoginCount LoginsWithin(double seconds, double slack) {
  LoginCount c;
  double longest = 0, shortest = 0;
  for (double pause = 1;; pause = std::min(2 * pause, 30.0)) {
    longest += pause + slack;
    shortest += 0.75 * pause;
    if (shortest > seconds) return c;
    ++c.most;
    if (longest <= seconds) ++c.least;
  }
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
      const std::string action = req.get_param_value("action");
      requests.push_back({action, req.params});
      if (action != "login") {
        res.set_content(R"({"requestStatus":{"status":"OK"}})", "application/json");
        return;
      }
      logins.push_back(req.params);
      if (logins.size() > badLogins) {
        res.set_content(LoginOk("GUEST"), "application/json");
      } else {
        res.status = badStatus;
        res.set_content(badBody, "text/html");
      }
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
  // The first `count` logins are answered with `status` and `body`, the later ones OK.
  void FailLogins(size_t count, int status, std::string body) {
    std::lock_guard lock(mutex);
    badLogins = count;
    badStatus = status;
    badBody = std::move(body);
  }
  // `seconds` of virtual time in frames of 1/60 s. While a request is on the wire the clock
  // stands still (frames of no time, with a short real pause), so what happens over the span
  // depends on the game's own waits, not on how fast the loopback answers.
  void Advance(double seconds) {
    const auto cap = std::chrono::steady_clock::now() + testing_support::Patience();
    for (double passed = 0; passed < seconds && std::chrono::steady_clock::now() < cap;) {
      http->Poll();
      if (http->InFlight() > 0) {
        Step(0);
        std::this_thread::sleep_for(1ms);
        continue;
      }
      Step(kFrame);
      passed += kFrame;
    }
  }
  // The actions the server got, in the order they arrived.
  std::vector<std::string> Actions() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.action);
    return out;
  }
  // A fresh screen manager on a store that has never logged in.
  void NewManager() {
    const std::string url = manager->baseUrl;
    world.Destroy(manager->GetNode());
    Step();
    PreferenceManager::PlayerId(0);
    PreferenceManager::AccessToken("");
    PreferenceManager::IsLoginCompleted(false);
    {
      std::lock_guard lock(mutex);
      logins.clear();
      requests.clear();
    }
    manager = Spawn<ScreenManager>("ScreenManager");
    manager->baseUrl = url;
  }

  static constexpr double kFrame = 1.0 / 60;
  struct Received {
    std::string action;
    std::multimap<std::string, std::string> fields;
  };

  testing_support::TempStore temp;
  fs::path dir;
  std::unique_ptr<engine::HttpClient> http = std::make_unique<engine::HttpClient>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::multimap<std::string, std::string>> logins;
  std::vector<Received> requests;
  size_t badLogins = 0;
  int badStatus = 200;
  std::string badBody;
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

TEST_F(LoginTest, AGuestAnswerNeedsNoResourcesOfItsOwn) {
  // A guest keeps the device's lives, coins, level and name, so its answer may leave them out.
  services::PreferenceManager::Coin(20);
  manager->OnResult("login", 200,
                    std::string(R"({"requestStatus":{"status":"OK"},"userDetails":{)"
                                R"("playerId":77,"playerCode":"VX-77","accessToken":"tok",)"
                                R"("userType":"GUEST","referralCode":"","isAdFreeUser":false}})"));
  EXPECT_EQ(PreferenceManager::PlayerId(), 77);
  EXPECT_EQ(PreferenceManager::AccessToken(), "tok");
  EXPECT_EQ(PreferenceManager::Coin(), 20);
  EXPECT_TRUE(PreferenceManager::IsLoginCompleted());
}

TEST_F(LoginTest, RetriesWaitForANetworkOrFollowARefusal) {
  // A failure while online is tried again after a pause.
  manager->OnResult("login", 500, std::nullopt);
  RunUntilIdle();
  EXPECT_EQ(Logins(), 0u);
  Steps(300, 1.0 / 30);
  RunUntilIdle();
  EXPECT_EQ(Logins(), 1u);

  // Offline: tried again 4 s after the network is back at the latest.
  services::Utility::SetNetworkReachable(false);
  manager->OnResult("login", 0, std::nullopt);
  Steps(300, 1.0 / 30);  // ten seconds without a network
  EXPECT_EQ(Logins(), 1u);
  services::Utility::SetNetworkReachable(true);
  Steps(130, 1.0 / 30);
  RunUntilIdle();
  EXPECT_EQ(Logins(), 2u);

  // A refusal is answered with a new login after a pause, not at once.
  manager->OnResult("login", 200, std::string(R"({"requestStatus":{"status":"FAIL"}})"));
  RunUntilIdle();
  EXPECT_EQ(Logins(), 2u);
  Steps(60, 1.0 / 30);
  RunUntilIdle();
  EXPECT_EQ(Logins(), 3u);
  EXPECT_EQ(services::LoggedAttributionEvents().size(), 3u);  // every retry was answered OK
}

TEST(LoginRetry, PausesDoubleFromOneSecondUpToThirtyAndAreCutByAtMostAQuarter) {
  struct Case {
    int failures;
    double unit;
    double pause;
  };
  const Case cases[] = {{1, 0, 1},     {2, 0, 2},    {3, 0, 4},     {5, 0, 16},
                        {6, 0, 30},    {7, 0, 30},   {1000, 0, 30}, {1, 0.5, 0.875},
                        {3, 0.5, 3.5}, {6, 1, 22.5}, {0, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ScreenManager::LoginRetryDelay(c.failures, c.unit), c.pause)
        << c.failures << " failures, unit " << c.unit;
  }
}

TEST_F(LoginTest, FailedAndRefusedLoginsAreRetriedWithAGrowingPauseUntilOneSucceeds) {
  constexpr size_t kAlways = 100000;
  struct Case {
    const char* what;
    size_t bad;  // logins answered so before the server answers OK
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP 500", kAlways, 500, "busy"},
      {"garbage", kAlways, 200, "<html>maintenance</html>"},
      {"refusal", kAlways, 200, R"({"requestStatus":{"status":"FAIL"}})"},
      {"OK without an account", kAlways, 200, R"({"requestStatus":{"status":"OK"}})"},
      {"OK with an account that says no kind", kAlways, 200,
       R"({"requestStatus":{"status":"OK"},"userDetails":{"playerId":77,"accessToken":"tok"}})"},
      {"coins as text twice, then OK", 2, 200,
       [] {
         std::string text = LoginOk("SOCIAL");
         text.replace(text.find("500"), 3, "\"lots\"");
         return text;
       }()},
      {"HTTP 500 three times, then OK", 3, 500, "busy"},
      {"garbage twice, then OK", 2, 200, R"({"requestStatus")"},
  };
  const double span = 120;
  const LoginCount bounds = LoginsWithin(span, 3 * kFrame);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewManager();
    FailLogins(c.bad, c.status, c.body);
    manager->GetLoginData();
    Advance(span);
    if (c.bad == kAlways) {
      EXPECT_GE(Logins(), bounds.least);
      EXPECT_LE(Logins(), bounds.most);
      EXPECT_FALSE(PreferenceManager::IsLoginCompleted());
      EXPECT_EQ(PreferenceManager::PlayerId(), 0);
    } else {
      EXPECT_EQ(Logins(), c.bad + 1);  // and none after the one that succeeded
      EXPECT_TRUE(PreferenceManager::IsLoginCompleted());
      EXPECT_EQ(PreferenceManager::PlayerId(), 77);
    }
  }
}

TEST_F(LoginTest, RequestsMadeBeforeTheLoginSucceededGoOutAfterItWithItsAccount) {
  PreferenceManager::IsTenjinEnabled(false);  // the sync's attribution stand-in stays out of it
  struct Case {
    const char* what;
    int storedId;
    const char* storedToken;  // an earlier run's, which the login replaces
  };
  for (const Case& c : {Case{"first start", 0, ""}, Case{"later start", 5, "old"}}) {
    SCOPED_TRACE(c.what);
    NewManager();
    PreferenceManager::PlayerId(c.storedId);
    PreferenceManager::AccessToken(c.storedToken);
    FailLogins(2, 500, "busy");
    auto* sync = Spawn<online::GameUtility>("GameUtility");
    sync->baseUrl = manager->baseUrl;
    manager->GetLoginData();
    sync->UpdateUserLife();
    Advance(10);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"login", "login", "login", "updateLife"}));
    {
      std::lock_guard lock(mutex);
      ASSERT_FALSE(requests.empty());
      const auto& f = requests.back().fields;
      EXPECT_EQ(f.find("player_id")->second, "77");
      EXPECT_EQ(f.find("access_token")->second, "tok");
    }
    world.Destroy(sync->GetNode());
    Step();
  }
}

}  // namespace
