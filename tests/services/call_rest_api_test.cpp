/*
 * Runs the REST client against a real HTTP server on loopback, which listens on its own thread and
 * picks its answer by the action in the request. A test starts a request as a sequence on a
 * spawned object, then polls the transport and steps frames until the handler has copied its
 * arguments into a Seen. What the server received is shared between the two threads under a mutex.
 * Reachability and the stored identity are set before the request they should affect, as they
 * decide which code is reported and which account is sent.
 */
#include "services/call_rest_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/core/settings.h"
#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "services/date_utility.h"
#include "services/file_data_manager.h"
#include "services/preference_manager.h"
#include "tests/support/temp_store.h"
#include "tests/support/wait.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace services;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The arguments of one handler call. The code starts at -1, which no test expects, so a handler
// that never ran cannot pass for a result; an absent result is distinct from an empty one.
struct Seen {
  bool called = false;
  std::string action;
  services::PayloadPtr payload;
  int code = -1;
  std::optional<std::string> result;
  std::string error;
};

// The cut-off answers stay under the low limits the tests set (a kilobyte), so it is the cut
// that fails them.
constexpr size_t kCutAnnounced = 1000;
// Half of what is announced. These bytes end inside the padding string of the big answer, so they
// are not complete JSON either.
constexpr size_t kCutSent = 500;

// Parses both as a catalogue and as an OK answer: whatever refuses it, it is not its content.
const std::string& BigAnswer() {
  // Static because the content providers below read its bytes after the request handler has
  // returned. The text is 2054 bytes long, twice the lowered limit of 1024.
  static const std::string text =
      R"({"requestStatus":{"status":"OK"},"levels":[],"pad":")" + std::string(2000, 'x') + "\"}";
  return text;
}

// A game server on loopback that answers by action, and the client stepped frame by frame.
class CallRestApiTest : public testing_support::WorldTest {
 protected:
  // Tests drop connections on purpose, and a write to a closed socket would otherwise end the
  // whole test process with SIGPIPE.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    ASSERT_TRUE(temp.Open("vexmoor_rest_"));
    dir = temp.dir;
    services::FileDataManager::SetDataFolder(dir / "data");
    services::Utility::SetNetworkReachable(true);
    // The world gets a plain pointer while the fixture owns the client, so whoever replaces or
    // resets the client must update this pointer too.
    world.GetServices().http = http.get();

