#include "tools/solve.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "board/rules/kinds.h"
#include "board/rules/resolve.h"
#include "board/rules/score.h"
#include "tools/state_table.h"

// [SECTION] Chance: every outcome of a move's random calls
// [SECTION] Positions: the compact key
// [SECTION] The search
// [SECTION] Solve
// [SECTION] JSON

namespace tools {

using namespace board;
using namespace board::rules;

namespace {

constexpr double kSure = 1.0 - 1e-9;
const char* const kDirections[4] = {"UP", "RIGHT", "DOWN", "LEFT"};

// ---- [SECTION] Chance: every outcome of a move's random calls ----------------------------

// Replays a chosen outcome for each random call of a move and notes the calls it has not seen.
// After a move, Next() turns the last call that has another outcome to it, like an odometer, so
// applying the move again from the same position gives the next outcome; the calls a different
// outcome makes further on are found as they come.
class EveryOutcome final : public RandomSource {
 public:
  int Range(int lo, int hi) override {
    if (hi < lo) hi = lo;
    if (at_ == calls_.size()) calls_.push_back({lo, hi, 0});
    Call& c = calls_[at_++];
    c.lo = lo;
    c.hi = hi;
    return lo + c.pick;
  }
  // The probability of the outcome just played.
  double Probability() const {
    double p = 1;
    for (size_t i = 0; i < at_; ++i) p /= calls_[i].hi - calls_[i].lo + 1;
    return p;
  }
  bool Random() const { return at_ > 0; }
  bool Next() {
    calls_.resize(at_);
    at_ = 0;
    while (!calls_.empty()) {
      Call& c = calls_.back();
      if (c.lo + c.pick < c.hi) {
        ++c.pick;
        return true;
      }
      calls_.pop_back();
    }
    return false;
  }

 private:
  struct Call {
    int lo, hi, pick;
  };
  std::vector<Call> calls_;
  size_t at_ = 0;
};

// ---- [SECTION] Positions: the compact key ------------------------------------------------

// Everything a later move can read: each block's place, kind, lock and flags, each cell's two
// references, the goals still to collect and the reveals still owed. A block's last direction
// is left out: only the block being moved reads it, after the move has set it. Only a hidden
// block or a joker changes its kind, and only a locked block its lock; `changes` says which
// blocks of the level may, so the others' names stay out of the key.
struct Changes {
  std::vector<bool> kind, lock;
  explicit Changes(const Board& b) {
    for (const BlockModel& m : b.blocks) {
      const std::string& k = m.data.blockType;
      kind.push_back(k == BlockType::HIDDEN_BLOCK || k == BlockType::JOKER);
      lock.push_back(HasLock(m.data.lockedType));
    }
  }
};

void KeyOf(const Board& b, const Changes& changes, std::string& key) {
  key.clear();
  for (size_t i = 0; i < b.blocks.size(); ++i) {
    const BlockModel& m = b.blocks[i];
    if (!m.alive) {
      key.push_back('\xff');
      continue;
    }
    key.push_back(static_cast<char>(m.data.x));
    key.push_back(static_cast<char>(m.data.y));
    key.push_back(
        static_cast<char>(m.data.isCollectable | m.isSwipable << 1 | m.heldByMagnet << 2));
    if (changes.kind[i]) {
      key.append(m.data.blockType);
      key.push_back(';');
    }
    if (changes.lock[i]) {
      key.append(m.data.lockedType);
      key.push_back(';');
    }
  }
  for (const CellModel& c : b.cells) {
    key.push_back(static_cast<char>(c.block));
    key.push_back(static_cast<char>(c.defaultBlock));
  }
  for (const Goal& g : b.goals) {
    key.push_back(static_cast<char>(g.count & 0xff));
    key.push_back(static_cast<char>(g.count >> 8));
  }
  for (const auto& [kind, left] : b.hiddenBlockElements) {
    key.append(kind);
    key.push_back(static_cast<char>(left));
  }
  key.push_back(static_cast<char>(b.blockOfHiddenTypeBlock.size()));
}

// The swipes a position takes, in a fixed order: blocks in placement order, then UP, RIGHT,
// DOWN, LEFT. Only the first cell of a route is tested here; ApplyMove has the last word.
void MovesOf(const Board& b, std::vector<Move>& out) {
  out.clear();
  for (size_t i = 0; i < b.blocks.size(); ++i) {
    const BlockModel& m = b.blocks[i];
    if (!m.alive || !m.isSwipable) continue;
    const Pos at{m.data.x, m.data.y};
    if (b.BlockAt(at) != static_cast<int>(i)) continue;
    for (const char* d : kDirections) {
      if (IsSwipBlock(b, at, d)) out.push_back({at, d});
    }
  }
}

int MatchPointsOf(const MoveResult& r, int blockPoints) {
  int points = 0;
  for (const Event& e : r.events) {
    if (e.type == EventType::MatchDone) points += MatchPoints(e.count, blockPoints);
  }
  return points;
}

// ---- [SECTION] The search ----------------------------------------------------------------

class Search {
 public:
  Search(const Levels& level, int maxMoves, uint64_t limit)
      : level_(level),
        limit_(limit),
        boards_(static_cast<size_t>(maxMoves) + 2),
        moves_(static_cast<size_t>(maxMoves) + 2),
        changes_(boards_[0] = Board::FromLevel(level.levelData, DefaultAllBlockType())) {
    for (size_t i = 1; i < boards_.size(); ++i) boards_[i] = boards_[0];
    const Board& b = boards_[0];
    for (size_t i = 0; i < b.blocks.size(); ++i) {
      if (b.blocks[i].data.blockType == BlockType::HIDDEN_BLOCK) hidden_.push_back(i);
    }
    for (size_t g = 0; g < b.goals.size(); ++g) {
      const std::string& k = b.goals[g].blockType;
      lineGoal_.push_back(KindSwipable(k) && KindInLines(k) && k != BlockType::JOKER);
    }
  }

