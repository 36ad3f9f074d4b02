#pragma once
// The level generator: boards drawn at random under a designer's constraints and kept only when
// the solver proves them. What it gives is a starting point to edit, never a level to ship as
// it comes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "engine/core/result.h"
#include "tools/solve.h"

namespace tools {

struct GenerateOptions {
  int width = 6;
  int height = 6;
  int goalKinds = 2;    // fruit goals, 1 to 4
  int goalCount = 3;    // blocks of each goal fruit (3 or 6 make whole lines)
  int extraBlocks = 2;  // fruits of other kinds, in the way
  // Board elements, each placed `mechanicCount` times: ARROW_CELL, STOPER_CELL, MAGNET_CELL,
  // TELEPORT_CELL (a pair each time), JOKER, FIXED_BLOCK, TIME_BOMB, ICE, FLOUR, MAT, DUSTBIN,
  // LOCKER, SINGLE_LOCKER, DOUBLE_LOCKER, SINGLE_LOCKED_BLOCK, DOUBLE_LOCKED_BLOCK,
  // HIDDEN_BLOCK. Elements that are goals (ICE, FLOUR, MAT, DUSTBIN, TIME_BOMB) become one.
  std::vector<std::string> mechanics;
  int mechanicCount = 1;
  int minMoves = 2, maxMoves = 6;  // the fewest moves that win must fall in here
  int spareMoves =
      2;  // the level's moves over the fewest, at least (more when three stars need it)
  double minDifficulty = 0, maxDifficulty = 100;
  int count = 1;     // levels to keep
  int tries = 2000;  // boards drawn at most
  uint32_t seed = 1;
  int firstNumber = 1;                          // level number of the first level kept
  uint64_t stateLimit = 2'000'000;              // a board whose proof takes more is dropped
  std::function<void(const std::string&)> log;  // why each dropped board was dropped
};

struct Generated {
  board::Levels level;
  Solution solution;
};

// The elements `mechanics` may name, for the command's help and its check of the options.
const std::vector<std::string>& GeneratorElements();

// Draws boards until `count` are proven or `tries` are spent. Refused options are an error.
engine::Result<std::vector<Generated>> Generate(const GenerateOptions& options,
                                                int* drawn = nullptr);

// A catalogue document holding the levels, in the catalogue's own pretty style.
std::string GeneratedCatalogue(const std::vector<Generated>& levels);

}  // namespace tools