    server.Post("/api", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // This handler runs on the server's side, not on the test's thread. The lock covers only
        // the recording and is released before the answer is built.
        std::lock_guard lock(mutex);
        // Replaced by each request, so a test sees the fields of the latest one only.
        received = req.params;
        for (const auto& [k, v] : req.params) order.push_back(k);
      }
      const std::string action = req.get_param_value("action");
      if (action == "missing") {
        res.status = 404;
        res.set_content("no such action", "text/plain");
      } else if (action == "levels") {
        res.set_content(R"({"levels":[]})", "application/json");
      } else if (action == "emptyzip") {
        res.set_content("", "application/zip");
      } else if (action == "failanswer") {
        res.set_content(R"({"requestStatus":{"status":"FAIL","message":"No level data"}})",
                        "application/json");
      } else if (action == "notzip") {
        res.set_content("not a zip", "application/zip");
      } else if (action == "oversized") {
        // A catalogue and an OK answer in one, longer than the low limits the tests set.
        res.set_content(BigAnswer(), "application/json");
      } else if (action == "cutoff") {
        // Announces more than it sends, then closes the connection.
        res.set_content_provider(kCutAnnounced, "application/json",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The first call, at offset 0, sends 500 bytes; the next comes
                                   // with offset 500 and returns false, which makes the server
                                   // give up with 500 of the announced 1000 bytes unsent.
                                   if (offset > 0) return false;
                                   sink.write(BigAnswer().data(), kCutSent);
                                   return true;
                                 });
      } else if (action == "chunkstop") {
        // A chunked answer that stops before its last chunk.
        res.set_chunked_content_provider("application/json",
                                         [](size_t offset, httplib::DataSink& sink) {
                                           // Returning false without having called the sink's
                                           // done() leaves out the closing chunk, the only sign by
                                           // which a client can tell that a chunked answer is
                                           // complete.
                                           if (offset > 0) return false;
                                           sink.write(BigAnswer().data(), kCutSent);
                                           return true;
                                         });
      } else {
        res.set_content(R"({"status":"ok"})", "application/json");
      }
    });
    // The system picks a free port, so test runs side by side do not collide. Binding happens
    // here, before the thread starts, so the port is known when Url() is called.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Listening blocks until stop() is called, hence a thread of its own; the loop after it waits
    // until the server accepts requests.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    http.reset();  // closes keep-alive connections so the server stops at once
    world.GetServices().http = nullptr;
    server.stop();
    // A test may already have stopped the server and joined the thread, and joining twice would
    // throw.
    if (thread.joinable()) thread.join();
    // Reachability is static state that outlives the fixture, so an offline case must not leak
    // into the next test.
    services::Utility::SetNetworkReachable(true);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api"; }

  // The handler keeps a reference, so the Seen must outlive the sequence it is handed to.
  OnResult Record(Seen& seen) {
    return [&seen](const std::string& action, const services::PayloadPtr& payload, int code,
                   const std::optional<std::string>& result, const std::string& error) {
      seen = {true, action, payload, code, result, error};
    };
  }

  // Steps frames (and the transport) until the handler ran.
  void RunUntil(const Seen& seen) {
    // The outcome of the pump is not looked at here. Tests therefore check seen.called or the code
    // afterwards, and a request that never finishes shows up there.
    testing_support::PumpUntil([&seen] { return seen.called; },
                               [this] {
                                 http->Poll();
                                 Step();
                               },
                               1ms);
  }

  testing_support::TempStore temp;
  fs::path dir;
  engine::Settings settings;
  std::unique_ptr<engine::HttpClient> http = std::make_unique<engine::HttpClient>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards received and order, which the server fills while the test's thread reads them.
  std::mutex mutex;
  // A multimap, so a field sent twice is kept twice and a count of exactly one means something.
  std::multimap<std::string, std::string> received;
  std::vector<std::string> order;
};

// The common fields are added to the caller's own payload object, not to a copy, which is why the
// test can read their order from that object after the call.
TEST_F(CallRestApiTest, PostCarriesTheCommonFieldsAndHandsBackThePayload) {
  services::PreferenceManager::PlayerId(42);
  services::PreferenceManager::AccessToken("s3cret");
  auto payload = std::make_shared<services::Payload>(services::Payload{{"level", "7"}});
  services::CallRestAPI api(&world);
  Seen seen;
  Spawn()->StartSequence(api.PostDataUsingPostMethod(Url(), "getResources", payload, Record(seen)));
  RunUntil(seen);

  ASSERT_TRUE(seen.called);
  EXPECT_EQ(seen.action, "getResources");
  EXPECT_EQ(seen.payload, payload);  // the very object the caller handed in
  EXPECT_EQ(seen.code, services::CallRestAPI::OK);
  EXPECT_EQ(seen.result, std::optional<std::string>(R"({"status":"ok"})"));
  EXPECT_EQ(seen.error, "");

  std::lock_guard lock(mutex);
  EXPECT_EQ(received.find("action")->second, "getResources");  // from the query
  EXPECT_EQ(received.find("level")->second, "7");
  EXPECT_EQ(received.find("player_id")->second, "42");
  EXPECT_EQ(received.find("access_token")->second, "s3cret");
  EXPECT_EQ(received.find("platform")->second, "ANDROID");
  const std::vector<std::string> common = {
      "player_id",      "access_token", "device_id", "platform",     "version_code", "version_name",
      "advertising_id", "os_version",   "is_live",   "build_number", "device_token"};
  // Exactly once: a field that is missing fails, and so does one that is sent in duplicate.
  for (const auto& key : common) EXPECT_EQ(received.count(key), 1u) << key;
  // The caller's own fields come first, the common ones after, in their order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : *payload) keys.push_back(k);
  EXPECT_EQ(keys.front(), "level");
  // Skips "level", the caller's single field; the rest must equal the list in order, which shows
  // that the payload iterates by insertion and not by name.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.end()), common);
}

