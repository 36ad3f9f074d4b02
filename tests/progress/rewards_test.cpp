// The daily reward pop-up and the prize wheel, on the headless game with its real screens. The
// tests that look at what reaches the server answer from a small server on loopback.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/board_screen.h"
#include "app/home_screen.h"
#include "app/reward_screens.h"
#include "app/session_screens.h"
#include "engine/io/json.h"
#include "engine/net/http.h"
#include "progress/custom_toast.h"
#include "progress/daily_reward.h"
#include "progress/home.h"
#include "progress/screen_manager.h"
#include "progress/spinner_reward.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "tests/support/game_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace engine;
using namespace progress;
using namespace std::chrono_literals;

// Each case steps the game frame by frame and checks what the daily reward and the wheel do to the
// screen name, the stored balance and lives, and the requests sent. Input reaches them as a direct
// OnResult call, a stored wheel configuration or an answer from the loopback server, and button
// clicks carry it on. Two kinds of time are in play: game timers follow the frame count, while
// server answers need real time, so Seconds serves the former and RunUntilAnswered the latter. The
// server's thread shares the answers and recorded requests with the test thread under one mutex. A
// case that expects requests starts the server before the frames or clicks that send them.
constexpr int kFps = 60;  // the headless clock moves 1/60 s a frame

// Gives a time on the device's own clock, shifted by whole seconds, in the same zoned format the
// stored times use. Now(3) therefore serves as a cooldown that ends three seconds from now.
std::string Now(int plus_seconds = 0) {
  return services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow().AddSeconds(plus_seconds),
      services::DateUtility::SERVER_FORMAT_WITH_ZONE);
}

// Takes the coin amount, then the amount of unlimited lives; gift names the main prize and
// gift_life the second one, left blank on days with a single prize.
RewardsList Day(int coin, int life, const char* gift, const char* gift_life, const char* type) {
  RewardsList r;
  r.coin = coin;
  r.infinite_Life = life;
  r.gift = gift;
  r.gift_life = gift_life;
  r.type = type;
  return r;
}

// Coins on most days, coins with lives on day 3, lives only on day 4, both on day 7.
std::vector<RewardsList> Calendar() {
  // The amounts also cover the label forms: 5 has to be padded to "x05", while 120 already fills
  // three digits.
  return {Day(5, 0, "COIN", "", "COIN"),        Day(120, 0, "COIN", "", "COIN"),
          Day(40, 30, "COIN", "LIFE", "COIN"),  Day(0, 30, "LIFE", "", "LIFE"),
          Day(60, 0, "COIN", "", "COIN"),       Day(80, 0, "COIN", "", "COIN"),
          Day(100, 120, "COIN", "LIFE", "COIN")};
}

// The defaults make an answer the pop-up accepts, so a case that expects a refusal can change one
// argument and know which one caused it.
std::string DailyAnswer(int currentDay, std::vector<RewardsList> days = Calendar(),
                        bool available = true, const char* status = "OK") {
  // Filling the game's own record and serialising it keeps the JSON field names in step with the
  // record.
  DailyReward d;
  d.requestStatus.status = status;
  d.dailyRewards.isRewardAvailable = available;
  d.dailyRewards.currentDay = currentDay;
  d.dailyRewards.rewardsList = std::move(days);
  return WriteRecord(d);
}

SpinData Segment(const char* gift, int quantity) {
  SpinData s;
  s.type = gift;
  s.gift = gift;
  s.quantity = quantity;
  return s;
}

// Every segment distinct, so a prize names its segment.
std::vector<SpinData> Segments() {
  // Lives sit at indexes 1, 4 and 7 and coins at the other five, so checks on a stop must cope
  // with either kind.
  return {Segment("COIN", 5),  Segment("LIFE", 15), Segment("COIN", 20), Segment("COIN", 30),
          Segment("LIFE", 45), Segment("COIN", 50), Segment("COIN", 75), Segment("LIFE", 60)};
}

// The interval is the cooldown in minutes that a free stop starts. Equal arguments give equal
// text, which lets a case compare the stored configuration with a second call.
std::string WheelAnswer(std::vector<SpinData> segments = Segments(), int interval = 30) {
  Spinner s;
  s.requestStatus.status = "OK";
  s.spin.interval = interval;
  s.spin.spinData = std::move(segments);
  return WriteRecord(s);
}

