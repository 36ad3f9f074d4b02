// The raster cache: each picture is rasterised once per size, across runs through its files in
// the data folder; an edited SVG or a damaged file is made again; pictures of hidden screens
// are made ahead; and what is drawn is the same whichever way the raster came.

#include "engine/render/raster_cache.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/render/renderer.h"
#include "engine/render/resources.h"
#include "engine/ui/image.h"
#include "tests/support/test_folder.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

std::string Svg(const char* fill) {
  return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">)") +
         R"(<rect x="0" y="0" width="20" height="20" fill=")" + fill +
         R"("/><circle cx="30" cy="10" r="8" fill="#ffffff"/></svg>)";
}

std::vector<uint8_t> Pixels(const SDL_Surface& s) {
  std::vector<uint8_t> out;
  for (int y = 0; y < s.h; ++y) {
    const auto* row = static_cast<const uint8_t*>(s.pixels) + static_cast<size_t>(y) * s.pitch;
    out.insert(out.end(), row, row + static_cast<size_t>(s.w) * 4);
  }
  return out;
}

class RasterCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::TestFolder("vexmoor_raster_");
    fs::remove_all(dir_);
    fs::create_directories(assets() / "Art");
    WriteSvg(Svg("#ff0000"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path assets() const { return dir_ / "assets"; }
  fs::path rasters() const { return dir_ / "data" / "rasters"; }
  void WriteSvg(const std::string& text) {
    std::ofstream(assets() / "Art" / "FLAG.svg", std::ios::binary | std::ios::trunc) << text;
  }
  std::vector<fs::path> RasterFiles() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& de : fs::directory_iterator(rasters(), ec)) out.push_back(de.path());
    return out;
  }

  fs::path dir_;
};

TEST_F(RasterCacheTest, EachSizeIsRasterisedOnceEvenAcrossRuns) {
  std::vector<uint8_t> first;
  {
    Resources res(assets());
    PictureId flag = res.Picture("Art/FLAG");
    ASSERT_NE(flag, kNoPicture);
    RasterCache cache(&res, rasters());
    SurfacePtr a = cache.Get(flag, 80, 40);
    ASSERT_NE(a, nullptr);
    first = Pixels(*a);
    EXPECT_EQ(Pixels(*cache.Get(flag, 80, 40)), first);
    EXPECT_EQ(cache.Rasterised(), 1) << "the same size twice is read back, not rasterised";
    ASSERT_NE(cache.Get(flag, 40, 20), nullptr);
    EXPECT_EQ(cache.Rasterised(), 2) << "another size is another raster";
    EXPECT_EQ(RasterFiles().size(), 2u);
  }
  // The next run finds both on disk.
  Resources res(assets());
  PictureId flag = res.Picture("Art/FLAG");
  RasterCache cache(&res, rasters());
  SurfacePtr again = cache.Get(flag, 80, 40);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Pixels(*again), first);
  ASSERT_NE(cache.Get(flag, 40, 20), nullptr);
  EXPECT_EQ(cache.Rasterised(), 0);
  EXPECT_EQ(cache.ReadFromDisk(), 2);
}

// A size made once is on disk, to stand in for a near size later without being made again.
TEST_F(RasterCacheTest, ASizeMadeBeforeIsKnownToBeOnDisk) {
  Resources res(assets());
  PictureId flag = res.Picture("Art/FLAG");
  RasterCache cache(&res, rasters());
  EXPECT_FALSE(cache.OnDisk(flag, 80, 40));
  ASSERT_NE(cache.Get(flag, 80, 40), nullptr);
  EXPECT_TRUE(cache.OnDisk(flag, 80, 40));
  EXPECT_FALSE(cache.OnDisk(flag, 40, 20));
  ASSERT_NE(cache.Get(flag, 80, 40), nullptr);
  EXPECT_EQ(cache.Rasterised(), 1) << "read back";
  RasterCache in_memory(&res, {});
  ASSERT_NE(in_memory.Get(flag, 80, 40), nullptr);
  EXPECT_FALSE(in_memory.OnDisk(flag, 80, 40)) << "kept nowhere";
}

