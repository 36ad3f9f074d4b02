// vexmoor-board: command-line tools for level designers and tests.
//   vexmoor-board simulate --catalogue FILE --level N --moves "X,Y,DIR ..." [--seed S]
//   vexmoor-board solve --catalogue FILE --level N [--max-moves K]
//   vexmoor-board check --catalogue FILE [--jobs J]
// Bad input: exit 2 and one line on stderr. check: exit 1 when a level fails.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/check.h"
#include "tools/simulate.h"
#include "tools/solve.h"

namespace {
int Fail(const std::string& why) {
  std::fprintf(stderr, "vexmoor-board: %s\n", why.c_str());
  return 2;
}

engine::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return engine::Error{"cannot read " + path};
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Vexmoor board tools"};
  cli.require_subcommand(1);
  std::string catalogue, moves;
  int level = 0;
  uint32_t seed = 1;
  CLI::App* sim = cli.add_subcommand(
      "simulate", "apply swipes with the rules and print the board, score and stars");
  sim->add_option("--catalogue", catalogue, "level catalogue JSON file")->required();
  sim->add_option("--level", level, "level number")->required();
  sim->add_option("--moves", moves, "swipes: \"X,Y,DIR X,Y,DIR ...\"");
  sim->add_option("--seed", seed, "seed of the random source (hidden-block reveals)");

  int maxMoves = 0;
  CLI::App* solve = cli.add_subcommand(
      "solve", "the fewest moves that win a level, one winning line and how hard it is");
  solve->add_option("--catalogue", catalogue, "level catalogue JSON file")->required();
  solve->add_option("--level", level, "level number")->required();
  solve->add_option("--max-moves", maxMoves, "search this many moves (default: the level's)")
      ->check(CLI::Range(1, 120));

  int jobs = 0;
  CLI::App* check = cli.add_subcommand(
      "check", "check every visible level: valid, winnable, hint optimal, three stars in reach");
  check->add_option("--catalogue", catalogue, "level catalogue JSON file")->required();
  check->add_option("--jobs", jobs, "threads (default: one per core)")->check(CLI::Range(1, 256));
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return cli.exit(e);
    return Fail(e.what());
  }
  auto text = ReadFile(catalogue);
  if (!text) return Fail(text.error());

  if (check->parsed()) {
    tools::CheckOptions o;
    o.jobs = jobs;
    auto reports = tools::CheckCatalogue(*text, o);
    if (!reports) return Fail(reports.error());
    int failed = 0;
    for (const tools::LevelReport& r : *reports) {
      std::printf("%s\n", tools::ReportLine(r).c_str());
      failed += r.problems.empty() ? 0 : 1;
    }
    std::printf("%zu levels, %d failed\n", reports->size(), failed);
    return failed == 0 ? 0 : 1;
  }

  auto lv = tools::FindLevel(*text, level);
  if (!lv) return Fail(lv.error());
  if (solve->parsed()) {
    tools::SolveOptions o;
    o.maxMoves = maxMoves;
    tools::Solution s = tools::Solve(*lv, o);
    std::printf("%s\n", tools::SolutionJson(*lv, s).c_str());
    return 0;
  }
  auto mv = tools::ParseMoves(moves, lv->levelData);
  if (!mv) return Fail(mv.error());
  tools::SimulationResult r = tools::Simulate(*lv, *mv, seed);
  std::printf("%s\n", tools::ToJson(r).c_str());
  return 0;
}
