// The solver and the catalogue check. The solver is held to a search that knows nothing of it:
// every sequence of swipes tried through the simulator, on small built-in levels. The check must
// pass the built-in catalogue and name what is wrong with a broken level.

#include "tools/solve.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/rules/board_model.h"
#include "board/rules/kinds.h"
#include "board/rules/resolve.h"
#include "services/level_json.h"
#include "tests/support/command.h"
#include "tools/check.h"
#include "tools/generate.h"
#include "tools/simulate.h"

namespace {

namespace fs = std::filesystem;
namespace rules = board::rules;

std::string BuiltInCatalogue() {
  std::ifstream f(std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json",
                  std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

board::Levels BuiltIn(int number) {
  auto l = tools::FindLevel(BuiltInCatalogue(), number);
  EXPECT_TRUE(l.ok()) << l.error();
  return l.ok() ? *l : board::Levels{};
}

// A level from a picture, top row first: A apple, B banana, H hidden block, X fixed block,
// . nothing.
board::Levels Pictured(const std::vector<std::string>& rows, int moves, const std::string& goals) {
  nlohmann::json blocks = nlohmann::json::array();
  const int h = static_cast<int>(rows.size());
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < static_cast<int>(rows[r].size()); ++x) {
      const char c = rows[static_cast<size_t>(r)][static_cast<size_t>(x)];
      const char* kind = c == 'A'   ? "APPLE"
                         : c == 'B' ? "BANANA"
                         : c == 'H' ? "HIDDEN_BLOCK"
                         : c == 'X' ? "FIXED_BLOCK"
                                    : nullptr;
      if (kind != nullptr) blocks.push_back({{"x", x}, {"y", h - 1 - r}, {"blockType", kind}});
    }
  }
  nlohmann::json level = {{"levelNumber", 1},
                          {"levelId", 1001},
                          {"levelData",
                           {{"x", rows[0].size()},
                            {"y", h},
                            {"moves", moves},
                            {"xPoint", 10},
                            {"blockPoints", 10},
                            {"coins", 5},
                            {"collectableBlock", nlohmann::json::parse(goals)},
                            {"blockDatas", blocks}}}};
  auto parsed = board::ParseLevels(level.dump());
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : board::Levels{};
}

// Every sequence of accepted swipes, through the simulator: the fewest that win within `depth`
// (-1: none), and how many first swipes lead to some win within it.
struct Exhaustive {
  int fewest = -1;
  int winningFirstMoves = 0;
};
Exhaustive TryEverySequence(const board::Levels& level, int depth) {
  Exhaustive out;
  std::vector<rules::Move> line;
  std::function<int(int)> fewest_from = [&](int left) -> int {
    const tools::SimulationResult now = tools::Simulate(level, line, 1);
    if (now.won) return 0;
    if (left == 0) return -1;
    int best = -1;
    const rules::Board& b = now.board;
    for (const rules::BlockModel& m : b.blocks) {
      if (!m.alive) continue;
      for (const char* d : {"UP", "RIGHT", "DOWN", "LEFT"}) {
        line.push_back({{m.data.x, m.data.y}, d});
        const tools::SimulationResult next = tools::Simulate(level, line, 1);
        if (next.steps.size() == line.size()) {  // accepted
          const int rest = fewest_from(left - 1);
          if (rest >= 0 && (best < 0 || rest + 1 < best)) best = rest + 1;
          if (line.size() == 1 && rest >= 0) ++out.winningFirstMoves;
        }
        line.pop_back();
      }
    }
    return best;
  };
  out.fewest = fewest_from(depth);
  return out;
}

TEST(SolveTest, AgreesWithEverySequenceTriedOnSmallLevels) {
  // Built-in levels with few blocks and moves, and a picture where the nearest apple is a trap.
  std::vector<std::pair<std::string, board::Levels>> levels;
  for (int n : {1, 3, 4, 5, 7, 8, 10, 13})
    levels.push_back({"level " + std::to_string(n), BuiltIn(n)});
  levels.push_back({"trap", Pictured({"A...B",  //
                                      "..X..",  //
                                      "A.A.B",  //
                                      "..B.A"},
                                     4, R"([{"blockType":"APPLE","count":3}])")});
  for (const auto& [name, level] : levels) {
    // Four moves at most: every sequence is tried, so the levels' own (longer) moves would cost
    // minutes. The simulator takes no more swipes than the level has moves.
    const int depth = std::min(4, level.levelData.moves);
    const Exhaustive truth = TryEverySequence(level, depth);
    tools::SolveOptions o;
    o.maxMoves = depth;
    const tools::Solution s = tools::Solve(level, o);
    EXPECT_EQ(s.guaranteedMoves, truth.fewest) << name;
    EXPECT_EQ(s.winningFirstMoves, truth.winningFirstMoves) << name;
    EXPECT_FALSE(s.chance) << name;
    ASSERT_GE(truth.fewest, 0) << name << " is meant to be won";
    ASSERT_EQ(static_cast<int>(s.moves.size()), truth.fewest) << name;
    EXPECT_TRUE(tools::Simulate(level, s.moves, 1).won) << name << ": its line does not win";
    EXPECT_EQ(s.lineWinProbability, 1.0) << name;
    // The best score of a fewest-moves win is one the simulator can reach.
    EXPECT_GE(s.bestScore, tools::Simulate(level, s.moves, 1).score) << name;
  }
}

TEST(SolveTest, ALevelThatCannotBeWonSaysSo) {
  const board::Levels level = Pictured({"A..B", "B..A"}, 5, R"([{"blockType":"APPLE","count":3}])");
  const tools::Solution s = tools::Solve(level);
  EXPECT_FALSE(s.solved);
  EXPECT_EQ(s.guaranteedMoves, -1);
  EXPECT_TRUE(s.moves.empty());
  EXPECT_EQ(s.winProbability, 0.0);
  const nlohmann::json j = nlohmann::json::parse(tools::SolutionJson(level, s));
  EXPECT_TRUE(j["minMoves"].is_null());
  EXPECT_FALSE(j["solved"].get<bool>());
}

// The hidden block beside the bananas turns into an apple or a banana, one chance in two: with
// an apple the level is won in two moves, without it the far apple takes four.
TEST(SolveTest, ARandomRevealIsAChanceAndTheSureWinIsLonger) {
  const board::Levels level = Pictured({"......XA",  //
                                        "AA..H...",  //
                                        "....BB.B"},
                                       4, R"([{"blockType":"APPLE","count":3}])");
  const tools::Solution s = tools::Solve(level);
  EXPECT_TRUE(s.chance);
  EXPECT_EQ(s.luckyMoves, 2);
  EXPECT_EQ(s.guaranteedMoves, 4);
  EXPECT_EQ(s.winProbability, 1.0);
  // With only the two moves of the lucky line, it wins on one reveal in two.
  tools::SolveOptions two;
  two.maxMoves = 2;
  const tools::Solution lucky = tools::Solve(level, two);
  EXPECT_EQ(lucky.guaranteedMoves, -1);
  EXPECT_DOUBLE_EQ(lucky.winProbability, 0.5);
  ASSERT_EQ(lucky.moves.size(), 2u);
  EXPECT_DOUBLE_EQ(tools::LineWinProbability(level, lucky.moves), 0.5);
  int won = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) won += tools::Simulate(level, lucky.moves, seed).won;
  EXPECT_GT(won, 0);
  EXPECT_LT(won, 40);
}