// One recorded call to the server. If a parameter is repeated, the last value read stays in the
// map.
struct Request {
  std::string action;
  std::map<std::string, std::string> fields;
};

class RewardsTest : public testing_support::GameTest {
 protected:
  // Writing to a socket whose other end has closed raises SIGPIPE on POSIX systems, and its
  // default action ends the process. Ignoring it turns that into an ordinary write error.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    GameTest::SetUp();
    // Reachability is static state shared by the whole process, so it is set here and restored in
    // TearDown; the offline case would otherwise leak into the next one.
    services::Utility::SetNetworkReachable(true);
    // The game clock is anchored at start-up, as the app does.
    services::DateUtility::SetServerTime(Now());
    World& w = engine->GetWorld();
    board = app::BuildBoardScreen(w);
    session = app::BuildSessionScreens(w, board);
    // The reward screens hang under the "Popups" node, which is looked up after the board and
    // session screens have been built.
    rewards = app::BuildRewardScreens(w, w.Root()->Find("Popups"));
    sm = session.screenManager;
    daily = rewards.dailyReward;
    wheel = rewards.spinner;
    // The daily reward asks and shows on HOME, so the cases start there and move away on purpose.
    sm->currentScreenName = ScreenName::HOME;
  }

  void TearDown() override {
    GameTest::TearDown();  // the engine's client goes first, so the server stops at once
    // Most cases that feed answers directly have no server. Where there is one, stop() makes the
    // blocking listen return, and the join must follow before the members the handler uses are
    // destroyed; destroying a joinable std::thread would terminate the process.
    if (server_) {
      server_->stop();
      if (thread_.joinable()) thread_.join();
    }
    services::Utility::SetNetworkReachable(true);
  }

  // A game server on loopback: answers by action and keeps every request.
  void StartServer(std::map<std::string, std::string> answers) {
    // No lock is needed here because the server's thread does not exist yet.
    answers_ = std::move(answers);
    server_ = std::make_unique<httplib::Server>();
    // This handler runs off the test thread, so it touches the shared members under the mutex and
    // builds the response from its own copy of the body.
    server_->Post("/api", [this](const httplib::Request& req, httplib::Response& res) {
      Request r{req.get_param_value("action"), {}};
      for (const auto& [k, v] : req.params) r.fields[k] = v;
      std::string body;
      {
        std::lock_guard lock(mutex_);
        // The request is kept before the answer is looked up, so an action without a prepared
        // answer still shows up in Requests.
        requests_.push_back(r);
        auto it = answers_.find(r.action);
        if (it != answers_.end()) body = it->second;
      }
      // An action with no prepared answer gets a well-formed refusal instead of an empty body.
      res.set_content(body.empty() ? R"({"requestStatus":{"status":"FAIL"}})" : body,
                      "application/json");
    });
    // The system picks a free port, so runs side by side do not collide.
    const int port = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Listening blocks until stop(), hence its own thread; the wait below holds the case back
    // until connections are accepted.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
    // The game is pointed at the server last, once it is running.
    sm->baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/api";
  }
  // Returns copies made under the lock, so a case can examine them while the server goes on
  // recording.
  std::vector<Request> Requests(const std::string& action) {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const Request& r : requests_) {
      if (r.action == action) out.push_back(r);
    }
    return out;
  }
  // Frames with a short real pause each, for answers from the server.
  bool RunUntilAnswered(const std::function<bool()>& done) {
    // Without the pause the frames would race ahead of the server. Game time still moves 1/60 s a
    // frame, so the 4 s looks and animations advance while waiting.
    return testing_support::PumpUntil(
        done, [this] { engine->RunFrame(); }, 1ms);
  }
  // Rounds to the nearest frame so a product just below a whole number does not lose one: 4.1 s is
  // 246 frames.
  void Seconds(double s) { Frames(static_cast<int>(std::lround(s * kFps))); }

  void OpenWheel() {
    // Set first, so that a refused opening can be seen putting the name back to HOME.
    sm->currentScreenName = ScreenName::SPINNER;  // the home page's spin button does this
    wheel->OnClickSpinRewardsPanelOpen();
  }
  std::string Toast() const { return session.home.toast->MessageText->text; }
  // Reads the node's own flag, not its parents'. A button inside a hidden container can count as
  // shown, which is why the container is checked separately.
  static bool Shown(const Component* c) { return c->GetNode()->ActiveSelf(); }

  app::BoardScreen board;
  app::SessionScreens session;
  app::RewardScreens rewards{};
  ScreenManager* sm = nullptr;
  DailyRewardManager* daily = nullptr;
  SpinnerReward* wheel = nullptr;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<Request> requests_;
};

