// Frame figures: the JSON line written per frame, the percentiles the bench prints, the
// overlay's text, what a scripted headless run records frame by frame, and the overlay key.

#include "engine/core/frame_stats.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/render/resources.h"
#include "engine/ui/image.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;
using nlohmann::json;

// The process id keeps test programs running side by side from writing to each other's files. Only
// the path is made here; removing the file is left to the tests.
fs::path TempFile(const std::string& name) {
  return fs::temp_directory_path() /
         ("vexmoor_frame_stats_" + std::to_string(::getpid()) + "_" + name);
}

std::vector<json> ReadLines(const fs::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a malformed line becomes a discarded value and not a throw. It
    // still counts as a line, and the is_object checks then catch it.
    out.push_back(json::parse(line, nullptr, false));
  }
  return out;
}

TEST(FrameStatsJsonTest, OneObjectWithEveryFigureAndTheBusyTimeAsTheSumOfThePhases) {
  // Compared as a whole set, so an extra key fails as well as a missing one. since_start_ms is
  // absent because none of these cases sets it.
  const std::set<std::string> keys = {"frame",    "logic_ms", "draw_ms",  "present_ms",
                                      "store_ms", "busy_ms",  "textures", "texts"};
  struct Case {
    FrameStats s;
    double busy;
  };
  // The values are frame, logic, draw, present, store, textures and texts. In the second case 1.25
  // + 3.5 + 0.125 + 0 = 4.875 ms busy.
  const Case cases[] = {
      {{1, 0, 0, 0, 0, 0, 0}, 0},
      {{2, 1.25, 3.5, 0.125, 0, 4, 2}, 4.875},
      {{981, 120.004, 0, 0.002, 0, 0, 17}, 120.006},
      {{7, 1, 2, 0.5, 6.25, 1, 0}, 9.75},
  };
  for (const Case& c : cases) {
    const std::string line = FrameStatsJson(c.s);
    // The file holds one object per line, so a line break inside an object would split it in two
    // for a reader.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    json j = json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    std::set<std::string> got;
    for (const auto& [k, v] : j.items()) got.insert(k);
    EXPECT_EQ(got, keys) << line;
    EXPECT_EQ(j["frame"].get<uint64_t>(), c.s.frame);
    // Times are written to a thousandth of a millisecond, so rounding moves them by at most half
    // of one.
    EXPECT_NEAR(j["logic_ms"].get<double>(), c.s.logic_ms, 5e-4);
    EXPECT_NEAR(j["draw_ms"].get<double>(), c.s.draw_ms, 5e-4);
    EXPECT_NEAR(j["present_ms"].get<double>(), c.s.present_ms, 5e-4);
    EXPECT_NEAR(j["store_ms"].get<double>(), c.s.store_ms, 5e-4);
    EXPECT_NEAR(j["busy_ms"].get<double>(), c.busy, 5e-4);
    EXPECT_EQ(j["textures"].get<int>(), c.s.textures);
    EXPECT_EQ(j["texts"].get<int>(), c.s.texts);
  }
}

TEST(FrameStatsFileTest, WritesOneLinePerFrameAndAppendsWhenAsked) {
  const fs::path file = TempFile("append.jsonl");
  fs::remove(file);
  // The writer is destroyed at the end of each pass, so the next one opens a file nobody else is
  // writing.
  for (bool append : {false, true, true}) {
    auto f = FrameStatsFile::Open(file, append);
    ASSERT_TRUE(f.ok()) << f.error();
    for (uint64_t n = 1; n <= 3; ++n) (*f)->Write({n, 1, 2, 0, 0, 0});
  }
  std::vector<json> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 9u);  // the first run, then two appended
  // Three runs of three frames, each numbered from 1: index 4 is the second line of the second
  // run, 4 % 3 + 1 = 2.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["frame"], i % 3 + 1);
  {
    // The block ends the writer's life before the file is read back.
    auto f = FrameStatsFile::Open(file, false);
    ASSERT_TRUE(f.ok());
    (*f)->Write({1, 0, 0, 0, 0, 0});
  }
  EXPECT_EQ(ReadLines(file).size(), 1u);  // a new run without append starts the file again
  fs::remove(file);
  // The parent folder does not exist, and Open reports that as an error instead of creating it.
  EXPECT_FALSE(FrameStatsFile::Open(TempFile("no-such-folder") / "f.jsonl", false).ok());
}

