// `vexmoor --frame-stats FILE`: one JSON line per frame the run made; the overlay from the
// `frame_overlay` setting and from the overlay key in an input script.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the game binary headless through a shell, then judges it by its exit code, its printed
// output and the files it leaves. Each test gets an empty folder that holds the run's data, its
// scripts and its results. The statistics tests read the JSON lines back or expect a refusal, and
// the overlay test takes a screenshot and measures how dark one corner is.
class FrameStatsFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder; SetUp
    // still clears it, since ids are reused.
    dir = fs::temp_directory_path() / ("vexmoor_frame_stats_flag_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Exit code of a headless run with `args`; its output in `out`.
  int Run(const std::string& args, std::string* out = nullptr) {
    // With exec the game takes the shell's place, so the status pclose returns is the game's own
    // and a death by signal shows as -1, not as a shell exit code.
    const std::string cmd = "exec " + std::string(VEXMOOR_BINARY) +
                            " --headless --set audio=false --data-dir " + (dir / "data").string() +
                            " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir;
};

TEST_F(FrameStatsFlagTest, OneLinePerFrameWithEveryFigure) {
  const fs::path file = dir / "frames.jsonl";
  std::string out;
  ASSERT_EQ(Run("--frames 45 --frame-stats " + file.string(), &out), 0) << out;
  std::ifstream in(file);
  // Parsing without exceptions turns a broken line into a discarded value, which the is_object
  // check then reports with its line number.
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(json::parse(line, nullptr, false));
  ASSERT_EQ(lines.size(), 45u);
  int textures = 0, texts = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const json& j = lines[i];
    ASSERT_TRUE(j.is_object()) << "line " << i + 1;
    EXPECT_EQ(j.value("frame", 0u), i + 1);
    for (const char* k : {"logic_ms", "draw_ms", "present_ms", "store_ms", "busy_ms"}) {
      ASSERT_TRUE(j.contains(k) && j[k].is_number()) << k << " on line " << i + 1;
      EXPECT_GE(j[k].get<double>(), 0) << k << " on line " << i + 1;
    }
    // A missing key must not pass for a zero: were it absent from all 45 lines, the sum would be
    // -45000 and the check below would fail.
    textures += j.value("textures", -1000);
    texts += j.value("texts", -1000);
  }
  // The splash's pictures and its loading text were made during the run.
  EXPECT_GT(textures, 0);
  EXPECT_GT(texts, 0);
}

TEST_F(FrameStatsFlagTest, AFileThatCannotBeWrittenStopsTheRunWithItsReason) {
  // The parent folder is never made, so opening the file fails whatever rights the user running
  // the test has.
  const fs::path file = dir / "no-such-folder" / "frames.jsonl";
  std::string out;
  EXPECT_EQ(Run("--frames 5 --frame-stats " + file.string(), &out), 2) << out;
  EXPECT_NE(out.find("vexmoor: cannot write frame statistics to " + file.string()),
            std::string::npos)
      << out;
}

// Share of dark pixels in the window's top-left corner, where the overlay's box sits over the
// splash's bright sky.
double DarkShareInCorner(const fs::path& png) {
  // Gives -1 when the picture can't be loaded or converted, which the caller tells apart from a
  // share of 0 to 1.
  SDL_Surface* loaded = IMG_Load(png.c_str());
  if (loaded == nullptr) return -1;
  // RGBA32 fixes the byte order in memory, so p[0] to p[2] are red, green and blue on any machine.
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(loaded);
  if (s == nullptr) return -1;
  int dark = 0, all = 0;
  for (int y = 12; y < 48; ++y) {
    const auto* row = static_cast<const Uint8*>(s->pixels) + static_cast<ptrdiff_t>(y) * s->pitch;
    for (int x = 12; x < 140; ++x) {
      const Uint8* p = row + 4 * x;
      // A grey of 60 sums to 180 and counts as dark; a grey of 70 sums to 210 and does not.
      dark += (p[0] + p[1] + p[2] < 200) ? 1 : 0;
      ++all;
    }
  }
  SDL_FreeSurface(s);
  return static_cast<double>(dark) / all;
}

TEST_F(FrameStatsFlagTest, TheOverlayComesFromTheSettingAndTheKeyTurnsIt) {
  const fs::path script = dir / "f3.json";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before a run reads it.
  std::ofstream(script) << R"([{"frame":2,"type":"key","key":"f3"}])";
  struct Case {
    const char* name;
    std::string args;
    bool shown;
  };
  const Case cases[] = {
      {"by default", "", false},
      {"the setting", "--set frame_overlay=true", true},
      {"the key", "--input-script " + script.string(), true},
      {"the setting, then the key", "--set frame_overlay=true --input-script " + script.string(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path png = dir / "shot.png";
    // Without this, a run that wrote no screenshot would be judged by the previous case's picture.
    fs::remove(png);
    std::string out;
    ASSERT_EQ(Run("--frames 40 --screenshot " + png.string() + " " + c.args, &out), 0) << out;
    const double dark = DarkShareInCorner(png);
    ASSERT_GE(dark, 0) << "no screenshot";
    if (c.shown) {
      EXPECT_GT(dark, 0.5);
    } else {
      EXPECT_LT(dark, 0.05);
    }
  }
}

}  // namespace