// ---- Daily reward --------------------------------------------------------------------------

TEST_F(RewardsTest, DailyCellsDimThePastOfferTodayAndShowTheAmounts) {
  // Feeds the answer straight to the manager, so no server is needed. The two waits below add up
  // to 4.1 s and so straddle the look at 4 s.
  daily->OnResult("getDailyRewardDetails", 200, DailyAnswer(3));
  Seconds(3.9);
  EXPECT_FALSE(daily->IsOpen());  // the first look comes after 4 s
  Seconds(0.2);
  ASSERT_TRUE(daily->IsOpen());
  EXPECT_EQ(sm->currentScreenName, ScreenName::DAILY_REWARD);
  ASSERT_EQ(daily->dailyRewardCell.size(), 7u);
  for (int day = 1; day <= 7; ++day) {
    // Days count from 1 and cells from 0. With day 3 current, days 1 and 2 are dimmed, day 3 can
    // be claimed, and days 4 to 7 are neither.
    const DailyRewardCell* c = daily->dailyRewardCell[static_cast<size_t>(day - 1)];
    EXPECT_EQ(c->inActive->ActiveSelf(), day < 3) << "day " << day;
    EXPECT_EQ(c->claimContainer->ActiveSelf(), day == 3) << "day " << day;
    EXPECT_EQ(c->claimButton->interactable, day == 3) << "day " << day;
  }
  EXPECT_EQ(daily->rewardsList.coin, 40);  // today's

  struct Row {
    int day;
    const char* coin;   // "" when the coin label is hidden
    const char* lives;  // "" when the lives label is hidden
    const char* picture;
  };
  // Day 4 has 0 coins, so its coin label is hidden rather than reading "x00". Day 7 shows both
  // amounts, with the coin as main picture and the lives in extraProp.
  const Row rows[] = {{1, "x05", "", "COIN"},
                      {2, "x120", "", "COIN"},
                      {4, "", "x30", "LIFE"},
                      {7, "x100", "x120", "COIN"}};
  for (const Row& r : rows) {
    const DailyRewardCell* c = daily->dailyRewardCell[static_cast<size_t>(r.day - 1)];
    EXPECT_EQ(Shown(c->coin) ? c->coin->text : "", r.coin) << "day " << r.day;
    EXPECT_EQ(Shown(c->infiniteLifeCount) ? c->infiniteLifeCount->text : "", r.lives)
        << "day " << r.day;
    EXPECT_EQ(c->prop->picture, daily->propSprite.at(r.picture)) << "day " << r.day;
    // Guards against a sprite table whose entry holds no picture: the comparison above would then
    // pass with both sides blank.
    EXPECT_NE(c->prop->picture, kNoPicture);
  }
  const DailyRewardCell* seventh = daily->dailyRewardCell[6];
  ASSERT_TRUE(Shown(seventh->extraProp));
  EXPECT_EQ(seventh->extraProp->picture, daily->propSprite.at("LIFE"));
}