// The solver refills one board per depth with AssignPlayState; after any play it must be the
// board a full copy gives.
TEST(SolveTest, AssigningThePlayStateMatchesAFullCopy) {
  auto levels = board::ParseLevelList(BuiltInCatalogue());
  ASSERT_TRUE(levels.ok());
  auto same = [](const rules::Board& a, const rules::Board& b) {
    if (a.blocks.size() != b.blocks.size() || a.cells.size() != b.cells.size()) return false;
    for (size_t i = 0; i < a.blocks.size(); ++i) {
      const rules::BlockModel &p = a.blocks[i], &q = b.blocks[i];
      if (p.alive != q.alive || p.data.x != q.data.x || p.data.y != q.data.y ||
          p.data.blockType != q.data.blockType || p.data.lockedType != q.data.lockedType ||
          p.data.blockSpriteLockerName != q.data.blockSpriteLockerName ||
          p.data.isCollectable != q.data.isCollectable || p.isSwipable != q.isSwipable ||
          p.heldByMagnet != q.heldByMagnet || p.blockMovesDirection != q.blockMovesDirection) {
        return false;
      }
    }
    for (size_t i = 0; i < a.cells.size(); ++i) {
      if (a.cells[i].block != b.cells[i].block ||
          a.cells[i].defaultBlock != b.cells[i].defaultBlock) {
        return false;
      }
    }
    for (size_t i = 0; i < a.goals.size(); ++i) {
      if (a.goals[i].count != b.goals[i].count) return false;
    }
    return a.hiddenBlockElements == b.hiddenBlockElements &&
           a.blockOfHiddenTypeBlock == b.blockOfHiddenTypeBlock;
  };
  rules::SeededRandom pick(7);
  for (const board::Levels& level : *levels) {
    const rules::Board start =
        rules::Board::FromLevel(level.levelData, board::DefaultAllBlockType());
    // Two boards walk different random plays; at every step the other is refilled from the one
    // just moved, and must then equal a full copy of it.
    rules::Board a = start, b = start;
    for (int step = 0; step < 30 && !a.IsAllElementCollected(); ++step) {
      const rules::BlockModel& m =
          a.blocks[static_cast<size_t>(pick.Range(0, static_cast<int>(a.blocks.size()) - 1))];
      const char* dirs[] = {"UP", "RIGHT", "DOWN", "LEFT"};
      rules::SeededRandom rng(static_cast<uint32_t>(step));
      rules::ApplyMove(a, {{m.data.x, m.data.y}, dirs[pick.Range(0, 3)]}, {step + 1, false}, rng);
      b.AssignPlayState(a);
      ASSERT_TRUE(same(a, b)) << "level " << level.levelNumber << " step " << step;
      std::swap(a, b);
    }
  }
}

