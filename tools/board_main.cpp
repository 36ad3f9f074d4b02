// vexmoor-board: command-line tools for level designers and tests.
//   vexmoor-board simulate --catalogue FILE --level N --moves "X,Y,DIR ..." [--seed S]
//   vexmoor-board solve --catalogue FILE --level N [--max-moves K]
//   vexmoor-board check --catalogue FILE [--jobs J]
//   vexmoor-board generate [--size WxH] [--goals N] [--elements A,B] ... [--count K]
//   vexmoor-board render --catalogue FILE --level N --out FILE.png [--moves ...] [--seed S]
// Bad input: exit 2 and one line on stderr. check: exit 1 when a level fails.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/check.h"
#include "tools/generate.h"
#include "tools/render.h"
#include "tools/simulate.h"
#include "tools/solve.h"

namespace {
// Returns the exit code as well as printing, so main can leave with `return Fail(...)` and bad
// input ends in code 2 on each such path.
int Fail(const std::string& why) {
  std::fprintf(stderr, "vexmoor-board: %s\n", why.c_str());
  return 2;
}

// Only a file that cannot be opened is an error here. An empty file comes back as an empty string,
// and it is left to the catalogue readers to refuse it.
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
  // Exactly one subcommand per run. The variables below can be bound to options of several
  // subcommands because of this, and the parsed() tests after the parse cannot both hold.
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

  // 0 stands for "not given". The range check applies to what the user types, so 0 reaches the
  // solver only as this default.
  int maxMoves = 0;
  CLI::App* solve = cli.add_subcommand(
      "solve", "the fewest moves that win a level, one winning line and how hard it is");
  solve->add_option("--catalogue", catalogue, "level catalogue JSON file")->required();
  solve->add_option("--level", level, "level number")->required();
  solve->add_option("--max-moves", maxMoves, "search this many moves (default: the level's)")
      ->check(CLI::Range(1, 120));

  // As with maxMoves, 0 can come only from the default; CheckCatalogue then picks the thread count
  // itself.
  int jobs = 0;
  CLI::App* check = cli.add_subcommand(
      "check", "check every visible level: valid, winnable, hint optimal, three stars in reach");
  check->add_option("--catalogue", catalogue, "level catalogue JSON file")->required();
  check->add_option("--jobs", jobs, "threads (default: one per core)")->check(CLI::Range(1, 256));
  tools::GenerateOptions g;
  // Pairs are taken as text and split after the parse, so the defaults go through the same reading
  // as typed values.
  std::string size = "6x6", difficulty = "0-100", minMax = "2-6", out;
  CLI::App* gen = cli.add_subcommand(
      "generate", "random boards under constraints, kept when the solver proves them");
  gen->add_option("--size", size, "board size WxH (6x6)");
  gen->add_option("--goals", g.goalKinds, "fruit goals, 1 to 4 (2)");
  gen->add_option("--goal-count", g.goalCount, "blocks of each goal fruit (3)");
  gen->add_option("--extra", g.extraBlocks, "fruits of other kinds in the way (2)");
  gen->add_option("--elements", g.mechanics, "board elements to place, e.g. ARROW_CELL,ICE")
      ->delimiter(',');
  gen->add_option("--element-count", g.mechanicCount, "how many of each element (1)");
  gen->add_option("--min-moves", minMax, "range of the fewest moves that win, A-B (2-6)");
  gen->add_option("--spare", g.spareMoves, "moves over the fewest (2)");
  gen->add_option("--difficulty", difficulty, "range of the difficulty score, A-B (0-100)");
  gen->add_option("--count", g.count, "levels to keep (1)");
  gen->add_option("--tries", g.tries, "boards to draw at most (2000)");
  gen->add_option("--seed", g.seed, "seed of the draws (1)");
  gen->add_option("--first-number", g.firstNumber, "level number of the first level (1)");
  bool verbose = false;
  gen->add_flag("--verbose", verbose, "say why each dropped board was dropped");
  gen->add_option("--out", out, "write the catalogue here (default: standard output)");

  // Built on `cli` before the parse and asked only afterwards whether it was chosen.
  tools::RenderCommand render(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a request for help as a ParseError with exit code 0, and cli.exit prints the
    // text. Real errors go through Fail instead, so they end in 2 and not in one of the library's
    // own codes.
    if (e.get_exit_code() == 0) return cli.exit(e);
    return Fail(e.what());
  }
  if (gen->parsed()) {
    // Reads "2-6" as 2, a dash and 6, and then insists that nothing is left: "2-6x" fails on the
    // peek, and "2:6" on the separator. The bounds are generic so that one lambda serves both the
    // moves and the difficulty fields.
    auto range = [](const std::string& t, auto& lo, auto& hi) {
      char dash = 0;
      std::istringstream in(t);
      return static_cast<bool>(in >> lo >> dash >> hi) && dash == '-' && in.peek() == EOF;
    };
    char x = 0;
    std::istringstream sz(size);
    if (!(sz >> g.width >> x >> g.height) || x != 'x' || sz.peek() != EOF) {
      return Fail("--size is WxH, got \"" + size + "\"");
    }
    if (!range(minMax, g.minMoves, g.maxMoves)) return Fail("--min-moves is A-B");
    if (!range(difficulty, g.minDifficulty, g.maxDifficulty)) return Fail("--difficulty is A-B");
    if (verbose) {
      // Goes to stderr, since standard output may be carrying the catalogue itself.
      g.log = [](const std::string& why) { std::fprintf(stderr, "dropped: %s\n", why.c_str()); };
    }
    int drawn = 0;
    auto levels = tools::Generate(g, &drawn);
    if (!levels) return Fail(levels.error());
    const std::string doc = tools::GeneratedCatalogue(*levels);
    if (out.empty()) {
      std::printf("%s\n", doc.c_str());
    } else {
      std::ofstream f(out, std::ios::binary | std::ios::trunc);
      // A file that did not open fails here too, as writing to such a stream leaves it in a failed
      // state.
      if (!(f << doc << "\n")) return Fail("cannot write " + out);
    }
    std::fprintf(stderr, "vexmoor-board: kept %zu of %d boards drawn\n", levels->size(), drawn);
    // Keeping no board is not bad input, so it exits 1 rather than 2; the document has been
    // written all the same.
    return levels->empty() ? 1 : 0;
  }

  // Must come before ReadFile: `catalogue` is bound to the options of simulate, solve and check
  // only, and would be empty for render.
  if (render.Chosen()) return render.Run();
  auto text = ReadFile(catalogue);
  if (!text) return Fail(text.error());

  if (check->parsed()) {
    tools::CheckOptions o;
    o.jobs = jobs;
    auto reports = tools::CheckCatalogue(*text, o);
    // An error here means the document as a whole is no catalogue, hence exit 2. Levels with
    // faults arrive as reports and lead to exit 1 below.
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
    // A level that cannot be won still exits 0; callers have to read the answer from the JSON.
    return 0;
  }
  // The swipes are parsed with the level's data at hand, so the level has to be found first. As
  // with solve, exit 0 says that the play was run, not that it won.
  auto mv = tools::ParseMoves(moves, lv->levelData);
  if (!mv) return Fail(mv.error());
  tools::SimulationResult r = tools::Simulate(*lv, *mv, seed);
  std::printf("%s\n", tools::ToJson(r).c_str());
  return 0;
}
