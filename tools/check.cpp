/*
 * Judges whether levels are fit to ship: CheckCatalogue reads the records one by one and shares
 * the visible ones among threads, and CheckLevel holds a level against validation, the solver, its
 * stored hint and, if it has one, its tutorial script. Faults are gathered as sentences in a
 * LevelReport, and an empty problem list is what passing means. ReportLine turns a report into a
 * single line of text. The threads share the levels, the work order and a counter, but write to
 * separate report slots, so no lock is needed.
 */
#include "tools/check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "board/rules/level_check.h"
#include "board/rules/resolve.h"
#include "services/level_json.h"

namespace tools {

using namespace board;
using namespace board::rules;

namespace {

std::string Line(const std::vector<Move>& moves) {
  std::string s;
  for (const Move& m : moves) s += (s.empty() ? "" : " ") + FormatMove(m);
  return s;
}

// Takes the steps in the order they are stored; stepId is not looked at.
std::vector<Move> HintOf(const LevelData& d) {
  std::vector<Move> moves;
  for (const HintStep& h : d.hintStep) moves.push_back({{h.x, h.y}, h.direction});
  return moves;
}

// The script's swipes, played with the rules: each must be taken, come to rest where the hand
// shows, and leave the level unwon until the script ends; the hint then carries on from there.
void CheckTutorial(const Levels& level, std::vector<std::string>& problems) {
  const LevelData& d = level.levelData;
  Board b = Board::FromLevel(d, DefaultAllBlockType());
  // A fixed seed, so hidden blocks reveal the same things on every run of the check.
  SeededRandom rng(1);
  std::vector<Move> swipes;
  // Dereferenced without a test: the caller must have asked HasTutorial first, as CheckLevel does.
  const std::vector<HandMovement>& script = *d.tutorial.handMovement;
  for (size_t i = 0; i < script.size(); ++i) {
    const HandMovement& m = script[i];
    const std::string at = "tutorial step " + std::to_string(i + 1);
    // Tested before message-only steps are skipped, so a message placed after the winning swipe is
    // reported as well.
    if (b.IsAllElementCollected()) {
      problems.push_back(at + ": the level is already won");
      return;
    }
    if (m.isOnlyMessage) continue;
    const Move move{{m.selectableBlock.x, m.selectableBlock.y}, m.swipeDirection};
    // Moves are numbered from 1 and messages do not count: in message, swipe, message, swipe, the
    // last is move 2.
    MoveResult r = ApplyMove(b, move, {static_cast<int>(swipes.size()) + 1, false}, rng);
    // The script ends here, since later steps would be judged on a board they were not written
    // for. A wrong resting place, below, is only noted and the play goes on.
    if (!r.accepted) {
      problems.push_back(at + ": " + FormatMove(move) + " is refused (" + r.refusal + ")");
      return;
    }
    swipes.push_back(move);
    const Pos rest = r.route.cells.back();
    if (rest.x != m.swipeTo.x || rest.y != m.swipeTo.y) {
      problems.push_back(at + ": the block rests on " + std::to_string(rest.x) + "," +
                         std::to_string(rest.y) + ", the hand shows " +
                         std::to_string(m.swipeTo.x) + "," + std::to_string(m.swipeTo.y));
    }
  }
  const std::vector<Move> hint = HintOf(d);
  // The size test has to come first: std::equal is given no end for the hint and would read past a
  // shorter one.
  if (hint.size() < swipes.size() || !std::equal(swipes.begin(), swipes.end(), hint.begin())) {
    problems.push_back("the hint does not begin with the tutorial's swipes");
  }
}

}  // namespace

LevelReport CheckLevel(const Levels& level, const CheckOptions& options) {
  LevelReport r;
  r.levelNumber = level.levelNumber;
  r.tutorialOrder = level.tutorialOrder;
  // Returns at once, so that the solver and the rules are never run on a level that failed
  // validation.
  if (auto fault = ValidateLevel(level)) {
    r.problems.push_back(fault->field + ": " + fault->problem);
    return r;
  }
  SolveOptions so;
  so.measure = false;
  so.stateLimit = options.stateLimit;
  r.solution = Solve(level, so);
  const Solution& s = r.solution;
  const int moves = level.levelData.moves;
  if (s.gaveUp) {
    r.problems.push_back("the solver gave up after " + std::to_string(s.states) + " positions");
  }
  if (!s.solved) {
    // Not winnable even with luck; the next branch is for levels that some reveals win but no play
    // wins for certain. Its percentage is cut, not rounded, so 0.999 shows as 99 and never as a
    // misleading 100.
    r.problems.push_back("cannot be won in " + std::to_string(moves) + " moves");
  } else if (s.guaranteedMoves < 0) {
    r.problems.push_back("no play wins in " + std::to_string(moves) +
                         " moves whatever the hidden blocks reveal (best chance " +
                         std::to_string(static_cast<int>(s.winProbability * 100)) + " %)");
  }
  const std::vector<Move> hint = HintOf(level.levelData);
  const double hintWins = LineWinProbability(level, hint);
  // The small tolerance is for probabilities added up in floating point, which may land a hair
  // under 1 for a sure win.
  if (hintWins < 1 - 1e-9) {
    r.problems.push_back(hintWins <= 0
                             ? "the hint does not win"
                             : "the hint wins only with luck (" +
                                   std::to_string(static_cast<int>(hintWins * 100)) + " %)");
  }
  // Where only a play that waits to see a reveal wins in the fewest moves, no fixed line that
  // short may exist; the hint is then held to being a sure win.
  const bool lineIsBest = s.lineWinProbability >= 1 - 1e-9;
  // Only length counts: a hint with other swipes but as many moves as the solver's passes. A hint
  // of 3 against a sure win in 2 is reported.
  if (s.guaranteedMoves >= 0 && lineIsBest && static_cast<int>(hint.size()) > s.guaranteedMoves) {
    r.problems.push_back("the hint takes " + std::to_string(hint.size()) +
                         " moves, the solver wins in " + std::to_string(s.guaranteedMoves) + ": " +
                         Line(s.moves));
  }
  if (s.guaranteedMoves >= 0 && s.bestStars < 3) {
    r.problems.push_back("a fewest-moves win earns at most " + std::to_string(s.bestStars) +
                         " stars (" + std::to_string(s.bestScore) + " points)");
  }
  if (level.HasTutorial()) CheckTutorial(level, r.problems);
  return r;
}

engine::Result<std::vector<LevelReport>> CheckCatalogue(const std::string& text,
                                                        const CheckOptions& options) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
  // object and so fails the test below along with inputs such as "[1, 2]".
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("levels") || !doc["levels"].is_array()) {
    return engine::Error{"not a level catalogue: no \"levels\" array"};
  }
  // Each record on its own, so one that does not read is reported with the others.
  std::vector<Levels> levels;
  std::vector<LevelReport> reports;
  for (const auto& entry : doc["levels"]) {
    Levels l;
    try {
      l = entry.get<Levels>();
    } catch (const std::exception& e) {
      LevelReport bad;
      // value() throws on anything but an object, so an entry of another type is reported as level
      // 0.
      bad.levelNumber = entry.is_object() ? entry.value("levelNumber", 0) : 0;
      bad.problems.push_back(std::string("does not read: ") + e.what());
      reports.push_back(bad);
      continue;
    }
    // Hidden levels are dropped without a report and so are missing from the printed total too.
    if (!l.isHidden) levels.push_back(std::move(l));
  }
  const size_t first = reports.size();
  // Sized before any thread starts, because growing the vector later would move slots being
  // written. With one unreadable record and three visible levels, first is 1 and the threads fill
  // slots 1 to 3.
  reports.resize(first + levels.size());
  unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
  // No more threads than levels, yet at least one even when the list is empty.
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(1, levels.size())));
  // The biggest boards first, so no thread is left with a long one at the end.
  std::vector<size_t> order(levels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, not levels, so reports stay in catalogue order. Block counts of 5, 20 and 12
  // give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return levels[a].levelData.blockDatas.size() > levels[b].levelData.blockDatas.size();
  });
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands out each position once; a thread that draws one past the end stops.
    for (size_t k; (k = next.fetch_add(1)) < order.size();) {
      reports[first + order[k]] = CheckLevel(levels[order[k]], options);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread does a share of the work itself: 4 jobs mean 3 new
  // threads.
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  // The threads hold references to locals of this function, so all must finish before it returns.
  for (std::thread& t : threads) t.join();
  return reports;
}

std::string ReportLine(const LevelReport& r) {
  std::string s = "level " + std::to_string(r.levelNumber);
  if (r.tutorialOrder > 1) s += " part " + std::to_string(r.tutorialOrder);
  s += ": ";
  if (r.problems.empty()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "ok, wins in %d moves, %d stars, %llu positions, %.2f s",
                  r.solution.guaranteedMoves, r.solution.bestStars,
                  static_cast<unsigned long long>(r.solution.states), r.solution.seconds);
    return s + buf;
  }
  for (size_t i = 0; i < r.problems.size(); ++i) s += (i ? "; " : "") + r.problems[i];
  char buf[80];
  std::snprintf(buf, sizeof buf, " (%llu positions, %.2f s)",
                static_cast<unsigned long long>(r.solution.states), r.solution.seconds);
  return s + buf;
}

}  // namespace tools