// What the generator keeps passes the catalogue check and has what was asked for.
TEST(GenerateTest, KeepsOnlyProvenLevelsWithTheAskedElements) {
  tools::GenerateOptions o;
  o.width = 6;
  o.height = 7;
  o.goalKinds = 2;
  o.mechanics = {"ARROW_CELL", "ICE"};
  o.minMoves = 3;
  o.maxMoves = 4;
  o.count = 2;
  o.seed = 11;
  auto levels = tools::Generate(o);
  ASSERT_TRUE(levels.ok()) << levels.error();
  ASSERT_EQ(levels->size(), 2u);
  for (const tools::Generated& g : *levels) {
    const board::LevelData& d = g.level.levelData;
    EXPECT_EQ(d.x, 6);
    EXPECT_EQ(d.y, 7);
    EXPECT_GE(g.solution.guaranteedMoves, 3);
    EXPECT_LE(g.solution.guaranteedMoves, 4);
    EXPECT_GE(d.moves, g.solution.guaranteedMoves + o.spareMoves);
    EXPECT_EQ(d.collectableBlock.size(), 3u);  // two fruits and the ice
    EXPECT_TRUE(
        std::any_of(d.gridCellDatas.begin(), d.gridCellDatas.end(),
                    [](const board::GridCellData& c) { return c.gridCellType == "ARROW_CELL"; }));
    const tools::LevelReport r = tools::CheckLevel(g.level);
    EXPECT_TRUE(r.problems.empty()) << tools::ReportLine(r);
  }
  // The document reads back as the same levels.
  auto back = board::ParseLevelList(tools::GeneratedCatalogue(*levels));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].levelData.hintStep.size(), (*levels)[1].level.levelData.hintStep.size());
  EXPECT_EQ((*back)[1].levelNumber, 2);

  o.mechanics = {"ICE", "FLOUR", "MAT"};  // five goals with the two fruits
  EXPECT_FALSE(tools::Generate(o).ok());
  o.mechanics = {"PORTAL"};
  EXPECT_FALSE(tools::Generate(o).ok());
}

using testing_support::Finished;
using testing_support::RunCommand;