  // No play wins in fewer moves than this. A move makes one line, of the moved block's kind;
  // only a revealed hidden block's own line adds another. So while no hidden block is left, every
  // fruit goal still open needs a move of its own.
  int MovesNeeded(const Board& b) const {
    int open = 0, lines = 0;
    for (size_t g = 0; g < b.goals.size(); ++g) {
      if (b.goals[g].count <= 0) continue;
      ++open;
      if (lineGoal_[g]) ++lines;
    }
    if (open == 0) return 0;
    for (size_t i : hidden_) {
      const BlockModel& m = b.blocks[i];
      if (m.alive && m.data.blockType == BlockType::HIDDEN_BLOCK) return 1;
    }
    return std::max(1, lines);
  }

  const Board& Root() const { return boards_[0]; }
  uint64_t states = 0;
  uint64_t applied = 0;  // swipes resolved
  uint64_t deadEnds = 0;
  bool chance = false;
  bool gaveUp() const { return states >= limit_; }

  // The probability that the best play wins within `left` moves from boards_[depth]. Sure wins
  // and sure losses are kept in the table; a value in between is worked out again when met.
  double Value(size_t depth, int left) {
    const Board& b = boards_[depth];
    const int needed = MovesNeeded(b);
    if (needed == 0) return 1;
    if (needed > left || gaveUp()) return 0;
    KeyOf(b, changes_, key_);
    const StateHash h = HashKey(key_);
    {
      const StateFacts& f = table_.At(h);
      if (f.failedWithin >= left) return 0;
      if (f.wonWithin <= left) return 1;
    }
    ++states;
    double best = 0;
    std::vector<Move>& moves = moves_[depth];
    MovesOf(b, moves);
    for (const Move& m : moves) {
      const double v = MoveValue(depth, m, left);
      best = std::max(best, v);
      if (best >= kSure) break;
    }
    StateFacts& f = table_.At(h);
    if (best >= kSure) {
      f.wonWithin = static_cast<int8_t>(std::min<int>(f.wonWithin, left));
    } else if (best <= 0 && !gaveUp()) {
      f.failedWithin = static_cast<int8_t>(std::max<int>(f.failedWithin, left));
      ++deadEnds;
    }
    return best;
  }

  // The expected value of swiping `m` from boards_[depth] with `left` moves to go, over every
  // outcome of its reveals. -1: the swipe is refused.
  double MoveValue(size_t depth, const Move& m, int left) {
    EveryOutcome rng;
    double expected = 0;
    do {
      Board& child = boards_[depth + 1];
      child.AssignPlayState(boards_[depth]);
      MoveResult r = ApplyMove(child, m, {static_cast<int>(depth) + 1, false}, rng);
      ++applied;
      if (!r.accepted) return -1;
      if (rng.Random()) chance = true;
      expected += rng.Probability() * Value(depth + 1, left - 1);
    } while (rng.Next());
    return expected;
  }

