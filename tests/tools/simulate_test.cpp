// The simulator on a catalogue it must refuse: a clear line naming the level and the member, and
// an ordinary exit, never an abort or a hang.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

using testing_support::Finished;
using testing_support::RunCommand;

// One level whose board is `board` (the members before "moves").
std::string Catalogue(const std::string& board) {
  // The text of `board` is spliced in raw right after the opening brace of levelData, and a comma
  // follows it, so it must be bare members with no braces and no trailing comma.
  return R"({"levelVersion":1,"levels":[{"levelNumber":1,"levelId":1001,"levelData":{)" + board +
         R"(,"moves":3,"collectableBlock":[{"blockType":"APPLE","count":3}],)"
         R"("blockDatas":[{"x":0,"y":0,"blockType":"APPLE"}]}}]})";
}

struct BadCatalogue {
  const char* what;
  std::string text;
  // A part of the output that must appear, not the whole line; the cases may therefore leave out
  // the front of the message.
  const char* reason;
};

TEST(SimulateToolTest, ABadLevelEndsWithItsReasonAndExitCodeTwo) {
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_simulate_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // 46341 squared is 2,147,488,281, just over the largest 32-bit signed integer, 2,147,483,647, so
  // a cell count taken in int would overflow if the size were not refused first.
  const BadCatalogue cases[] = {
      {"46341 x 46341", Catalogue(R"("x":46341,"y":46341)"),
       "catalogue refused: level 1 (entry 1): levelData.x: 46341, must be 1 to 16"},
      {"no columns", Catalogue(R"("x":0,"y":5)"),
       "catalogue refused: level 1 (entry 1): levelData.x: 0, must be 1 to 16"},
      {"a teleport out of the board",
       Catalogue(
           R"("x":5,"y":5,"gridCellDatas":[{"x":1,"y":1,"gridCellType":"TELEPORT_CELL","connectedTo":{"x":1,"y":9}}])"),
       "level 1 (entry 1): levelData.gridCellDatas[0].connectedTo.y: 9, off the 5 x 5 board"},
      {"columns past any integer", Catalogue(R"("x":1e300,"y":5)"),
       "level entry 1: levelData.x: 1e+300 is not a 32-bit integer"},
  };
  for (const BadCatalogue& c : cases) {
    const fs::path file = dir / "bad.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    const Finished r = RunCommand(std::string(VEXMOOR_BOARD_BINARY) + " simulate --catalogue " +
                                  file.string() + " --level 1 --moves \"0,0,UP\"");
    // WEXITSTATUS means something only after a normal exit, so this must stop the test rather than
    // merely record a failure.
    ASSERT_TRUE(WIFEXITED(r.status)) << c.what << ": ended by a signal\n" << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << c.what << "\n" << r.output;
    // rfind from position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(r.output.rfind("vexmoor-board: ", 0), 0u) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.what << "\n" << r.output;
  }
  fs::remove_all(dir);
}

}  // namespace