TEST_F(CallRestApiTest, ASignInUnderWayHoldsEveryRequestButTheLoginAndLendsItsAccount) {
  services::PreferenceManager::PlayerId(5);  // an earlier run's account
  services::PreferenceManager::AccessToken("old");
  services::SignIn::Begin();
  services::CallRestAPI api(&world);
  Seen login, update;
  // The ordinary request is started before the login, so the login can only finish first if the
  // other one is held back.
  Spawn()->StartSequence(api.PostDataUsingPostMethod(
      Url(), "updateLife", std::make_shared<services::Payload>(), Record(update)));
  Spawn()->StartSequence(api.PostDataUsingPostMethod(
      Url(), "login", std::make_shared<services::Payload>(), Record(login)));
  RunUntil(login);
  ASSERT_TRUE(login.called);
  Steps(600);  // ten seconds of waiting for the login's answer to be taken
  EXPECT_FALSE(update.called);
  EXPECT_EQ(http->InFlight(), 0u);  // not even sent

  services::PreferenceManager::PlayerId(77);  // what the login stores
  services::PreferenceManager::AccessToken("tok");
  // Ends only after the new account is stored, because the held request is released by this. It
  // was started while the account was 5 and must arrive as 77, so the identity is read when it is
  // sent, not when it is started.
  services::SignIn::End();
  RunUntil(update);
  ASSERT_TRUE(update.called);
  EXPECT_EQ(update.code, services::CallRestAPI::OK);
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.find("action")->second, "updateLife");
  EXPECT_EQ(received.find("player_id")->second, "77");
  EXPECT_EQ(received.find("access_token")->second, "tok");
}

