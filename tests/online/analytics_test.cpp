// The analytics, attribution and social services on our stand-ins: what reaches each service
// (read back from the call log), what is stored, and what the game server is told.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "engine/core/settings.h"
#include "engine/net/http.h"
#include "online/facebook_login.h"
#include "online/firebase_manager.h"
#include "online/game_utility.h"
#include "online/install_tracker.h"
#include "online/sdk/attribution_sdk.h"
#include "services/file_data_manager.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "tests/support/game_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using online::FirebaseManager;
using services::InstallTrackerPreference;
using services::PreferenceManager;
namespace sdk = online::sdk;

// One POST as the game server saw it. Sent() selects on `action`; `fields` holds every parameter
// by name, the action included, and a name sent twice keeps its last value.
struct Request {
  std::string action;
  std::map<std::string, std::string> fields;
};

// A headless game whose runs can end and start again on the same store and data folder, with a
// loopback game server that records what it is sent.
class AnalyticsTest : public testing_support::GameTest {
 protected:
  // Writing to a socket whose other end has closed raises SIGPIPE, which by default ends the
  // process; ignored, the write just fails with an error. The setting is process-wide and is not
  // put back.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // The SDK answers and the logged events are static and outlive a test, so they are put to known
  // values here before any component can read them.
  void SetUp() override {
    GameTest::SetUp();
    services::FileDataManager::SetDataFolder(dir);
    services::Utility::SetNetworkReachable(true);
    services::LoggedAttributionEvents().clear();
    sdk::Analytics::SetAnswers({});
    sdk::InstallReferrerPlugin::SetPlatformAnswer(sdk::InstallReferrerPlugin::kDesktopReferrer);
    sdk::SecondAttribution::EndRun();
    sdk::SocialSdk::EndRun();

    // The handler runs on the server's threads, so it shares `requests` with the test only under
    // `mutex`. Every action gets the same OK status with no further data.
    server.Post("/api/", [this](const httplib::Request& req, httplib::Response& res) {
      Request r{req.get_param_value("action"), {}};
      for (const auto& [k, v] : req.params) r.fields[k] = v;
      {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
      }
      res.set_content(R"({"requestStatus":{"status":"OK"}})", "application/json");
    });
    // Binding before the thread starts makes the port known by the time Url() is first called. If
    // the assertion fails, the test body is skipped but TearDown() still runs, with no thread
    // started; hence its joinable() check.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  // The run ends before the server stops, so the engine never outlives the server that its
  // requests go to.
  void TearDown() override {
    EndRun();
    GameTest::TearDown();
    // A test may have made the services unavailable; the next test, of any suite, gets them back.
    sdk::Analytics::SetAnswers({});
    services::LoggedAttributionEvents().clear();
    services::FileDataManager::SetDataFolder({});
    server.stop();
    if (thread.joinable()) thread.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/"; }

  // Adds the component on a new child of the root and remembers the node for EndRun(). The
  // returned pointer is good only for the current run: after NewRun() the test has to spawn again.
  template <class T>
  T* Spawn(const char* name) {
    engine::Node* node = engine->GetWorld().Root()->AddChild(name);
    nodes.push_back(node);
    return node->AddComponent<T>();
  }

  // The application closing: its objects go, then the engine; only the store and the data
  // folder stay.
  void EndRun() {
    // Lets TearDown() call this again after a test that has already ended its own run.
    if (!engine) return;
    for (engine::Node* n : nodes) engine->GetWorld().Destroy(n);
    nodes.clear();
    // Workers are joined while the engine still exists, so none is left running to answer into a
    // destroyed one.
    sdk::WaitForWorkers();
    engine.reset();
    // NewRun() hands over the address of the world's time, which goes with the engine, so the
    // clock must not keep it.
    services::DateUtility::SetClock(nullptr);
    sdk::SecondAttribution::EndRun();
    sdk::SocialSdk::EndRun();
  }

  // Starts the game again without clearing the preferences or the call log, so Calls() and
  // LinesOf() see the lines of all runs of a test. A failed assertion in here leaves only this
  // helper, not the test that called it.
  void NewRun() {
    EndRun();
    engine::EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = false;
    cfg.assets = engine::Resources::FindRoot("");
    engine = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessBackend>(), cfg);
    ASSERT_TRUE(engine->Open().ok());
    services::DateUtility::SetClock(&engine->GetWorld().GetTime());
  }

  // Frames, with a short real pause each, until every SDK worker has answered, the answers have
  // been handed over and no request is in flight. A worker joined before a frame has posted
  // its answer, and that frame drains it.
  void Settle() {
    auto step = [this] {
      sdk::WaitForWorkers();
      engine->RunFrame();
    };
    // The first frame is what runs a new component's Start. Without this step the condition below
    // could hold at once, with no worker or request begun yet.
    step();
    testing_support::PumpUntil(
        [this] { return sdk::PendingWorkers() == 0 && engine->GetHttp().InFlight() == 0; }, step,
        1ms);
    // An answer handled in the last step may have started another worker that finished before the
    // condition was checked; this frame hands over what it posted.
    engine->RunFrame();
  }

  // `baseUrl` has to be set before Settle(), whose first frame runs Start and may already lead to
  // requests.
  FirebaseManager* StartFirebase() {
    auto* fm = Spawn<FirebaseManager>("FirebaseManager");
    fm->baseUrl = Url();
    Settle();
    return fm;
  }

  // The given field of every call-log line of `service` and `call`, in order.
  static std::vector<nlohmann::json> Calls(const std::string& service, const std::string& call,
                                           const std::string& field) {
    std::vector<nlohmann::json> out;
    for (const auto& line : sdk::CallLog::ReadAll()) {
      if (line.value("service", "") == service && line.value("call", "") == call) {
        // A line without the field adds a null instead of being skipped. Two calls that differ
        // only in `field` therefore give lists of equal length, and index i is the same log line
        // in both.
        out.push_back(line.value(field, nlohmann::json()));
      }
    }
    return out;
  }
  static size_t LinesOf(const std::string& service) {
    size_t n = 0;
    for (const auto& line : sdk::CallLog::ReadAll()) n += line.value("service", "") == service;
    return n;
  }

  // Copies the matching requests in order of arrival, so the caller can read them without the lock
  // while the server goes on recording.
  std::vector<Request> Sent(const std::string& action) {
    std::lock_guard lock(mutex);
    std::vector<Request> out;
    for (const Request& r : requests) {
      if (r.action == action) out.push_back(r);
    }
    return out;
  }

  std::vector<engine::Node*> nodes;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<Request> requests;
};

using Values = std::map<std::string, std::string>;

// The test pumps no frames of its own, so the events have to be logged by the spawns and the two
// level calls directly.
TEST_F(AnalyticsTest, AttributionEventsReachTheServiceWithTheirValues) {
  Spawn<online::GameUtility>("GameUtility")->baseUrl = Url();  // first start: no re-engage
  NewRun();
  Spawn<online::GameUtility>("GameUtility")->baseUrl = Url();
  Spawn<session::LevelCompleted>("LevelCompleted")->OnLevelCompletedInfo(12, false, 0, 3, 900);
  // No coins and no rewarded ad: the moves have run out and the level is lost at once.
  Spawn<session::LevelLose>("LevelLose")->OnLevelFailedInfo(12, false, {}, "");

  // The log covers both runs, yet holds one re-engage event: the first start adds none and the
  // second adds the one at the front. The won and the lost level 12 differ only in `af_success`,
  // "1" against "0".
  const std::vector<std::pair<std::string, Values>> expected = {
      {"af_re_engage", {}},
      {"af_level_achieved", {{"af_level", "12"}, {"af_success", "1"}}},
      {"af_level_achieved", {{"af_level", "12"}, {"af_success", "0"}}}};
  auto names = Calls("event_attribution", "logEvent", "name");
  auto values = Calls("event_attribution", "logEvent", "values");
  // Stops the test on a wrong count, since the loop indexes both lists up to expected.size().
  ASSERT_EQ(names.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(names[i], expected[i].first) << i;
    EXPECT_EQ(values[i].get<Values>(), expected[i].second) << i;
  }
  // The in-process list is cleared in SetUp() and TearDown() but not by NewRun(), so it too holds
  // three events, with the lost level at index 2.
  ASSERT_EQ(services::LoggedAttributionEvents().size(), expected.size());
  EXPECT_EQ(
      services::LoggedAttributionEvents()[2].values,
      (std::vector<std::pair<std::string, std::string>>{{"af_level", "12"}, {"af_success", "0"}}));

  // One JSON object per line, service first, with the wall-clock time.
  std::ifstream in(sdk::CallLog::Path());
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  // rfind with position 0 can match only at the very start, so this is a prefix test: the result
  // is 0 or npos.
  EXPECT_EQ(first.rfind(R"({"service":")", 0), 0u) << first;
  for (const auto& line : sdk::CallLog::ReadAll()) EXPECT_TRUE(line["time_ms"].is_number_integer());
}

// Three runs on one store. In the first the flag is off at start, and turning it on later must not
// connect; the second finds it on and connects; the third connects with a key from the settings.
TEST_F(AnalyticsTest, SecondAttributionFollowsTheFlagAsStoredAtStartUp) {
  services::PreferenceManager::IsTenjinEnabled(false);
  Spawn<online::GameUtility>("GameUtility")->baseUrl = Url();
  Frames(3);
  services::PreferenceManager::IsTenjinEnabled(true);  // as an "updateSession" answer may set it
  Frames(3);
  EXPECT_EQ(sdk::SecondAttribution::ConnectedInstance(), nullptr);
  // No line at all, so the service was not even tried while the flag was off at start.
  EXPECT_EQ(LinesOf("second_attribution"), 0u);

  NewRun();
  Spawn<online::GameUtility>("GameUtility")->baseUrl = Url();
  Frames(3);
  ASSERT_NE(sdk::SecondAttribution::ConnectedInstance(), nullptr);
  auto keys = Calls("second_attribution", "connect", "api_key");
  ASSERT_EQ(keys.size(), 1u);
  const std::string key = sdk::SecondAttribution::ConnectedInstance()->ApiKey();
  // regex_match has to cover the whole key, so this demands exactly 32 capital letters or digits.
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Z0-9]{32}")));
  // The log tells keys apart without showing them.
  EXPECT_EQ(keys[0], key.substr(0, 4) + "***");
  // The expected id is taken from the fields that CallRestAPI adds to its payloads, which ties the
  // id given to the attribution service to the one the game server gets.
  services::Payload common;
  services::CallRestAPI::AddCommonFields(common);
  const std::string device_id = std::find_if(common.begin(), common.end(), [](const auto& f) {
                                  return f.first == "device_id";
                                })->second;
  EXPECT_FALSE(device_id.empty());
  EXPECT_EQ(Calls("second_attribution", "sendEvent", "name"),
            std::vector<nlohmann::json>{"user_id"});
  EXPECT_EQ(Calls("second_attribution", "sendEvent", "value"),
            std::vector<nlohmann::json>{device_id});

  // The key is a setting.
  NewRun();
  engine::Settings settings;
  settings.Set("attribution_api_key", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  // The settings go in before GameUtility is spawned, so the key is there when it connects.
  engine->SetSettings(&settings);
  Spawn<online::GameUtility>("GameUtility")->baseUrl = Url();
  Frames(3);
  ASSERT_NE(sdk::SecondAttribution::ConnectedInstance(), nullptr);
  EXPECT_EQ(sdk::SecondAttribution::ConnectedInstance()->ApiKey(),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  // The log still has the line of the previous run's connection, so the last entry is the one to
  // check.
  EXPECT_EQ(Calls("second_attribution", "connect", "api_key").back(), "ABCD***");
  // The engine was given the address of the local `settings`. Ending the run here, not in
  // TearDown(), keeps that address valid for as long as the engine exists.
  EndRun();
}

// Follows one question through its frames: the first frame asks, the second delivers and stores
// the answer, and a later run reads the stored value.
TEST_F(AnalyticsTest, InstallReferrerIsAskedOnceAcrossRuns) {
  auto* tracker = Spawn<online::InstallTracker>("InstallTracker");
  EXPECT_EQ(tracker->GetInstallReferrer(), "");  // not started: nothing asked
  Frames(1);                                     // Start asks
  EXPECT_TRUE(tracker->isBusy);
  EXPECT_EQ(tracker->GetInstallReferrer(), "");  // still on its way: not asked again
  Frames(1);                                     // the answer, through the dispatcher
  EXPECT_TRUE(tracker->isDataReceived);
  EXPECT_EQ(tracker->referrerUrl, sdk::InstallReferrerPlugin::kDesktopReferrer);
  EXPECT_EQ(services::InstallTrackerPreference::ReferrerUrl(),
            sdk::InstallReferrerPlugin::kDesktopReferrer);

  NewRun();
  // A different answer from the platform would show up below if the second run asked again.
  // SetUp() puts the usual answer back for the next test.
  sdk::InstallReferrerPlugin::SetPlatformAnswer("utm_source=other");
  tracker = Spawn<online::InstallTracker>("InstallTracker");
  Frames(2);
  EXPECT_EQ(tracker->GetInstallReferrer(), sdk::InstallReferrerPlugin::kDesktopReferrer);
  EXPECT_FALSE(tracker->isBusy);
  // One line for both runs together, as the log is not cleared between them.
  EXPECT_EQ(Calls("install_referrer", "getInstallReferrer", "activity").size(), 1u);
}

TEST_F(AnalyticsTest, ReadinessAnsweredOnAWorkerReachesTheGameOnTheNextFrame) {
  // A default-constructed id stands for no thread. The first check below thus proves that the
  // callback ran, the second that it did not run on the test's thread.
  std::thread::id answered_on;
  sdk::Analytics::CheckAndFixDependenciesAsync(
      [&](sdk::DependencyStatus) { answered_on = std::this_thread::get_id(); });
  // The callback writes to a local variable, so the worker must be finished before that variable
  // is read or goes out of scope.
  sdk::WaitForWorkers();
  EXPECT_NE(answered_on, std::thread::id());
  EXPECT_NE(answered_on, std::this_thread::get_id());

  auto* fm = Spawn<FirebaseManager>("FirebaseManager");
  fm->baseUrl = Url();
  fm->SetCurrentScreen("Home", "HomePage");  // too early for the service: only remembered
  Frames(1);                                 // Start asks
  sdk::WaitForWorkers();                     // the answer waits in the dispatcher now
  // The worker has finished, but its answer takes effect only when a frame drains the dispatcher,
  // so the manager's state changes on the game's thread.
  EXPECT_FALSE(fm->IsInitialized());
  EXPECT_NE(fm->dependencyStatus, sdk::DependencyStatus::Available);
  Frames(1);
  EXPECT_TRUE(fm->IsInitialized());
  EXPECT_EQ(fm->dependencyStatus, sdk::DependencyStatus::Available);
  auto screens = Calls("analytics", "logEvent", "parameters");
  // Exactly one event: the remembered screen is sent once the service is ready, and starting up
  // logs no event of its own.
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0],
            nlohmann::json::parse(R"({"screen_name":"Home","screen_class":"HomePage"})"));
}

TEST_F(AnalyticsTest, UnavailableDependenciesKeepEveryServiceOffForTheRun) {
  sdk::Analytics::SetAnswers({sdk::DependencyStatus::UnavailableMissing, false});
  auto* fm = StartFirebase();
  // These calls come after the failed check and must be dropped, not kept for later. The Settle()
  // after them gives a wrongly sent one time to arrive before the counts are read.
  fm->SetUserId("5");
  fm->SetUserProperty("tier", "gold");
  fm->LogEvent("level_start", {{"level", 3}});
  fm->LogException(std::runtime_error("boom"));
  Settle();
  EXPECT_FALSE(fm->IsInitialized());
  EXPECT_EQ(fm->dependencyStatus, sdk::DependencyStatus::UnavailableMissing);
  EXPECT_EQ(LinesOf("analytics"), 2u);  // the log level and the check itself
  EXPECT_EQ(LinesOf("crash_reports"), 0u);
  EXPECT_EQ(LinesOf("messaging"), 0u);
  EXPECT_EQ(services::PreferenceManager::DeviceToken(), "");
  EXPECT_EQ(services::PreferenceManager::FirebaseAppInstanceId(), "");
  EXPECT_TRUE(Sent("updateDeviceToken").empty());
}

TEST_F(AnalyticsTest, FirstStartNamesPlayerZeroAndTheLoginIdCountsFromTheNextStart) {
  FirebaseManager* fm = StartFirebase();
  EXPECT_EQ(Calls("analytics", "setUserId", "user_id"), std::vector<nlohmann::json>{"0"});
  // Player 0 means no login yet: analytics is told "0", while crash reports gets no user id until
  // there is a real one.
  EXPECT_TRUE(Calls("crash_reports", "setUserId", "user_id").empty());
  // Collected in a map so that the order in which the properties are sent does not matter.
  std::map<std::string, std::string> properties;
  auto names = Calls("analytics", "setUserProperty", "name");
  auto values = Calls("analytics", "setUserProperty", "value");
  for (size_t i = 0; i < names.size(); ++i) properties[names[i]] = values[i];
  EXPECT_EQ(properties,
            (Values{{"app_version_code", std::to_string(services::Device().versionCode)},
                    {"sign_up_method", "GUEST"}}));
  const std::string instance_id = services::PreferenceManager::FirebaseAppInstanceId();
  EXPECT_FALSE(instance_id.empty());
  fm->SetUserId(" ");  // blank ids are not sent
  EXPECT_EQ(Calls("analytics", "setUserId", "user_id").size(), 1u);

  services::PreferenceManager::PlayerId(77);  // the first login
  NewRun();
  StartFirebase();
  // The log spans both runs: "0" from the first start, then "77" read from the store at the
  // second.
  EXPECT_EQ(Calls("analytics", "setUserId", "user_id"), (std::vector<nlohmann::json>{"0", "77"}));
  EXPECT_EQ(Calls("crash_reports", "setUserId", "user_id"), std::vector<nlohmann::json>{"77"});
  EXPECT_EQ(services::PreferenceManager::FirebaseAppInstanceId(),
            instance_id);  // one per installation

  // A failed id request leaves the stored id alone.
  services::PreferenceManager::FirebaseAppInstanceId("kept");
  sdk::Analytics::SetAnswers({sdk::DependencyStatus::Available, true});
  NewRun();
  // Makes sure the services did come up, so the kept id is due to the failed id request and not to
  // a start that never got that far.
  ASSERT_TRUE(StartFirebase()->IsInitialized());
  EXPECT_EQ(services::PreferenceManager::FirebaseAppInstanceId(), "kept");
}

TEST_F(AnalyticsTest, TokensAreSentAndOnlyAnOpenedValidNotificationIsReported) {
  StartFirebase();
  const std::string token = services::PreferenceManager::DeviceToken();
  ASSERT_FALSE(token.empty());
  auto updates = Sent("updateDeviceToken");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].fields["device_token"], token);
  sdk::Messaging::RequestToken();  // every delivered token is sent
  Settle();
  EXPECT_EQ(Sent("updateDeviceToken").size(), 2u);

  // The two literals join into one line of JSON. It is kept in a variable because the stored
  // notification is later compared with it character for character.
  const std::string valid = R"({"identifier":"a1","title":"Lives","willShowInPopup":true,)"
                            R"("extraData":{"notificationId":"n-42","levelNumber":12}})";
  // Deliveries that must leave no trace. The last one carries the valid payload, so only its
  // `opened` flag can be the reason it is ignored; `what` names the case when a check fails.
  struct Case {
    const char* what;
    const char* payload;
    bool opened;
  } ignored[] = {{"no payload", nullptr, true},
                 {"empty payload", "", true},
                 {"not JSON", "{\"extraData\":", true},
                 {"wrong field type", R"({"extraData":{"levelNumber":"twelve"}})", true},
                 {"not opened", valid.c_str(), false}};
  for (const Case& c : ignored) {
    sdk::Messaging::DeliverTestMessage(c.payload, c.opened);
    Settle();
    EXPECT_EQ(services::PreferenceManager::PendingNotificationData(), "") << c.what;
    EXPECT_TRUE(Sent("notificationClick").empty()) << c.what;
  }

  sdk::Messaging::DeliverTestMessage(valid.c_str(), true);
  Settle();
  EXPECT_EQ(services::PreferenceManager::PendingNotificationData(), valid);
  auto clicks = Sent("notificationClick");
  // One click in total also shows that none of the ignored messages was reported late.
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].fields["notification_id"], "n-42");
  EXPECT_EQ(clicks[0].fields["device_token"], token);
}

TEST_F(AnalyticsTest, SocialSdkIsInitialisedOnceAndTheGameStandsStillUnderItsScreens) {
  auto* login = Spawn<online::FacebookLogin>("FacebookLogin");
  EXPECT_EQ(login->ReadPermissions(), (std::vector<std::string>{"public_profile", "email"}));
  Frames(1);
  EXPECT_EQ(Calls("social", "init", "call").size(), 1u);
  EXPECT_EQ(Calls("social", "activateApp", "call").size(), 1u);
  auto& time = engine->GetWorld().GetTime();
  // No frame is run between these calls, so the time scale has to change at once, to 0 while the
  // SDK's screens are up and back to 1 after.
  sdk::SocialSdk::ShowOwnScreens(true);
  EXPECT_EQ(time.TimeScale(), 0);
  sdk::SocialSdk::ShowOwnScreens(false);
  EXPECT_EQ(time.TimeScale(), 1);

  // A second component in the same run finds the SDK initialised, as that state belongs to the SDK
  // and lasts until SocialSdk::EndRun().
  Spawn<online::FacebookLogin>("FacebookLogin2");
  Frames(1);
  EXPECT_EQ(Calls("social", "init", "call").size(), 1u);  // already initialised
}

}  // namespace
