// Score and stars: the pure rules at their edges, the board's sound and timing of rules events,
// and a level won on the real board whose win screen shows what the simulator prints.

#include "board/rules/score.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/event_cues.h"
#include "board/play_manager.h"
#include "progress/screen_manager.h"
#include "services/date_utility.h"
#include "services/level_json.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "tests/board/board_builder.h"
#include "tests/support/game_fixture.h"
#include "tests/support/play_by_touch.h"
#include "tools/simulate.h"

namespace {

using board::LevelData;
using board::rules::BreakType;
using board::rules::EndReason;
using board::rules::Event;
using board::rules::EventType;

// Fills in just the fields the score rules read; there is no board in it. Each number in goals
// becomes a separate goal entry of that many apples.
LevelData Points(int xPoint, int blockPoints, std::vector<int> goals) {
  LevelData d;
  d.xPoint = xPoint;
  d.blockPoints = blockPoints;
  for (int n : goals) d.collectableBlock.push_back({"APPLE", n});
  return d;
}

// The first level gives 20 + 10 x (6 + 4) + 80 = 200. The one without goals still gets its xPoint
// and the eighty: 30 + 80 = 110.
TEST(ScoreRulesTest, TargetIsXPointPlusEveryGoalBlockPlusEighty) {
  struct Case {
    LevelData level;
    int target;
  };
  const Case cases[] = {
      {Points(20, 10, {6, 4}), 200},       {Points(0, 0, {1}), 80},
      {Points(12, 11, {3}), 125},          {Points(30, 20, {}), 110},
      {Points(10, 15, {2, 3, 4, 5}), 300},
  };
  for (const Case& c : cases) EXPECT_EQ(board::TargetScore(c.level), c.target) << c.target;
}

// The bonus is 10 for three blocks and grows by 10 per block up to 50 at seven, where it stays: 9
// x 11 + 50 = 149. It does not depend on the block points, so three blocks worth 0 still pay 10.
TEST(ScoreRulesTest, MatchPointsAreBlocksTimesBlockPointsPlusTheBonusOfItsSize) {
  struct Case {
    int count, blockPoints, points;
  };
  const Case cases[] = {
      {3, 10, 40},  {4, 10, 60},  {5, 10, 80}, {6, 10, 100},
      {7, 10, 120}, {8, 10, 130}, {3, 0, 10},  {9, 11, 149},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board::MatchPoints(c.count, c.blockPoints), c.points)
        << c.count << "x" << c.blockPoints;
  }
}

