/*
 * Works out the target, the points of a match and the score at a win; ScoreFill sets a score
 * against the target, and that fraction decides the stars, so the star steps need no level data.
 */
#include "board/rules/score.h"

#include <algorithm>

namespace board {

int TargetScore(const LevelData& level) {
  int goals = 0;
  for (const CollectableBlocks& g : level.collectableBlock) goals += g.count;
  return level.xPoint + goals * level.blockPoints + 80;
}

int MatchPoints(int count, int blockPoints) {
  // Counts outside 3 to 6 keep this 50: 7 blocks at 10 points give 7 * 10 + 50 = 120.
  int bonus = 50;
  switch (count) {
    case 3: bonus = 10; break;
    case 4: bonus = 20; break;
    case 5: bonus = 30; break;
    case 6: bonus = 40; break;
    default: break;
  }
  return count * blockPoints + bonus;
}

float ScoreFill(int score, int target) {
  if (target <= 0) return 1.0f;
  return std::min(1.0f, static_cast<float>(score) / static_cast<float>(target));
}

int StarsFromFill(float fill) {
  if (fill >= kThreeStarFill) return 3;
  if (fill >= kTwoStarFill) return 2;
  if (fill >= kOneStarFill) return 1;
  return 0;
}

int WinStarsFromFill(float fill) {
  int stars = StarsFromFill(fill);
  return stars > 0 ? stars : 3;
}

int WinStars(int score, int target) {
  return WinStarsFromFill(ScoreFill(score, target));
}

int ScoreAtWin(int score, int movesLeft, const LevelData& level, int target) {
  const std::optional<std::vector<HandMovement>>& script = level.tutorial.handMovement;
  const int moves = std::max(0, movesLeft);
  if (!script) return score + moves * level.xPoint;
  if (!script->empty() && script->front().isMovesHighlighted) score += moves * level.xPoint;
  // Tutorial levels only: 70 against a target of 110 is raised to 110, then doubled to 220.
  score = std::max(target, score);
  return score + score;
}

}  // namespace board
