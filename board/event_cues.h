#pragma once
// What the board plays for a rules event: its sound and how long it holds the move. The rules
// only say what happened; these keys and waits belong to the board's presentation.

#include <string_view>

#include "board/rules/resolve.h"

namespace board {

// Sound key of a match: a match whose first block is of a goal kind plays the collect sound,
// any other by its size (3 to 7 blocks); "" for none.
std::string_view MatchSound(bool firstIsGoal, int count);

// Sound key of an event, "" for none: a found match (as MatchSound) or a lock break.
std::string_view EventSound(const rules::Event& e);

// Seconds a move's end (ResolutionEnd) is held back after the event is played: a match that
// broke the lock of its first block lets the break play out.
double EndHold(const rules::Event& e);

}  // namespace board
