#include "app/app.h"

#include <SDL.h>
#include <spdlog/spdlog.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

#include <cstdio>
#include <filesystem>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/game.h"
#include "app/online_screens.h"
#include "app/session_screens.h"
#include "board/play_manager.h"
#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/files.h"
#include "engine/io/kv_store.h"
#include "engine/net/http.h"
#include "engine/render/resources.h"
#include "engine/sdl/sdl_backend.h"
#include "online/facebook_login.h"
#include "online/firebase_manager.h"
#include "online/game_log.h"
#include "online/game_utility.h"
#include "online/install_tracker.h"
#include "online/media.h"
#include "progress/screen_manager.h"
#include "server/server.h"
#include "services/date_utility.h"
#include "services/file_data_manager.h"
#include "services/level_json.h"
#include "services/native_utility.h"
#include "services/preference_manager.h"
#include "session/level_play_manager.h"

namespace app {

namespace fs = std::filesystem;
using namespace engine;

namespace {
Status LoadSettings(const AppOptions& o, Settings& s) {
  fs::path assets = Resources::FindRoot("");
  // The defaults file sits in the assets folder; an override of that folder comes first.
  for (const std::string& kv : o.overrides) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) return Error{"--set wants key=value, got " + kv};
    if (kv.substr(0, eq) == "assets_dir") assets = kv.substr(eq + 1);
  }
  if (const char* env = std::getenv("VEXMOOR_ASSETS_DIR"); env != nullptr && *env != 0) {
    assets = env;
  }
  Status st = s.LoadDefaults(assets / "settings.json");
  if (!st) return st;
  s.ApplyEnvironment();
  for (const std::string& kv : o.overrides) {
    auto eq = kv.find('=');
    s.Set(kv.substr(0, eq), kv.substr(eq + 1));
  }
  if (!o.data_dir.empty()) s.Set("data_dir", o.data_dir);
  if (o.offline) s.Set("offline", "true");
  if (!o.server_url.empty()) s.Set("server_url", o.server_url);
  if (s.GetString("assets_dir", "").empty()) s.Set("assets_dir", assets.string());
  return Status::Ok();
}

#ifdef __EMSCRIPTEN__
// The embedded server's address in the page; never resolved (.invalid), only matched.
constexpr const char* kInPageServerUrl = "http://embedded.invalid/api/vexmoor/v1/";

// The game's requests to the embedded server, answered by its handler without a socket.
void AnswerInPage(HttpClient& http, server::Server& embedded) {
  http.SetLocalHandler(kInPageServerUrl, [&embedded](const HttpRequest& request) {
    std::string action;
    if (auto q = request.url.find("action="); q != std::string::npos) {
      action = request.url.substr(q + 7);
      action = action.substr(0, action.find('&'));
    }
    HttpResponse response;
    std::string content_type;
    int status = 200;
    response.body =
        embedded.HandleForm(action, HttpClient::FormEncode(request.form), content_type, status);
    response.status = status;
    response.headers.emplace_back("Content-Type", content_type);
    // The server's database took this request: copied to IndexedDB with the rest.
    EM_ASM({
      if (Module.persist) Module.persist();
    });
    return response;
  });
}
#endif

void SetUpLogging(const Settings& s) {
  spdlog::set_pattern("[%H:%M:%S.%e] [%^%l%$] %v");
  if constexpr (log::kDevBuild) {
    spdlog::set_level(spdlog::level::from_str(s.GetString("log_level", "info")));
  } else {
    spdlog::set_level(spdlog::level::warn);
  }
}
}  // namespace

// Everything one run holds. It lives on the heap, not on a stack frame: in the browser main()
// returns while the page keeps calling Frame().
struct AppRun::State {
  AppOptions o;
  Settings settings;
  bool sdl = false;
  std::unique_ptr<KeyValueStore> store;
  std::unique_ptr<server::Server> embedded;
  std::unique_ptr<Engine> engine;
  HeadlessBackend* headless = nullptr;
  long frame = 0;
  double last_save_retry = 0;

  ~State() {
    engine.reset();
    services::Prefs::SetStore(nullptr);
    services::DateUtility::SetClock(nullptr);
    store.reset();
    if (sdl) SDL_Quit();
  }
};

AppRun::AppRun(const AppOptions& options) : s_(std::make_unique<State>()) {
  s_->o = options;
}

AppRun::~AppRun() = default;