  // The most match points a win within `left` moves can still make from boards_[depth], with the
  // luckiest reveals; -1 when no win is left. Only positions the proof left open are searched.
  int BestPoints(size_t depth, int left) {
    const Board& b = boards_[depth];
    const int needed = MovesNeeded(b);
    if (needed == 0) return 0;
    if (needed > left || gaveUp()) return -1;
    KeyOf(b, changes_, key_);
    const StateHash h = HashKey(key_);
    if (table_.At(h).failedWithin >= left) return -1;
    const uint64_t memo = h.a ^ (static_cast<uint64_t>(left) * 0x9e3779b97f4a7c15ULL);
    if (auto it = points_.find(memo); it != points_.end()) return it->second;
    ++states;
    int best = -1;
    std::vector<Move>& moves = moves_[depth];
    MovesOf(b, moves);
    for (size_t i = 0; i < moves.size(); ++i) {
      const Move m = moves[i];
      EveryOutcome rng;
      do {
        Board& child = boards_[depth + 1];
        child.AssignPlayState(boards_[depth]);
        MoveResult r = ApplyMove(child, m, {static_cast<int>(depth) + 1, false}, rng);
        ++applied;
        if (!r.accepted) break;
        const int rest = BestPoints(depth + 1, left - 1);
        if (rest >= 0) best = std::max(best, rest + MatchPointsOf(r, level_.levelData.blockPoints));
      } while (rng.Next());
    }
    if (best < 0 && !gaveUp()) {
      StateFacts& f = table_.At(h);
      f.failedWithin = static_cast<int8_t>(std::max<int>(f.failedWithin, left));
    }
    points_[memo] = best;
    return best;
  }

  // A line of `left` moves or fewer from the root whose value reaches `want` (1: a sure win;
  // above 0: a lucky one), following each reveal's first outcome that keeps the line alive.
  std::vector<Move> Line(int left, double want) {
    std::vector<Move> line;
    size_t depth = 0;
    while (!boards_[depth].IsAllElementCollected() && left > 0) {
      std::vector<Move> moves;
      MovesOf(boards_[depth], moves);
      bool stepped = false;
      for (const Move& m : moves) {
        const double v = MoveValue(depth, m, left);
        if (v < want - 1e-12 || v <= 0) continue;
        // Replay the move to the first outcome from which the line still wins.
        EveryOutcome rng;
        do {
          boards_[depth + 1].AssignPlayState(boards_[depth]);
          ApplyMove(boards_[depth + 1], m, {static_cast<int>(depth) + 1, false}, rng);
          if (Value(depth + 1, left - 1) > 0) break;
        } while (rng.Next());
        line.push_back(m);
        stepped = true;
        break;
      }
      if (!stepped) break;
      ++depth;
      --left;
      want = want >= kSure ? 1 : 1e-12;
    }
    return line;
  }

  // Values every first move within `left` moves: how many the board takes, and after how many
  // a win is still possible.
  void FirstMoves(int left, int& firstMoves, int& winning) {
    std::vector<Move> moves;
    MovesOf(boards_[0], moves);
    firstMoves = winning = 0;
    for (const Move& m : moves) {
      // Deepening again: a move that wins is proven by its shortest win, and only a move that
      // loses is searched to the full depth.
      double v = 0;
      for (int k = 1; k <= left && v == 0; ++k) v = MoveValue(0, m, k);
      if (v < 0) continue;
      ++firstMoves;
      if (v > 0) ++winning;
    }
  }

