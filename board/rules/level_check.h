#pragma once
// The check every level passes before the game, the simulator or the map sees it: sizes,
// positions on the board, counts, kinds, texts and the ranges of the numbers. A catalogue comes
// from outside (the server, a stored file, a designer), and the rules below trust what they are
// given: a board of 46341 x 46341 cells overflows the cell count, one of 0 columns has no cell
// for its blocks. The bounds are far above what a phone-sized level needs, so a real level is
// never refused for size.

#include <optional>
#include <string>

#include "board/rules/records.h"

namespace board::rules {

namespace level_limits {
// Board sides: the shipped levels use 3 to 8; 16 is twice the widest and still draws on a phone.
inline constexpr int kMinBoardSide = 1;
inline constexpr int kMaxBoardSide = 16;
// Moves of a level, and steps of its stored solution (shipped: at most 11 and 8); the counter
// shows three digits.
inline constexpr int kMaxMoves = 999;
inline constexpr int kMaxHintSteps = 999;
// The goal panel has four slots; a goal of more than 999 blocks cannot be met in 999 moves
// anyway (shipped: at most 10).
inline constexpr int kMaxGoals = 4;
inline constexpr int kMaxGoalCount = 999;
// Points per move left, points per block and the coins of a first win (shipped: at most 30, 19
// and 30). Within these, a score never comes near the range of an int.
inline constexpr int kMaxPoints = 1000;
inline constexpr int kMaxCoins = 1000;
// Level numbers and tutorial ranks: the map holds twelve levels a stretch; 10000 levels would
// be decades of releases.
inline constexpr int kMaxLevelNumber = 10000;
// Tutorial steps of one level (shipped: at most 4).
inline constexpr int kMaxTutorialSteps = 64;
// Texts shown in the tutorial's box (shipped: at most 72 bytes) and on its button (9 bytes),
// in bytes of UTF-8, with room for languages of three bytes a letter.
inline constexpr size_t kMaxMessageBytes = 1024;
inline constexpr size_t kMaxButtonTextBytes = 64;
// Kinds, picture names and the other short names (shipped: at most 19 bytes).
inline constexpr size_t kMaxNameBytes = 64;
// The carried reward table's lists (shipped: empty).
inline constexpr size_t kMaxActionEntries = 1000;
}  // namespace level_limits

// What is wrong with a level: the member, as a path below the level entry
// ("levelData.blockDatas[2].x"), and what is wrong with it.
struct LevelFault {
  std::string field;
  std::string problem;
};

// The first fault of the level, or nullopt when the game may play it.
std::optional<LevelFault> ValidateLevel(const Levels& level);

}  // namespace board::rules