TEST(SummariseTest, NearestRankPercentilesAndTheMaximum) {
  auto range = [](int from, int to) {
    std::vector<double> v;
    for (int i = to; i >= from; --i) v.push_back(i);  // unsorted on purpose
    return v;
  };
  struct Case {
    std::vector<double> values;
    double p50, p99, max;
  };
  // Nearest rank takes the value at position p * n, rounded up, in sorted order. For 200 values
  // p99 is number 198; for 10 values it is 0.99 * 10 rounded up, the tenth, so a single slow frame
  // of 500 becomes the p99. No values at all give zeros.
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{7}, 7, 7, 7},
      {{3, 1, 2}, 2, 3, 3},
      {range(1, 100), 50, 99, 100},
      {range(1, 200), 100, 198, 200},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 500}, 1, 500, 500},
  };
  for (const Case& c : cases) {
    PhaseFigures f = Summarise(c.values);
    EXPECT_EQ(f.p50, c.p50) << c.values.size() << " values";
    EXPECT_EQ(f.p99, c.p99) << c.values.size() << " values";
    EXPECT_EQ(f.max, c.max) << c.values.size() << " values";
  }
}

TEST(FrameOverlayTest, ShowsEachCompleteWindowOfFramesOnItsOwn) {
  FrameOverlay o;
  // Adds one frame fewer than a window, each busy for 2 ms and making one texture.
  for (int i = 1; i < FrameOverlay::kWindow; ++i)
    o.Add({static_cast<uint64_t>(i), 1, 1, 0, 0, 1, 0});
  EXPECT_EQ(o.Text(), "");  // not a whole window yet
  // Completes the window: its 1 + 40 = 41 ms is the worst, and its texture is the thirtieth.
  o.Add({30, 1, 40, 0, 0, 1, 2});
  EXPECT_NE(o.Text().find("worst 41.0"), std::string::npos) << o.Text();
  EXPECT_NE(o.Text().find("made 30 tex, 2 text"), std::string::npos) << o.Text();
  const std::string first = o.Text();
  for (int i = 0; i < FrameOverlay::kWindow - 1; ++i) o.Add({0, 2, 2, 0, 0, 0, 0});
  EXPECT_EQ(o.Text(), first);  // unchanged while the next window fills
  // The slowest frame of the second window, 2 + 2 + 0.5 = 4.5 ms. Its half millisecond of store
  // time, spread over 30 frames, still shows as 0.0.
  o.Add({0, 2, 2, 0, 0.5, 0, 0});
  // The second window alone: nothing of the first one's worst frame or textures.
  EXPECT_NE(o.Text().find("frame 4.0 ms, worst 4.5"), std::string::npos) << o.Text();
  EXPECT_NE(o.Text().find("logic 2.0  draw 2.0  store 0.0"), std::string::npos) << o.Text();
  EXPECT_NE(o.Text().find("made 0 tex, 0 text"), std::string::npos) << o.Text();
}

class EngineFrameStatsTest : public ::testing::Test {
 protected:
  // Builds an engine on a headless backend with sound off. The tests choose whether it draws, so
  // they call this themselves and not through SetUp.
  void Open(bool draw) {
    EngineConfig cfg;
    cfg.audio = false;
    cfg.backend.draw = draw;
    cfg.assets = Resources::FindRoot("");
    auto backend = std::make_unique<HeadlessBackend>();
    // The plain pointer is taken before ownership moves into the engine, and is valid only as long
    // as the engine lives.
    headless = backend.get();
    engine = std::make_unique<Engine>(std::move(backend), cfg);
    ASSERT_TRUE(engine->Open().ok());
  }
  void TearDown() override {
    // The engine goes first, which closes the statistics file before it is removed.
    engine.reset();
    fs::remove(file);
  }
  World& world() { return engine->GetWorld(); }

  fs::path file = TempFile("engine.jsonl");
  HeadlessBackend* headless = nullptr;
  std::unique_ptr<Engine> engine;
};

