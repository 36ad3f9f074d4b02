// vexmoor-board render. Sections: the run (store, engine, screens), the board's readiness and
// the tutorial's box, one swipe, the picture, the command.
//
// The level opens as in the app's single-level road (the board, then the start pop-up, whose
// Play is pressed); every swipe is a finger drag through the headless backend, so the board's
// own input, slide, match and removal code plays it, with the rules' random source seeded.

#include "tools/render.h"

#include <CLI/CLI.hpp>
#include <SDL.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "app/board_screen.h"
#include "app/extra_screens.h"
#include "app/session_screens.h"
#include "board/play_manager.h"
#include "engine/core/settings.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "engine/ui/button.h"
#include "progress/screen_manager.h"
#include "services/date_utility.h"
#include "services/game_context.h"
#include "services/level_json.h"
#include "services/preference_manager.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "tools/simulate.h"

namespace tools {

namespace fs = std::filesystem;
using board::PlayManager;
using engine::Error;
using engine::Vec2;

namespace {

// Waits are bounded in frames of the virtual clock (60 a second): a board that never gets
// there is a fault of the game, reported rather than hung on.
constexpr int kMaxWaitFrames = 60 * 60;
// After the last swipe of a level that goes on, and before a picture of the opened board: the
// points pop-ups, the merge rings (1.5 s) and the goal slots' pops end within this.
constexpr double kSettleSeconds = 1.6;
// A drag long enough for any block's swipe threshold, in window pixels.
constexpr float kDragPixels = 40;

// ---- the run ---------------------------------------------------------------------------------

// The data folder of one run: a fresh temporary folder, gone with the run.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vexmoor-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Everything one picture needs, torn down in the app's order.
struct Run {
  TempFolder data;
  bool sdl = false;
  engine::Settings settings;
  std::unique_ptr<engine::KeyValueStore> store;
  std::unique_ptr<engine::Engine> engine;
  engine::HeadlessBackend* headless = nullptr;
  app::BoardScreen board;
  app::SessionScreens session;
  PlayManager* pm = nullptr;

  ~Run() {
    engine.reset();
    services::Prefs::SetStore(nullptr);
    services::DateUtility::SetClock(nullptr);
    store.reset();
    services::ResetContext();
    if (sdl) SDL_Quit();
  }

  engine::World& World() { return engine->GetWorld(); }

  bool RunUntil(const std::function<bool()>& done, int max_frames = kMaxWaitFrames) {
    for (int i = 0; i < max_frames && !done(); ++i) engine->RunFrame();
    return done();
  }
  void RunFor(double seconds) {
    const double until = World().GetTime().RealTime() + seconds;
    RunUntil([&] { return World().GetTime().RealTime() >= until; });
  }
  void Tap(engine::Node* n) {
    headless->ScheduleTap(World().GetTime().FrameCount() + 1,
                          World().CanvasToPixels(n->CanvasPosition()));
  }
};

engine::Status Open(Run& run, const RenderRequest& r) {
  if (run.data.Path().empty()) return Error{"cannot make a temporary data folder"};
  const fs::path assets = engine::Resources::FindRoot("");
  if (engine::Status st = run.settings.LoadDefaults(assets / "settings.json"); !st) return st;
  run.settings.Set("assets_dir", assets.string());
  run.settings.Set("audio", "false");

  SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
  SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_EVENTS) != 0)
    return Error{std::string("cannot start SDL: ") + SDL_GetError()};
  run.sdl = true;

  auto store = engine::KeyValueStore::Open(run.data.Path() / "prefs.sqlite");
  if (!store) return Error{"cannot open a store: " + store.error()};
  run.store = std::move(*store);

  engine::EngineConfig cfg;
  cfg.backend.width = r.width;
  cfg.backend.height = r.height;
  cfg.backend.frame_rate = run.settings.GetDouble("frame_rate", 60);
  cfg.backend.draw = true;
  cfg.assets = assets;
  cfg.audio = false;
  auto backend = std::make_unique<engine::HeadlessBackend>();
  run.headless = backend.get();
  run.engine = std::make_unique<engine::Engine>(std::move(backend), cfg);
  if (engine::Status st = run.engine->Open(); !st) return st;
  run.engine->SetStore(run.store.get());
  run.engine->SetSettings(&run.settings);
  services::Prefs::SetStore(run.store.get());
  services::Utility::SetNetworkReachable(true);
  services::DateUtility::SetClock(&run.World().GetTime());
  services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));

  // The app's single-level road: board, session and extra screens, then the level.
  run.board = app::BuildBoardScreen(run.World());
  run.session = app::BuildSessionScreens(run.World(), run.board);
  app::BuildExtraScreens(run.World(), run.session, run.board);
  run.pm = run.board.playManager;
  run.session.screenManager->SetCatalogue(r.catalogue);
  run.session.levelPlayManager->PlaySelectedLevel(r.level);
  session::LevelStart* start = run.session.levelStart;
  PlayManager* pm = run.pm;
  if (!run.RunUntil([&] { return start->IsOpen() && pm->isMovesStart && pm->isBlockGenerated; })) {
    return Error{"the board did not open"};
  }
  // Before the first swipe, so every reveal comes from the seed, as in `simulate`.
  pm->random = std::make_unique<board::rules::SeededRandom>(r.seed);
  start->Play();
  if (!run.RunUntil([&] { return !start->IsOpen(); })) return Error{"the start pop-up stayed"};
  return engine::Status::Ok();
}

