// A headless game against the real server on loopback: records of a won level arrive and leave
// the queues; records made while the server is away wait in the store, survive a restart of the
// game and arrive exactly once when the server is back.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/play_manager.h"
#include "engine/net/http.h"
#include "online/game_utility.h"
#include "progress/screen_manager.h"
#include "progress/small_popups.h"
#include "server/database.h"
#include "server/server.h"
#include "services/level_json.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/transactions.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "tests/support/game_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using board::PlayManager;
using services::PreferenceManager;

// The play record's status travels as its number.
const std::string kStart = std::to_string(static_cast<int>(services::LevelStatus::START));
const std::string kWin = std::to_string(static_cast<int>(services::LevelStatus::WIN));
const std::string kLose = std::to_string(static_cast<int>(services::LevelStatus::LOSE));

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SyncEndToEndTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    pm = board.playManager;
    auto list = board::ParseLevelList(
        ReadAll(std::string(VEXMOOR_SOURCE_DIR) + "/tests/fixtures/board_levels.json"));
    ASSERT_TRUE(list.ok());
    screens.screenManager->SetCatalogue(*list);
    services::Utility::SetNetworkReachable(true);
  }
  void TearDown() override {
    if (sync != nullptr) engine->GetWorld().Destroy(sync->GetNode());
    Frames(1);
    GameTest::TearDown();
    if (server) server->Stop();
  }

  void StartServer(std::size_t max_request_bytes = server::Config{}.max_request_bytes) {
    server::Config c;
    c.max_request_bytes = max_request_bytes;
    c.database_path = (dir / "server.sqlite").string();
    c.catalogue_path = std::string(VEXMOOR_SOURCE_DIR) + "/tests/fixtures/board_levels.json";
    server = std::make_unique<server::Server>(c);
    ASSERT_TRUE(server->Start().ok());
    url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/api/vexmoor/v1/";
    screens.screenManager->baseUrl = url;
    if (sync != nullptr) sync->baseUrl = url;
  }
  // The sync object as a fresh run of the game makes it.
  void StartSync() {
    sync = engine->GetWorld().Root()->AddChild("GameUtility")->AddComponent<online::GameUtility>();
    sync->baseUrl = url;
  }
  // Frames with a short real pause each, so answers from the server can arrive.
  // Frames with a short real pause until `done`, however long the server takes.
  bool RunFor(const std::function<bool()>& done) {
    return testing_support::PumpUntil(
        done, [this] { engine->RunFrame(); }, 1ms);
  }
  void Start(int level) {
    screens.levelPlayManager->PlaySelectedLevel(*screens.screenManager->FindVisible(level));
    ASSERT_TRUE(RunFor([this] {
      return pm->isMovesStart && pm->isBlockGenerated && screens.levelStart->IsOpen();
    }));
    screens.levelStart->Play();
    ASSERT_TRUE(RunFor([this] { return !screens.levelStart->IsOpen(); }));
    Frames(2);
  }
  void Swipe(int x, int y, const std::string& way) {
    engine::Vec2 from =
        engine->GetWorld().CanvasToPixels(pm->CellAt(x, y)->GetNode()->CanvasPosition());
    engine::Vec2 d = way == "DOWN" ? engine::Vec2{0, 40} : engine::Vec2{40, 0};
    headless->ScheduleSwipe(engine->GetWorld().GetTime().FrameCount() + 1, from, from + d, 4);
  }
  // Rows of the server's table for this player: "status" of play records, "body" of transactions.
  std::vector<std::string> Stored(const std::string& sql) {
    auto db = server::Database::Open((dir / "server.sqlite").string());
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return {};
    auto rows =
        (*db)->Query(sql, {static_cast<std::int64_t>(services::PreferenceManager::PlayerId())});
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> out;
    if (rows.ok()) {
      for (const auto& r : *rows) out.push_back(std::get<std::string>(r.at(0)));
    }
    return out;
  }
  static bool QueuesEmpty() {
    return services::QueuedUserActions().empty() && services::QueuedTransactions().empty();
  }

  app::BoardScreen board;
  app::SessionScreens screens;
  PlayManager* pm = nullptr;
  std::unique_ptr<server::Server> server;
  std::string url;
  online::GameUtility* sync = nullptr;
};

