#pragma once
// The board simulator: a level's swipes applied at once with the rules, no animation.

#include <cstdint>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "board/rules/resolve.h"
#include "engine/core/result.h"

namespace tools {

struct SimulationResult {
  board::rules::Board board;
  std::vector<std::string> steps;
  int movesLeft = 0;
  bool won = false;
  // The score as the game counts it: every match's points and, at a win, what the win adds
  // before its screen opens.
  int score = 0;
  // At a win, the win's stars; before, the star markers lit on the score bar.
  int stars = 0;
};

// Finds level `number` in a catalogue document (visible entries first).
engine::Result<board::Levels> FindLevel(const std::string& catalogue_text, int number);
// Parses "X,Y,DIR X,Y,DIR ..." and checks every cell lies on the board.
engine::Result<std::vector<board::rules::Move>> ParseMoves(const std::string& text,
                                                           const board::LevelData& level);
SimulationResult Simulate(const board::Levels& level, const std::vector<board::rules::Move>& moves,
                          uint32_t seed);
// {"blocks":[...],"goals":[...],"steps":[...],"movesLeft":N,"won":B,"score":N,"stars":N}
std::string ToJson(const SimulationResult& r);

}  // namespace tools