// Three broken copies of a small level (three grapes and an arrow that turns them up; it is won
// by "0,0,RIGHT 0,2,RIGHT"), each with one fault, beside the intact first level.
TEST(CheckTest, NamesTheUnwinnableTheLongHintAndTheMissingStars) {
  nlohmann::json doc = nlohmann::json::parse(BuiltInCatalogue());
  nlohmann::json one;
  for (const auto& l : doc["levels"]) {
    if (l["levelNumber"] == 1 && !l["isHidden"].get<bool>()) one = l;
  }
  ASSERT_FALSE(one.is_null());
  const nlohmann::json grapes = nlohmann::json::parse(R"({
    "levelNumber": 2, "levelId": 1002,
    "levelData": {"x": 5, "y": 5, "moves": 9, "xPoint": 30, "blockPoints": 10, "coins": 5,
      "collectableBlock": [{"blockType": "GRAPES", "count": 3}],
      "gridCellDatas": [{"x": 4, "y": 0, "gridCellType": "ARROW_CELL", "direction": "UP"}],
      "blockDatas": [{"x": 0, "y": 0, "blockType": "GRAPES"}, {"x": 0, "y": 2, "blockType": "GRAPES"},
                     {"x": 4, "y": 4, "blockType": "GRAPES"}],
      "hintStep": [{"stepId": 1, "x": 0, "y": 0, "direction": "RIGHT"},
                   {"stepId": 2, "x": 0, "y": 2, "direction": "RIGHT"}]}})");
  nlohmann::json unwinnable = grapes, long_hint = grapes, few_stars = grapes;
  unwinnable["levelData"]["moves"] = 1;
  long_hint["levelNumber"] = 3;
  // A roundabout win: the grapes meet in the left column, in one move more than the arrow needs.
  long_hint["levelData"]["hintStep"] = nlohmann::json::parse(
      R"([{"stepId":1,"x":0,"y":0,"direction":"UP"},{"stepId":2,"x":4,"y":4,"direction":"LEFT"},
          {"stepId":3,"x":0,"y":4,"direction":"DOWN"}])");
  // No move to spare, and a move left pays little.
  few_stars["levelNumber"] = 4;
  few_stars["levelData"]["moves"] = 2;
  few_stars["levelData"]["xPoint"] = 10;
  doc["levels"] = {one, unwinnable, long_hint, few_stars};

  auto reports = tools::CheckCatalogue(doc.dump());
  ASSERT_TRUE(reports.ok()) << reports.error();
  ASSERT_EQ(reports->size(), 4u);
  auto problems = [&](size_t i) {
    std::string all;
    for (const std::string& p : (*reports)[i].problems) all += p + "\n";
    return all;
  };
  EXPECT_EQ(problems(0), "");
  EXPECT_NE(problems(1).find("cannot be won in 1 moves"), std::string::npos) << problems(1);
  EXPECT_NE(problems(2).find("the hint takes 3 moves, the solver wins in 2"), std::string::npos)
      << problems(2);
  EXPECT_EQ(problems(2).find("stars"), std::string::npos) << problems(2);
  EXPECT_NE(problems(3).find("earns at most"), std::string::npos) << problems(3);

  // The command says the same and exits 1; a file that is no catalogue exits 2.
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_check_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "broken.json", std::ios::binary) << doc.dump();
  std::ofstream(dir / "nothing.json", std::ios::binary) << "[1, 2]";
  const std::string tool = VEXMOOR_BOARD_BINARY;
  Finished r = RunCommand(tool + " check --catalogue " + (dir / "broken.json").string());
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.output;
  EXPECT_NE(r.output.find("level 1: ok"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("4 levels, 3 failed"), std::string::npos) << r.output;
  r = RunCommand(tool + " check --catalogue " + (dir / "nothing.json").string());
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << r.output;
  r = RunCommand(tool + " solve --catalogue " + (dir / "broken.json").string() + " --level 99");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << r.output;
  EXPECT_NE(r.output.find("no level 99"), std::string::npos) << r.output;
  r = RunCommand(tool + " solve --catalogue " + (dir / "broken.json").string() + " --level 3");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.output;
  const auto j = nlohmann::json::parse(r.output, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.output;
  EXPECT_EQ(j["minMoves"], 2);
  EXPECT_EQ(j["solution"].size(), 2u);
  fs::remove_all(dir);
}

}  // namespace
