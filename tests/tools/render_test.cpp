// vexmoor-board render: the board screen drawn from a built-in level, read back from its PNG,
// before and after a matching swipe; and the bad input it refuses with one line and exit 2.

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_folder.h"
#include "tools/simulate.h"

namespace {

namespace fs = std::filesystem;

const std::string kCatalogue =
    std::string(VEXMOOR_SOURCE_DIR) + "/assets/Levels/profile1_levels.json";

// If the tool cannot be started, status stays -1, which WIFEXITED does not take for a normal exit,
// so the tests' first assertion catches it.
struct Finished {
  int status = -1;  // as waitpid gives it
  std::string out, err;
};

// Runs the tool with `args`; its stdout and stderr apart.
Finished Tool(const std::string& args, const fs::path& dir) {
  Finished r;
  const fs::path err = dir / "stderr.txt";
  // `exec` replaces the shell with the tool, so the status is the tool's own, including death by a
  // signal. popen carries stdout alone, hence the file for stderr. The shell splits `args`, which
  // is why callers quote a list of moves that contains a space.
  FILE* p = popen(
      ("exec " + std::string(VEXMOOR_BOARD_BINARY) + " " + args + " 2>" + err.string()).c_str(),
      "r");
  if (p == nullptr) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // pclose waits for the tool to end, so its stderr file is complete before it is read below.
  r.status = pclose(p);
  std::ifstream f(err);
  std::ostringstream ss;
  ss << f.rdbuf();
  r.err = ss.str();
  return r;
}

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Picture = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Gives null when the file cannot be read as a picture or converted. The conversion to 32 bits a
// pixel is what lets At read the pixels as uint32_t.
Picture Load(const fs::path& file) {
  Picture png(IMG_Load(file.string().c_str()));
  if (!png) return nullptr;
  return Picture(SDL_ConvertSurfaceFormat(png.get(), SDL_PIXELFORMAT_ARGB8888, 0));
}

// `s` must come from Load and x, y must lie inside it. The pitch is a row's length in bytes,
// padding included, so a quarter of it is the step between rows: with a pitch of 2160, pixel 10,2
// is at index 2 * 540 + 10 = 1090.
uint32_t At(const SDL_Surface* s, int x, int y) {
  return static_cast<const uint32_t*>(
      s->pixels)[static_cast<size_t>(y) * (s->pitch / 4) + static_cast<size_t>(x)];
}

// A part of the frame, in fractions of its width and height.
struct Area {
  float x0, y0, x1, y1;
};
// Where the board stands on the phone frame, whatever its size in cells.
constexpr Area kBoard{0.1f, 0.3f, 0.9f, 0.75f};
// The background above the goal panel and the moves badge.
constexpr Area kTopLeft{0, 0, 0.08f, 0.04f};
// On a 540x960 frame this is columns 496 to 539 and rows 0 to 37.
constexpr Area kTopRight{0.92f, 0, 1, 0.04f};

// Calls `f` with the pixel coordinates of the area, row by row. The far edges are excluded, so an
// area that ends at 1 stays inside the picture.
template <class F>
void Each(const SDL_Surface* s, Area a, F f) {
  for (int y = static_cast<int>(a.y0 * s->h); y < static_cast<int>(a.y1 * s->h); ++y) {
    for (int x = static_cast<int>(a.x0 * s->w); x < static_cast<int>(a.x1 * s->w); ++x) f(x, y);
  }
}

// The mask keeps the upper four bits of red, green and blue and drops alpha: 0xff123456 counts as
// 0x103050. Close shades thus fall together, and slight shading does not pass for a rich picture.
size_t Colours(const SDL_Surface* s, Area a) {
  std::set<uint32_t> seen;
  Each(s, a, [&](int x, int y) { seen.insert(At(s, x, y) & 0xf0f0f0u); });
  return seen.size();
}

// The loop takes its bounds from `a`, so `b` must be at least as large. Pixels are compared
// exactly, alpha included.
size_t Differing(const SDL_Surface* a, const SDL_Surface* b, Area area) {
  size_t n = 0;
  Each(a, area, [&](int x, int y) { n += At(a, x, y) != At(b, x, y) ? 1 : 0; });
  return n;
}

class RenderToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::TestFolder("vexmoor_render_");
    // A folder left by an earlier run that was killed could have the same name if the process id
    // comes round again.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Checks the swipe in two ways: the tool's JSON report must agree with the simulator run in this
// process on the same level and moves, and the two pictures must differ on the board but not in
// the top corners.
TEST_F(RenderToolTest, DrawsTheBoardScreenAndAMatchChangesOnlyTheBoard) {
  // Level 7: its first stored swipe sends a watermelon through the teleport into a line of three.
  constexpr int kLevel = 7;
  const std::string moves = "0,4,RIGHT";
  const fs::path before = dir / "before.png", after = dir / "after.png";
  const std::string common =
      "render --catalogue " + kCatalogue + " --level " + std::to_string(kLevel);
  const Finished b = Tool(common + " --out " + before.string(), dir);
  ASSERT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << b.err;
  const Finished a = Tool(common + " --moves \"" + moves + "\" --out " + after.string(), dir);
  ASSERT_TRUE(WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << a.err;
  EXPECT_EQ(a.err, "");

  // The board played the swipe as the rules do.
  std::ifstream f(kCatalogue);
  std::ostringstream text;
  text << f.rdbuf();
  auto level = tools::FindLevel(text.str(), kLevel);
  ASSERT_TRUE(level.ok()) << level.error();
  auto parsed = tools::ParseMoves(moves, level->levelData);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const tools::SimulationResult sim = tools::Simulate(*level, *parsed, 1);
  const nlohmann::json report = nlohmann::json::parse(a.out);
  EXPECT_EQ(report["steps"], sim.steps);
  EXPECT_EQ(report["movesLeft"], sim.movesLeft);
  EXPECT_EQ(report["won"], sim.won);
  // A run without --moves must report an empty list of steps, so the first picture shows the
  // untouched board.
  EXPECT_EQ(nlohmann::json::parse(b.out)["steps"], nlohmann::json::array());

  Picture pb = Load(before), pa = Load(after);
  ASSERT_TRUE(pb && pa) << IMG_GetError();
  for (const SDL_Surface* p : {pb.get(), pa.get()}) {
    // No --size was passed, so this is the tool's default frame.
    EXPECT_EQ(p->w, 540);
    EXPECT_EQ(p->h, 960);
    EXPECT_GT(Colours(p, kBoard), 40u) << "the board area is nearly one colour";
  }
  // The board area is 432 * 432 = 186624 pixels, so more than 1866 of them must differ.
  const size_t board_pixels = static_cast<size_t>(0.8f * 540) * static_cast<size_t>(0.45f * 960);
  EXPECT_GT(Differing(pb.get(), pa.get(), kBoard), board_pixels / 100)
      << "three blocks left the board, yet it looks the same";
  EXPECT_EQ(Differing(pb.get(), pa.get(), kTopLeft), 0u);
  EXPECT_EQ(Differing(pb.get(), pa.get(), kTopRight), 0u);
}

// 360x640 has the same 9:16 shape as the default frame, so kBoard's fractions still fall on the
// board.
TEST_F(RenderToolTest, FrameSizeIsTheOneAskedFor) {
  const fs::path out = dir / "small.png";
  const Finished r = Tool(
      "render --catalogue " + kCatalogue + " --level 21 --size 360x640 --out " + out.string(), dir);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  Picture p = Load(out);
  ASSERT_TRUE(p) << IMG_GetError();
  EXPECT_EQ(p->w, 360);
  EXPECT_EQ(p->h, 640);
  EXPECT_GT(Colours(p.get(), kBoard), 40u);
}

// `reason` need only appear somewhere in the message; the loop adds "render" and --out itself.
struct BadInput {
  const char* what;
  std::string args;  // after "render"
  const char* reason;
};

TEST_F(RenderToolTest, BadInputEndsWithOneLineAndExitCodeTwo) {
  const fs::path out = dir / "out.png";
  const std::string level21 = "--catalogue " + kCatalogue + " --level 21 ";
  const fs::path not_json = dir / "not.json";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(not_json) << "levels, but not JSON";
  const BadInput cases[] = {
      {"a missing catalogue", "--catalogue " + (dir / "none.json").string() + " --level 1",
       "cannot read "},
      {"a catalogue that is no JSON", "--catalogue " + not_json.string() + " --level 1",
       "catalogue refused: "},
      {"no such level", "--catalogue " + kCatalogue + " --level 999", "no level 999"},
      {"a bad direction", level21 + "--moves \"6,0,NORTH\"", "bad direction"},
      {"a cell off the board", level21 + "--moves \"6,7,UP\"", "cell 6,7 is off the 7x7 board"},
      {"a size that is no size", level21 + "--size big", "--size wants WIDTHxHEIGHT"},
      // Level 21's joker at 6,0 takes the first swipe up; nothing stands on 2,2.
      {"a refused swipe", level21 + "--moves \"6,0,UP 2,2,LEFT\"",
       "move 2 (2,2,LEFT) refused: no block on 2,2"},
  };
  // The cases share one output path and none may create it, so a picture written by one case would
  // also fail those after it.
  for (const BadInput& c : cases) {
    const Finished r = Tool("render " + c.args + " --out " + out.string(), dir);
    // An exit code means something only after a normal exit, so a signal stops the test here.
    ASSERT_TRUE(WIFEXITED(r.status)) << c.what << ": ended by a signal\n" << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("vexmoor-board: ", 0), 0u) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << "\n" << r.err;
    // The first newline must be the last character. An empty message would pass this line, as npos
    // equals 0 - 1 in size_t, but the prefix check above rejects it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": more than one line\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what << ": a picture was written";
  }
  // An output nobody can write: a folder that does not exist.
  const Finished r = Tool("render " + level21 + "--out " + (dir / "no" / "x.png").string(), dir);
  // The level and arguments are valid here, so the refusal comes from the output path, and the
  // whole message is compared.
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.err;
  EXPECT_EQ(r.err, "vexmoor-board: cannot write " + (dir / "no" / "x.png").string() + "\n");
}

}  // namespace