TEST_F(SyncEndToEndTest, RecordsArriveOnceAlsoAfterTheServerWasAway) {
  StartServer();
  StartSync();
  screens.screenManager->GetLoginData();
  ASSERT_TRUE(RunFor([] { return services::PreferenceManager::IsLoginCompleted(); }));

  Start(4);  // one move wins
  Swipe(1, 1, "DOWN");
  ASSERT_TRUE(RunFor([this] { return screens.levelCompleted->StarsShown() == 3; }));
  ASSERT_TRUE(RunFor(QueuesEmpty));
  const std::string plays = "SELECT status FROM play_records WHERE player_id = ? ORDER BY id";
  EXPECT_EQ(Stored(plays), (std::vector<std::string>{kStart, kWin}));
  auto wins = Stored("SELECT body FROM transactions WHERE player_id = ?");
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_NE(wins[0].find("\"WIN\""), std::string::npos);
  screens.levelCompleted->Dismiss();

  // A rating goes to the server as typed.
  auto* rate = engine->GetWorld().Root()->AddChild("RateUs")->AddComponent<progress::RateUs>();
  rate->SubmitsUserRating(2, "too 'hard'; really");
  const std::string ratings =
      "SELECT body FROM events WHERE player_id = ? AND action = 'submitsUserRating'";
  ASSERT_TRUE(RunFor([&] { return !Stored(ratings).empty(); }));
  EXPECT_NE(Stored(ratings)[0].find("too 'hard'; really"), std::string::npos);

  // The server goes away: a level is started and lost; its records wait in the store.
  server->Stop();
  Start(3);
  services::PreferenceManager::Coin(0);
  PlayManager::Instance()->currentMoves =
      PlayManager::Instance()->currentMovesAfterBlockCompletion = 0;
  pm->StartSequence(pm->ValidateGames());
  ASSERT_TRUE(RunFor([this] { return screens.levelLose->LostShown(); }));
  // The failed sends come back.
  Frames(200);
  ASSERT_TRUE(RunFor([this] { return engine->GetHttp().InFlight() == 0; }));
  const size_t waiting = services::QueuedUserActions().size();
  EXPECT_EQ(waiting, 2u);  // START and LOSE of the lost play

  // A new run of the game: the sync object is made again, the store is the same.
  engine->GetWorld().Destroy(sync->GetNode());
  Frames(1);
  sync = nullptr;
  StartSync();
  StartServer();  // back, on the same database
  Start(4);       // the next record takes the waiting ones along
  ASSERT_TRUE(RunFor([] { return services::QueuedUserActions().empty(); }));
  EXPECT_EQ(Stored(plays), (std::vector<std::string>{kStart, kWin, kStart, kLose, kStart}));
}

TEST_F(SyncEndToEndTest, LongQueuesKeptOfflineArriveWholeABatchAtATime) {
  // Far more plays and transactions than one request may carry.
  const std::size_t kQueued = 8 * services::kQueueBatchEntries + 1;
  std::vector<services::UserAction> plays;
  std::vector<services::Transaction> transactions;
  for (std::size_t i = 0; i < kQueued; ++i) {
    services::UserAction a;
    a.playId = std::to_string(1700000000000 + i);
    a.sessionId = "17000000000001234";
    a.levelNumber = 4;
    a.actionData = services::ToJson(
        services::PlayerLevelAction{{"1_APPLE_1-1_1-0", "2_APPLE_0-0_0-1", "3_BANANA_2-2_2-0"}, 4});
    plays.push_back(a);
    transactions.push_back({std::to_string(1700000000000 + i), "SOURCE", 30, "WIN", "COIN"});
  }
  services::StoreUserActionQueue(plays);
  services::StoreTransactionQueue(transactions);
  // The server takes a batch of either queue, with the common fields, but neither whole queue.
  auto form = [](const char* field, const std::string& text) {
    return engine::HttpClient::FormEncode({{field, text}}).size();
  };
  const std::size_t cap = std::max(form("player_action_data", services::UserActionBatch().text),
                                   form("transaction", services::TransactionBatch().text)) +
                          4096;
  ASSERT_LT(cap, form("player_action_data", PreferenceManager::UserActionData()));
  ASSERT_LT(cap, form("transaction", PreferenceManager::ResourcesTransaction()));
  StartServer(cap);
  StartSync();
  screens.screenManager->GetLoginData();
  ASSERT_TRUE(RunFor([] { return services::PreferenceManager::IsLoginCompleted(); }));

  // The next record of either kind sends its queue.
  services::UserAction next = plays.back();
  next.playId = "1800000000000";
  services::UpdateUserActions(next);
  sync->UpdateResourcesTransaction(5, online::GameUtility::SOURCE, "COIN", "WIN");
  ASSERT_TRUE(RunFor(QueuesEmpty));
  const auto stored_plays = Stored("SELECT play_id FROM play_records WHERE player_id = ?");
  EXPECT_EQ(stored_plays.size(), kQueued + 1);
  EXPECT_EQ(std::set<std::string>(stored_plays.begin(), stored_plays.end()).size(), kQueued + 1);
  EXPECT_EQ(Stored("SELECT transaction_id FROM transactions WHERE player_id = ?").size(),
            kQueued + 1);
}

}  // namespace
