// Frame figures of the game as a player meets it, in the headless loop: a first start on a new
// data folder up to the home page, then real levels played by touch through their stored
// solutions to the win screen. Prints p50/p99/max of each phase per window size, with the
// software drawing on and off, and how many frames after a run's first took over 100 ms.
//
//   vexmoor_level_bench [--levels 6,17,26,33] [--sizes 540x960,1080x1920] [--draw on|off|both]
//                       [--stats-dir DIR]   (DIR: the frames of each run as JSON lines)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "board/play_manager.h"
#include "engine/core/frame_stats.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/render/resources.h"

namespace {

namespace fs = std::filesystem;
using engine::FrameStats;

constexpr double kHitchMs = 100;

struct Options {
  std::vector<int> levels = {6, 17, 26, 33};
  std::vector<std::pair<int, int>> sizes = {{540, 960}, {1080, 1920}};
  std::vector<bool> draw = {true, false};
  std::string stats_dir;
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// One run of the game: the executable's own start-up, driven frame by frame.
class Run {
 public:
  Run(const Options& opt, const fs::path& data, int w, int h, bool draw, int level,
      const std::string& stats_name) {
    app::AppOptions o;
    o.headless = true;
    o.data_dir = data.string();
    o.overrides = {"audio=false", "window_width=" + std::to_string(w),
                   "window_height=" + std::to_string(h)};
    if (level > 0) {
      o.catalogue = (engine::Resources::FindRoot("") / "Levels" / "profile1_levels.json").string();
      o.level = level;
    }
    o.draw = draw;
    if (!opt.stats_dir.empty()) o.frame_stats = (fs::path(opt.stats_dir) / stats_name).string();
    run_ = std::make_unique<app::AppRun>(o);
    ok_ = run_->Start() == 0;
    if (!ok_) return;
    engine_ = run_->GetEngine();
    headless_ = dynamic_cast<engine::HeadlessBackend*>(&engine_->GetBackend());
  }
  ~Run() {
    if (run_ != nullptr) run_->Finish();
  }
  bool ok() const { return ok_; }