// ---- the board's readiness and the tutorial's box --------------------------------------------

bool HandShown(const PlayManager* pm) {
  return pm->handIcon != nullptr && pm->handIcon->ActiveInHierarchy();
}

// The tutorial's box waits for its button (before a step, or over a match it explains).
bool BoxWaits(const PlayManager* pm) {
  return pm->MessageBox() != nullptr && pm->MessageBox()->ActiveInHierarchy() &&
         pm->tutorialButton != nullptr && pm->tutorialButton->ListenerCount() > 0 && !HandShown(pm);
}

// Presses the box's button as the player would, when it waits.
void AnswerBox(Run& run) {
  if (!BoxWaits(run.pm)) return;
  run.Tap(run.pm->tutorialButton->GetNode());
  for (int i = 0; i < 3; ++i) run.engine->RunFrame();
}

// Ready for a swipe: the tutorial's hand shows its step, or no step is left and the board takes
// moves.
bool TakesSwipe(const PlayManager* pm) {
  if (!pm->isBlockGenerated) return false;
  if (pm->CurrentTutorialStep() != nullptr) return HandShown(pm);
  return pm->isMovesStart;
}

// ---- one swipe -------------------------------------------------------------------------------

std::string Named(size_t index, const board::rules::Move& m) {
  return "move " + std::to_string(index + 1) + " (" + board::rules::FormatMove(m) + ")";
}

// Why the board did not take `m`, in the rules' words.
std::string Refusal(const PlayManager* pm, const board::rules::Move& m) {
  const std::string at = std::to_string(m.cell.x) + "," + std::to_string(m.cell.y);
  if (const board::HandMovement* step = pm->CurrentTutorialStep()) {
    return "the tutorial asks for " + std::to_string(step->selectableBlock.x) + "," +
           std::to_string(step->selectableBlock.y) + "," + step->swipeDirection + " here";
  }
  const board::GridCell* cell = pm->CellAt(m.cell.x, m.cell.y);
  if (cell == nullptr || cell->GetBlock() == nullptr) return "no block on " + at;
  return "the block on " + at + " cannot move " + m.direction;
}

struct Fault {
  std::string why;
  bool input = false;  // the swipe's own fault, not the game's
};

// Plays `m` with a finger drag and runs until its slide, matches and removals have played out:
// the frame drawn last shows that board, before the game's check of the move starts.
std::optional<Fault> PlaySwipe(Run& run, size_t index, const board::rules::Move& m) {
  PlayManager* pm = run.pm;
  const std::string name = Named(index, m);
  if (!run.RunUntil([&] {
        AnswerBox(run);
        return pm->isALLElementCollected || pm->currentMoves <= 0 || TakesSwipe(pm);
      })) {
    return Fault{name + ": the board never took input"};
  }
  const std::string after = " after move " + std::to_string(index);
  if (pm->isALLElementCollected) return Fault{name + ": the level is won" + after, true};
  if (pm->currentMoves <= 0) return Fault{name + ": no moves left" + after, true};
  const board::GridCell* cell = pm->CellAt(m.cell.x, m.cell.y);
  if (cell == nullptr) return Fault{name + ": no such cell", true};
  engine::World& w = run.World();
  const Vec2 from = w.CanvasToPixels(cell->GetNode()->CanvasPosition());
  const Vec2 way = m.direction == "LEFT"    ? Vec2{-kDragPixels, 0}
                   : m.direction == "RIGHT" ? Vec2{kDragPixels, 0}
                   : m.direction == "UP"    ? Vec2{0, -kDragPixels}
                                            : Vec2{0, kDragPixels};
  const size_t steps_before = pm->playerLevelSteps.size();
  const int ends_before = pm->currentMovesAfterBlockCompletion;
  run.headless->ScheduleSwipe(w.GetTime().FrameCount() + 1, from, from + way, 4);
  // The drag is over within six frames; a swipe the board takes is on its record by then.
  for (int i = 0; i < 8; ++i) run.engine->RunFrame();
  if (pm->playerLevelSteps.size() == steps_before) {
    return Fault{name + " refused: " + Refusal(pm, m), true};
  }
  if (!run.RunUntil([&] {
        AnswerBox(run);
        return pm->currentMovesAfterBlockCompletion < ends_before;
      })) {
    return Fault{name + ": the move never ended"};
  }
  return std::nullopt;
}

// Runs until the game's check of the move just ended has started, so the next swipe meets the
// board as a player's would.
void AfterCheck(Run& run, int checks_before) {
  run.RunUntil([&] { return run.pm->validations > checks_before; });
}

}  // namespace

// ---- the picture -----------------------------------------------------------------------------