TEST_F(RewardsTest, DailyRewardWaitsForTheHomePageToAskAndToShow) {
  StartServer({{"getDailyRewardDetails", DailyAnswer(3)}});
  sm->currentScreenName = ScreenName::GAMEBOARD;  // a level is being played
  // Three seconds of game time with a small real pause per frame, so a request sent by mistake
  // would have time to arrive and be recorded.
  for (int i = 0; i < 3 * kFps; ++i) {
    engine->RunFrame();
    std::this_thread::sleep_for(200us);
  }
  EXPECT_TRUE(Requests("getDailyRewardDetails").empty());

  sm->currentScreenName = ScreenName::HOME;
  ASSERT_TRUE(RunUntilAnswered([&] { return daily->dailyReward.dailyRewards.isRewardAvailable; }));
  EXPECT_EQ(Requests("getDailyRewardDetails").size(), 1u);
  // The answer is in; the player starts a level before the first look 4 s later.
  sm->currentScreenName = ScreenName::GAMEBOARD;
  // Five seconds pass the look at 4 s while a level is on screen, so that look opens nothing. Two
  // more reach 7 s, still before the next look, and a further 1.2 reach 8.2 s, just past it.
  Seconds(5);
  EXPECT_FALSE(daily->IsOpen());
  sm->currentScreenName = ScreenName::HOME;
  Seconds(2);
  EXPECT_FALSE(daily->IsOpen());  // looks come every 4 s: the next at 8 s
  Seconds(1.2);
  EXPECT_TRUE(daily->IsOpen());
  EXPECT_EQ(sm->currentScreenName, ScreenName::DAILY_REWARD);
  EXPECT_EQ(Requests("getDailyRewardDetails").size(), 1u);  // once a run
}