TEST_F(EngineFrameStatsTest, EachFrameCountsThePicturesAndTextsItMade) {
  Open(true);
  // Started before the first frame, so that line i of the file belongs to step i.
  ASSERT_TRUE(engine->WriteFrameStats(file).ok());
  Node* pic = nullptr;
  Text* label = nullptr;
  struct Step {
    const char* what;
    std::function<void()> change;
    int textures, texts;
  };
  // The steps build on one another: the first creates the nodes that the later ones change, so
  // their order matters. Each gives the pictures and texts its own frame should make, not a
  // running total.
  const Step steps[] = {
      {"a picture and a label appear",
       [&] {
         pic = world().Root()->AddChild("fruit");
         pic->size = {400, 400};
         pic->AddComponent<Image>()->picture = engine->GetResources().Picture("Shell/fruit");
         Node* n = world().Root()->AddChild("label");
         n->size = {600, 200};
         label = n->AddComponent<Text>();
         label->text = "12";
       },
       1, 1},
      {"nothing changes", [] {}, 0, 0},
      {"the label shows another number", [&] { label->text = "13"; }, 0, 1},
      {"the picture grows past an octave (no held size near it)",
       [&] {
         // From 400 to 1200 units is a factor of three, more than the doubling that makes an
         // octave, so a larger copy has to be made.
         pic->scale = {3, 3};
       },
       1, 0},
      {"back to its first size, still cached",
       [&] {
         // The copy made for the first step is still held, so shrinking back costs nothing.
         pic->scale = {1, 1};
       },
       0, 0},
      {"the label gains an outline (one text, two textures)", [&] { label->outline = 4; }, 0, 1},
      {"a second picture at a size of its own and a second label",
       [&] {
         Node* n = world().Root()->AddChild("other");
         n->size = {300, 300};
         n->AddComponent<Image>()->picture = engine->GetResources().Picture("UI/BUTTON_GREEN");
         Node* t = world().Root()->AddChild("label2");
         t->size = {600, 200};
         t->AddComponent<Text>()->text = "Play";
       },
       1, 1},
      {"nothing changes again", [] {}, 0, 0},
  };
  for (const Step& s : steps) {
    s.change();
    // The change is made before the frame runs, so its cost falls in this frame's figures and is
    // gone from the next frame's.
    engine->RunFrame();
    EXPECT_EQ(engine->LastFrameStats().textures, s.textures) << s.what;
    EXPECT_EQ(engine->LastFrameStats().texts, s.texts) << s.what;
  }
  engine.reset();  // closes the file
  std::vector<json> lines = ReadLines(file);
  // One line per step, including the steps where nothing was made.
  ASSERT_EQ(lines.size(), std::size(steps));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    const json& j = lines[i];
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["frame"].get<size_t>(), i + 1);
    EXPECT_EQ(j["textures"].get<int>(), steps[i].textures);
    EXPECT_EQ(j["texts"].get<int>(), steps[i].texts);
    for (const char* k : {"logic_ms", "draw_ms", "present_ms", "store_ms"}) {
      EXPECT_GE(j[k].get<double>(), 0);
    }
    // Each figure is written to a thousandth: the four parts and the total are each off by up
    // to half of one.
    EXPECT_NEAR(j["busy_ms"].get<double>(),
                j["logic_ms"].get<double>() + j["draw_ms"].get<double>() +
                    j["present_ms"].get<double>() + j["store_ms"].get<double>(),
                2.5e-3 + 1e-9);
  }
}

TEST_F(EngineFrameStatsTest, TheFirstPresentIsTimedFromTheStartItWasGiven) {
  Open(true);
  EXPECT_EQ(engine->FirstFrameMs(), 0);
  // A start two seconds in the past gives the first present a known lower bound of 2000 ms without
  // making the test wait.
  engine->SetStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(2));
  engine->RunFrame();
  const double first = engine->FirstFrameMs();
  EXPECT_GE(first, 2000);
  EXPECT_EQ(engine->LastFrameStats().since_start_ms, first);
  json line = json::parse(FrameStatsJson(engine->LastFrameStats()), nullptr, false);
  ASSERT_TRUE(line.is_object());
  EXPECT_NEAR(line["since_start_ms"].get<double>(), first, 5e-4);
  EXPECT_NEAR(line["busy_ms"].get<double>(), engine->LastFrameStats().BusyMs(), 5e-4);
  engine->RunFrame();
  EXPECT_EQ(engine->FirstFrameMs(), first);  // later frames leave it alone
  // Only the frame that presented first carries this figure; later ones go back to 0.
  EXPECT_EQ(engine->LastFrameStats().since_start_ms, 0);
}

TEST_F(EngineFrameStatsTest, WithoutDrawingNothingIsMadeAndNoTimeGoesToDrawing) {
  Open(false);
  ASSERT_TRUE(engine->WriteFrameStats(file).ok());
  Node* n = world().Root()->AddChild("fruit");
  n->size = {400, 400};
  // With drawing on, this node would need both a picture and a text, so the zeros below come from
  // not drawing and not from an empty scene.
  n->AddComponent<Image>()->picture = engine->GetResources().Picture("Shell/fruit");
  n->AddComponent<Text>()->text = "12";
  for (int i = 0; i < 5; ++i) engine->RunFrame();
  engine.reset();
  std::vector<json> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 5u);
  for (const json& j : lines) {
    EXPECT_EQ(j["textures"], 0);
    EXPECT_EQ(j["texts"], 0);
    // Exactly zero, not merely small: the draw and present phases are left out of the timing
    // altogether.
    EXPECT_EQ(j["draw_ms"].get<double>(), 0);
    EXPECT_EQ(j["present_ms"].get<double>(), 0);
  }
}