TEST_F(RasterCacheTest, AnEditedSvgIsRasterisedAgainAndItsOldRastersGo) {
  {
    Resources res(assets());
    RasterCache cache(&res, rasters());
    ASSERT_NE(cache.Get(res.Picture("Art/FLAG"), 80, 40), nullptr);
  }
  const std::vector<fs::path> before = RasterFiles();
  ASSERT_EQ(before.size(), 1u);

  WriteSvg(Svg("#0000ff"));
  Resources res(assets());
  PictureId flag = res.Picture("Art/FLAG");
  RasterCache cache(&res, rasters());
  SurfacePtr s = cache.Get(flag, 80, 40);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cache.Rasterised(), 1) << "the old raster is of the old picture";
  Uint8 r = 0, g = 0, b = 0, a = 0;
  SDL_GetRGBA(static_cast<const Uint32*>(s->pixels)[20 * (s->pitch / 4) + 10], s->format, &r, &g,
              &b, &a);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(r, 0);
  const std::vector<fs::path> after = RasterFiles();
  ASSERT_EQ(after.size(), 1u) << "the old picture's raster is deleted";
  EXPECT_NE(after[0], before[0]);
}

TEST_F(RasterCacheTest, ADamagedRasterFileIsIgnoredAndMadeAgain) {
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  const Damage damages[] = {
      {"emptied", [](std::string& f) { f.clear(); }},
      {"cut short", [](std::string& f) { f.resize(f.size() / 2); }},
      {"one byte longer", [](std::string& f) { f.push_back('x'); }},
      {"a pixel changed", [](std::string& f) { f[f.size() - 7] ^= 0x5a; }},
      {"its header changed", [](std::string& f) { f[2] ^= 0x01; }},
      {"its width changed", [](std::string& f) { f[8] ^= 0x03; }},
  };
  std::vector<uint8_t> good;
  {
    Resources res(assets());
    RasterCache cache(&res, rasters());
    good = Pixels(*cache.Get(res.Picture("Art/FLAG"), 80, 40));
  }
  ASSERT_EQ(RasterFiles().size(), 1u);
  const fs::path file = RasterFiles()[0];
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    d.apply(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    Resources res(assets());
    PictureId flag = res.Picture("Art/FLAG");
    {
      RasterCache cache(&res, rasters());
      SurfacePtr s = cache.Get(flag, 80, 40);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(Pixels(*s), good);
      EXPECT_EQ(cache.Rasterised(), 1);
      EXPECT_EQ(cache.ReadFromDisk(), 0);
    }
    // Made again on disk: the next run reads it.
    RasterCache next(&res, rasters());
    ASSERT_NE(next.Get(flag, 80, 40), nullptr);
    EXPECT_EQ(next.Rasterised(), 0);
    EXPECT_EQ(next.ReadFromDisk(), 1);
  }
}