TEST_F(RewardsTest, ClaimingGrantsTodaysRewardAndReportsOnlyRewardsWithCoins) {
  StartServer(
      {{"claimReward", R"({"requestStatus":{"status":"OK"},"userProps":{"coin":777,"life":5}})"}});
  // Day 1 goes from 100 to 105 on the click. Day 3 grants lives on the click but stays at 100
  // until the answer brings it to 140. Day 4 has no coins, so it sends nothing and stays at 100.
  struct Case {
    int day;
    int localCoinsAdded;  // at once, before the server answers
    int coinsAfterAnswer;
    bool unlimitedLives;
    const char* sentLife;  // nullptr: nothing is sent
    const char* sentCoin;
  };
  // The server's balance in the answer (777) is never adopted: the device's is ahead of it.
  const Case cases[] = {{1, 5, 105, false, "0", "5"},
                        {3, 0, 140, true, "30", "40"},  // its coins come with the answer
                        {4, 0, 100, true, nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE("day " + std::to_string(c.day));
    // Balance and life type outlive each round, so both are reset; otherwise unlimited lives from
    // day 3 would mask a failure on day 4.
    services::PreferenceManager::Coin(100);
    services::LifePreference::LifeType(services::LifePreference::USE_LIFES);
    // The server's record keeps growing across rounds, so each round compares against the count
    // before its own click.
    const size_t claims = Requests("claimReward").size();
    sm->currentScreenName = ScreenName::HOME;
    daily->OnResult("getDailyRewardDetails", 200, DailyAnswer(c.day));
    Seconds(4.1);
    ASSERT_TRUE(daily->IsOpen());

    daily->dailyRewardCell[static_cast<size_t>(c.day - 1)]->claimButton->Click();
    EXPECT_EQ(services::PreferenceManager::Coin(), 100 + c.localCoinsAdded);
    EXPECT_EQ(services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES,
              c.unlimitedLives);
    EXPECT_TRUE(daily->giftCollect1);
    EXPECT_EQ(static_cast<bool>(daily->giftCollect2), c.day == 3);  // coins and lives fly
    // On day 1 the balance is right from the click on, so waiting for no request in flight is what
    // gives the server's 777 a chance to overwrite it before the check.
    ASSERT_TRUE(RunUntilAnswered([&] {
      return !daily->IsOpen() && engine->GetHttp().InFlight() == 0 &&
             services::PreferenceManager::Coin() == c.coinsAfterAnswer;
    }));
    EXPECT_EQ(sm->currentScreenName, ScreenName::HOME);
    EXPECT_FALSE(daily->giftCollect1);
    EXPECT_FALSE(daily->giftCollect2);

    std::vector<Request> sent = Requests("claimReward");
    if (c.sentCoin == nullptr) {
      EXPECT_EQ(sent.size(), claims);
      continue;
    }
    ASSERT_EQ(sent.size(), claims + 1);
    EXPECT_EQ(sent.back().fields["life"], c.sentLife);
    EXPECT_EQ(sent.back().fields["coin"], c.sentCoin);
    EXPECT_EQ(sent.back().fields["source"], "DAILY_REWARD");
    EXPECT_EQ(session.home.home->coinText->text, std::to_string(c.coinsAfterAnswer));
  }
}

// A reward of INT32_MAX coins from the server fills the balance instead of wrapping it
// negative, whether the day pays at once or with the server's answer.
TEST_F(RewardsTest, AnEnormousDailyRewardFillsTheBalanceWithoutWrapping) {
  // Starting from 100, adding this much would overflow a 32-bit int; the balance is expected to
  // stop at the maximum instead.
  constexpr int kMax = std::numeric_limits<int32_t>::max();
  StartServer(
      {{"claimReward", R"({"requestStatus":{"status":"OK"},"userProps":{"coin":0,"life":5}})"}});
  struct Case {
    const char* name;
    int day;
  } const cases[] = {{"coins at once", 1}, {"coins with lives, on the answer", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RewardsList> days = Calendar();
    // Just the claimed day's coins change. Day 3 keeps its 30 of lives, which is what sends it
    // down the path that pays on the answer.
    days[static_cast<size_t>(c.day - 1)].coin = kMax;
    services::PreferenceManager::Coin(100);
    services::LifePreference::LifeType(services::LifePreference::USE_LIFES);
    sm->currentScreenName = ScreenName::HOME;
    daily->OnResult("getDailyRewardDetails", 200, DailyAnswer(c.day, days));
    Seconds(4.1);
    ASSERT_TRUE(daily->IsOpen());
    daily->dailyRewardCell[static_cast<size_t>(c.day - 1)]->claimButton->Click();
    // Waits for any change from 100, not for the expected total, so a wrapped balance ends the
    // wait and shows up as a wrong value in the check below.
    ASSERT_TRUE(RunUntilAnswered([&] {
      return !daily->IsOpen() && engine->GetHttp().InFlight() == 0 &&
             services::PreferenceManager::Coin() != 100;
    }));
    EXPECT_EQ(services::PreferenceManager::Coin(), kMax);
    EXPECT_EQ(session.home.home->coinText->text, std::to_string(kMax));
  }
}

TEST_F(RewardsTest, AnEnormousWheelPrizeFillsTheBalanceWithoutWrapping) {
  constexpr int kMax = std::numeric_limits<int32_t>::max();
  StartServer(
      {{"claimReward", R"({"requestStatus":{"status":"OK"},"playerProps":{"coin":0,"life":5}})"}});
  // Every segment the same prize, so wherever the wheel stops it pays it.
  services::PreferenceManager::SpinData(
      WheelAnswer(std::vector<SpinData>(8, Segment("COIN", kMax))));
  services::PreferenceManager::Coin(100);
  OpenWheel();
  Frames(90);
  wheel->stopButton->Click();
  // The wheel settles in game time, so plain frames do; the claim then has to reach the server,
  // which needs the real pauses of the next wait.
  ASSERT_TRUE(RunUntil([&] { return !wheel->IsStopping(); }));
  ASSERT_TRUE(RunUntilAnswered([&] { return !Requests("claimReward").empty(); }));
  EXPECT_EQ(services::PreferenceManager::Coin(), kMax);
}

TEST_F(RewardsTest, DailyAnswersThatCannotBeShownAreIgnored) {
  std::vector<RewardsList> six = Calendar();
  six.pop_back();
  struct Case {
    const char* what;
    int code;
    std::string text;
  };
  // Each row spoils one thing in an otherwise good answer: a day outside 1 to 7, a list that is
  // not seven long, the availability flag, the status, the HTTP code or the JSON shape.
  const Case cases[] = {
      {"day 0", 200, DailyAnswer(0)},
      {"day 8", 200, DailyAnswer(8)},
      {"six rewards", 200, DailyAnswer(3, six)},
      {"nothing waiting", 200, DailyAnswer(3, Calendar(), false)},
      {"refused", 200, DailyAnswer(3, Calendar(), true, "FAIL")},
      {"server error", 500, DailyAnswer(3)},
      {"not a calendar", 200, R"({"requestStatus":{"status":"OK"},"dailyRewards":7})"}};
  for (const Case& c : cases) {
    daily->OnResult("getDailyRewardDetails", c.code, c.text);
    // Longer than the 4 s between looks, so each answer faces at least one look while the screen
    // is HOME.
    Seconds(4.5);
    EXPECT_FALSE(daily->IsOpen()) << c.what;
    EXPECT_EQ(sm->currentScreenName, ScreenName::HOME) << c.what;
  }
}

// ---- Prize wheel ---------------------------------------------------------------------------

TEST_F(RewardsTest, WheelAsksForItsConfigurationOnceThePlayerIsSignedInAndKeepsIt) {
  // Puts the player in the signed-out state, since the wheel's request waits for a sign-in.
  services::PreferenceManager::PlayerId(0);
  services::PreferenceManager::AccessToken("");
  StartServer({{"getSpinRewardDetails", WheelAnswer()}});
  Seconds(3);
  EXPECT_TRUE(Requests("getSpinRewardDetails").empty());  // a first start, not logged in yet
  services::PreferenceManager::PlayerId(12);
  services::PreferenceManager::AccessToken("token");
  ASSERT_TRUE(
      RunUntilAnswered([this] { return !services::PreferenceManager::SpinData().empty(); }));
  // The answer is stored as the exact text received, not rewritten after parsing.
  EXPECT_EQ(services::PreferenceManager::SpinData(), WheelAnswer());
  Seconds(2);
  EXPECT_EQ(Requests("getSpinRewardDetails").size(), 1u);
}

// FindSelectedPart is static and works on its arguments alone, so this needs no engine or screens.
// With eight segments of 45 degrees, an angle of 90 gives index 2.
TEST(SpinnerSegments, AWheelAtRestWinsTheSegmentUnderThePointer) {
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(SpinnerReward::FindSelectedPart(k * 45, 0, 8, 45), k) << k * 45 << " degrees";
  }
}

TEST_F(RewardsTest, WheelOpensFilledAndTurnsClockwise) {
  services::PreferenceManager::SpinData(WheelAnswer());
  OpenWheel();
  ASSERT_TRUE(wheel->IsOpen());
  EXPECT_EQ(wheel->SelectedPart[0]->quantityText->text, "05");
  EXPECT_EQ(wheel->SelectedPart[6]->quantityText->text, "75");
  EXPECT_EQ(wheel->SelectedPart[0]->image->picture, wheel->sprites.at("COIN"));
  EXPECT_EQ(wheel->SelectedPart[1]->image->picture, wheel->sprites.at("LIFE"));
  EXPECT_EQ(wheel->angleArray, (std::vector<int>{0, 45, 90, 135, 180, 225, 270, 315}));
  EXPECT_EQ(wheel->spinInterval, 30);
  EXPECT_TRUE(Shown(wheel->stopButton));  // a free stop
  EXPECT_FALSE(wheel->stopViaAdButtonContainer->ActiveSelf());
  EXPECT_FALSE(wheel->highlighter->ActiveSelf());
  // Adding 360 before the remainder keeps the turn positive across the wrap: from 10 to 350
  // degrees is 10 - 350 + 360 = 20. Five frames are 1/12 s, so the bounds allow 60 to 480 degrees
  // a second.
  const float before = wheel->WheelAngle();
  Frames(5);
  const float turned = std::fmod(before - wheel->WheelAngle() + 360.0f, 360.0f);
  EXPECT_GT(turned, 5.0f);  // the angle falls: clockwise
  EXPECT_LT(turned, 40.0f);
}

TEST_F(RewardsTest, WheelWithoutAUsableConfigurationDoesNotOpen) {
  std::vector<SpinData> seven = Segments();
  seven.pop_back();
  // Besides a missing configuration, a wheel of seven segments and text that does not parse are
  // turned away. The screen must return to HOME, or the name OpenWheel set would keep holding it.
  for (const std::string& stored : {std::string(), WheelAnswer(seven), std::string("{oops")}) {
    services::PreferenceManager::SpinData(stored);
    OpenWheel();
    EXPECT_FALSE(wheel->IsOpen()) << stored;
    EXPECT_EQ(Toast(), "initializing..") << stored;
    EXPECT_EQ(sm->currentScreenName, ScreenName::HOME) << stored;
  }
  // Offline: the pop-up shows a still wheel and offers no stop.
  services::Utility::SetNetworkReachable(false);
  services::PreferenceManager::SpinData(WheelAnswer());
  OpenWheel();
  EXPECT_TRUE(wheel->IsOpen());
  EXPECT_EQ(Toast(), "The wheel needs an internet connection.");
  EXPECT_FALSE(Shown(wheel->stopButton));
  EXPECT_FALSE(wheel->stopViaAdButtonContainer->ActiveSelf());
  // Gives the wheel frames in which it could move, so the unchanged angle below means something.
  Frames(10);
  EXPECT_FALSE(wheel->isRotationOn);
  EXPECT_FLOAT_EQ(wheel->WheelAngle(), wheel->startAngle);
}

TEST_F(RewardsTest, FreeStopSettlesOnASegmentGrantsItAndStartsTheCooldown) {
  StartServer(
      {{"claimReward", R"({"requestStatus":{"status":"OK"},"playerProps":{"coin":0,"life":5}})"}});
  services::PreferenceManager::SpinData(WheelAnswer());
  services::PreferenceManager::Coin(100);
  OpenWheel();
  Frames(90);
  // The player sets the phone's clock back an hour: the cooldown still counts from the game
  // clock, while the countdown shows the time left by the phone's clock.
  headless->Virtual()->ShiftWallClock(-3600 * 1000);
  // Worked out before the click with no frame in between, so the game clock reads the same for
  // both and the strings can match exactly.
  const std::string expected = services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::CurrentServerTime().AddMinutes(30),
      services::DateUtility::SERVER_FORMAT_WITH_ZONE);
  wheel->stopButton->Click();
  EXPECT_EQ(services::PreferenceManager::NextSpinTime(), expected);
  EXPECT_FALSE(wheel->closeSpinner->interactable);  // not while the prize is on its way
  ASSERT_TRUE(RunUntil([&] { return !wheel->IsStopping(); }));
  ASSERT_TRUE(RunUntilAnswered([&] { return !Requests("claimReward").empty(); }));

  const float angle = wheel->WheelAngle();
  // The wheel must come to rest exactly on a multiple of 45 degrees, or the angle could not be
  // turned into a segment.
  ASSERT_FLOAT_EQ(std::fmod(angle, 45.0f), 0.0f) << angle;
  // An angle of 90 is index 2, a prize of 20 coins, so the claim carries coin 20 and life 0 and
  // the balance becomes 120. The remainder folds a full 360 degrees, index 8, back to 0.
  const SpinData won = Segments()[static_cast<size_t>(std::lround(angle / 45.0f)) % 8];
  const Request claim = Requests("claimReward").front();
  const bool coins = won.gift == std::string("COIN");
  EXPECT_EQ(claim.fields.at("coin"), coins ? std::to_string(won.quantity) : "0");
  EXPECT_EQ(claim.fields.at("life"), coins ? "0" : std::to_string(won.quantity));
  EXPECT_EQ(claim.fields.at("source"), "SPIN");
  EXPECT_EQ(services::PreferenceManager::Coin(), 100 + (coins ? won.quantity : 0));
  EXPECT_EQ(services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES,
            !coins);
  EXPECT_TRUE(wheel->highlighter->ActiveSelf());
  EXPECT_TRUE(wheel->closeSpinner->interactable);
  EXPECT_FLOAT_EQ(wheel->closeSpinner->GetNode()->alpha, 1.0f);

  // Within the cooldown the wheel turns with the countdown in place of STOP.
  wheel->closeSpinner->Click();
  Frames(30);
  OpenWheel();
  EXPECT_FALSE(Shown(wheel->stopButton));
  EXPECT_TRUE(wheel->stopViaAdButtonContainer->ActiveSelf());
  EXPECT_TRUE(Shown(wheel->spinTimmerButton));  // no ad loaded: the waiting form
  EXPECT_FALSE(Shown(wheel->stopViaAdButton));
  // The cooldown ends 30 minutes on by the game clock, but the phone is an hour behind, so just
  // under 1 h 30 min is left. From an hour up the label has the eight characters of hh:mm:ss.
  EXPECT_EQ(wheel->spinTimmerInSideButtonText->text.substr(0, 6), "01:29:");
  EXPECT_EQ(wheel->spinTimmerInSideButtonText->text.size(), 8u);
  EXPECT_TRUE(wheel->isRotationOn);
}

