// Every answer handler of the game against answers that lack what it reads: each member it
// needs removed, null or of another type (an array for an object, text for a number...), and the
// envelope broken. None of them may change the preference store or what the handler holds. The
// well-formed answer each case is made from does change them, so the check can see a change.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ads/ads_utility.h"
#include "ads/sdk/sdk_core.h"
#include "app/board_screen.h"
#include "app/reward_screens.h"
#include "app/session_screens.h"
#include "engine/core/settings.h"
#include "engine/io/json.h"
#include "engine/ui/button.h"
#include "online/game_log.h"
#include "online/game_utility.h"
#include "progress/app_update.h"
#include "progress/daily_reward.h"
#include "progress/screen_manager.h"
#include "progress/spinner_reward.h"
#include "server/server.h"
#include "services/date_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/transactions.h"
#include "tests/support/game_fixture.h"

namespace {

using nlohmann::json;
using services::PreferenceManager;

// Every row of the preference store, as text.
std::map<std::string, std::string> StoreRows(const std::filesystem::path& file) {
  // Opens a read-only connection of its own on each call, so the snapshot holds what has reached
  // the file and not what the game keeps in memory. A row becomes "kind|int|text" under its key,
  // so a value that keeps its number but changes its kind still counts as a change.
  std::map<std::string, std::string> rows;
  sqlite3* db = nullptr;
  // SQLite usually hands back a handle even when opening fails, and that handle has to be closed
  // too. The marker row keeps an unreadable file from looking like an empty store.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {{"<unreadable>", ""}};
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT key, kind, int_value, text_value FROM kv", -1, &st, nullptr);
  // If the statement can't be prepared, st stays null: the loop is skipped, the map stays empty,
  // and finalizing null does nothing.
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    // SQLite turns integer columns into text here and returns a null pointer for SQL NULL, which
    // is written as "<null>" to tell it from an empty text. The text is copied because the pointer
    // is good only until the next step.
    auto text = [&](int column) {
      const unsigned char* t = sqlite3_column_text(st, column);
      return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>");
    };
    rows[text(0)] = text(1) + "|" + text(2) + "|" + text(3);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// A value of another JSON type than `v`: an array for an object, an object for an array, a
// number for text, text for a number or a flag.
json OtherType(const json& v) {
  // Numbers, flags and null all fall through to the last line. The text there is "7", not a word,
  // so a reader that quietly converts numeric text to a number is caught as well.
  if (v.is_object()) return json::array();
  if (v.is_array()) return json::object();
  if (v.is_string()) return 7;
  return "7";
}

// One handler's test case: For fills it in, Malformed derives the broken answers from good,
// members and unusable, and the test body runs prepare once and then deliver for each answer. The
// functions capture the fixture, so a Handler must not outlive it.
struct Handler {
  json good;
  // JSON pointers of what the handler reads; one that starts with '?' may be left out (it then
  // reads as its default), but not be null or of another type.
  std::vector<std::string> members;
  // Answers that parse and have every member, but no account, or too few segments...
  std::vector<std::pair<std::string, json>> unusable;
  bool anyStatus = false;         // the handler takes a refusal as well
  std::function<void()> prepare;  // brings the handler to where its answer matters
  std::function<void(const std::string&)> deliver;
  // The default returns the same empty text each time, so for a handler that sets nothing here the
  // store alone decides.
  std::function<std::string()> held = [] { return std::string(); };  // besides the store
};

// The broken versions of a handler's answer, each with what was done to it.
std::vector<std::pair<std::string, std::string>> Malformed(const Handler& h) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = h.good.dump();
  // The closing brace of the outer object is the last character of the dump, so the first half can
  // never parse.
  out.emplace_back("cut short", text.substr(0, text.size() / 2));
  out.emplace_back("an array instead of an object", "[" + text + "]");
  out.emplace_back("not JSON", "<html>OK</html>");
  // Each change is made on a fresh copy of the good answer, so a case has exactly one defect and
  // can't be rejected because of an earlier one. The change runs at once, which is why the callers
  // may capture their locals by reference.
  auto changed = [&](const std::string& what, const std::function<void(json&)>& change) {
    json doc = h.good;
    change(doc);
    out.emplace_back(what, doc.dump());
  };
  changed("requestStatus null", [](json& d) { d["requestStatus"] = nullptr; });
  changed("requestStatus an array", [](json& d) { d["requestStatus"] = json::array(); });
  changed("requestStatus text", [](json& d) { d["requestStatus"] = "OK"; });
  // A handler that takes a refusal doesn't depend on the status, so these four would be acceptable
  // answers to it. The three above still apply, since there requestStatus itself has the wrong
  // type.
  if (!h.anyStatus) {
    changed("no requestStatus", [](json& d) { d.erase("requestStatus"); });
    changed("status a number", [](json& d) { d["requestStatus"]["status"] = 1; });
    changed("status null", [](json& d) { d["requestStatus"]["status"] = nullptr; });
    changed("refused", [](json& d) { d["requestStatus"]["status"] = "FAIL"; });
  }
  for (std::string member : h.members) {
    // For "?/adData/appId" the mark is cut off before the pointer is parsed, because a JSON
    // pointer has to start with a slash. Only the "missing" case is then left out.
    const bool optional = member.starts_with('?');
    if (optional) member.erase(0, 1);
    const json::json_pointer at(member);
    if (!optional)
      changed(member + " missing", [&](json& d) {
        // Removal goes through the parent, by index in an array and by key in an object. "/ids/0"
        // has the parent "/ids" and leaves an empty array; "/dailyRewards/rewardsList/2" leaves
        // six days, with day 4 moved to index 2.
        json& parent = d[at.parent_pointer()];
        if (parent.is_array()) {
          parent.erase(std::stoul(at.back()));
        } else {
          parent.erase(at.back());
        }
      });
    changed(member + " null", [&](json& d) { d[at] = nullptr; });
    changed(member + " of another type", [&](json& d) { d[at] = OtherType(d[at]); });
    // 4294967296 is 2 to the power of 32, so cut down to 32 bits it would read as 0 and pass for a
    // real value. Flags and fractions such as 30.5 are not integers and don't get this case.
    if (h.good[at].is_number_integer()) {
      changed(member + " beyond 32 bits", [&](json& d) { d[at] = 4294967296LL; });
    }
  }
  for (const auto& [what, doc] : h.unusable) out.emplace_back(what, doc.dump());
  return out;
}

// The envelope of an accepted answer. The "refused" case differs from it in the status alone.
json Ok() {
  return {{"status", "OK"}, {"title", ""}, {"errorCode", ""}, {"message", ""}};
}

// Seven days, of which day 3 is the current one and sits at index 2: 30 coins and an infinite_Life
// of 30. The member pointers and the claim button used in For rely on that index.
json DailyAnswer() {
  json days = json::array();
  for (int day = 1; day <= 7; ++day) {
    const bool lives = day == 3;  // coins with lives: paid once the server takes the claim
    days.push_back({{"id", day},
                    {"coin", 10 * day},
                    {"infinite_Life", lives ? 30 : 0},
                    {"gift", "COIN"},
                    {"gift_life", lives ? "LIFE" : ""},
                    {"type", "COIN"}});
  }
  return {{"requestStatus", Ok()},
          {"dailyRewards",
           {{"isRewardAvailable", true},
            {"currentDay", 3},
            {"timesReward", 7},
            {"title", "Daily reward"},
            {"message", ""},
            {"rewardsList", days}}}};
}

// Even indexes give coins and odd ones lives, with quantities from 5 up, so index 3 is LIFE with
// quantity 8. The interval is a parameter so that the stored wheel and the delivered one can
// differ.
json WheelAnswer(int interval, int segments = 8) {
  json list = json::array();
  for (int i = 0; i < segments; ++i) {
    list.push_back({{"id", std::to_string(i + 1)},
                    {"type", i % 2 == 0 ? "COIN" : "LIFE"},
                    {"gift", i % 2 == 0 ? "COIN" : "LIFE"},
                    {"quantity", 5 + i},
                    {"icon", ""}});
  }
  return {{"requestStatus", Ok()},
          {"spin",
           {{"previousTime", ""},
            {"message", ""},
            {"interval", interval},
            {"title", "Prize wheel"},
            {"spinData", list}}}};
}

// Builds the screens and components whose handlers are tested, and seeds the store so that an
// accepted answer has something to overwrite or remove. GoogleTest makes a new fixture for each
// handler name, so the handlers don't see each other's changes.
class MalformedAnswersTest : public testing_support::GameTest,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    ads::sdk::ResetForTesting();
    settings.Set("ads_init_delay", "0");
    engine->SetSettings(&settings);
    services::Utility::SetNetworkReachable(true);
    services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
        services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
    // The order matters: the session screens are given the finished board, and the reward screens
    // are placed under a "Popups" node that must already exist when it is looked up.
    engine::World& w = engine->GetWorld();
    board = app::BuildBoardScreen(w);
    session = app::BuildSessionScreens(w, board);
    rewards = app::BuildRewardScreens(w, w.Root()->Find("Popups"));
    screens = session.screenManager;
    screens->currentScreenName = services::ScreenName::HOME;
    gameUtility = w.Root()->AddChild("GameUtility")->AddComponent<online::GameUtility>();
    gameLog = w.Root()->AddChild("GameLog")->AddComponent<online::GameLog>();
    adsUtility = w.Root()->AddChild("Ads")->AddComponent<ads::AdsUtility>();

