// The level solver: positions and swipes a second on the built-in catalogue's biggest search, the
// position table on its own, and the whole catalogue check as CI runs it.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "services/level_json.h"
#include "tools/check.h"
#include "tools/solve.h"
#include "tools/state_table.h"

namespace {

std::string Catalogue() {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json",
                  std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The level whose proof searches the most positions.
board::Levels Biggest() {
  auto levels = board::ParseLevelList(Catalogue());
  board::Levels best;
  uint64_t most = 0;
  if (!levels) return best;
  for (const board::Levels& l : *levels) {
    tools::SolveOptions o;
    o.measure = o.score = false;
    const tools::Solution s = tools::Solve(l, o);
    if (s.states > most) {
      most = s.states;
      best = l;
    }
  }
  return best;
}

void BM_SolverProof(benchmark::State& state) {
  static const board::Levels level = Biggest();
  tools::SolveOptions o;
  o.measure = o.score = false;
  uint64_t positions = 0, swipes = 0;
  for (auto _ : state) {
    const tools::Solution s = tools::Solve(level, o);
    positions += s.states;
    swipes += s.applied;
  }
  state.SetLabel("level " + std::to_string(level.levelNumber));
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsRate);
  state.counters["swipes/s"] =
      benchmark::Counter(static_cast<double>(swipes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SolverProof)->Unit(benchmark::kMillisecond);

void BM_StateTableInserts(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) {
    tools::StateTable table(1 << 20);
    for (uint64_t i = 0; i < 1'000'000; ++i) {
      const uint64_t k = (n + i) * 0x9e3779b97f4a7c15ULL;
      table.At({k | 1, k ^ (k >> 31)}).failedWithin = 1;
    }
    n += 1'000'000;
    benchmark::DoNotOptimize(table.size());
  }
  state.counters["inserts/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateTableInserts)->Unit(benchmark::kMillisecond);

// The catalogue check on two threads, as on a two-core CI machine.
void BM_CheckCatalogue(benchmark::State& state) {
  const std::string text = Catalogue();
  tools::CheckOptions o;
  o.jobs = 2;
  for (auto _ : state) {
    auto reports = tools::CheckCatalogue(text, o);
    benchmark::DoNotOptimize(reports);
    state.counters["levels"] = reports ? static_cast<double>(reports->size()) : 0;
  }
}
BENCHMARK(BM_CheckCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
