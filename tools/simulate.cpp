/*
 * Plays a list of swipes on one level by the rules alone and reports the end state as JSON. A
 * catalogue text yields the level, whose dimensions then bound the cells when the swipe text is
 * parsed. The run threads one board and one seeded generator through the swipes in order, so each
 * result depends on those before it. Bad text comes back as an error, while a swipe the rules
 * refuse is skipped.
 */
#include "tools/simulate.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "board/rules/score.h"
#include "services/level_json.h"

namespace tools {

using namespace board;
using namespace board::rules;

engine::Result<Levels> FindLevel(const std::string& text, int number) {
  auto list = ParseLevelList(text);
  if (!list) return engine::Error{"catalogue refused: " + list.error()};
  const Levels* any = nullptr;
  for (const Levels& l : *list) {
    if (l.levelNumber != number) continue;
    if (!l.isHidden) return l;
    // Keeps the first hidden match as a fallback; the scan goes on because a visible entry may
    // still follow.
    if (any == nullptr) any = &l;
  }
  if (any != nullptr) return *any;
  return engine::Error{"no level " + std::to_string(number) + " in the catalogue"};
}

// One bad word fails the whole list, and blank text gives an empty one.
engine::Result<std::vector<Move>> ParseMoves(const std::string& text, const LevelData& level) {
  std::vector<Move> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    std::string why;
    std::optional<Move> m = ParseMove(word, &why);
    if (!m) return engine::Error{why};
    // Cells count from zero, so on a board 7 wide x runs from 0 to 6.
    if (m->cell.x < 0 || m->cell.y < 0 || m->cell.x >= level.x || m->cell.y >= level.y) {
      return engine::Error{"cell " + std::to_string(m->cell.x) + "," + std::to_string(m->cell.y) +
                           " is off the " + std::to_string(level.x) + "x" +
                           std::to_string(level.y) + " board"};
    }
    out.push_back(*m);
  }
  return out;
}

SimulationResult Simulate(const Levels& level, const std::vector<Move>& moves, uint32_t seed) {
  Levels copy = level.DeepClone();
  SimulationResult r;
  r.board = Board::FromLevel(copy.levelData, DefaultAllBlockType());
  r.movesLeft = copy.levelData.moves;
  SeededRandom rng(seed);
  const int target = TargetScore(copy.levelData);
  int step = 0;
  // Checked before the loop too: a level with nothing to collect is won with no swipe applied.
  r.won = r.board.IsAllElementCollected();
  for (const Move& m : moves) {
    // With no move left, or the level won, the board takes no more swipes.
    if (r.movesLeft <= 0 || r.won) break;
    // The number advances only on acceptance: accepted, refused, accepted are tried as 1, 2, 2.
    MoveResult res = ApplyMove(r.board, m, {step + 1, false}, rng);
    if (!res.accepted) continue;  // a refused swipe costs nothing
    ++step;
    --r.movesLeft;
    r.steps.push_back(res.stepRecord);
    // The board shows a points pop-up, and counts its points, at the end of every match.
    for (const Event& e : res.events) {
      if (e.type == EventType::MatchDone)
        r.score += MatchPoints(e.count, copy.levelData.blockPoints);
    }
    r.won = r.board.IsAllElementCollected();
  }
  if (r.won) {
    // The stars read the score after the win's additions, so this must come first.
    r.score = ScoreAtWin(r.score, r.movesLeft, copy.levelData, target);
    r.stars = WinStars(r.score, target);
  } else {
    r.stars = StarsFromFill(ScoreFill(r.score, target));
  }
  return r;
}

std::string ToJson(const SimulationResult& r) {
  nlohmann::json j;
  j["blocks"] = nlohmann::json::array();
  for (const BlockModel& b : r.board.blocks) {
    // Skipping dead blocks means positions in the array need not match board indices.
    if (!b.alive) continue;
    j["blocks"].push_back({{"x", b.data.x},
                           {"y", b.data.y},
                           {"blockType", b.data.blockType},
                           {"lockedType", b.data.lockedType}});
  }
  j["goals"] = nlohmann::json::array();
  for (const Goal& g : r.board.goals) {
    j["goals"].push_back({{"blockType", g.blockType}, {"count", g.count}});
  }
  j["steps"] = r.steps;
  j["movesLeft"] = r.movesLeft;
  j["won"] = r.won;
  j["score"] = r.score;
  j["stars"] = r.stars;
  return j.dump();
}

}  // namespace tools