    // An account from an earlier run, a little progress and a queue of each kind.
    PreferenceManager::PlayerId(5);
    PreferenceManager::AccessToken("old");
    PreferenceManager::PlayerCode("VX-5");
    PreferenceManager::ReferralCode("R5");
    PreferenceManager::LoginType("GUEST");
    PreferenceManager::PlayerName("Pip");
    // The seeded values differ from those the good answers bring: 20 coins against 500 at login
    // and 777 after a claim, player 5 against 77. Equal values would hide a write.
    PreferenceManager::Coin(20);
    PreferenceManager::LastPlayLevel(2);
    services::LifePreference::Life(4);
    PreferenceManager::IsTenjinEnabled(false);
    services::UserAction first, second;
    // Each queue gets two entries, and the good answers acknowledge only the first: "p1" here,
    // "1700" for transactions and "11" for ad shows. An accepted answer can therefore be seen in
    // the stored queue.
    first.playId = "p1";
    second.playId = "p2";
    services::StoreUserActionQueue({first, second});
    services::StoreTransactionQueue(
        {{"1700", "SOURCE", 10, "WIN", "COIN"}, {"1701", "SINK", 20, "EXTRA_MOVES", "COIN"}});
    ads::UserAdRequest shows;
    shows.adRequests = {{"11", "1", "Interstitial", "u", "s", "START"},
                        {"12", "2", "Interstitial", "u", "s", "SUCCESS"}};
    PreferenceManager::UserAdRequset(engine::WriteRecord(shows));
    ads::AdsImpression impressions;
    impressions.adsImpressions.resize(1);
    impressions.adsImpressions[0].impressionRequestId = "2026-01-01 10:00:00 +00:00";
    // The same text goes into the store and into impressionsSent, because the answer handler is
    // later given the payload as it was sent.
    impressionsSent = engine::WriteRecord(impressions);
    PreferenceManager::AdImpressionDataJson(impressionsSent);
    PreferenceManager::SpinData(WheelAnswer(30).dump());
  }
  void TearDown() override {
    // The ads component goes first and a frame runs before the SDK under it is reset. The engine
    // holds the address of this fixture's settings, so that is taken back before the base class
    // tears down.
    engine->GetWorld().Destroy(adsUtility->GetNode());
    Frames(1);
    ads::sdk::ResetForTesting();
    engine->SetSettings(nullptr);
    GameTest::TearDown();
  }

  // Builds the case for one parameter name. An unknown name records a failure and returns a
  // Handler without deliver, which the test body stops at before calling anything.
  Handler For(const std::string& name) {
    if (name == "login") {
      Handler h;
      h.good = {{"requestStatus", Ok()},
                {"userDetails",
                 {{"playerId", 77},
                  {"playerCode", "VX-77"},
                  {"accessToken", "tok"},
                  {"life", 3},
                  {"coin", 500},
                  {"userType", "SOCIAL"},
                  {"levelNumber", 12},
                  {"referralCode", "REF"},
                  {"isAdFreeUser", true},
                  {"name", "Mo"},
                  {"ImageName", "4"}}}};
      // The empty entry stands for "/userDetails" itself, so the whole block is also removed,
      // nulled and replaced, besides each member in it.
      for (const char* m :
           {"", "/playerId", "/playerCode", "/accessToken", "/life", "/coin", "/userType",
            "/levelNumber", "/referralCode", "/isAdFreeUser", "/name", "/ImageName"}) {
        h.members.push_back(std::string("/userDetails") + m);
      }
      // Both values have the right type, so a check of types alone would let them through; the
      // handler has to look at the values.
      json noId = h.good, noToken = h.good;
      noId["userDetails"]["playerId"] = 0;
      noToken["userDetails"]["accessToken"] = "";
      h.unusable = {{"player 0", noId}, {"an empty token", noToken}};
      h.deliver = [this](const std::string& text) { screens->OnResult("login", 200, text); };
      return h;
    }
    if (name == "updatePlayerActionData" || name == "resourceTransaction") {
      Handler h;
      h.good = {{"requestStatus", Ok()}, {"ids", {name == "resourceTransaction" ? "1700" : "p1"}}};
      h.members = {"/ids", "/ids/0"};
      h.deliver = [this, name](const std::string& text) {
        gameUtility->OnResult(name, nullptr, 200, text, "");
      };
      return h;
    }
    if (name == "updateSession") {
      Handler h;
      h.good = {{"requestStatus", Ok()}, {"isTenjinEnabled", true}, {"willCollectFBFriends", false},
                {"deepLink", ""},        {"deepLinkPrefix", ""},    {"updateSessionDelay", 30.5}};
      h.members = {"/isTenjinEnabled", "/updateSessionDelay"};
      h.deliver = [this](const std::string& text) {
        gameLog->OnResult("updateSession", 200, text);
      };
      // The delay lives in the component, so it is compared here besides the stored rows.
      h.held = [this] { return std::to_string(gameLog->updateSessionDelay); };
      return h;
    }
    if (name == "getDailyRewardDetails") {
      Handler h;
      h.good = DailyAnswer();
      for (const char* m :
           {"", "/isRewardAvailable", "/currentDay", "/rewardsList", "/rewardsList/2",
            "/rewardsList/2/coin", "/rewardsList/2/infinite_Life", "/rewardsList/2/gift",
            "/rewardsList/2/gift_life", "/rewardsList/2/type"}) {
        h.members.push_back(std::string("/dailyRewards") + m);
      }
      h.deliver = [this](const std::string& text) {
        rewards.dailyReward->OnResult("getDailyRewardDetails", 200, text);
      };
      h.held = [this] {
        return std::to_string(rewards.dailyReward->dailyReward.dailyRewards.currentDay);
      };
      return h;
    }
    if (name == "claimReward (daily)") {
      Handler h;
      h.good = {{"requestStatus", Ok()},
                {"userProps", {{"coin", 777}, {"life", 5}, {"isAdFreeUser", false}}}};
      h.members = {"/userProps"};
      h.prepare = [this] {
        // Day 3 gives lives with its coins: they are paid when the server takes the claim.
        progress::DailyRewardManager* daily = rewards.dailyReward;
        // Opens the popup with the good details, waits for it and claims day 3. The coins must
        // still be 20 after the click; otherwise the payment would already be in the first
        // snapshot and the answer would have nothing left to change.
        daily->OnResult("getDailyRewardDetails", 200, DailyAnswer().dump());
        ASSERT_TRUE(RunUntil([daily] { return daily->IsOpen(); }, 600));
        daily->dailyRewardCell[2]->claimButton->Click();
        ASSERT_EQ(PreferenceManager::Coin(), 20);
      };
      h.deliver = [this](const std::string& text) {
        rewards.dailyReward->OnResult("claimReward", 200, text);
      };
      return h;
    }
    if (name == "getSpinRewardDetails") {
      Handler h;
      // The store already holds a wheel with interval 30, so taking this one with 45 shows up.
      // Removing "/spinData/3" leaves seven segments, the same number as the unusable answer
      // below.
      h.good = WheelAnswer(45);
      for (const char* m : {"", "/interval", "/spinData", "/spinData/3", "/spinData/3/gift",
                            "/spinData/3/quantity"}) {
        h.members.push_back(std::string("/spin") + m);
      }
      h.unusable = {{"seven segments", WheelAnswer(45, 7)}};
      h.deliver = [this](const std::string& text) {
        rewards.spinner->OnResult("getSpinRewardDetails", 200, text);
      };
      return h;
    }
    if (name == "getAdsData") {
      Handler h;
      h.good = json::parse(server::SimulatedAdsConfig("AdMob"));
      h.good["requestStatus"] = Ok();
      h.good["adSettings"]["isRewardAdEnable"] = true;
      // Our own server sends both parts empty when no network is configured.
      h.members = {"/adData", "/adSettings", "?/adData/appId", "?/adSettings/isRewardAdEnable"};
      h.deliver = [this](const std::string& text) { adsUtility->OnAdsData(200, text); };
      // Three values are run together into one text, so a change in any of them is enough to
      // differ.
      h.held = [this] {
        return std::to_string(adsUtility->IsInitialized) +
               std::to_string(adsUtility->adData.has_value()) +
               std::to_string(adsUtility->adsSetting.isRewardAdEnable);
      };
      return h;
    }
    if (name == "adShowRequest") {
      Handler h;
      h.good = {{"requestStatus", Ok()}, {"ids", {"11"}}};
      h.members = {"/ids", "/ids/0"};
      h.deliver = [](const std::string& text) {
        ads::AdsUtility::OnAdShowRequestAnswer(200, text);
      };
      return h;
    }
    if (name == "updateAdsImpression") {
      Handler h;
      // With no members listed, this handler gets six broken answers: the three that damage the
      // whole text and the three that replace requestStatus.
      h.good = {{"requestStatus", {{"status", "FAIL"}}}};  // acknowledges whatever its status
      h.anyStatus = true;
      h.deliver = [this](const std::string& text) {
        auto sent = std::make_shared<services::Payload>(
            services::Payload{{"ad_impressions", impressionsSent}});
        ads::AdsUtility::OnAdsImpressionAnswer(sent, 200, text);
      };
      return h;
    }
    if (name == "appUpdate") {
      Handler h;
      h.good = {{"requestStatus", Ok()},
                {"appUpdateData",
                 {{"currentVersionCodeAndroid", 99},
                  {"currentVersionCodeIos", 99},
                  {"isForceUpdate", false},
                  {"title", "Update"},
                  {"message", "New"}}}};
      for (const char* m :
           {"", "/currentVersionCodeAndroid", "/isForceUpdate", "/title", "/message"}) {
        h.members.push_back(std::string("/appUpdateData") + m);
      }
      // The result is assigned on each delivery, so a broken answer has to yield an empty offer,
      // read below as "no offer", while the good one gives "Update".
      h.deliver = [this](const std::string& text) {
        offer = progress::AppUpdate::ReadOffer(200, text);
      };
      h.held = [this] { return offer ? offer->title : std::string("no offer"); };
      return h;
    }
    ADD_FAILURE() << "no handler " << name;
    return {};
  }

  engine::Settings settings;
  app::BoardScreen board;
  app::SessionScreens session;
  app::RewardScreens rewards{};
  progress::ScreenManager* screens = nullptr;
  online::GameUtility* gameUtility = nullptr;
  online::GameLog* gameLog = nullptr;
  ads::AdsUtility* adsUtility = nullptr;
  std::string impressionsSent;
  std::optional<progress::AppUpdateData> offer;
};

