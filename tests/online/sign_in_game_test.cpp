// The whole game against the reference server, as a player meets it: a first start while the
// server is down logs in once it is back and goes on like any first start, and the push token
// reaches the player's record on every start and again when it changes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/firebase_manager.h"
#include "progress/screen_manager.h"
#include "progress/user_consent.h"
#include "server/database.h"
#include "server/server.h"
#include "services/preference_manager.h"
#include "tests/support/live_game.h"
#include "tests/support/test_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using progress::ScreenName;
using services::PreferenceManager;

// A loopback port nothing listens on (connections to it are refused) until a test binds it.
int UnusedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// The reference server's answers behind a front on a port of its own, which first refuses every
// connection, then answers every request with HTTP 500, then hands them to the server. It keeps
// the action and the player id of every request it is sent.
class FlakyServer {
 public:
  struct Seen {
    std::string action;
    std::string playerId;
    bool answered;  // by the server, not by the front's failure
  };

  explicit FlakyServer(const fs::path& dir) {
    server::Config c;
    c.database_path = (dir / "server.sqlite").string();
    c.catalogue_path =
        (engine::Resources::FindRoot("") / "Levels" / "profile1_levels.json").string();
    reference_ = std::make_unique<server::Server>(c);
    EXPECT_TRUE(reference_->Start().ok());
    port_ = UnusedPort();
    EXPECT_GT(port_, 0);
    front_.Post("/api/vexmoor/v1/", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string action = req.get_param_value("action");
      std::map<std::string, std::string> fields;
      for (const auto& [k, v] : req.params) {
        if (k != "action") fields.emplace(k, v);
      }
      const bool up = up_;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({action, fields["player_id"], up});
      }
      if (!up) {
        res.status = 500;
        res.set_content("busy", "text/plain");
        return;
      }
      std::string type;
      int status = 200;
      std::string body = reference_->Handle(action, fields, type, status);
      if (action == "login") std::this_thread::sleep_for(loginAnswerDelay_.load());
      res.status = status;
      res.set_content(body, type);
    });
  }
  ~FlakyServer() {
    front_.stop();
    if (thread_.joinable()) thread_.join();
    reference_->Stop();
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/vexmoor/v1/";
  }
  // From refusing to answering 500.
  bool Listen() {
    if (!front_.bind_to_port("127.0.0.1", port_)) return false;
    thread_ = std::thread([this] { front_.listen_after_bind(); });
    while (!front_.is_running()) std::this_thread::sleep_for(1ms);
    return true;
  }
  // From answering 500 to the server's own answers.
  void ComeUp() { up_ = true; }
  // The answer to a login leaves this long after the server has taken the login.
  void DelayLoginAnswers(std::chrono::milliseconds delay) { loginAnswerDelay_ = delay; }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  server::Database& Database() { return *reference_->database(); }

 private:
  std::unique_ptr<server::Server> reference_;
  httplib::Server front_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> up_ = false;
  std::atomic<std::chrono::milliseconds> loginAnswerDelay_{0ms};
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The push token the server keeps for the player.
std::string StoredDeviceToken(server::Database& db, int player) {
  auto rows = db.Query("SELECT device_token FROM players WHERE id = ?",
                       {static_cast<std::int64_t>(player)});
  if (!rows.ok() || rows->empty()) return "";
  return std::get<std::string>(rows->at(0).at(0));
}

class SignInGameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    dir = testing_support::TestFolder("vexmoor_sign_in_");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static double VirtualSeconds(testing_support::LiveGame& g) {
    return g.engine->GetWorld().GetTime().RealTime();
  }

  fs::path dir;
};