TEST_F(RasterCacheTest, APictureMadeAheadIsHandedOverNotMadeAgain) {
  struct Case {
    const char* what;
    bool on_disk;
  };
  for (const Case c : {Case{"in memory only", false}, Case{"with a folder", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(rasters());
    Resources res(assets());
    PictureId flag = res.Picture("Art/FLAG");
    RasterCache cache(&res, c.on_disk ? rasters() : fs::path());
    cache.Prefetch(flag, 80, 40);
    cache.Prefetch(flag, 80, 40);  // asked twice: queued once
    cache.WaitIdle();
    EXPECT_EQ(cache.Rasterised(), 1);
    SurfacePtr s = cache.Get(flag, 80, 40);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cache.Rasterised(), 1);
    cache.Prefetch(flag, 80, 40);  // already handed out
    cache.WaitIdle();
    EXPECT_EQ(cache.Rasterised(), 1);
    EXPECT_EQ(RasterFiles().size(), c.on_disk ? 1u : 0u);
  }
}

// Drawing: a picture on a hidden node is made ahead by the walk over hidden nodes, and the
// frame that shows it draws the same pixels as one that rasterised it there and then.
class RasterDrawTest : public RasterCacheTest {
 protected:
  struct Run {
    std::unique_ptr<Engine> engine;
    HeadlessBackend* headless = nullptr;
    Node* node = nullptr;
  };
  Run Start(bool hidden) {
    Run r;
    EngineConfig cfg;
    cfg.audio = false;
    cfg.assets = assets();
    cfg.rasters = rasters();
    auto backend = std::make_unique<HeadlessBackend>();
    r.headless = backend.get();
    r.engine = std::make_unique<Engine>(std::move(backend), cfg);
    EXPECT_TRUE(r.engine->Open().ok());
    World& w = r.engine->GetWorld();
    r.node = w.Root()->AddChild("Flag");
    r.node->size = {600, 300};
    r.node->AddComponent<Image>()->picture = r.engine->GetResources().Picture("Art/FLAG");
    r.node->SetActive(!hidden);
    return r;
  }
  static std::vector<uint8_t> Screen(Run& r) { return Pixels(*r.headless->Surface()); }
};

TEST_F(RasterDrawTest, HiddenPicturesAreMadeAheadAndDrawnAlike) {
  std::vector<uint8_t> shown_now;
  {
    fs::remove_all(rasters());
    Run r = Start(/*hidden=*/false);
    r.engine->RunFrame();
    shown_now = Screen(r);
    EXPECT_EQ(r.engine->GetRenderer()->Rasters().Rasterised(), 1);
  }
  fs::remove_all(rasters());
  Run r = Start(/*hidden=*/true);
  RasterCache& cache = r.engine->GetRenderer()->Rasters();
  r.engine->RunFrame();  // the first frame walks the hidden nodes
  cache.WaitIdle();
  EXPECT_EQ(cache.Rasterised(), 1) << "made ahead while hidden";
  r.node->SetActive(true);
  r.engine->RunFrame();
  EXPECT_EQ(cache.Rasterised(), 1) << "showing it uses the one made ahead";
  EXPECT_EQ(Screen(r), shown_now);
  for (int i = 0; i < 40; ++i) r.engine->RunFrame();
  EXPECT_EQ(cache.Rasterised(), 1);
}

// A hidden picture made ahead at one size and first shown a little larger is drawn from the
// raster made ahead while its own size is made; once made, its own size is drawn.
TEST_F(RasterDrawTest, ShownNearTheSizeMadeAheadItIsDrawnFromThatAtOnce) {
  fs::remove_all(rasters());
  Run r = Start(/*hidden=*/true);
  RasterCache& cache = r.engine->GetRenderer()->Rasters();
  r.engine->RunFrame();
  cache.WaitIdle();
  ASSERT_EQ(cache.Rasterised(), 1);
  r.node->SetActive(true);
  r.node->scale = {1.3f, 1.3f};
  r.engine->RunFrame();
  EXPECT_EQ(r.engine->LastFrameStats().textures, 1) << "the raster made ahead, uploaded";
  // The worker may finish in the frame that asks for it (the main thread can be held up between
  // asking and looking), so the upload comes in that frame or the next.
  int uploads = 0;
  for (uint64_t i = 0; i < Renderer::kSettleFrames; ++i) {
    r.engine->RunFrame();
    uploads += r.engine->LastFrameStats().textures;
  }
  cache.WaitIdle();
  EXPECT_EQ(cache.Rasterised(), 2) << "its own size, made on the worker once it stayed";
  r.engine->RunFrame();
  uploads += r.engine->LastFrameStats().textures;
  EXPECT_EQ(uploads, 1) << "its own size, uploaded once";
  EXPECT_EQ(r.engine->GetRenderer()->CachedTextures(), 2u);
}

}  // namespace
