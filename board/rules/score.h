#pragma once
// Score and stars: the points a play earns and what they are worth on the score bar. The
// board's counting animation, the win and the simulator all take their numbers from here, so
// the stars stored for a win are the ones the simulator prints.

#include "board/rules/records.h"

namespace board {

// Fill of the score bar at which each star marker is reached.
inline constexpr float kOneStarFill = 0.3f;
inline constexpr float kTwoStarFill = 0.6f;
inline constexpr float kThreeStarFill = 0.95f;

// Points of a full bar: xPoint + every goal's count x blockPoints + 80.
int TargetScore(const LevelData& level);

// Points of one match of `count` blocks: count x blockPoints, plus 10 for three blocks, 20 for
// four, 30 for five, 40 for six and 50 for any other count.
int MatchPoints(int count, int blockPoints);

// The bar's fill for a score: its share of the target, at most 1. A target of 0 or less is a
// full bar.
float ScoreFill(int score, int target);

// Star markers lit at a fill: 3 from 0.95, 2 from 0.6, 1 from 0.3, else none.
int StarsFromFill(float fill);

// Stars of a win at a fill: the markers', except that a win below the first marker keeps the
// three a win starts with.
int WinStarsFromFill(float fill);
int WinStars(int score, int target);

// The score a win ends with, before its stars are counted: every move left pays xPoint (on a
// tutorial level only when its first step highlights the moves); a tutorial level is then
// raised to at least a full bar, and that amount is counted once more.
int ScoreAtWin(int score, int movesLeft, const LevelData& level, int target);

}  // namespace board