// A target of zero or below must be answered with a full bar before any division takes place.
// Above the target the share is cut to 1, as with 450 of 200.
TEST(ScoreRulesTest, FillIsTheShareOfTheTargetAtMostOneAndAnEmptyTargetIsFull) {
  struct Case {
    int score, target;
    float fill;
  };
  const Case cases[] = {
      {0, 200, 0.0f},   {60, 200, 0.3f}, {199, 200, 0.995f}, {200, 200, 1.0f},
      {450, 200, 1.0f}, {0, 0, 1.0f},    {40, -5, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(board::ScoreFill(c.score, c.target), c.fill) << c.score << "/" << c.target;
  }
}

// The markers light at 0.3, 0.6 and 0.95 of the target, each threshold included: 60, 120 and 190
// of 200. For 190 the last one lies at 180.5, so 180 has two and 181 three. A win's stars differ
// from the markers only below the first one.
TEST(ScoreRulesTest, MarkersAndWinStarsAtTheEdgesOfTheirThresholds) {
  struct Case {
    int score, target;
    int markers;  // lit on the bar
    int win;      // stars of a win at that score
  };
  const Case cases[] = {
      {0, 200, 0, 3},  // below the first marker a win keeps three
      {59, 200, 0, 3},  {60, 200, 1, 1},  {119, 200, 1, 1},
      {120, 200, 2, 2}, {189, 200, 2, 2}, {190, 200, 3, 3},
      {500, 200, 3, 3}, {56, 190, 0, 3},  {57, 190, 1, 1},  // exactly 0.3 of an uneven target
      {113, 190, 1, 1}, {114, 190, 2, 2}, {180, 190, 2, 2},
      {181, 190, 3, 3}, {0, 0, 3, 3},  // an empty target is a full bar
  };
  for (const Case& c : cases) {
    const float fill = board::ScoreFill(c.score, c.target);
    EXPECT_EQ(board::StarsFromFill(fill), c.markers) << c.score << "/" << c.target;
    EXPECT_EQ(board::WinStarsFromFill(fill), c.win) << c.score << "/" << c.target;
    // The direct form must agree with going through the fill, since both are used to award stars.
    EXPECT_EQ(board::WinStars(c.score, c.target), c.win) << c.score << "/" << c.target;
  }
}

// A plain win adds 20 for each move left here: 100 + 3 x 20 = 160. A tutorial win is raised to the
// target and doubled: 100 becomes 200, then 400. When the first step highlights the moves they are
// paid before that: 160 is already over 150, so 320.
TEST(ScoreRulesTest, AWinPaysTheMovesLeftAndATutorialIsRaisedToAFullBarAndCountedTwice) {
  LevelData plain = Points(20, 10, {3});
  LevelData script = plain;
  script.tutorial.handMovement = std::vector<board::HandMovement>{{}, {}};
  LevelData highlighted = script;
  (*highlighted.tutorial.handMovement)[0].isMovesHighlighted = true;
  // A highlight on a later step does not pay the moves: 100 is just raised to 150 and doubled to
  // 300.
  LevelData second_highlighted = script;
  (*second_highlighted.tutorial.handMovement)[1].isMovesHighlighted = true;
  // A script that is present but has no steps is still scored as a tutorial, so the rule must not
  // read its first step without checking that there is one.
  LevelData empty_script = plain;
  empty_script.tutorial.handMovement = std::vector<board::HandMovement>{};
  struct Case {
    const char* name;
    const LevelData* level;
    int score, movesLeft, target, atWin;
  };
  const Case cases[] = {
      {"plain, three moves left", &plain, 100, 3, 200, 160},
      {"plain, none left", &plain, 100, 0, 200, 100},
      {"script, below the bar", &script, 100, 3, 200, 400},
      {"script, above the bar", &script, 250, 3, 200, 500},
      {"script highlighting the moves", &highlighted, 100, 3, 150, 320},
      {"only a later step highlights", &second_highlighted, 100, 3, 150, 300},
      {"empty script", &empty_script, 100, 3, 200, 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board::ScoreAtWin(c.score, c.movesLeft, *c.level, c.target), c.atWin) << c.name;
  }
}

TEST(EventCuesTest, SoundsFollowTheMatchSizeTheGoalAndTheBreak) {
  // Sets just the fields the sound depends on; the rest of the event keeps its defaults.
  auto found = [](int count, bool goal) {
    Event e{EventType::MatchFound};
    e.count = count;
    e.isGoal = goal;
    return e;
  };
  auto broke = [](BreakType t) {
    Event e{EventType::LockBreak};
    e.breakType = t;
    return e;
  };
  struct Case {
    Event event;
    const char* sound;
  };
  // A goal match plays COLLECT_BLOCK whatever its size, even at eight, where a plain match is
  // silent. Half and full ice breaks share a sound, and events without a cue give an empty name.
  const Case cases[] = {
      {found(3, false), "MATCH_3"},
      {found(4, false), "MATCH_4"},
      {found(5, false), "MATCH_5"},
      {found(6, false), "MATCH_6"},
      {found(7, false), "MATCH_7"},
      {found(8, false), ""},
      {found(3, true), "COLLECT_BLOCK"},
      {found(8, true), "COLLECT_BLOCK"},
      {broke(BreakType::JailFull), "JAIL_BRAEK"},
      {broke(BreakType::IceFull), "ICE_BREAK"},
      {broke(BreakType::IceHalf), "ICE_BREAK"},
      {Event{EventType::MatchDone}, ""},
      {Event{EventType::Remove}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board::EventSound(c.event), c.sound)
        << static_cast<int>(c.event.type) << " " << c.event.count;
  }
}

TEST(EventCuesTest, OnlyAMoveEndedByBreakingTheFirstLockIsHeldBack) {
  const std::pair<EndReason, double> cases[] = {
      {EndReason::LockBreakAtFirst, 2.0}, {EndReason::LastBlockRemoved, 0.0},
      {EndReason::NoMatch, 0.0},          {EndReason::JokerNoKind, 0.0},
      {EndReason::Refused, 0.0},
  };
  for (auto [reason, hold] : cases) {
    Event e{EventType::ResolutionEnd};
    e.reason = reason;
    EXPECT_DOUBLE_EQ(board::EndHold(e), hold) << static_cast<int>(reason);
  }
  // The same reason on another type of event must give no hold: EndHold has to look at the type
  // first.
  Event other{EventType::LockBreak};
  other.reason = EndReason::LockBreakAtFirst;
  EXPECT_DOUBLE_EQ(board::EndHold(other), 0.0);
}

// ---- The simulator's score -------------------------------------------------------------------

TEST(SimulatedScoreTest, EveryMatchCountsAndTheWinAddsItsFinishBeforeTheStars) {
  // Two lines of three, one apple and one banana swipe apart; target 20 + 6 x 10 + 80 = 160.
  board::Levels plain;
  plain.levelNumber = 9;
  plain.levelData = test_boards::Level({".A...B.", "A.A.B.B"});
  // Two accepted swipes leave 3 of the 5 moves, which is what the finish pays for.
  plain.levelData.moves = 5;
  plain.levelData.xPoint = 20;
  plain.levelData.blockPoints = 10;
  test_boards::Goal(plain.levelData, "APPLE", 3);
  test_boards::Goal(plain.levelData, "BANANA", 3);
  board::Levels script = plain;
  // One default step is enough to make it a tutorial. It does not highlight the moves, so they add
  // nothing to the 320.
  script.levelData.tutorial.handMovement = std::vector<board::HandMovement>{{}};
  struct Case {
    const char* name;
    const board::Levels* level;
    const char* moves;
    bool won;
    int score, stars;
  };
  // Each line pays 3 x 10 + 10 = 40. The 140 of 160 is 0.875, between the second marker and the
  // third, so two stars. The refused swipe goes down from the bottom row; had it cost a move, the
  // score would be 120.
  const Case cases[] = {
      // 40: below the first marker, and no win to keep three.
      {"one line, not won", &plain, "1,1,DOWN", false, 40, 0},
      // 40 + 40 + 3 moves left x 20 = 140 of 160.
      {"both lines", &plain, "1,1,DOWN 5,1,DOWN", true, 140, 2},
      {"a refused swipe costs no move", &plain, "0,0,DOWN 1,1,DOWN 5,1,DOWN", true, 140, 2},
      // Raised to the full 160 and counted twice.
      {"tutorial level", &script, "1,1,DOWN 5,1,DOWN", true, 320, 3},
  };
  for (const Case& c : cases) {
    auto moves = tools::ParseMoves(c.moves, c.level->levelData);
    ASSERT_TRUE(moves.ok()) << c.name;
    tools::SimulationResult r = tools::Simulate(*c.level, *moves, 1);
    EXPECT_EQ(r.won, c.won) << c.name;
    EXPECT_EQ(r.score, c.score) << c.name;
    EXPECT_EQ(r.stars, c.stars) << c.name;
    // The printed form is parsed back, because that is what other programs read and it must carry
    // the same numbers as the struct.
    nlohmann::json j = nlohmann::json::parse(tools::ToJson(r));
    EXPECT_EQ(j["score"], c.score) << c.name;
    EXPECT_EQ(j["stars"], c.stars) << c.name;
  }
}

// ---- One level, the game and the simulator -------------------------------------------------

std::string ReadText(const std::string& path) {
  // A path that cannot be opened yields an empty string, not an error here; the parsers that
  // receive it are what fails.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The built-in catalogue with level `n` cut to its hint and one move more, paid 10 points: the
// built-in levels are all made for three stars, and this win must fall between the markers.
std::string BetweenTheMarkers(int n, const std::filesystem::path& dir) {
  nlohmann::json doc = nlohmann::json::parse(
      ReadText(std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json"));
  // Taken by reference so the edits land in the document that is written out; the other levels
  // stay as they are.
  for (auto& l : doc["levels"]) {
    if (l["levelNumber"] != n) continue;
    // The spare move is what lets the finish pay something: a hint of four steps would give five
    // moves.
    l["levelData"]["moves"] = l["levelData"]["hintStep"].size() + 1;
    l["levelData"]["xPoint"] = 10;
    l["levelData"]["blockPoints"] = 10;
  }
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "catalogue.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before its path is handed to the game and to the simulator process.
  std::ofstream(file, std::ios::binary) << doc.dump();
  return file.string();
}

// The parameter is how long a match's points pop-up shows before its points are counted.
class WinScoreTest : public testing_support::GameTest, public ::testing::WithParamInterface<float> {
 protected:
  // The base set-up has to come first, since the screens are built into the engine's world. The
  // same catalogue file later goes to the simulator, so both sides play identical levels. A failed
  // ASSERT in here keeps the test body from running.
  void SetUp() override {
    GameTest::SetUp();
    using services::DateUtility;
    services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
        services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    pm = board.playManager;
    catalogue = BetweenTheMarkers(kLevel, dir);
    auto list = board::ParseLevelList(ReadText(catalogue));
    ASSERT_TRUE(list.ok()) << list.error();
    screens.screenManager->SetCatalogue(*list);
  }

  // The game is taken down before its catalogue directory is deleted.
  void TearDown() override {
    GameTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  static constexpr int kLevel = 6;
  // The process id keeps test processes that run side by side from writing into, or deleting, each
  // other's catalogue.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vexmoor_win_score_" + std::to_string(getpid()));
  std::string catalogue;
  app::BoardScreen board;
  app::SessionScreens screens;
  board::PlayManager* pm = nullptr;
};

TEST_P(WinScoreTest, TheWinScreenShowsThePointsAndStarsTheSimulatorPrints) {
  // Level 6's stored solution wins with a move to spare, here between the star markers.
  constexpr uint32_t kSeed = 7;
  const board::Levels* level = screens.screenManager->FindVisible(kLevel);
  ASSERT_NE(level, nullptr);
  // A tutorial would be raised to a full bar and doubled, and the win would no longer fall between
  // the markers.
  ASSERT_FALSE(level->HasTutorial());
  std::string moves;
  for (const board::HintStep& s : level->levelData.hintStep) {
    // Builds the simulator's move list, steps parted by single spaces, as in "1,1,DOWN 5,1,DOWN".
    moves += (moves.empty() ? "" : " ") + std::to_string(s.x) + "," + std::to_string(s.y) + "," +
             s.direction;
  }

  const std::string cmd = std::string(VEXMOOR_BOARD_BINARY) + " simulate --catalogue " + catalogue +
                          " --level " + std::to_string(kLevel) + " --seed " +
                          std::to_string(kSeed) + " --moves \"" + moves + "\"";
  // Runs the built program itself, so its command line and printed output are covered too. The
  // pipe is read to its end before pclose, which waits for the program and returns its exit
  // status.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << cmd;
  const nlohmann::json sim = nlohmann::json::parse(out);
  ASSERT_TRUE(sim["won"].get<bool>()) << out;
  const int stars = sim["stars"].get<int>();
  const int score = sim["score"].get<int>();
  // Neither a full bar nor a win below the first marker: the thresholds decide.
  ASSERT_TRUE(stars == 1 || stars == 2) << out;

  screens.levelPlayManager->PlaySelectedLevel(*level);
  ASSERT_TRUE(RunUntil([this] { return screens.levelStart->IsOpen(); }));
  // The level has to be generated before the generator is replaced and the first swipe is made.
  ASSERT_TRUE(RunUntil([this] { return pm->isMovesStart && pm->isBlockGenerated; }));
  // A new generator with the simulator's seed, put in before play starts, so both sides draw from
  // the same point of the same sequence.
  pm->random = std::make_unique<board::rules::SeededRandom>(kSeed);
  // Has to be set before the first match, since it decides how long that match's points take to be
  // counted.
  pm->scoreAnimationClip = GetParam();
  screens.levelStart->Play();
  ASSERT_TRUE(RunUntil([this] { return !screens.levelStart->IsOpen(); }));
  testing_support::TouchPlayer player(*engine, headless, pm);
  ASSERT_TRUE(player.PlayToWin([this] { return screens.levelCompleted->IsOpen(); }));
  // Being open is not enough: the screen counts its points up, and reading the text before that
  // ends would give a number in between.
  ASSERT_TRUE(RunUntil(
      [this] { return screens.levelCompleted->IsOpen() && !screens.levelCompleted->IsCounting(); },
      2400));

  // Comparing the steps first shows whether both sides played the same moves; if they did not, the
  // differing scores below are just a result of that.
  EXPECT_EQ(pm->playerLevelSteps, sim["steps"].get<std::vector<std::string>>());
  EXPECT_EQ(pm->movesCount->text, "0");  // the moves left were paid out as points
  // From here on the same score and stars are looked up wherever the game keeps them: on the win
  // screen, in the saved preferences, in the play manager and in its play record.
  EXPECT_EQ(screens.levelCompleted->pointsText->text, std::to_string(score));
  EXPECT_EQ(screens.levelCompleted->StarsShown(), stars);
  EXPECT_EQ(services::PreferenceManager::GetLevelStar(kLevel), stars);
  EXPECT_EQ(pm->playingScore, score);
  // The play record reports the same.
  EXPECT_EQ(pm->userAction.points, score);
  EXPECT_EQ(pm->userAction.star, stars);
}

// The game's own pop-up, and one that still shows when the last move's validation wins the
// level, so the win has to wait for its points.
INSTANTIATE_TEST_SUITE_P(PopupLengths, WinScoreTest, ::testing::Values(0.8f, 4.0f),
                         [](const ::testing::TestParamInfo<float>& i) {
                           // Test names cannot contain the dot of a float, so the length is turned
                           // into words. There are just two names, split at one second; a further
                           // value such as 2.0 would repeat the second name, and GoogleTest
                           // requires them to be unique.
                           return i.param < 1.0f ? std::string("TheGamesPopup")
                                                 : std::string("PopupStillShowingAtTheWin");
                         });

}  // namespace
