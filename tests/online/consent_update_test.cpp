// The consent question on the first start (then the tutorial levels) and the update offer,
// both over the home screen, against a small server on the loopback interface.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/board_screen.h"
#include "app/online_screens.h"
#include "app/session_screens.h"
#include "board/play_manager.h"
#include "engine/core/settings.h"
#include "engine/net/http.h"
#include "progress/app_update.h"
#include "progress/screen_manager.h"
#include "progress/user_consent.h"
#include "services/date_utility.h"
#include "services/level_json.h"
#include "services/native_utility.h"
#include "services/preference_manager.h"
#include "tests/support/game_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using progress::ScreenName;
using services::PreferenceManager;

// Reads a file of the source tree, whatever the working directory is. A file that cannot be opened
// gives an empty string, not an error, so the caller has to check what it parses from it.
std::string ReadFile(const std::string& path) {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the pop-ups against one server per test. NewRun() replaces the game but not the server, so
// a test can go through several fresh installations in a loop.
class OnlinePopupsTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    services::Utility::SetNetworkReachable(true);
    server.Post("/api/", [this](const httplib::Request& req, httplib::Response& res) {
      // Taken for the whole handler, as it runs on a server thread while the test counts
      // `actions`.
      std::lock_guard lock(mutex);
      actions.push_back(req.get_param_value("action"));
      nlohmann::json a = {{"requestStatus", {{"status", "OK"}, {"message", "Success"}}}};
      // With `newest` at 0 the answer has no `appUpdateData` at all, which stands for a server
      // that has no release to offer.
      if (newest > 0) {
        a["appUpdateData"] = {{"currentVersionCodeAndroid", newest},
                              {"currentVersionCodeIos", 1},
                              {"isForceUpdate", forced},
                              {"title", title},
                              {"message", message}};
      }
      res.set_content(a.dump(), "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    ConfigureDevice();
  }
  // The store pages and the desktop's opener, as every run's start-up sets them.
  void ConfigureDevice() {
    services::UrlHandler::PlaySoreUrl() =
        "https://play.example.com/store/apps/details?id=com.vexmoor.game";
    services::UrlHandler::AppSoreUrl() = "https://apps.example.com/app/vexmoor/id1";
    // Records the address instead of opening it, and reports success as a working opener would.
    services::UrlHandler::opener() = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
  }
  void TearDown() override {
    GameTest::TearDown();
    server.stop();
    thread.join();
  }
  // A fresh installation and run for the next case; the server stays.
  void NewRun() {
    GameTest::TearDown();
    GameTest::SetUp();
    ConfigureDevice();
    services::Utility::SetNetworkReachable(true);
    std::lock_guard lock(mutex);
    actions.clear();
    opened.clear();
  }
  // Builds the game's screens; the home page counts as showing once `home` is set.
  void Build() {
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    auto list = board::ParseLevelList(ReadFile("assets/Levels/profile1_levels.json"));
    ASSERT_TRUE(list.ok());
    screens.screenManager->SetCatalogue(*list);
    screens.screenManager->currentScreenName = ScreenName::SPLASH;
    online = app::BuildOnlineScreens(engine->GetWorld(), screens,
                                     "http://127.0.0.1:" + std::to_string(port) + "/api/");
  }
  // Frames with a short real pause until `done`, so the loopback server gets to answer
  // (however long it takes).
  bool RunLive(const std::function<bool()>& done) {
    return testing_support::PumpUntil(
        done, [this] { engine->RunFrame(); }, 100us);
  }
  ScreenName Screen() const { return screens.screenManager->currentScreenName; }
  // Counts the requests with this action since the last NewRun(), under the lock because the
  // server may be adding one.
  int Asked(const std::string& action) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(actions.begin(), actions.end(), action));
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> actions;
  std::vector<std::string> opened;
  // What the server will answer. Tests set these before Build(), so they are in place before any
  // screen can ask.
  int newest = 0;
  bool forced = false;
  std::string title = "Update available";
  std::string message = "A new version is ready.";
  app::BoardScreen board;
  app::SessionScreens screens;
  app::OnlineScreens online;
};

TEST_F(OnlinePopupsTest, TheFirstStartAsksOnceOverHomeThenStartsTheTutorial) {
  // The question depends on this stored value, so the test first makes sure that it starts out
  // unanswered.
  ASSERT_EQ(services::PreferenceManager::UserConsentStatus(), "NONE");
  Build();
  Frames(60);
  EXPECT_FALSE(online.consent->IsOpen());  // not before the home page shows
  screens.screenManager->currentScreenName = ScreenName::HOME;
  ASSERT_TRUE(RunUntil([this] { return online.consent->IsOpen(); }, 30));
  EXPECT_EQ(Screen(), ScreenName::USER_CONSENT);
  online.consent->OnAgreeUserConsent();
  online.consent->OnAgreeUserConsent();  // a second press while it closes changes nothing
  EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), "AGREE");
  // Agreeing leads on to the game board without any further input; the limit of 120 frames leaves
  // room for the pop-up to close.
  ASSERT_TRUE(RunUntil([this] { return Screen() == ScreenName::GAMEBOARD; }, 120));
  EXPECT_FALSE(online.consent->IsOpen());
  ASSERT_TRUE(RunUntil([this] { return board.playManager->isBlockGenerated; }, 600));
  EXPECT_EQ(board.playManager->deepClonelevels.levelNumber, 1);
  EXPECT_TRUE(board.playManager->tutorial.has_value());
}

