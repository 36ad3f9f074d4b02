#pragma once
// The level solver: the fewest moves that win a level, found on the shared rules by an iterative
// deepening search with a table of positions already proven. A hidden block's reveal is a chance
// event: every candidate is tried and weighs equally, so a position is worth the probability
// that the best play from it wins.

#include <cstdint>
#include <string>
#include <vector>

#include "board/rules/board_model.h"
#include "board/rules/records.h"

namespace tools {

struct SolveOptions {
  int maxMoves = 0;  // 0: the level's own moves
  // Also measure the level (every first move, the dead ends) and find the best score of a
  // fewest-moves win. The proof alone is cheaper.
  bool measure = true;
  bool score = true;
  // Positions searched before the solver gives up and says so.
  uint64_t stateLimit = 40'000'000;
};

// How hard a level is, from its search. README "Designing levels" says how `score` is made.
struct Difficulty {
  int spareMoves = 0;                // the level's moves over the fewest that win
  double winningFirstMoveShare = 0;  // first moves from which a win is still possible
  double deadEndShare = 0;  // positions the winning round searched that lead to no win in time
  uint64_t searchSize = 0;  // positions searched to measure the level
  double score = 0;         // 0 (a gift) to 100
};

struct Solution {
  int maxMoves = 0;
  bool solved = false;  // some play wins within maxMoves, with the luckiest reveals
  // Fewest moves of a play that wins whatever the reveals give; -1 when none does within
  // maxMoves.
  int guaranteedMoves = -1;
  int luckyMoves = -1;  // fewest moves of a win with the luckiest reveals; -1: no win
  // A fewest-moves line: of a sure win when there is one, else of the luckiest win. Where a
  // reveal is random, the line follows its first candidate.
  std::vector<board::rules::Move> moves;
  bool chance = false;  // some searched move revealed a hidden block at random
  // Probability that `moves`, played as they stand, wins, every candidate equally likely.
  double lineWinProbability = 0;
  // Probability that the best play within maxMoves wins (it may choose after each reveal).
  double winProbability = 0;
  int firstMoves = 0;         // distinct first swipes the board takes
  int winningFirstMoves = 0;  // of them, those after which a win within maxMoves is possible
  int bestScore = 0;          // the best score of a fewest-moves win, as the win screen counts it
  int bestStars = 0;
  Difficulty difficulty;
  uint64_t states = 0;   // positions searched, all phases
  uint64_t applied = 0;  // swipes resolved to search them
  double seconds = 0;
  bool gaveUp = false;  // hit the state limit; what was not proven is reported as not found
};

Solution Solve(const board::Levels& level, const SolveOptions& options = {});

// The probability that `moves`, played in order as they stand, win the level, every reveal
// candidate equally likely. A refused swipe loses that branch: a hint never has one.
double LineWinProbability(const board::Levels& level, const std::vector<board::rules::Move>& moves);

// {"level":N,"moves":..,"solved":..,"minMoves":..,...}; see README "Designing levels".
std::string SolutionJson(const board::Levels& level, const Solution& s);

}  // namespace tools