TEST_F(EngineFrameStatsTest, StatisticsStartFromTheNextFrameAndCountOnFromThere) {
  Open(false);
  // These four frames run before the file is opened, so they are counted but not written.
  for (int i = 0; i < 4; ++i) engine->RunFrame();
  EXPECT_EQ(engine->LastFrameStats().frame, 4u);
  ASSERT_TRUE(engine->WriteFrameStats(file).ok());
  for (int i = 0; i < 3; ++i) engine->RunFrame();
  engine.reset();
  std::vector<json> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 3u);
  // The numbers come from the engine's own count, so the file starts at 5 and not at 1.
  EXPECT_EQ(lines[0]["frame"], 5);
  EXPECT_EQ(lines[2]["frame"], 7);
}

// A hash of the window's top-left corner, where the overlay sits.
uint64_t CornerHash(SDL_Surface* s) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < 120; ++y) {
    // The pitch is in bytes and may be more than the width of the pixels, so the row is found by
    // byte offset before being read as 32-bit pixels.
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                      static_cast<ptrdiff_t>(y) * s->pitch);
    // Multiplying after each pixel makes the order count, so the same colours in other places give
    // another hash.
    for (int x = 0; x < 240; ++x) h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

TEST_F(EngineFrameStatsTest, TheOverlayKeyTurnsTheOverlayOnAndOff) {
  Open(true);
  Node* n = world().Root()->AddChild("backdrop");
  n->size = {1080, 1920};
  // A plain, unmoving backdrop gives the same corner in every frame, so a changed hash can only
  // come from the overlay.
  n->AddComponent<Image>()->color = Color{0.2f, 0.6f, 0.3f, 1};
  engine->RunFrame();
  const uint64_t plain = CornerHash(headless->Surface());
  ASSERT_TRUE(headless
                  ->LoadScript(R"([{"frame":3,"type":"key","key":"f3"},)"
                               R"({"frame":6,"type":"key","key":"f3"},)"
                               R"({"frame":8,"type":"key","key":"f3"},)"
                               R"({"frame":8,"type":"key","key":"f3"}])")
                  .ok());
  // A second way of pressing the key, apart from the script; it turns the overlay on again at
  // frame 10.
  headless->ScheduleOverlayKey(10);
  struct Expect {
    uint64_t frame;
    bool shown;
  };
  // Two presses within one frame leave it as it was.
  const Expect expected[] = {{3, true},  {4, true},  {5, true},  {6, false}, {7, false},
                             {8, false}, {9, false}, {10, true}, {11, true}};
  for (const Expect& e : expected) {
    // Open made the first poll and the frame for the plain hash the second, so the loop begins at
    // script frame 3.
    engine->RunFrame();
    // Script frames count the backend's polls (opening the engine made the first).
    ASSERT_EQ(headless->Frame(), e.frame);
    EXPECT_EQ(engine->LastFrameStats().frame, world().GetTime().FrameCount());
    EXPECT_EQ(engine->FrameOverlayShown(), e.shown) << "frame " << e.frame;
    if (e.shown) {
      EXPECT_NE(CornerHash(headless->Surface()), plain) << "frame " << e.frame;
    } else {
      EXPECT_EQ(CornerHash(headless->Surface()), plain) << "frame " << e.frame;
    }
  }
  // Sets the state outright instead of flipping it; the overlay was left on by the press at frame
  // 10.
  engine->ShowFrameOverlay(false);
  engine->RunFrame();
  EXPECT_EQ(CornerHash(headless->Surface()), plain);
  // The overlay's own text is not counted among the texts the frames made.
  engine->ShowFrameOverlay(true);
  // Two whole windows, so the overlay's text is sure to change along the way. The scene has no
  // label of its own, so any text counted would be the overlay's.
  for (int i = 0; i < FrameOverlay::kWindow * 2; ++i) {
    engine->RunFrame();
    EXPECT_EQ(engine->LastFrameStats().texts, 0) << "frame " << engine->LastFrameStats().frame;
  }
}

}  // namespace