TEST_F(OnlinePopupsTest, LaterStartsNeverAskAgainButStillSendAnUnfinishedTutorialOn) {
  struct Case {
    const char* consent;
    bool tutorialDone;
    bool tutorialStarts;
  };
  // A refusal counts as an answer just as consent does, so neither case asks again. Whether the
  // board opens depends on the tutorial alone: unfinished it starts, finished the game stays on
  // the home page.
  for (Case c : {Case{"DISAGREE", false, true}, Case{"AGREE", true, false}}) {
    SCOPED_TRACE(c.consent);
    NewRun();
    services::PreferenceManager::UserConsentStatus(c.consent);
    services::PreferenceManager::IsCompletedTutorial(c.tutorialDone);
    Build();
    screens.screenManager->currentScreenName = ScreenName::HOME;
    Frames(120);
    EXPECT_FALSE(online.consent->IsOpen());
    // The stored answer must also survive the start unchanged.
    EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), c.consent);
    EXPECT_EQ(Screen() == ScreenName::GAMEBOARD, c.tutorialStarts);
  }
}

TEST_F(OnlinePopupsTest, TheUpdateIsOfferedOnlyForANewerReleaseAndOnlyOverHome) {
  struct Case {
    int newest;
    bool shown;
  };
  const int mine = services::NativeUtility::VersionCode();
  // With the installed version at `mine`, only mine + 1 is an offer. The same version is not
  // newer, and 0 makes the server leave the update data out.
  for (Case c : {Case{mine + 1, true}, Case{mine, false}, Case{0, false}}) {
    SCOPED_TRACE(c.newest);
    NewRun();
    services::PreferenceManager::UserConsentStatus("AGREE");
    services::PreferenceManager::IsCompletedTutorial(true);
    newest = c.newest;
    Build();
    // Another pop-up holds the screen: the check waits for the home page.
    screens.screenManager->currentScreenName = ScreenName::DAILY_REWARD;
    Frames(60 * 4);
    EXPECT_EQ(Asked("appUpdate"), 0);
    screens.screenManager->currentScreenName = ScreenName::HOME;
    ASSERT_TRUE(RunLive([this] { return Asked("appUpdate") == 1; }));
    // Its answer has come back; the offer, if any, opens within three seconds of the game.
    ASSERT_TRUE(RunLive([this] { return engine->GetHttp().InFlight() == 0; }));
    // The result is not asserted because in two of the three cases the pop-up must not come and
    // all 180 frames pass; the next line decides.
    RunUntil([this] { return online.appUpdate->IsOpen(); }, 180);
    EXPECT_EQ(online.appUpdate->IsOpen(), c.shown);
    if (c.shown) {
      EXPECT_EQ(Screen(), ScreenName::APP_UPDATE);
      EXPECT_EQ(online.appUpdate->titleText->text, "Update available");
      EXPECT_TRUE(online.appUpdate->skipButton->ActiveSelf());
      online.appUpdate->OnSkip();
      EXPECT_EQ(Screen(), ScreenName::HOME);
      EXPECT_FALSE(online.appUpdate->IsOpen());
      // Skipping closes the offer and returns to the home page without opening the store.
      EXPECT_TRUE(opened.empty());
    }
    Frames(60 * 3);
    EXPECT_EQ(Asked("appUpdate"), 1);  // once per run
  }
}

TEST_F(OnlinePopupsTest, AForcedUpdateHasNoSkipAndInstallOpensThePlatformsStorePage) {
  for (const char* platform : {"android", "ios"}) {
    SCOPED_TRACE(platform);
    NewRun();
    // Choosing a platform goes through Configure(), which is also given the two store addresses,
    // read back from ConfigureDevice()'s values, so the expected pages stay the same.
    engine::Settings settings;
    settings.Set("platform", platform);
    settings.Set("store_url", services::UrlHandler::PlaySoreUrl());
    settings.Set("app_store_url", services::UrlHandler::AppSoreUrl());
    services::UrlHandler::Configure(settings);
    services::PreferenceManager::UserConsentStatus("AGREE");
    services::PreferenceManager::IsCompletedTutorial(true);
    newest = services::NativeUtility::VersionCode() + 1;
    forced = true;
    Build();
    screens.screenManager->currentScreenName = ScreenName::HOME;
    ASSERT_TRUE(RunLive([this] { return online.appUpdate->IsOpen(); }));
    EXPECT_FALSE(online.appUpdate->skipButton->ActiveSelf());
    online.appUpdate->OnInstall();
    EXPECT_FALSE(online.appUpdate->IsOpen());
    EXPECT_EQ(Screen(), ScreenName::HOME);
    // NewRun() emptied `opened`, so one entry means that this press of install opened exactly one
    // page.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::string(platform) == std::string("ios")
                             ? services::UrlHandler::AppSoreUrl()
                             : services::UrlHandler::PlaySoreUrl());
  }
  // The platform is static state and the last pass set it to "ios"; configuring from empty
  // settings keeps that choice from reaching later tests.
  engine::Settings defaults;
  services::UrlHandler::Configure(defaults);
}