TEST_F(RewardsTest, ThreeStopsCanBeBoughtWithAdsInOneCooldown) {
  services::PreferenceManager::SpinData(WheelAnswer());
  const std::string cooldown = Now(30 * 60);
  services::PreferenceManager::NextSpinTime(cooldown);
  int ads = 0;
  // These two hooks stand in for the ad service. The close callback runs inside the click, so the
  // counter and the stopped wheel can be checked straight after it.
  wheel->isRewardAdLoaded = [] { return true; };
  wheel->showRewardAd = [&ads](services::OnRewardAdClosed closed) {
    ++ads;
    closed(false);  // closed early: the wheel stops all the same
  };
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("stop " + std::to_string(i));
    OpenWheel();
    ASSERT_TRUE(Shown(wheel->stopViaAdButton));
    EXPECT_TRUE(wheel->stopViaAdButton->interactable);
    EXPECT_TRUE(Shown(wheel->spinTimmerText));
    EXPECT_FALSE(Shown(wheel->spinTimmerButton));
    EXPECT_TRUE(wheel->adAnimator->Enabled());
    Frames(20);
    wheel->stopViaAdButton->Click();
    EXPECT_EQ(wheel->spinViaAdCount, i);
    EXPECT_FALSE(wheel->isRotationOn);
    ASSERT_TRUE(RunUntil([&] { return !wheel->IsStopping(); }));
    wheel->Dismiss();
    Frames(20);
  }
  EXPECT_EQ(ads, 3);
  // A stop bought with an ad leaves the running cooldown as it was, unlike the free stop, which
  // starts a new one.
  EXPECT_EQ(services::PreferenceManager::NextSpinTime(), cooldown);
  // The fourth opening offers no ad: the wheel turns and the countdown waits.
  OpenWheel();
  EXPECT_FALSE(Shown(wheel->stopViaAdButton));
  EXPECT_TRUE(Shown(wheel->spinTimmerButton));
  EXPECT_FALSE(wheel->adAnimator->Enabled());
  EXPECT_TRUE(wheel->isRotationOn);
  // Calls the method directly, past the hidden button: the limit of three holds there too, and no
  // further ad is shown.
  wheel->StopSpinViaAds();
  EXPECT_EQ(ads, 3);
}

