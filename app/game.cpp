#include "app/game.h"

#include "engine/core/settings.h"
#include "engine/engine.h"
#include "engine/net/http.h"
#include "engine/render/resources.h"
#include "online/facebook_login.h"
#include "online/firebase_manager.h"
#include "online/game_log.h"
#include "online/game_utility.h"
#include "online/install_tracker.h"
#include "online/media.h"
#include "progress/screen_manager.h"
#include "services/file_data_manager.h"
#include "services/native_utility.h"

namespace app {

using namespace engine;

Game BuildGame(Engine& engine, const Settings& settings, const std::string& server_url,
               const std::filesystem::path& data) {
  World& world = engine.GetWorld();
  services::FileDataManager::SetDataFolder(data);
  online::SetImageCacheFolder(data / "images");
  Resources* res = &engine.GetResources();
  services::FileDataManager::SetBuiltIn([res] { return res->LoadText("Levels/profile1_levels"); });
  // A server with a certificate of the studio's own authority (a test or staging server).
  if (std::string ca = settings.GetString("server_ca_file", ""); !ca.empty()) {
    engine.GetHttp().SetCaFile(ca);
  }
  Game g;
  g.board = BuildBoardScreen(world);
  g.session = BuildSessionScreens(world, g.board);
  g.extra = BuildExtraScreens(world, g.session, g.board);
  g.session.screenManager->runStartUp = true;
  g.session.screenManager->baseUrl = server_url;
  // Server sync lives for the whole run; queued records wait in the store until acknowledged.
  world.Root()->AddChild("GameUtility")->AddComponent<online::GameUtility>()->baseUrl = server_url;
  world.Root()->AddChild("GameLog")->AddComponent<online::GameLog>()->baseUrl = server_url;
  services::UrlHandler::Configure(settings);
  // Analytics, messaging, attribution and the social network, on their stand-ins: what each
  // would send goes to analytics.jsonl in the data folder.
  world.Root()->AddChild("FirebaseManager")->AddComponent<online::FirebaseManager>()->baseUrl =
      server_url;
  world.Root()->AddChild("InstallTracker")->AddComponent<online::InstallTracker>();
  world.Root()->AddChild("FacebookLogin")->AddComponent<online::FacebookLogin>();
  g.online = BuildOnlineScreens(world, g.session, server_url);
  return g;
}

}  // namespace app
