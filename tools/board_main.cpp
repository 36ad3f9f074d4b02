// vexmoor-board: command-line tools for level designers and tests.
//   vexmoor-board simulate --catalogue FILE --level N --moves "X,Y,DIR ..." [--seed S]
//   vexmoor-board render --catalogue FILE --level N --out FILE.png [--moves ...] [--seed S]

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/render.h"
#include "tools/simulate.h"

namespace {
int Fail(const std::string& why) {
  std::fprintf(stderr, "vexmoor-board: %s\n", why.c_str());
  return 2;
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
  tools::RenderCommand render(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return cli.exit(e);
    return Fail(e.what());
  }
  if (render.Chosen()) return render.Run();
  std::ifstream f(catalogue, std::ios::binary);
  if (!f) return Fail("cannot read " + catalogue);
  std::ostringstream ss;
  ss << f.rdbuf();
  auto lv = tools::FindLevel(ss.str(), level);
  if (!lv) return Fail(lv.error());
  auto mv = tools::ParseMoves(moves, lv->levelData);
  if (!mv) return Fail(mv.error());
  tools::SimulationResult r = tools::Simulate(*lv, *mv, seed);
  std::printf("%s\n", tools::ToJson(r).c_str());
  return 0;
}