Engine* AppRun::GetEngine() {
  return s_->engine.get();
}

int AppRun::Start() {
  const AppOptions& o = s_->o;
  Settings& settings = s_->settings;
  if (Status st = LoadSettings(o, settings); !st) {
    std::fprintf(stderr, "vexmoor: %s\n", st.error().c_str());
    return 2;
  }
  SetUpLogging(settings);

  // Headless runs never need a display or a sound card.
  if (o.headless) {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "vexmoor: cannot start SDL: %s\n", SDL_GetError());
    return 1;
  }
  s_->sdl = true;

  fs::path data = ResolveDataFolder(settings.GetString("data_dir", ""));
  // A damaged store is set aside for support rather than keeping the game from ever starting.
  auto store = KeyValueStore::OpenOrSetAside(data / "prefs.sqlite");
  if (!store) {
    std::fprintf(stderr, "vexmoor: cannot open the store in %s: %s\n", data.string().c_str(),
                 store.error().c_str());
    return 1;
  }
  s_->store = std::move(*store);
  EngineConfig cfg;
  cfg.backend.width = settings.GetInt("window_width", 540);
  cfg.backend.height = settings.GetInt("window_height", 960);
  cfg.backend.frame_rate = settings.GetDouble("frame_rate", 60);
  cfg.backend.realtime = o.realtime;
  cfg.backend.draw = o.draw;
  cfg.backend.dpi = static_cast<float>(settings.GetDouble("device_dpi", 0));
  cfg.backend.safe_inset_top = settings.GetInt("safe_inset_top", 0);
  // Named desktop profiles: "none", or "notch" for a phone with a top cut-out.
  if (settings.GetString("device_profile", "none") == "notch" && cfg.backend.safe_inset_top == 0) {
    cfg.backend.safe_inset_top = cfg.backend.height * 9 / 100;
  }
  cfg.backend.safe_inset_bottom = settings.GetInt("safe_inset_bottom", 0);
  cfg.backend.safe_inset_left = settings.GetInt("safe_inset_left", 0);
  cfg.backend.safe_inset_right = settings.GetInt("safe_inset_right", 0);
  cfg.assets = settings.GetString("assets_dir", "");
  cfg.rasters = data / "rasters";
  cfg.audio = settings.GetBool("audio", true);

  std::unique_ptr<Backend> backend;
  if (o.headless) {
    auto h = std::make_unique<HeadlessBackend>();
    s_->headless = h.get();
    backend = std::move(h);
  } else {
    backend = std::make_unique<SdlBackend>();
  }

  // With no server address set, the game runs its own server on a free loopback port, its
  // database in the data folder, so every online feature works out of the box.
  std::string server_url = settings.GetString("server_url", "");
  if (server_url.empty() && o.catalogue.empty()) {
    server::Config sc;
    sc.address = "127.0.0.1";
    sc.port = 0;
    sc.database_path = (data / "server.sqlite").string();
    sc.catalogue_path =
        (fs::path(settings.GetString("assets_dir", "")) / "Levels" / "profile1_levels.json")
            .string();
    // The release the embedded server announces: this build unless a setting names a newer one.
    int newest = settings.GetInt("update_version_code", 0);
    sc.newest_version_code = newest > 0 ? newest : services::NativeUtility::VersionCode();
    sc.force_update = settings.GetBool("update_forced", false);
    sc.ads_data_json = server::SimulatedAdsConfig(settings.GetString("ad_network", "AdMob"));
    s_->embedded = std::make_unique<server::Server>(sc);
    std::unique_ptr<server::Server>& embedded = s_->embedded;
#ifdef __EMSCRIPTEN__
    // A page cannot listen on a port: the game's HTTP client hands the server's requests to
    // its handler in-process (below, once the engine exists).
    if (Status st = embedded->Open(); st) {
      server_url = kInPageServerUrl;
      log::Info("embedded game server in the page");
    } else {
#else
    if (Status st = embedded->Start(); st) {
      server_url = "http://127.0.0.1:" + std::to_string(embedded->Port()) + "/api/vexmoor/v1/";
      log::Info("embedded game server on port {}", embedded->Port());
    } else {
#endif
      log::Error("embedded game server: {}", st.error());
      embedded.reset();
    }
  }

  s_->engine = std::make_unique<Engine>(std::move(backend), cfg);
  Engine& engine = *s_->engine;
  engine.SetStartTime(o.started);
  if (Status st = engine.Open(); !st) {
    std::fprintf(stderr, "vexmoor: %s\n", st.error().c_str());
    return 1;
  }
#ifdef __EMSCRIPTEN__
  if (s_->embedded != nullptr) AnswerInPage(engine.GetHttp(), *s_->embedded);
#endif
  if (!o.frame_stats.empty()) {
    if (Status st = engine.WriteFrameStats(o.frame_stats); !st) {
      std::fprintf(stderr, "vexmoor: %s\n", st.error().c_str());
      return 2;
    }
  }
  engine.ShowFrameOverlay(settings.GetBool("frame_overlay", false));
  engine.SetStore(s_->store.get());
  engine.SetSettings(&settings);
  services::Prefs::SetStore(s_->store.get());
  services::Utility::SetNetworkReachable(!settings.GetBool("offline", false));
  // The game clock is anchored once per run, at start-up.
  services::DateUtility::SetClock(&engine.GetWorld().GetTime());
  services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
  if (s_->headless != nullptr && !o.input_script.empty()) {
    auto text = ReadTextFile(o.input_script);
    Status st = text ? s_->headless->LoadScript(*text) : Status(Error{text.error()});
    if (!st) {
      std::fprintf(stderr, "vexmoor: input script: %s\n", st.error().c_str());
      return 2;
    }
  }
  log::Info("data folder {}", data.string());

  if (!o.catalogue.empty()) {
    // A designer's single-level entry: straight onto the board with that level.
    auto text = ReadTextFile(o.catalogue);
    if (!text) {
      std::fprintf(stderr, "vexmoor: %s\n", text.error().c_str());
      return 2;
    }
    auto levels = board::ParseLevelList(*text);
    const board::Levels* chosen = nullptr;
    if (levels) {
      for (const board::Levels& l : *levels) {
        if (l.levelNumber == o.level && (chosen == nullptr || chosen->isHidden)) chosen = &l;
      }
    }
    if (chosen == nullptr) {
      std::fprintf(stderr, "vexmoor: %s\n",
                   (levels ? "no level " + std::to_string(o.level) + " in " + o.catalogue
                           : o.catalogue + " refused: " + levels.error())
                       .c_str());
      return 2;
    }
    board::Levels level = *chosen;
    BoardScreen screen = BuildBoardScreen(engine.GetWorld());
    SessionScreens session = BuildSessionScreens(engine.GetWorld(), screen);
    BuildExtraScreens(engine.GetWorld(), session, screen);
    session.screenManager->SetCatalogue(*levels);
    // Road B: the board builds, then the start pop-up opens over it.
    session.levelPlayManager->PlaySelectedLevel(level);
  } else {
    // The game: splash, catalogue, map and home, with every service of the run.
    BuildGame(engine, settings, server_url, data);
  }

  return 0;
}