 private:
  const Levels& level_;
  uint64_t limit_;
  std::vector<Board> boards_;
  std::vector<std::vector<Move>> moves_;
  Changes changes_;
  std::vector<size_t> hidden_;  // blocks that start hidden
  std::vector<bool> lineGoal_;  // goals met only by lines of their own kind
  StateTable table_;
  std::unordered_map<uint64_t, int> points_;
  std::string key_;
};

}  // namespace

// ---- [SECTION] Solve ---------------------------------------------------------------------

Solution Solve(const Levels& level, const SolveOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Solution s;
  s.maxMoves = options.maxMoves > 0 ? options.maxMoves : level.levelData.moves;
  s.maxMoves = std::min(s.maxMoves, 120);  // the table counts moves in a byte
  Search search(level, s.maxMoves, options.stateLimit);

  // Deepen one move at a time: the first depth with a chance of winning is the lucky minimum,
  // the first with a sure win the guaranteed one.
  double value = 0;
  // The dead ends are counted in the last round, the one that finds the fewest-moves win: the
  // positions it searched from which no win fits in the moves a fewest-moves play has left.
  uint64_t roundStates = 0, roundDeadEnds = 0;
  for (int depth = 0; depth <= s.maxMoves && !search.gaveUp(); ++depth) {
    const uint64_t states0 = search.states, dead0 = search.deadEnds;
    value = search.Value(0, depth);
    roundStates = search.states - states0;
    roundDeadEnds = search.deadEnds - dead0;
    if (value > 0 && s.luckyMoves < 0) s.luckyMoves = depth;
    if (value >= kSure) {
      s.guaranteedMoves = depth;
      break;
    }
  }
  s.solved = s.luckyMoves >= 0;
  if (s.solved && s.guaranteedMoves < 0 && !search.gaveUp()) {
    value = search.Value(0, s.maxMoves);
  }
  s.winProbability = s.guaranteedMoves >= 0 ? 1.0 : value;
  s.chance = search.chance;
  const uint64_t proof = search.states;

  const int best = s.guaranteedMoves >= 0 ? s.guaranteedMoves : s.luckyMoves;
  if (s.solved) {
    s.moves = search.Line(best, s.guaranteedMoves >= 0 ? 1.0 : 1e-12);
    s.lineWinProbability = LineWinProbability(level, s.moves);
  }
  if (options.measure && s.solved) {
    const uint64_t before = search.states;
    search.FirstMoves(s.maxMoves, s.firstMoves, s.winningFirstMoves);
    const uint64_t measured = search.states - before + proof;
    Difficulty& d = s.difficulty;
    d.spareMoves = level.levelData.moves - best;
    d.winningFirstMoveShare =
        s.firstMoves > 0 ? static_cast<double>(s.winningFirstMoves) / s.firstMoves : 0;
    d.deadEndShare = static_cast<double>(roundDeadEnds) /
                     static_cast<double>(std::max<uint64_t>(1, roundStates));
    d.searchSize = measured;
    // Four parts of 25 points: few spare moves, few first moves that still win, many dead ends,
    // a big search (a million positions and more counts in full).
    const double tight = 1.0 / (1.0 + std::max(0, d.spareMoves));
    const double size = std::min(1.0, std::log10(1.0 + static_cast<double>(measured)) / 6.0);
    d.score = 25 * tight + 25 * (1 - d.winningFirstMoveShare) + 25 * d.deadEndShare + 25 * size;
  }
  if (options.score && s.solved) {
    const int points = search.BestPoints(0, best);
    if (points >= 0) {
      const int target = TargetScore(level.levelData);
      s.bestScore = ScoreAtWin(points, level.levelData.moves - best, level.levelData, target);
      s.bestStars = WinStars(s.bestScore, target);
    }
  }
  s.states = search.states;
  s.applied = search.applied;
  s.gaveUp = search.gaveUp();
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return s;
}

double LineWinProbability(const Levels& level, const std::vector<Move>& moves) {
  std::vector<Board> boards(moves.size() + 1);
  boards[0] = Board::FromLevel(level.levelData, DefaultAllBlockType());
  for (size_t i = 1; i < boards.size(); ++i) boards[i] = boards[0];
  // Depth-first over every outcome of every step.
  auto walk = [&](auto&& self, size_t i) -> double {
    if (boards[i].IsAllElementCollected()) return 1;
    if (i == moves.size()) return 0;
    EveryOutcome rng;
    double p = 0;
    do {
      boards[i + 1].AssignPlayState(boards[i]);
      MoveResult r = ApplyMove(boards[i + 1], moves[i], {static_cast<int>(i) + 1, false}, rng);
      if (!r.accepted) return p;  // the refusal comes before any reveal, so on every outcome
      p += rng.Probability() * self(self, i + 1);
    } while (rng.Next());
    return p;
  };
  return walk(walk, 0);
}

// ---- [SECTION] JSON ----------------------------------------------------------------------

std::string SolutionJson(const Levels& level, const Solution& s) {
  nlohmann::json j;
  j["level"] = level.levelNumber;
  j["moves"] = level.levelData.moves;
  j["maxMoves"] = s.maxMoves;
  j["solved"] = s.solved;
  const int best = s.guaranteedMoves >= 0 ? s.guaranteedMoves : s.luckyMoves;
  j["minMoves"] = best >= 0 ? nlohmann::json(best) : nlohmann::json(nullptr);
  j["guaranteedMoves"] =
      s.guaranteedMoves >= 0 ? nlohmann::json(s.guaranteedMoves) : nlohmann::json(nullptr);
  j["luckyMoves"] = s.luckyMoves >= 0 ? nlohmann::json(s.luckyMoves) : nlohmann::json(nullptr);
  j["solution"] = nlohmann::json::array();
  for (const Move& m : s.moves) j["solution"].push_back(FormatMove(m));
  j["randomReveals"] = s.chance;
  j["winsWhateverReveals"] = s.solved && s.lineWinProbability >= kSure;
  j["lineWinProbability"] = s.lineWinProbability;
  j["winProbability"] = s.winProbability;
  j["firstMoves"] = s.firstMoves;
  j["winningFirstMoves"] = s.winningFirstMoves;
  j["bestScore"] = s.bestScore;
  j["bestStars"] = s.bestStars;
  j["difficulty"] = {{"spareMoves", s.difficulty.spareMoves},
                     {"winningFirstMoveShare", s.difficulty.winningFirstMoveShare},
                     {"deadEndShare", s.difficulty.deadEndShare},
                     {"searchSize", s.difficulty.searchSize},
                     {"score", std::round(s.difficulty.score * 10) / 10}};
  j["states"] = s.states;
  j["seconds"] = s.seconds;
  j["gaveUp"] = s.gaveUp;
  return j.dump();
}

}  // namespace tools