// A server's title of 100000 letters reached the pop-up whole, and laying it out took close to
// a gigabyte: the offer still comes, with its texts cut to what the pop-up can show.
TEST_F(OnlinePopupsTest, AnUpdateOfferWithHugeTextsIsShownWithThemCut) {
  // 100000 letters of two bytes make 200000 bytes, so a limit counted in bytes can fall in the
  // middle of a letter.
  std::string huge_title;
  for (int i = 0; i < 100000; ++i) huge_title += "\xC3\xA9";  // e-acute, two bytes
  title = huge_title;
  message = std::string(100000, 'm');
  services::PreferenceManager::UserConsentStatus("AGREE");
  services::PreferenceManager::IsCompletedTutorial(true);
  newest = services::NativeUtility::VersionCode() + 1;
  Build();
  screens.screenManager->currentScreenName = ScreenName::HOME;
  ASSERT_TRUE(RunLive([this] { return online.appUpdate->IsOpen(); }));
  const std::string& shown_title = online.appUpdate->titleText->text;
  const std::string& shown_message = online.appUpdate->messageText->text;
  EXPECT_LE(shown_title.size(), progress::kMaxUpdateTitleBytes);
  // Three bytes go to the dots, and a cut inside a two-byte letter gives up one more, so the title
  // ends at the limit or one byte below it. The check allows a little more than that.
  EXPECT_GE(shown_title.size(), progress::kMaxUpdateTitleBytes - 4);
  EXPECT_EQ(shown_title, huge_title.substr(0, shown_title.size() - 3) + "...");
  // With one-byte letters no cut can split a letter, so the text fills the limit exactly.
  EXPECT_EQ(shown_message.size(), progress::kMaxUpdateMessageBytes);
  EXPECT_EQ(shown_message, std::string(progress::kMaxUpdateMessageBytes - 3, 'm') + "...");
}

TEST(BoundUpdateTextTest, LongTextsAreCutBetweenLetters) {
  struct Case {
    std::string text;
    size_t max;
    std::string shown;
  };
  const std::string e = "\xC3\xA9";             // two bytes
  const std::string euro = "\xE2\x82\xAC";      // three bytes
  const std::string face = "\xF0\x9F\x99\x82";  // four bytes
  // A text that fits is returned as it is. Otherwise max - 3 bytes are kept, reduced to the last
  // whole letter, and dots are added. Two e-acutes too many at max 7 keep 4 bytes, "ab" and one
  // letter; at max 6 the third byte is half a letter, so only "ab" stays. Three euro signs at max
  // 8 keep 5 bytes, cut back to 3. Below three bytes the dots themselves are cut, so max 2 gives
  // "..".
  const Case cases[] = {
      {"Update available", 100, "Update available"},
      {"", 5, ""},
      {"exactly", 7, "exactly"},
      {"one too long", 11, "one too ..."},
      {"ab" + e + e + e, 7, "ab" + e + "..."},
      {"ab" + e + e + e, 6, "ab..."},  // the cut would fall inside the second e-acute
      {euro + euro + euro, 8, euro + "..."},
      {euro + euro + euro, 5, "..."},
      {face + face, 7, face + "..."},
      {face + face, 6, "..."},
      {"abcdef", 2, ".."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress::BoundUpdateText(c.text, c.max), c.shown) << c.text << " in " << c.max;
    // The limit holds for the dots too, whatever the text.
    EXPECT_LE(progress::BoundUpdateText(c.text, c.max).size(), c.max) << c.text;
  }
}

TEST(UrlHandlerTest, OnlyWebAddressesReachTheOpener) {
  std::vector<std::string> opened;
  services::UrlHandler::opener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  EXPECT_TRUE(services::UrlHandler::Open("https://vexmoor.example.com/privacy"));
  EXPECT_FALSE(services::UrlHandler::Open("file:///etc/passwd"));
  EXPECT_FALSE(services::UrlHandler::Open("--help"));
  // Only the https address was passed on: the other two were stopped before the opener, not merely
  // reported as failed.
  EXPECT_EQ(opened.size(), 1u);
  // The opener refers to the local `opened`, so it must be removed before the test returns.
  services::UrlHandler::opener() = nullptr;
}

}  // namespace