// One set of objects receives all the broken answers in a row and the good one last. A broken
// answer must therefore not use up what the handler is waiting for, such as the pending claim, or
// the good one would find nothing to do.
TEST_P(MalformedAnswersTest, ChangeNothingWhileTheWellFormedAnswerDoes) {
  Handler h = For(GetParam());
  ASSERT_TRUE(h.deliver);
  if (h.prepare) {
    h.prepare();
    // A failed ASSERT inside prepare leaves only that function, so the test has to stop here
    // itself.
    if (HasFatalFailure()) return;
  }
  // Taken after prepare, whose own writes are not under test. Every later comparison is against
  // this snapshot, so a change made by one case keeps failing in the cases after it; the first
  // failure names the cause.
  const auto before = StoreRows(dir / "prefs.sqlite");
  const std::string held = h.held();
  for (const auto& [what, text] : Malformed(h)) {
    SCOPED_TRACE(what + ": " + text);
    h.deliver(text);
    EXPECT_EQ(StoreRows(dir / "prefs.sqlite"), before);
    EXPECT_EQ(h.held(), held);
  }
  h.deliver(h.good.dump());
  EXPECT_TRUE(StoreRows(dir / "prefs.sqlite") != before || h.held() != held)
      << "the well-formed answer changed nothing either";
}

INSTANTIATE_TEST_SUITE_P(EveryHandler, MalformedAnswersTest,
                         ::testing::Values("login", "updatePlayerActionData", "resourceTransaction",
                                           "updateSession", "getDailyRewardDetails",
                                           "claimReward (daily)", "getSpinRewardDetails",
                                           "getAdsData", "adShowRequest", "updateAdsImpression",
                                           "appUpdate"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // GoogleTest accepts no spaces or brackets in test names, so
                           // "claimReward (daily)" becomes "claimRewarddaily". The cast is needed
                           // because isalnum is undefined for negative characters.
                           std::string name;
                           for (const char* c = param.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
