#pragma once
// The catalogue check: every visible level is valid, can be won within its moves whatever its
// hidden blocks reveal, has a hint that wins and is a fewest-moves win, a tutorial script that
// plays, and three stars within reach of a fewest-moves win.

#include <string>
#include <vector>

#include "board/rules/records.h"
#include "engine/core/result.h"
#include "tools/solve.h"

namespace tools {

struct LevelReport {
  int levelNumber = 0;
  int tutorialOrder = 0;
  std::vector<std::string> problems;  // empty: the level passes
  Solution solution;
};

struct CheckOptions {
  int jobs = 0;  // threads; 0: one per core
  uint64_t stateLimit = 40'000'000;
};

// Checks one level record.
LevelReport CheckLevel(const board::Levels& level, const CheckOptions& options = {});

// Checks every visible record of a catalogue document, in catalogue order. A document that does
// not read as a catalogue is an error.
engine::Result<std::vector<LevelReport>> CheckCatalogue(const std::string& text,
                                                        const CheckOptions& options = {});

// One line per level: "level 12: ok, 3 of 5 moves, 3 stars, 1,234 positions, 0.01 s" or
// "level 12: <problem>; <problem>".
std::string ReportLine(const LevelReport& r);

}  // namespace tools
