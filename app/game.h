#pragma once
// The whole game on one world: every screen, and the services that live for the run (server
// sync, session log, analytics, consent, updates, rewards, advertising). The executable and the
// acceptance tests build it the same way.

#include <filesystem>
#include <string>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/online_screens.h"
#include "app/session_screens.h"

namespace engine {
class Engine;
class Settings;
}  // namespace engine

namespace app {

struct Game {
  BoardScreen board;
  SessionScreens session;
  ExtraScreens extra;
  OnlineScreens online;
};

// `serverUrl` is the game server's base URL; `data` the data folder.
Game BuildGame(engine::Engine& engine, const engine::Settings& settings,
               const std::string& serverUrl, const std::filesystem::path& data);

}  // namespace app