Rendered Render(const RenderRequest& r) {
  Rendered out;
  Run run;
  if (engine::Status st = Open(run, r); !st) {
    out.report = Error{st.error()};
    return out;
  }
  PlayManager* pm = run.pm;
  for (size_t i = 0; i < r.moves.size(); ++i) {
    const int checks_before = pm->validations;
    if (std::optional<Fault> fault = PlaySwipe(run, i, r.moves[i])) {
      out.report = Error{fault->why};
      out.inputFault = fault->input;
      return out;
    }
    if (i + 1 < r.moves.size()) AfterCheck(run, checks_before);
  }
  // A level that ends with the last swipe is taken now: the win clears the rest of the board.
  // One that goes on, or a board no swipe touched, is let settle first.
  const bool ended = pm->IsAllElementCollected() || PlayManager::Instance()->currentMoves <= 0;
  if (r.moves.empty() || !ended) run.RunFor(kSettleSeconds);
  RenderReport report;
  report.steps = pm->playerLevelSteps;
  report.movesLeft = PlayManager::Instance()->currentMoves;
  report.won = pm->IsAllElementCollected();
  if (engine::Status st = run.engine->GetBackend().SaveScreenshot(r.out); !st) {
    out.report = Error{"cannot write " + r.out.string() + ": " + st.error()};
    out.inputFault = true;
    return out;
  }
  out.report = std::move(report);
  return out;
}

engine::Result<std::pair<int, int>> ParseFrameSize(const std::string& text) {
  int w = 0, h = 0;
  char x = 0, extra = 0;
  std::istringstream in(text);
  if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || (in >> extra)) {
    return Error{"--size wants WIDTHxHEIGHT, got " + text};
  }
  if (w < 64 || h < 64 || w > 4096 || h > 4096) {
    return Error{"--size " + text + ": each side must be 64 to 4096 pixels"};
  }
  return std::pair{w, h};
}

std::string ToJson(const RenderRequest& r, const RenderReport& report) {
  nlohmann::json j;
  j["out"] = r.out.string();
  j["width"] = r.width;
  j["height"] = r.height;
  j["steps"] = report.steps;
  j["movesLeft"] = report.movesLeft;
  j["won"] = report.won;
  return j.dump();
}

// ---- the command -----------------------------------------------------------------------------

namespace {
int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "vexmoor-board: %s\n", why.c_str());
  return code;
}

// A file the picture can be written to: opened for appending, so nothing is lost, and left
// only where it stood before.
engine::Status Writable(const fs::path& file) {
  std::error_code ec;
  const bool existed = fs::exists(file, ec);
  if (fs::is_directory(file, ec)) return Error{"cannot write " + file.string() + ": a folder"};
  {
    std::ofstream probe(file, std::ios::binary | std::ios::app);
    if (!probe) return Error{"cannot write " + file.string()};
  }
  if (!existed) fs::remove(file, ec);
  return engine::Status::Ok();
}
}  // namespace

RenderCommand::RenderCommand(CLI::App& cli) {
  command_ = cli.add_subcommand(
      "render",
      "draw the level's board screen with the game's art as a PNG, before any move or "
      "after the given swipes");
  command_->add_option("--catalogue", catalogue_, "level catalogue JSON file")->required();
  command_->add_option("--level", level_, "level number")->required();
  command_->add_option("--out", out_, "PNG file to write")->required();
  command_->add_option("--moves", moves_, "swipes played first: \"X,Y,DIR X,Y,DIR ...\"");
  command_->add_option("--seed", seed_, "seed of the random source (hidden-block reveals)");
  command_->add_option("--size", size_, "frame in pixels, WIDTHxHEIGHT (default 540x960)");
}

bool RenderCommand::Chosen() const {
  return command_->parsed();
}

int RenderCommand::Run() const {
  std::ifstream f(catalogue_, std::ios::binary);
  if (!f) return Fail(2, "cannot read " + catalogue_);
  std::ostringstream text;
  text << f.rdbuf();
  RenderRequest r;
  auto level = FindLevel(text.str(), level_);
  if (!level) return Fail(2, level.error());
  r.level = *level;
  auto list = board::ParseLevelList(text.str());
  if (!list) return Fail(2, list.error());
  r.catalogue = std::move(*list);
  auto moves = ParseMoves(moves_, r.level.levelData);
  if (!moves) return Fail(2, moves.error());
  r.moves = std::move(*moves);
  auto size = ParseFrameSize(size_);
  if (!size) return Fail(2, size.error());
  std::tie(r.width, r.height) = *size;
  r.seed = seed_;
  r.out = out_;
  if (engine::Status st = Writable(r.out); !st) return Fail(2, st.error());

  // The game logs to stdout; here that is the report's, so its warnings go to stderr.
  auto logger = spdlog::stderr_color_mt("render");
  logger->set_level(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  Rendered done = Render(r);
  if (!done.report) return Fail(done.inputFault ? 2 : 1, done.report.error());
  std::printf("%s\n", ToJson(r, *done.report).c_str());
  return 0;
}

}  // namespace tools
