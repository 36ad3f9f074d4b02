/*
 * Turns a rules event into a sound key and a hold time by plain lookup, without any state; the
 * returned views point at string literals, so they stay valid.
 */
#include "board/event_cues.h"

namespace board {

using rules::BreakType;
using rules::Event;
using rules::EventType;

std::string_view MatchSound(bool firstIsGoal, int count) {
  // Tested before the size: a goal match of 5 gives COLLECT_BLOCK, not MATCH_5.
  if (firstIsGoal) return "COLLECT_BLOCK";
  switch (count) {
    case 3: return "MATCH_3";
    case 4: return "MATCH_4";
    case 5: return "MATCH_5";
    case 6: return "MATCH_6";
    case 7: return "MATCH_7";
    default: return "";
  }
}

std::string_view EventSound(const Event& e) {
  switch (e.type) {
    case EventType::MatchFound: return MatchSound(e.isGoal, e.count);
    case EventType::LockBreak:
      return e.breakType == BreakType::JailFull ? "JAIL_BRAEK" : "ICE_BREAK";
    default: return "";
  }
}

double EndHold(const Event& e) {
  if (e.type == EventType::ResolutionEnd && e.reason == rules::EndReason::LockBreakAtFirst) {
    return 2.0;
  }
  return 0;
}

}  // namespace board
