// A server answer as the game reads it: the first byte picks the handler, the rest is the body
// that arrives under status 200. The game's screens stand headless on a store of their own, and
// a few frames run after each answer so what it started gets to run too.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/ads_utility.h"
#include "app/board_screen.h"
#include "app/reward_screens.h"
#include "app/session_screens.h"
#include "engine/core/settings.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "engine/scene/world.h"
#include "online/game_log.h"
#include "online/game_utility.h"
#include "progress/app_update.h"
#include "progress/daily_reward.h"
#include "progress/screen_manager.h"
#include "progress/spinner_reward.h"
#include "services/call_rest_api.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"

namespace {

namespace fs = std::filesystem;

// Holds what the handlers work on, for the life of the process. The store, the settings and the
// world's clock are handed out as pointers, so they must stay at one address and outlive their
// users.
struct Game {
  std::unique_ptr<engine::KeyValueStore> store;
  engine::Settings settings;
  std::unique_ptr<engine::Engine> engine;
  app::BoardScreen board;
  app::SessionScreens session;
  app::RewardScreens rewards;
  // Set from AddComponent on nodes under the world's root; Game does not own them.
  online::GameUtility* gameUtility = nullptr;
  online::GameLog* gameLog = nullptr;
  ads::AdsUtility* adsUtility = nullptr;
  std::vector<std::function<void(const std::string&)>> handlers;
};

// Builds the game on the first call and returns the same one after that. State in the store and on
// the screens carries over from one input to the next, so an outcome can depend on the inputs
// before it.
Game& TheGame() {
  static Game* g = [] {
    // Never deleted, so nothing here is torn down when the process exits, and the reference the
    // handlers capture stays valid.
    auto* out = new Game;
    const fs::path dir =
        fs::temp_directory_path() / ("vexmoor_answers_fuzz_" + std::to_string(::getpid()));
    // The process id keeps parallel runs apart, but ids are reused: an old folder of the same name
    // must not lend its data.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = engine::KeyValueStore::Open(dir / "prefs.sqlite");
    if (!opened.ok()) std::abort();
    out->store = std::move(*opened);
    services::Prefs::SetStore(out->store.get());
    engine::EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = false;
    cfg.assets = engine::Resources::FindRoot("");
    out->engine =
        std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessBackend>(), cfg);
    if (!out->engine->Open()) std::abort();
    out->settings.Set("ads_init_delay", "0");
    out->engine->SetSettings(&out->settings);
    services::DateUtility::SetClock(&out->engine->GetWorld().GetTime());
    services::Utility::SetNetworkReachable(true);
    engine::World& w = out->engine->GetWorld();
    out->board = app::BuildBoardScreen(w);
    out->session = app::BuildSessionScreens(w, out->board);
    out->rewards = app::BuildRewardScreens(w, w.Root()->Find("Popups"));
    out->session.screenManager->currentScreenName = services::ScreenName::HOME;
    out->gameUtility = w.Root()->AddChild("GameUtility")->AddComponent<online::GameUtility>();
    out->gameLog = w.Root()->AddChild("GameLog")->AddComponent<online::GameLog>();
    out->adsUtility = w.Root()->AddChild("Ads")->AddComponent<ads::AdsUtility>();
    // Stored directly, so the handlers meet a player with an id and a token without a login answer
    // having to come first.
    services::PreferenceManager::PlayerId(5);
    services::PreferenceManager::AccessToken("fuzz");
    Game& g = *out;
    // A handler is picked by its index, so adding or reordering entries changes what an existing
    // input means. The list has twelve: first byte 13 gives 13 % 12 = 1, the
    // updatePlayerActionData answer.
    g.handlers = {
        [&g](const std::string& t) { g.session.screenManager->OnResult("login", 200, t); },
        [&g](const std::string& t) {
          g.gameUtility->OnResult("updatePlayerActionData", nullptr, 200, t, "");
        },
        [&g](const std::string& t) {
          g.gameUtility->OnResult("resourceTransaction", nullptr, 200, t, "");
        },
        [&g](const std::string& t) { g.gameLog->OnResult("updateSession", 200, t); },
        [&g](const std::string& t) {
          g.rewards.dailyReward->OnResult("getDailyRewardDetails", 200, t);
        },
        [&g](const std::string& t) { g.rewards.dailyReward->OnResult("claimReward", 200, t); },
        [&g](const std::string& t) { g.rewards.spinner->OnResult("getSpinRewardDetails", 200, t); },
        [&g](const std::string& t) { g.rewards.spinner->OnResult("claimReward", 200, t); },
        [&g](const std::string& t) { g.adsUtility->OnAdsData(200, t); },
        [](const std::string& t) { ads::AdsUtility::OnAdShowRequestAnswer(200, t); },
        [](const std::string& t) {
          // This handler takes what was sent along with the answer, so the payload is built anew
          // from the impressions stored at that moment.
          auto sent = std::make_shared<services::Payload>(services::Payload{
              {"ad_impressions", services::PreferenceManager::AdImpressionDataJson()}});
          ads::AdsUtility::OnAdsImpressionAnswer(sent, 200, t);
        },
        [](const std::string& t) { (void)progress::AppUpdate::ReadOffer(200, t); },
    };
    return out;
  }();
  return *g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no handler to pick; a single byte is enough and gives an empty
  // body.
  if (size == 0) return 0;
  Game& g = TheGame();
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  g.handlers[data[0] % g.handlers.size()](body);
  for (int i = 0; i < 3; ++i) g.engine->RunFrame();
  return 0;
}
