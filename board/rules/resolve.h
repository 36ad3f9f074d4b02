#pragma once
// A whole move, resolved at once: the slide, the joker, the lines, the removals, locks,
// neighbour rules, reveals and the match checks of revealed blocks, in the order the board's
// sequences play them. The result lists what happened as events, facts only: the game maps them
// to its animations, sounds and waits, the simulator reads the board and the matches.

#include <string>
#include <vector>

#include "board/rules/board_model.h"

namespace board::rules {

enum class EventType : uint8_t {
  JokerTakesKind,    // block, kind: a joker took a kind (its change effect plays)
  MatchCheck,        // block, flag = a revealed block's own check
  NoMatch,           // block, flag = revealed: the check found no line
  MatchFound,        // cells (in match order), count, isGoal = the first cell holds a goal
                     // kind; block = the checked block
  LockBreak,         // block, cell, lock (after), breakType; flag = part of the match
  Remove,            // block, cell, kind, removal, flag = last block of the match
  Reveal,            // block, kind: a hidden block became a fruit
  MatchDone,         // the match's loop ended: cell = score position, count
  CollectNewBlocks,  // the revealed blocks' checks begin
  ResolutionEnd,     // the move is resolved: reason
};

enum class Removal : uint8_t { FlyToGoal, Blast, HintBlast };
enum class BreakType : uint8_t { JailFull, IceFull, IceHalf };
enum class EndReason : uint8_t {
  Refused,
  JokerNoKind,
  NoMatch,
  LastBlockRemoved,
  LockBreakAtFirst
};

struct Event {
  EventType type;
  int block = -1;
  Pos cell;
  std::string kind;
  std::vector<Pos> cells;
  int count = 0;
  std::string lock;
  BreakType breakType = BreakType::IceHalf;
  Removal removal = Removal::Blast;
  EndReason reason = EndReason::NoMatch;
  bool flag = false;
  bool onTile = false;  // Remove: an on-tile item of a matched cell
  // Remove: counted toward a goal. MatchFound: the first cell's block is of a goal kind.
  bool isGoal = false;
};

struct MoveResult {
  bool accepted = false;
  std::string refusal;  // why a swipe was refused (no block, cannot move, ...)
  int block = -1;
  Pos origin;
  std::string direction;
  Route route;
  std::string stepRecord;  // "3_APPLE_2-0_5-0"
  std::vector<Event> events;
};

struct ResolveOptions {
  int stepNumber = 1;  // the move's number in this play
  bool hintPlaying = false;
};

// Applies one swipe. A refused swipe leaves the board as it was.
MoveResult ApplyMove(Board& board, const Move& move, const ResolveOptions& options,
                     RandomSource& rng);

}  // namespace board::rules