TEST_F(SignInGameTest, AFirstStartWhileTheServerIsDownLogsInOnceItIsBackAndGoesOnAsUsual) {
  FlakyServer server(dir);
  testing_support::LiveGame g(dir, {}, server.Url());
  // Ten seconds of refused connections, ten of HTTP 500.
  ASSERT_TRUE(g.Run([&] { return VirtualSeconds(g) >= 10; }));
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(g.Run([&] { return VirtualSeconds(g) >= 20; }));
  EXPECT_FALSE(PreferenceManager::IsLoginCompleted());
  EXPECT_EQ(PreferenceManager::PlayerId(), 0);
  const std::vector<FlakyServer::Seen> whileDown = server.Requests();
  ASSERT_FALSE(whileDown.empty());
  for (const auto& r : whileDown) {
    // Nothing that speaks for the player goes out before there is one.
    EXPECT_TRUE(r.action == "login" || r.action == "getActiveLevelData") << r.action;
  }

  server.ComeUp();
  ASSERT_TRUE(g.Run([] { return PreferenceManager::IsLoginCompleted(); }));
  const int player = PreferenceManager::PlayerId();
  EXPECT_GT(player, 0);
  auto record = server.Database().FindPlayer(player);
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->login_type, "GUEST");

  // The first start as ever: the consent question over the home page and its catalogue.
  ASSERT_TRUE(g.Run([&] { return g.game.online.consent->IsOpen(); }));
  EXPECT_EQ(g.game.session.screenManager->currentScreenName, ScreenName::USER_CONSENT);
  EXPECT_GT(g.game.session.screenManager->totalLevels, 0);
  // What waited for the login arrives with its account.
  auto sessionReports = [&] {
    auto rows = server.Database().Query(
        "SELECT COUNT(*) FROM events WHERE player_id = ? AND action = 'updateSession'",
        {static_cast<std::int64_t>(player)});
    return rows.ok() ? std::get<std::int64_t>(rows->at(0).at(0)) : -1;
  };
  ASSERT_TRUE(g.Run([&] {
    return !PreferenceManager::DeviceToken().empty() &&
           StoredDeviceToken(server.Database(), player) == PreferenceManager::DeviceToken() &&
           sessionReports() >= 1;
  }));
  for (const auto& r : server.Requests()) {
    if (r.action == "login" || r.action == "getActiveLevelData") continue;
    EXPECT_EQ(r.playerId, std::to_string(player)) << r.action;
    EXPECT_TRUE(r.answered) << r.action;
  }
}

TEST_F(SignInGameTest, ThePushTokenReachesThePlayersRecordOnEveryStartAndWhenItChanges) {
  FlakyServer server(dir);
  ASSERT_TRUE(server.Listen());
  server.ComeUp();
  // What a later start sends while its login is answered must not carry the earlier run's
  // token, which the server has already replaced by then.
  server.DelayLoginAnswers(300ms);
  std::string token;
  int player = 0;
  {
    testing_support::LiveGame g(dir, {}, server.Url());
    ASSERT_TRUE(g.Run([] { return PreferenceManager::IsLoginCompleted(); }));
    player = PreferenceManager::PlayerId();
    ASSERT_TRUE(g.Run([&] {
      return !PreferenceManager::DeviceToken().empty() &&
             StoredDeviceToken(server.Database(), player) == PreferenceManager::DeviceToken();
    }));
    token = PreferenceManager::DeviceToken();
  }
  // The record forgets it, so the next start has to send it again.
  ASSERT_TRUE(server.Database().UpdateDeviceToken(player, "").ok());
  {
    testing_support::LiveGame g(dir, {}, server.Url());  // the same data folder
    ASSERT_TRUE(g.Run([] { return PreferenceManager::IsLoginCompleted(); }));
    EXPECT_EQ(PreferenceManager::PlayerId(), player);
    ASSERT_TRUE(g.Run([&] { return StoredDeviceToken(server.Database(), player) == token; }));

    // The messaging service hands over a new token: it follows.
    const std::string refreshed = "refreshed-" + token.substr(0, 8);
    ASSERT_NE(online::FirebaseManager::Instance(), nullptr);
    online::FirebaseManager::Instance()->OnTokenReceived(refreshed);
    ASSERT_TRUE(g.Run([&] { return StoredDeviceToken(server.Database(), player) == refreshed; }));
    EXPECT_EQ(PreferenceManager::DeviceToken(), refreshed);
  }
  for (const auto& r : server.Requests()) {
    if (r.action == "updateDeviceToken") {
      EXPECT_EQ(r.playerId, std::to_string(player));
    }
  }
}

}  // namespace
