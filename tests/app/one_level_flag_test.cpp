// `vexmoor --catalogue FILE --level N` on a catalogue it must refuse: it says why and stops,
// before a board is built from it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Writes a one-level catalogue whose levelData.x is 0, starts the game on it and expects exit code
// 2 with a message naming the file, the level, the field and the allowed range.
TEST(OneLevelFlagTest, ALevelWithoutColumnsIsRefusedWithItsReason) {
  const fs::path dir =
      fs::temp_directory_path() / ("vexmoor_one_level_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "bad.json";
  // Only the width is out of range for the message checked below; the stream is a temporary, so
  // the file is closed before the game opens it.
  std::ofstream(file, std::ios::binary) << R"({"levels":[{"levelNumber":1,"levelData":{"x":0,)"
                                           R"("y":5,"moves":3,"collectableBlock":[{"blockType":)"
                                           R"("APPLE","count":3}],"blockDatas":[{"x":0,"y":0,)"
                                           R"("blockType":"APPLE"}]}}]})";
  const std::string cmd = "exec " + std::string(VEXMOOR_BINARY) +
                          " --headless --frames 600 --data-dir " + (dir / "data").string() +
                          " --catalogue " + file.string() + " --level 1 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The output is read to its end before pclose, so the game can't block on a full pipe while the
  // test waits for it.
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  // WEXITSTATUS has a meaning only after a normal exit, so a crash is ruled out first and shown
  // with the output so far.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal\n" << out;
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  EXPECT_NE(out.find("vexmoor: " + file.string() +
                     " refused: level 1 (entry 1): levelData.x: 0, must be 1 to 16"),
            std::string::npos)
      << out;
  fs::remove_all(dir);
}

}  // namespace