// Online, a 404 is turned into the undefined error with no text; offline, the status itself and an
// error text are handed on. No row yields a result.
TEST_F(CallRestApiTest, FailureOutcomesDependOnReachability) {
  struct Case {
    const char* name;
    bool reachable;
    bool server_up;
    int code;
    bool error_text;
  };
  // The row without a server has to stay last, since the server is not started again once stopped.
  const Case cases[] = {
      {"404 while online is an undefined error", true, true, services::CallRestAPI::UNDEFINED_ERROR,
       false},
      {"404 while offline reports the status", false, true, 404, true},
      {"no server while offline reports 0", false, false, services::CallRestAPI::NETWORK_ERROR_CODE,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services::Utility::SetNetworkReachable(c.reachable);
    if (!c.server_up) {
      // The assignment destroys the old client, so the world's pointer is stale until the next
      // line renews it; no frame may be stepped between the two.
      http = std::make_unique<engine::HttpClient>();  // drops the kept-alive connection
      world.GetServices().http = http.get();
      server.stop();
      if (thread.joinable()) thread.join();
    }
    services::CallRestAPI api(&world);
    Seen seen;
    Spawn()->StartSequence(api.PostDataUsingPostMethod(
        Url(), "missing", std::make_shared<services::Payload>(), Record(seen)));
    RunUntil(seen);
    ASSERT_TRUE(seen.called);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_FALSE(seen.result.has_value());
    EXPECT_EQ(!seen.error.empty(), c.error_text) << seen.error;
  }
}

TEST_F(CallRestApiTest, DownloadWritesTheCatalogueOrReportsAFailedWrite) {
  services::CallRestAPI api(&world);
  Seen seen;
  Spawn()->StartSequence(
      api.DownloadData(Url(), "levels", std::make_shared<services::Payload>(), Record(seen)));
  RunUntil(seen);
  ASSERT_TRUE(seen.called);
  EXPECT_EQ(seen.code, services::CallRestAPI::OK);
  // A download hands back the size as text, not the body: {"levels":[]} is 13 characters. The body
  // itself goes to the file read below.
  EXPECT_EQ(seen.result, std::optional<std::string>("13"));  // bytes received
  std::ifstream in(dir / "data" / "unzip" / "Vexmoor" / "profile1_levels.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored, R"({"levels":[]})");
  {
    // The download sends only the installation's build fields, no identity.
    std::lock_guard lock(mutex);
    EXPECT_EQ(received.count("access_token"), 0u);
    EXPECT_EQ(received.count("version_code"), 1u);
  }

  Seen empty;
  Spawn()->StartSequence(
      api.DownloadData(Url(), "emptyzip", std::make_shared<services::Payload>(), Record(empty)));
  RunUntil(empty);
  ASSERT_TRUE(empty.called);
  // The server answered 200, but an empty body is not a catalogue; the client reports 501 itself,
  // with "0" as the result rather than none.
  EXPECT_EQ(empty.code, 501);
  EXPECT_EQ(empty.error, "Fail to write");
  EXPECT_EQ(empty.result, std::optional<std::string>("0"));
}

TEST_F(CallRestApiTest, ADownloadThatIsNoCatalogueKeepsTheStoredOne) {
  services::CallRestAPI api(&world);
  Seen good;
  // A good download first, so that there is a stored catalogue the bad ones could damage.
  Spawn()->StartSequence(
      api.DownloadData(Url(), "levels", std::make_shared<services::Payload>(), Record(good)));
  RunUntil(good);
  ASSERT_EQ(good.code, services::CallRestAPI::OK);
  struct Case {
    const char* action;
    int code;
    std::optional<std::string> result;
  };
  // Content refused under a success status gives 501 and "0"; an HTTP error status, while online,
  // gives the undefined error and no result at all.
  const Case cases[] = {
      {"failanswer", 501, "0"},  // A failure under a success status: refused, nothing written.
      {"notzip", 501, "0"},
      {"missing", services::CallRestAPI::UNDEFINED_ERROR, std::nullopt},  // An error status.
  };
  for (const Case& c : cases) {
    Seen seen;
    Spawn()->StartSequence(
        api.DownloadData(Url(), c.action, std::make_shared<services::Payload>(), Record(seen)));
    RunUntil(seen);
    ASSERT_TRUE(seen.called) << c.action;
    EXPECT_EQ(seen.code, c.code) << c.action;
    EXPECT_EQ(seen.result, c.result) << c.action;
    // Read again after each case, so a file that was emptied or replaced is blamed on the action
    // that did it.
    std::ifstream in(dir / "data" / "unzip" / "Vexmoor" / "profile1_levels.json");
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, R"({"levels":[]})") << c.action;
  }
}

// Every case runs as a post and as a download, online and offline: three actions make 3 x 2 x 2 =
// 12 cases, and none may yield part of an answer as a result.
TEST_F(CallRestApiTest, AnswersCutOffOrOverTheLimitAreFailuresAndStoreNothing) {
  services::CallRestAPI api(&world);
  Seen good;
  Spawn()->StartSequence(
      api.DownloadData(Url(), "levels", std::make_shared<services::Payload>(), Record(good)));
  RunUntil(good);
  ASSERT_EQ(good.code, services::CallRestAPI::OK);
  const fs::path stored = dir / "data" / "unzip" / "Vexmoor" / "profile1_levels.json";
  // Opens the file anew on each call, so the checks compare what is on disk at that moment.
  auto read_stored = [&] {
    std::ifstream in(stored);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_EQ(read_stored(), R"({"levels":[]})");

  // Limits as low as a kilobyte, through the settings a studio would use.
  settings.Set("answer_max_bytes", "1024");
  // Both limits are lowered because the cases below go through both kinds of request.
  settings.Set("catalogue_max_bytes", "1024");
  // Handed over only now, so the first download ran without these settings. The world borrows the
  // object, which the fixture keeps alive.
  world.GetServices().settings = &settings;
  struct Case {
    const char* action;
    bool download;
    bool reachable;
  };
  std::vector<Case> cases;
  for (const char* action : {"oversized", "cutoff", "chunkstop"}) {
    for (bool download : {false, true}) {
      for (bool reachable : {true, false}) cases.push_back({action, download, reachable});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.download ? " download" : " post") +
                 (c.reachable ? " online" : " offline"));
    services::Utility::SetNetworkReachable(c.reachable);
    Seen seen;
    auto payload = std::make_shared<services::Payload>();
    Spawn()->StartSequence(
        c.download ? api.DownloadData(Url(), c.action, payload, Record(seen))
                   : api.PostDataUsingPostMethod(Url(), c.action, payload, Record(seen)));
    RunUntil(seen);
    ASSERT_TRUE(seen.called);
    // Offline, these report the network code even though the server had begun to answer, unlike
    // the complete 404 in the test above, which keeps its status.
    EXPECT_EQ(seen.code, c.reachable ? services::CallRestAPI::UNDEFINED_ERROR
                                     : services::CallRestAPI::NETWORK_ERROR_CODE);
    EXPECT_FALSE(seen.result.has_value()) << *seen.result;
    EXPECT_EQ(seen.error.empty(), c.reachable) << seen.error;
    EXPECT_EQ(read_stored(), R"({"levels":[]})");
    // Nothing of the download is left in the data folder either.
    std::vector<std::string> entries;
    // Lists only the top level, where a leftover partial file would stand beside "unzip".
    for (const auto& e : fs::directory_iterator(dir / "data")) {
      entries.push_back(e.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"unzip"});
  }

  // The same long answer is taken under the limits as shipped.
  world.GetServices().settings = nullptr;
  services::Utility::SetNetworkReachable(true);
  // The post goes first and leaves the catalogue alone; the download then replaces it, which the
  // last check relies on.
  for (bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "post");
    Seen seen;
    auto payload = std::make_shared<services::Payload>();
    Spawn()->StartSequence(
        download ? api.DownloadData(Url(), "oversized", payload, Record(seen))
                 : api.PostDataUsingPostMethod(Url(), "oversized", payload, Record(seen)));
    RunUntil(seen);
    ASSERT_TRUE(seen.called);
    EXPECT_EQ(seen.code, services::CallRestAPI::OK);
    // The download reports "2054", the number of bytes, while the post hands back the text itself.
    EXPECT_EQ(seen.result, download ? std::to_string(BigAnswer().size()) : BigAnswer());
  }
  EXPECT_EQ(read_stored(), BigAnswer());
}