  // Frames until `done`, with a short real pause after each so the embedded server's answers
  // arrive as they would; false if it takes more than `cap_frames`.
  bool Until(const std::function<bool()>& done, int cap_frames) {
    for (int i = 0; i < cap_frames; ++i) {
      if (done()) return true;
      if (!run_->Frame()) return false;
      frames.push_back(engine_->LastFrameStats());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
  }
  void Frames(int n) {
    Until([] { return false; }, n);
  }
  engine::Node* Shown(const std::string& path) {
    engine::Node* n = engine_->GetWorld().Root()->Find(path);
    return n != nullptr && n->ActiveInHierarchy() ? n : nullptr;
  }
  void Tap(engine::Node* n) {
    engine::World& w = engine_->GetWorld();
    headless_->ScheduleTap(w.GetTime().FrameCount() + 1, w.CanvasToPixels(n->CanvasPosition()));
  }
  void Swipe(board::PlayManager* pm, const board::HintStep& s) {
    engine::World& w = engine_->GetWorld();
    engine::Vec2 from = w.CanvasToPixels(pm->CellAt(s.x, s.y)->GetNode()->CanvasPosition());
    engine::Vec2 d = s.direction == "DOWN"   ? engine::Vec2{0, 40}
                     : s.direction == "UP"   ? engine::Vec2{0, -40}
                     : s.direction == "LEFT" ? engine::Vec2{-40, 0}
                                             : engine::Vec2{40, 0};
    headless_->ScheduleSwipe(w.GetTime().FrameCount() + 1, from, from + d, 4);
  }

  std::vector<FrameStats> frames;

 private:
  std::unique_ptr<app::AppRun> run_;
  engine::Engine* engine_ = nullptr;
  engine::HeadlessBackend* headless_ = nullptr;
  bool ok_ = false;
};

// A new player's first start: splash, login, catalogue, the home page under the consent question.
bool PlayFirstStart(Run& r) {
  if (!r.Until([&] { return r.Shown("Popups/UserConsent/Panel/Agree") != nullptr; }, 20000)) {
    return false;
  }
  r.Frames(120);
  return true;
}

// One level from its start pop-up to the win screen, by its stored solution.
bool PlayLevel(Run& r, std::string* why) {
  const char* play = "Popups/LevelStart/Panel/Play";
  if (!r.Until([&] { return r.Shown(play) != nullptr; }, 3000)) {
    *why = "no start pop-up";
    return false;
  }
  board::PlayManager* pm = board::PlayManager::Instance();
  auto ready = [&] { return r.Shown(play) == nullptr && pm->isBlockGenerated && pm->isMovesStart; };
  // A tap while the pop-up still scales in can miss its moving button: tap again, as a player.
  for (int tries = 0; tries < 10 && !ready(); ++tries) {
    r.Frames(30);
    if (engine::Node* b = r.Shown(play)) r.Tap(b);
    r.Until(ready, 120);
  }
  if (!r.Until(ready, 3000)) {
    *why = "the board never took input";
    return false;
  }
  if (pm->isTutorialLevel) {
    *why = "a tutorial level";
    return false;
  }
  auto won = [&] { return r.Shown("Popups/LevelCompleted/Panel/Next") != nullptr; };
  for (size_t used = 0; used < pm->hintStep.size() && !won(); ++used) {
    if (!r.Until([&] { return won() || (pm->isMovesStart && !pm->IsResolving()); }, 3000)) break;
    const int before = pm->currentMoves;
    r.Swipe(pm, pm->hintStep[used]);
    if (!r.Until([&] { return won() || pm->currentMoves < before; }, 120)) {
      *why = "solution move " + std::to_string(used) + " was refused";
      return false;
    }
  }
  if (!r.Until(won, 6000)) {
    *why = "the level was not won";
    return false;
  }
  r.Frames(120);  // the stars and the points come in
  return true;
}

void Print(const char* what, const std::vector<FrameStats>& all, int runs) {
  std::vector<double> logic, draw, store, busy;
  long textures = 0, texts = 0;
  int hitches = 0;
  for (const FrameStats& s : all) {
    logic.push_back(s.logic_ms);
    draw.push_back(s.draw_ms);
    store.push_back(s.store_ms);
    busy.push_back(s.BusyMs());
    textures += s.textures;
    texts += s.texts;
    if (s.frame > 1 && s.BusyMs() > kHitchMs) ++hitches;
  }
  auto cell = [](const engine::PhaseFigures& f) {
    char b[64];
    std::snprintf(b, sizeof b, "%6.2f %6.2f %7.2f", f.p50, f.p99, f.max);
    return std::string(b);
  };
  std::printf(
      "  %-7s %2d runs %6zu frames | logic %s | draw %s | store %s | frame %s | made %5ld tex"
      " %5ld text"
      " | >%.0f ms after the first: %d\n",
      what, runs, all.size(), cell(engine::Summarise(logic)).c_str(),
      cell(engine::Summarise(draw)).c_str(), cell(engine::Summarise(store)).c_str(),
      cell(engine::Summarise(busy)).c_str(), textures, texts, kHitchMs, hitches);
}

int Bench(const Options& opt) {
  const fs::path root =
      fs::temp_directory_path() / ("vexmoor_level_bench_" + std::to_string(getpid()));
  if (!opt.stats_dir.empty()) fs::create_directories(opt.stats_dir);
  std::printf("figures in ms: p50 p99 max; frame = logic + draw + present + store\n");
  int failures = 0;
  for (auto [w, h] : opt.sizes) {
    for (bool draw : opt.draw) {
      std::printf("%dx%d, drawing %s\n", w, h, draw ? "on (software)" : "off");
      std::fflush(stdout);
      const std::string tag = std::to_string(w) + "x" + std::to_string(h) + (draw ? "" : "-nodraw");
      std::vector<FrameStats> start, levels;
      int level_runs = 0;
      {
        fs::remove_all(root);
        Run r(opt, root / "start", w, h, draw, 0, "start-" + tag + ".jsonl");
        if (!r.ok() || !PlayFirstStart(r)) {
          std::printf("  the first start did not reach the home page\n");
          ++failures;
        }
        start = r.frames;
      }
      for (int level : opt.levels) {
        fs::remove_all(root);
        Run r(opt, root / "level", w, h, draw, level,
              "level" + std::to_string(level) + "-" + tag + ".jsonl");
        std::string why;
        if (!r.ok() || !PlayLevel(r, &why)) {
          std::printf("  level %d: %s\n", level, r.ok() ? why.c_str() : "did not start");
          ++failures;
          continue;
        }
        levels.insert(levels.end(), r.frames.begin(), r.frames.end());
        ++level_runs;
      }
      Print("start", start, 1);
      Print("levels", levels, level_runs);
      std::fflush(stdout);
    }
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--levels") {
      opt.levels.clear();
      for (const std::string& n : Split(value, ',')) opt.levels.push_back(std::atoi(n.c_str()));
    } else if (flag == "--sizes") {
      opt.sizes.clear();
      for (const std::string& s : Split(value, ',')) {
        auto x = s.find('x');
        if (x == std::string::npos) continue;
        opt.sizes.emplace_back(std::atoi(s.substr(0, x).c_str()),
                               std::atoi(s.substr(x + 1).c_str()));
      }
    } else if (flag == "--draw") {
      opt.draw = value == "on"    ? std::vector<bool>{true}
                 : value == "off" ? std::vector<bool>{false}
                                  : std::vector<bool>{true, false};
    } else if (flag == "--stats-dir") {
      opt.stats_dir = value;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  return Bench(opt);
}
