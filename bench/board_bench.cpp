// The board rules at solver speed, and how many frames a board takes to build on screen.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/board_screen.h"
#include "board/play_manager.h"
#include "board/rules/resolve.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/render/resources.h"

namespace {

using namespace board;
using namespace board::rules;

// An 8x8 board of mixed kinds, specials and locks, about two thirds full.
LevelData MixedBoard() {
  LevelData d;
  d.x = d.y = 8;
  d.moves = 1000000;
  const char* kinds[] = {"APPLE", "BANANA",  "ORANGE",       "GRAPES",     "JOKER",
                         "ICE",   "DUSTBIN", "HIDDEN_BLOCK", "FIXED_BLOCK"};
  // The fixed seed gives the same board on each run, so timings from different builds measure the
  // same work.
  uint32_t r = 12345;
  auto next = [&r] {
    r = r * 1103515245u + 12345u;
    // Takes bits 16 to 30, since the low bits of a generator that wraps at a power of two repeat
    // after short periods and would show through the small remainders below.
    return (r >> 16) & 0x7fff;
  };
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Leaves about one cell in three empty. The skip comes before the other draws, so reordering
      // the draws or the loops produces a different board.
      if (next() % 3 == 0) continue;
      BlockData b;
      b.x = x;
      b.y = y;
      b.blockType = kinds[next() % 9];
      if (next() % 11 == 0) b.lockedType = "SINGLE_LOCKER";
      d.blockDatas.push_back(b);
    }
  }
  d.gridCellDatas.push_back({3, 3, "ARROW_CELL", "", std::nullopt, "UP"});
  d.gridCellDatas.push_back({5, 2, "MAGNET_CELL", "", std::nullopt, ""});
  d.gridCellDatas.push_back({0, 7, "TELEPORT_CELL", "", ConnectedGridCell{7, 0}, ""});
  d.collectableBlock = {{"APPLE", 10}, {"ICE", 3}};
  return d;
}

// Every legal swipe of a fresh copy of the board, each resolved in full.
void BM_RouteAndMatchResolution(benchmark::State& state) {
  const LevelData level = MixedBoard();
  const Board start = Board::FromLevel(level, DefaultAllBlockType());
  std::vector<Move> moves;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Makes 8 x 8 x 4 = 256 swipes, those from empty cells included; the accepted counter shows
      // what share the rules took.
      for (const char* d : {"LEFT", "RIGHT", "UP", "DOWN"}) moves.push_back({{x, y}, d});
    }
  }
  SeededRandom rng(3);
  int64_t resolved = 0;
  size_t i = 0;
  Board b = start;
  for (auto _ : state) {
    const Move& m = moves[i++ % moves.size()];
    // Each move must meet the untouched board, or later moves would depend on earlier ones. The
    // copy is inside the timed loop and so is part of the figure.
    b = start;
    MoveResult r = ApplyMove(b, m, {1, false}, rng);
    resolved += r.accepted ? 1 : 0;
    benchmark::DoNotOptimize(r.events.data());
  }
  state.counters["moves/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["accepted"] =
      static_cast<double>(resolved) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RouteAndMatchResolution);

// Frames from LoadingInProgress to the play beginning, for the 8x8 board.
void BM_BuildBoardFrames(benchmark::State& state) {
  Levels l;
  l.levelNumber = 1;
  l.levelData = MixedBoard();
  double frames_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    engine::EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = false;
    cfg.assets = engine::Resources::FindRoot("");
    engine::Engine e(std::make_unique<engine::HeadlessBackend>(), cfg);
    if (!e.Open()) {
      state.SkipWithError("engine did not open");
      return;
    }
    app::BoardScreen s = app::BuildBoardScreen(e.GetWorld());
    state.ResumeTiming();
    s.playManager->LoadingInProgress(l, nullptr);
    int frames = 0;
    // The cap ends the loop if play never begins; such an iteration adds 10000 to the total.
    while (s.playManager->continuedPlays == 0 && frames < 10000) {
      e.RunFrame();
      ++frames;
    }
    frames_total += frames;
  }
  state.counters["frames"] = frames_total / static_cast<double>(state.iterations());
}
// The count is fixed at three because each iteration opens a whole engine; the frames counter is
// the mean over them.
BENCHMARK(BM_BuildBoardFrames)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