TEST_F(RewardsTest, WheelClosedWhileTurningGoesHomeAndReopensFromItsStartAngle) {
  services::PreferenceManager::SpinData(WheelAnswer());
  OpenWheel();
  Frames(60);
  // The shorter way round the circle: angles of 350 and 10 differ by 340 one way, so the result is
  // 20.
  auto off_start = [&] {
    float d = std::fabs(wheel->WheelAngle() - wheel->startAngle);
    return std::min(d, 360.0f - d);
  };
  // The wheel has to be well away from its start before closing, otherwise the closeness check
  // after reopening would prove nothing.
  ASSERT_GT(off_start(), 90.0f);
  wheel->closeSpinner->Click();
  EXPECT_EQ(sm->currentScreenName, ScreenName::HOME);
  EXPECT_FALSE(wheel->isRotationOn);
  Frames(30);
  EXPECT_FALSE(wheel->IsOpen());
  OpenWheel();
  EXPECT_TRUE(wheel->IsOpen());
  EXPECT_LT(off_start(), 3.0f);  // one frame's turn at most
  EXPECT_TRUE(wheel->isRotationOn);
}

TEST_F(RewardsTest, CountdownEndingWhileTheWheelIsOpenOffersTheFreeStop) {
  services::PreferenceManager::SpinData(WheelAnswer());
  // A cooldown short enough to run out while the wheel is open. Under an hour the label drops the
  // hours and reads mm:ss.
  services::PreferenceManager::NextSpinTime(Now(3));
  OpenWheel();
  EXPECT_FALSE(Shown(wheel->stopButton));
  EXPECT_EQ(wheel->spinTimmerInSideButtonText->text, "00:03");
  Seconds(1.5);
  EXPECT_EQ(wheel->spinTimmerInSideButtonText->text, "00:02");
  // Brings the total to 4.5 s, past the end of the cooldown. The free stop has to appear on the
  // open, turning wheel without closing it first.
  Seconds(3);
  EXPECT_TRUE(Shown(wheel->stopButton));
  EXPECT_FALSE(wheel->stopViaAdButtonContainer->ActiveSelf());
  EXPECT_TRUE(wheel->isRotationOn);
  // Both sides are strings, so this compares text; it matches time order as long as the format
  // puts larger units first at fixed widths.
  EXPECT_LE(services::PreferenceManager::NextSpinTime(), Now());
}

}  // namespace