TEST_F(CallRestApiTest, AnOwnerThatGoesAwayCancelsTheRequestAndHearsNothing) {
  services::CallRestAPI api(&world);
  Seen seen;
  auto* owner = Spawn();
  owner->StartSequence(
      api.PostDataUsingPostMethod(Url(), "x", std::make_shared<services::Payload>(), Record(seen)));
  // One step is enough to put the request on its way; without the check after it, the zero further
  // down could also mean that nothing was ever sent.
  Step();
  EXPECT_EQ(http->InFlight(), 1u);
  world.Destroy(owner->GetNode());
  // The count is checked after one more step, which gives the destruction a frame to take effect.
  Step();
  EXPECT_EQ(http->InFlight(), 0u);
  // Keeps polling and stepping for at least 50 ms, so that an answer already on its way from
  // loopback could still reach the handler if the cancel had not worked.
  for (int i = 0; i < 50; ++i) {
    http->Poll();
    Step();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(seen.called);
}

// Needs no fixture: both functions are static and work on text alone. The URL already has a query,
// so the fields are joined on with "&".
TEST(CallRestApiLog, TheAccessTokenIsMaskedInTheLog) {
  const std::string line = services::CallRestAPI::LogLine(
      "http://h/api?action=a", {{"player_id", "3"}, {"access_token", "s3cret"}});
  EXPECT_EQ(line, "http://h/api?action=a&player_id=3&access_token=***");
  // The escaped quote in the first value must not end it early, or the rest of the token would
  // stay in the log. Spaces around the colon are kept and each occurrence is masked, while an
  // empty value and one without a closing quote come back unchanged.
  const std::pair<const char*, const char*> answers[] = {
      {R"({"userDetails":{"accessToken":"abc\"d","playerId":4}})",
       R"({"userDetails":{"accessToken":"***","playerId":4}})"},
      {R"({"accessToken" : "x", "b":{"accessToken":"y"}})",
       R"({"accessToken" : "***", "b":{"accessToken":"***"}})"},
      {R"({"accessToken":""})", R"({"accessToken":""})"},
      {R"({"accessToken":"unterminated)", R"({"accessToken":"unterminated)"},
  };
  for (const auto& [in, out] : answers)
    EXPECT_EQ(services::CallRestAPI::MaskSecrets(in), out) << in;
}

}  // namespace