bool AppRun::Frame() {
  const AppOptions& o = s_->o;
  Engine& engine = *s_->engine;
  if (o.frames > 0 && s_->frame >= o.frames) return false;
  ++s_->frame;
  if (!o.screenshot.empty() && s_->frame == o.frames) engine.RequestScreenshot(o.screenshot);
  if (!engine.RunFrame()) return false;
  // Writes the disk refused wait in the store; they are tried again with every write, and
  // here too, so they land soon after space comes back even when nothing else is written.
  const double now = engine.GetWorld().GetTime().RealTime();
  if (services::Prefs::Unsaved() &&
      now - s_->last_save_retry >= services::Prefs::kSaveRetrySeconds) {
    s_->last_save_retry = now;
    services::Prefs::RetryUnsaved();
  }
  return true;
}

int AppRun::Finish() {
  const AppOptions& o = s_->o;
  int code = 0;
  if (!o.screenshot.empty()) {
    Engine& engine = *s_->engine;
    if (s_->frame != o.frames) {
      // Closed before the last frame: keep what is on screen now.
      engine.RequestScreenshot(o.screenshot);
      engine.RunFrame();
    }
    if (!engine.LastScreenshotStatus()) {
      std::fprintf(stderr, "vexmoor: screenshot: %s\n",
                   engine.LastScreenshotStatus().error().c_str());
      code = 1;
    }
  }
  s_.reset();
  return code;
}

int RunApp(const AppOptions& o) {
  AppRun run(o);
  if (int code = run.Start(); code != 0) return code;
  while (run.Frame()) {
  }
  return run.Finish();
}

}  // namespace app
