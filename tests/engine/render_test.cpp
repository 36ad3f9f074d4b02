// Drawing through the headless backend: SVG pictures, text in the game font, fills, masks and
// the shell scene, checked on the pixels of the offscreen surface.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/kv_store.h"
#include "engine/render/fonts.h"
#include "engine/render/renderer.h"
#include "engine/render/resources.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "tests/support/shell_scene.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

struct Pixel {
  Uint8 r, g, b, a;
};

Pixel At(SDL_Surface* s, int x, int y) {
  Uint32 v = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
  Pixel p{};
  SDL_GetRGBA(v, s->format, &p.r, &p.g, &p.b, &p.a);
  return p;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineConfig cfg;
    cfg.audio = false;
    cfg.assets = Resources::FindRoot("");
    auto backend = std::make_unique<HeadlessBackend>();
    headless = backend.get();
    engine = std::make_unique<Engine>(std::move(backend), cfg);
    ASSERT_TRUE(engine->Open().ok());
  }
  World& world() { return engine->GetWorld(); }
  Vec2 Px(Vec2 canvas) { return world().CanvasToPixels(canvas); }
  Pixel PixelAtCanvas(Vec2 canvas) {
    Vec2 p = Px(canvas);
    return At(headless->Surface(), static_cast<int>(p.x), static_cast<int>(p.y));
  }

  HeadlessBackend* headless = nullptr;
  std::unique_ptr<Engine> engine;
};

TEST_F(RenderTest, PlainImagesDrawInSiblingOrderAndRespectAlphaAndFill) {
  Node* a = world().Root()->AddChild("a");
  a->size = {400, 400};
  a->AddComponent<Image>()->color = Color{1, 0, 0, 1};
  Node* b = world().Root()->AddChild("b");
  b->size = {200, 200};
  auto* bi = b->AddComponent<Image>();
  bi->color = Color{0, 0, 1, 1};
  bi->fill_method = Image::FillMethod::Horizontal;
  bi->fill_amount = 0.5f;  // left half only
  engine->RunFrame();
  Pixel left = PixelAtCanvas({-50, 0});
  Pixel right = PixelAtCanvas({50, 0});
  EXPECT_GT(left.b, 200);
  EXPECT_LT(left.r, 50);
  EXPECT_GT(right.r, 200);  // unfilled half shows the red below
  Pixel outside = PixelAtCanvas({500, 900});
  EXPECT_LT(outside.r + outside.g + outside.b, 30);  // black canvas
  a->alpha = 0.5f;
  b->SetActive(false);
  engine->RunFrame();
  Pixel half = PixelAtCanvas({0, 0});
  EXPECT_NEAR(half.r, 128, 12);
}

// A plain box whose edges fall between pixels covers the pixels whose centres it holds, as the
// triangles it used to be drawn with did.
TEST_F(RenderTest, APlainBoxBetweenPixelsCoversThePixelsWhoseCentresItHolds) {
  Node* box = world().Root()->AddChild("box");
  box->size = {41.2f, 61.2f};
  box->AddComponent<Image>()->color = Color{0, 1, 0, 1};
  engine->RunFrame();
  const Vec2 low = Px({-20.6f, 30.6f}), high = Px({20.6f, -30.6f});  // top left, bottom right
  ASSERT_NE(low.x, std::floor(low.x));
  SDL_Surface* s = headless->Surface();
  const int mid_x = static_cast<int>((low.x + high.x) / 2);
  const int mid_y = static_cast<int>((low.y + high.y) / 2);
  for (int x = static_cast<int>(low.x) - 2; x <= static_cast<int>(high.x) + 2; ++x) {
    const bool inside = x + 0.5f > low.x && x + 0.5f < high.x;
    EXPECT_EQ(At(s, x, mid_y).g > 200, inside) << "column " << x;
  }
  for (int y = static_cast<int>(low.y) - 2; y <= static_cast<int>(high.y) + 2; ++y) {
    const bool inside = y + 0.5f > low.y && y + 0.5f < high.y;
    EXPECT_EQ(At(s, mid_x, y).g > 200, inside) << "row " << y;
  }
}

TEST_F(RenderTest, MaskClipsChildrenToItsRectangle) {
  Node* mask = world().Root()->AddChild("mask");
  mask->size = {200, 200};
  mask->AddComponent<RectMask>();
  Node* big = mask->AddChild("big");
  big->size = {800, 800};
  big->AddComponent<Image>()->color = Color{0, 1, 0, 1};
  engine->RunFrame();
  EXPECT_GT(PixelAtCanvas({0, 0}).g, 200);
  EXPECT_LT(PixelAtCanvas({300, 0}).g, 20);
}

TEST_F(RenderTest, SvgPicturesRasteriseAtTheirShownSize) {
  PictureId fruit = engine->GetResources().Picture("Shell/fruit");
  ASSERT_NE(fruit, kNoPicture);
  EXPECT_EQ(engine->GetResources().NaturalSize(fruit), (Vec2{200, 200}));
  Node* n = world().Root()->AddChild("fruit");
  n->size = {600, 600};
  n->AddComponent<Image>()->picture = fruit;
  engine->RunFrame();
  Pixel skin = PixelAtCanvas({60, -30});
  EXPECT_GT(skin.r, 150);
  EXPECT_LT(skin.g, 120);
  EXPECT_EQ(engine->GetRenderer()->CachedTextures(), 1u);
  n->scale = {1.01f, 1.01f};  // a tiny pulse reuses the texture
  engine->RunFrame();
  EXPECT_EQ(engine->GetRenderer()->CachedTextures(), 1u);
  // Passing through sizes within an octave of the one held: each is drawn from that, none made.
  RasterCache& rasters = engine->GetRenderer()->Rasters();
  const int made = rasters.Rasterised();
  for (float s : {1.2f, 1.4f, 1.6f}) {
    n->scale = {s, s};
    engine->RunFrame();
  }
  rasters.WaitIdle();
  EXPECT_EQ(rasters.Rasterised(), made);
  EXPECT_EQ(engine->GetRenderer()->CachedTextures(), 1u);
  // Staying at one: made on the worker once it has stayed, then drawn at its own size.
  for (uint64_t i = 0; i < Renderer::kSettleFrames; ++i) engine->RunFrame();
  rasters.WaitIdle();
  EXPECT_EQ(rasters.Rasterised(), made + 1);
  engine->RunFrame();
  EXPECT_EQ(engine->GetRenderer()->CachedTextures(), 2u);
  n->scale = {4, 4};  // past an octave from both: made at once
  engine->RunFrame();
  EXPECT_EQ(engine->GetRenderer()->CachedTextures(), 3u);
}

// A screenshot shows every picture at its own size, never one drawn from a near size.
TEST_F(RenderTest, AScreenshotFrameDrawsTheExactSize) {
  PictureId fruit = engine->GetResources().Picture("Shell/fruit");
  Node* n = world().Root()->AddChild("fruit");
  n->size = {600, 600};
  n->AddComponent<Image>()->picture = fruit;
  engine->RunFrame();
  ASSERT_EQ(engine->GetRenderer()->CachedTextures(), 1u);
  n->scale = {1.3f, 1.3f};
  const std::filesystem::path shot = std::filesystem::temp_directory_path() /
                                     ("vexmoor_exact_" + std::to_string(getpid()) + ".png");
  engine->RequestScreenshot(shot);
  engine->RunFrame();
  EXPECT_TRUE(engine->LastScreenshotStatus().ok());
  EXPECT_EQ(engine->GetRenderer()->CachedTextures(), 2u);
  std::filesystem::remove(shot);
}

// The software renderer filters a scaled picture by stretching it into a copy first, and turns
// a filtered one pixel by pixel: a picture in motion is sampled unfiltered there, one at rest or
// in a screenshot keeps its filtering.
TEST_F(RenderTest, InSoftwareOnlyPicturesInMotionAreSampledUnfiltered) {
  const fs::path shot =
      fs::temp_directory_path() / ("vexmoor_rough_" + std::to_string(getpid()) + ".png");
  auto frame = [&](bool screenshot) {
    if (screenshot) engine->RequestScreenshot(shot);
    engine->RunFrame();
    SDL_Surface* s = headless->Surface();
    const auto* px = static_cast<const Uint32*>(s->pixels);
    return std::vector<Uint32>(px, px + static_cast<size_t>(s->h) * (s->pitch / 4));
  };
  Node* n = world().Root()->AddChild("fruit");
  n->size = {600, 600};
  n->AddComponent<Image>()->picture = engine->GetResources().Picture("Shell/fruit");
  // 6000 pixels wide: past the largest texture, so every frame draws the same one, half as
  // large again.
  n->scale = {20, 20};
  n->position = {-4600, 0};
  frame(false);
  {
    const auto zoomed = frame(false);
    EXPECT_NE(zoomed, frame(true)) << "zoomed far past its texture: unfiltered";
  }
  // At its own size it is filtered, whether a screenshot or not.
  n->scale = {1, 1};
  n->position = {0, 0};
  for (int i = 0; i < 6; ++i) frame(false);
  engine->GetRenderer()->Rasters().WaitIdle();
  for (int i = 0; i < 2; ++i) frame(false);  // its own size made, then held a frame
  const auto at_rest = frame(false);
  EXPECT_EQ(at_rest, frame(true)) << "at rest: filtered";
  // Growing, however little: unfiltered. Past the largest texture again, so both frames draw
  // the same one, a few percent scaled.
  n->scale = {13.67f, 13.67f};
  n->position = {-3144, 0};
  for (int i = 0; i < 2; ++i) frame(false);
  const auto big_at_rest = frame(false);
  EXPECT_EQ(big_at_rest, frame(true)) << "a little scaled, at rest: filtered";
  n->scale = {13.84f, 13.84f};
  const auto growing = frame(false);
  EXPECT_NE(growing, frame(true)) << "growing: unfiltered";
  n->scale = {1, 1};
  n->position = {0, 0};
  for (int i = 0; i < 2; ++i) frame(false);
  // Turned: unfiltered the frame it turns, filtered while it holds its angle.
  n->rotation = 10;
  const auto turning = frame(false);
  const auto held = frame(false);
  const auto held_shot = frame(true);
  EXPECT_NE(turning, held_shot);
  EXPECT_EQ(held, held_shot);
  n->rotation = 12;
  const auto turning_on = frame(false);
  n->rotation = 10;
  frame(false);
  n->rotation = 12;
  EXPECT_NE(turning_on, frame(true));
  // Held at another angle: filtered at that one, not the copy turned for the last.
  frame(false);
  const auto held_again = frame(false);
  EXPECT_EQ(held_again, frame(true));
  EXPECT_NE(held_again, held);
  ASSERT_TRUE(engine->LastScreenshotStatus().ok());
  fs::remove(shot);
}

// A layer over the whole canvas that lets nothing through hides what is below it, which is then
// left out; one that lets anything through, or leaves an edge free, hides nothing.
TEST_F(RenderTest, WhatAnOpaqueFullCanvasLayerHidesIsNotDrawn) {
  struct Case {
    const char* name;
    Vec2 size;
    float alpha;
    size_t skipped;  // the three squares below, when hidden
  } const cases[] = {
      {"opaque over the canvas", {1080, 1920}, 1, 3},
      {"opaque past every edge", {1400, 2400}, 1, 3},
      {"see-through", {1080, 1920}, 0.5f, 0},
      {"an edge left free", {1080, 1900}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node* group = world().Root()->AddChild("group");
    for (int i = 0; i < 3; ++i) {
      Node* below = group->AddChild("below");
      below->size = {300, 300};
      below->position = {0, static_cast<float>(i * 400 - 400)};
      below->AddComponent<Image>()->color = Color{1, 0, 0, 1};
    }
    Node* layer = group->AddChild("layer");
    layer->size = c.size;
    layer->AddComponent<Image>()->color = Color{0, 0, 1, c.alpha};
    engine->RunFrame();
    EXPECT_EQ(engine->GetRenderer()->SkippedDraws(), c.skipped);
    Pixel centre = PixelAtCanvas({0, 0});
    EXPECT_GT(centre.b, 120);
    if (c.alpha < 1) {
      EXPECT_GT(centre.r, 100);  // the red square shows through
    } else {
      EXPECT_LT(centre.r, 10);
    }
    world().Destroy(group);
    engine->RunFrame();
  }
}

TEST_F(RenderTest, PicturesOutsideTheCanvasOrTheirMaskAreNotDrawn) {
  Node* off = world().Root()->AddChild("off");
  off->size = {200, 200};
  off->position = {1200, 0};  // right of the canvas
  off->AddComponent<Image>()->color = Color{1, 0, 0, 1};
  Node* mask = world().Root()->AddChild("mask");
  mask->size = {200, 200};
  mask->AddComponent<RectMask>();
  Node* inside = mask->AddChild("inside");
  inside->size = {100, 100};
  inside->AddComponent<Image>()->color = Color{0, 1, 0, 1};
  Node* outside = mask->AddChild("outside");
  outside->size = {100, 100};
  outside->position = {0, 500};  // on the canvas, outside the mask
  outside->AddComponent<Image>()->color = Color{0, 0, 1, 1};
  engine->RunFrame();
  EXPECT_EQ(engine->GetRenderer()->SkippedDraws(), 2u);
  EXPECT_GT(PixelAtCanvas({0, 0}).g, 200);
  EXPECT_LT(PixelAtCanvas({0, 500}).b, 10);
}

// A picture wholly outside its mask (a part of the map scrolled away) is not made at all, shown
// or hidden: the hidden walk makes only what would be seen.
TEST_F(RenderTest, APictureOutsideItsMaskIsNotMadeShownOrHidden) {
  PictureId fruit = engine->GetResources().Picture("Shell/fruit");
  ASSERT_NE(fruit, kNoPicture);
  Renderer& r = *engine->GetRenderer();
  Node* mask = world().Root()->AddChild("mask");
  mask->size = {300, 300};
  mask->AddComponent<RectMask>();
  Node* away = mask->AddChild("scrolled away");
  away->size = {200, 200};
  away->position = {0, 600};
  away->AddComponent<Image>()->picture = fruit;
  Node* page = world().Root()->AddChild("hidden page");
  page->size = {300, 300};
  page->position = {0, -600};
  page->AddComponent<RectMask>();
  Node* seen = page->AddChild("in view");
  seen->size = {120, 120};
  seen->AddComponent<Image>()->picture = fruit;
  Node* unseen = page->AddChild("out of view");
  unseen->size = {250, 250};
  unseen->position = {0, 700};
  unseen->AddComponent<Image>()->picture = fruit;
  page->SetActive(false);
  r.Prepare(page);
  engine->RunFrame();
  r.Rasters().WaitIdle();
  EXPECT_EQ(r.Rasters().Rasterised(), 1) << "only the hidden page's picture in view";
  EXPECT_TRUE(r.Prepared(page));
  EXPECT_EQ(r.SkippedDraws(), 1u) << "the shown one outside its mask";
  page->SetActive(true);
  engine->RunFrame();
  EXPECT_EQ(r.Rasters().Rasterised(), 1) << "in view, drawn from the one made ahead";
}

// Neighbouring quads of one picture go to SDL together, and each still lands where it should.
TEST_F(RenderTest, QuadsSharingAPictureAreDrawnInOneCall) {
  // Counted without the backdrop, which would draw the fruits that stayed once, ahead.
  engine->GetRenderer()->SetBackdrop(false);
  PictureId fruit = engine->GetResources().Picture("Shell/fruit");
  ASSERT_NE(fruit, kNoPicture);
  auto row = [&](int count) {
    Node* group = world().Root()->AddChild("row");
    for (int i = 0; i < count; ++i) {
      Node* n = group->AddChild("fruit");
      n->size = {200, 200};
      n->position = {static_cast<float>(i * 210 - 420), 0};
      n->AddComponent<Image>()->picture = fruit;
    }
    engine->RunFrame();
    return group;
  };
  Node* one = row(1);
  const size_t calls_for_one = engine->GetRenderer()->DrawCalls();
  world().Destroy(one);
  Node* five = row(5);
  EXPECT_EQ(engine->GetRenderer()->DrawCalls(), calls_for_one);
  for (int i = 0; i < 5; ++i) {
    Pixel skin = PixelAtCanvas({static_cast<float>(i * 210 - 420 + 20), -10});
    EXPECT_GT(skin.r, 150) << i;
    EXPECT_LT(skin.g, 120) << i;
  }
  // A plain fill between two of them breaks the run: they are drawn in order, not merged.
  Node* between = five->Child(2)->AddChild("patch");
  between->size = {50, 50};
  between->AddComponent<Image>()->color = Color{0, 0, 1, 0.5f};
  engine->RunFrame();
  EXPECT_EQ(engine->GetRenderer()->DrawCalls(), calls_for_one + 2);
}

// In software, what stays the same under a picture in motion (the map and the dimming under a
// pop-up) is drawn once and copied from then on: the same pixels as drawn afresh, and a change
// below shows at once.
TEST_F(RenderTest, WhatStaysUnderAMovingPictureIsDrawnOnceWithTheSamePixels) {
  PictureId fruit = engine->GetResources().Picture("Shell/fruit");
  ASSERT_NE(fruit, kNoPicture);
  auto box = [&](const char* name, Vec2 size, Color c) {
    Node* n = world().Root()->AddChild(name);
    n->size = size;
    auto* img = n->AddComponent<Image>();
    img->color = c;
    return img;
  };
  box("ground", {1080, 1920}, Color{0.6f, 0.8f, 0.5f, 1});
  Node* still = world().Root()->AddChild("still fruit");
  still->size = {300, 300};
  still->position = {-200, 300};
  still->AddComponent<Image>()->picture = fruit;
  Image* dim = box("dim", {1080, 1920}, Color{0.05f, 0.02f, 0.1f, 0.6f});
  box("panel", {800, 1000}, Color{1, 0.95f, 0.9f, 0.9f});
  Node* moving = world().Root()->AddChild("moving fruit");
  moving->size = {200, 200};
  moving->AddComponent<Image>()->picture = fruit;
  Renderer& r = *engine->GetRenderer();
  auto screen = [&] {
    SDL_Surface* s = headless->Surface();
    const auto* p = static_cast<const Uint8*>(s->pixels);
    return std::vector<Uint8>(p, p + static_cast<size_t>(s->pitch) * s->h);
  };
  // Until every picture is drawn from its own size, not a near one while its own is made.
  for (int i = 0; i < 12; ++i) {
    moving->position = {static_cast<float>(i * 20), 0};
    engine->RunFrame();
    r.Rasters().WaitIdle();
  }
  EXPECT_EQ(r.BackdropDraws(), 4u) << "the ground, the still fruit, the dimming and the panel";
  const std::vector<Uint8> kept = screen();
  r.SetBackdrop(false);
  engine->RunFrame();
  EXPECT_EQ(r.BackdropDraws(), 0u);
  EXPECT_EQ(screen(), kept) << "drawn afresh, the same pixels";
  r.SetBackdrop(true);
  for (int i = 0; i < 3; ++i) {
    moving->position = {static_cast<float>(i * 20), 100};
    engine->RunFrame();
  }
  ASSERT_EQ(r.BackdropDraws(), 4u);
  // A change under the moving picture: not drawn from the old backdrop.
  dim->color = Color{0.5f, 0.0f, 0.0f, 0.6f};
  moving->position = {400, 0};
  engine->RunFrame();
  const Pixel seen = PixelAtCanvas({-450, -800});
  EXPECT_GT(seen.r, 100);
  EXPECT_LT(seen.b, 60);
  for (int i = 0; i < 3; ++i) {
    moving->position = {static_cast<float>(i * 20), 200};
    engine->RunFrame();
  }
  EXPECT_EQ(r.BackdropDraws(), 4u) << "made again once the change stayed";
  const std::vector<Uint8> again = screen();
  r.SetBackdrop(false);
  engine->RunFrame();
  EXPECT_EQ(screen(), again);
}

TEST_F(RenderTest, ATurnedPictureLargerThanTheScreenDrawsTurned) {
  // A faded, turned full-screen overlay reaching past every edge (the level transition's
  // clouds): the software renderer must draw it, turned, without falling over.
  Node* n = world().Root()->AddChild("overlay");
  n->size = {1080, 1920};
  n->scale = {1.5f, 1.5f};
  n->rotation = 20;
  n->alpha = 0.5f;
  n->AddComponent<Image>()->picture = engine->GetResources().Picture("Screens/TRANSITION_CLOUDS");
  Node* bar = world().Root()->AddChild("bar");
  bar->size = {100, 1500};
  bar->rotation = 45;
  bar->AddComponent<Image>()->picture = engine->GetResources().Picture("UI/BUTTON_GREEN");
  for (int i = 0; i < 3; ++i) engine->RunFrame();
  // The turned bar runs corner to corner: green on its diagonal, not on the other one.
  Pixel on = PixelAtCanvas({-300, 300});
  Pixel off = PixelAtCanvas({300, 300});
  EXPECT_GT(on.g, on.r);
  EXPECT_FALSE(off.g > off.r + 60 && off.g > off.b + 60) << int(off.r) << "," << int(off.g);
  // Handed to SDL cut down to the screen, it looks as it does drawn whole.
  SDL_Surface* s = headless->Surface();
  auto pixels = [&] {
    const auto* px = static_cast<const Uint32*>(s->pixels);
    return std::vector<Uint32>(px, px + static_cast<size_t>(s->h) * (s->pitch / 4));
  };
  n->scale = {2.5f, 2.5f};  // over three times what the screen shows of it
  for (int i = 0; i < 2; ++i) engine->RunFrame();
  const std::vector<Uint32> cut = pixels();
  engine->GetRenderer()->SetCutTurned(false);
  for (int i = 0; i < 2; ++i) engine->RunFrame();
  const std::vector<Uint32> whole = pixels();
  size_t differ = 0, lit = 0;
  for (size_t i = 0; i < cut.size(); ++i) {
    Uint8 a[4], b[4];
    SDL_GetRGBA(cut[i], s->format, &a[0], &a[1], &a[2], &a[3]);
    SDL_GetRGBA(whole[i], s->format, &b[0], &b[1], &b[2], &b[3]);
    int most = 0;
    for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(a[k] - b[k]));
    differ += most > 40 ? 1 : 0;
    lit += a[0] + a[1] + a[2] > 90 ? 1 : 0;
  }
  EXPECT_GT(lit, cut.size() / 2) << "the clouds are drawn";
  EXPECT_LT(differ, cut.size() / 200) << "cut and whole differ in " << differ << " pixels";
}

// A full-screen picture turned by a hair (a tween ending on 0), faded, reaching just past every
// edge: drawn upright, not through SDL's software triangle filler, which falls over on it.
TEST(RenderHairTest, APictureTurnedByAHairDrawsUpright) {
  EngineConfig cfg;
  cfg.audio = false;
  cfg.assets = Resources::FindRoot("");
  cfg.backend.width = 1080;
  cfg.backend.height = 1920;
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* headless = backend.get();
  Engine engine(std::move(backend), cfg);
  ASSERT_TRUE(engine.Open().ok());
  Node* n = engine.GetWorld().Root()->AddChild("overlay");
  n->size = {1080, 1920};
  n->AddComponent<Image>()->picture = engine.GetResources().Picture("Screens/TRANSITION_CLOUDS");
  for (float turn : {0.0f, 0.0015f, -0.0015f, 0.003f, -0.005f}) {
    n->rotation = turn;
    for (int i = 0; i < 2; ++i) engine.RunFrame();
    const Pixel p = At(headless->Surface(), 540, 960);
    EXPECT_GT(p.r + p.g + p.b, 150) << turn;
  }
}

// Whatever is about to be shown can have its pictures made ahead, off the main thread: once
// made, showing it makes nothing more.
TEST_F(RenderTest, PicturesPreparedAheadAreShownWithoutBeingMadeAgain) {
  PicturePreparer* pictures = world().GetServices().pictures;
  ASSERT_NE(pictures, nullptr);
  RasterCache& rasters = engine->GetRenderer()->Rasters();
  for (int i = 0; i < 2; ++i) engine->RunFrame();  // past the frame that walks hidden nodes anyway
  Node* bg = world().Root()->AddChild("bg");
  bg->Fill();
  auto* img = bg->AddComponent<Image>();
  img->picture = engine->GetResources().Picture("Screens/SPLASH_BG");
  img->fit = Image::Fit::Cover;
  bg->SetActive(false);
  EXPECT_TRUE(pictures->Prepared(bg)) << "never asked for";
  pictures->Prepare(bg);
  EXPECT_FALSE(pictures->Prepared(bg)) << "not looked at yet";
  engine->RunFrame();
  rasters.WaitIdle();
  EXPECT_TRUE(pictures->Prepared(bg));
  const int made = rasters.Rasterised();
  EXPECT_GT(made, 0);
  bg->SetActive(true);
  engine->RunFrame();
  EXPECT_EQ(rasters.Rasterised(), made);
  const Pixel p = PixelAtCanvas({0, 0});
  EXPECT_GT(p.r + p.g + p.b, 60) << "the picture is shown";
}

// A picture of one colour all over (the tutorial's dimming layer) is drawn as a plain fill of
// that colour, upright or turned.
TEST_F(RenderTest, APictureOfOneColourDrawsAsItsColour) {
  Node* red = world().Root()->AddChild("red");
  red->Fill();
  red->AddComponent<Image>()->color = Color{1, 0, 0, 1};
  Node* dim = world().Root()->AddChild("dim");
  dim->size = {600, 600};
  auto* di = dim->AddComponent<Image>();
  di->picture = engine->GetResources().Picture("UI/DIM");
  di->fit = Image::Fit::Stretch;
  di->color = Color{1, 1, 1, 0.75f};
  for (float turn : {0.0f, 30.0f}) {
    dim->rotation = turn;
    for (int i = 0; i < 2; ++i) engine->RunFrame();
    const Pixel under = PixelAtCanvas({0, 0});
    EXPECT_NEAR(under.r, 64, 8) << turn;
    EXPECT_LT(under.g + under.b, 10) << turn;
    EXPECT_GT(PixelAtCanvas({0, 500}).r, 240) << turn;  // outside it: red
  }
}

TEST_F(RenderTest, TextUsesTheGameFontAndDrawsInItsColour) {
  std::string family;
  std::string file = FindFontFile("Quicksand:bold", &family);
  EXPECT_EQ(family, "Quicksand");
  EXPECT_EQ(engine->GetRenderer()->Fonts().FileFor("bold"), file);
  Node* n = world().Root()->AddChild("label");
  n->size = {1000, 300};
  auto* t = n->AddComponent<Text>();
  t->text = "HHHH";
  t->font_size = 200;
  t->color = Color{1, 1, 0, 1};
  engine->RunFrame();
  // Count yellow pixels inside the label's box.
  SDL_Surface* s = headless->Surface();
  int yellow = 0;
  Vec2 lo = Px({-500, 150}), hi = Px({500, -150});
  for (int y = static_cast<int>(lo.y); y < static_cast<int>(hi.y); ++y) {
    for (int x = static_cast<int>(lo.x); x < static_cast<int>(hi.x); ++x) {
      Pixel p = At(s, x, y);
      yellow += (p.r > 200 && p.g > 200 && p.b < 60) ? 1 : 0;
    }
  }
  EXPECT_GT(yellow, 500);
}

TEST_F(RenderTest, ShellSceneScreenshotIsAColourfulPng) {
  app::ShellScene::Build(world());
  fs::path out = fs::temp_directory_path() / "vexmoor_shell_test.png";
  fs::remove(out);
  for (int i = 0; i < 29; ++i) engine->RunFrame();
  engine->RequestScreenshot(out);
  engine->RunFrame();
  ASSERT_TRUE(engine->LastScreenshotStatus().ok()) << engine->LastScreenshotStatus().error();
  SDL_Surface* png = IMG_Load(out.string().c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->w, 540);
  EXPECT_EQ(png->h, 960);
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(png, SDL_PIXELFORMAT_ARGB8888, 0);
  std::set<Uint32> colours;
  for (int y = 0; y < rgba->h; y += 7) {
    for (int x = 0; x < rgba->w; x += 7) {
      Pixel p = At(rgba, x, y);
      colours.insert((p.r >> 4) << 8 | (p.g >> 4) << 4 | (p.b >> 4));
    }
  }
  EXPECT_GT(colours.size(), 40u) << "screenshot looks blank";
  SDL_FreeSurface(rgba);
  SDL_FreeSurface(png);
  fs::remove(out);
}

TEST_F(RenderTest, ShellButtonTapCountsAndBurstsThroughScriptedInput) {
  app::ShellScene* scene = app::ShellScene::Build(world());
  engine->RunFrame();
  Node* button = world().Root()->Find("Shell/PlayButton");
  ASSERT_NE(button, nullptr);
  headless->ScheduleTap(3, Px(button->CanvasPosition()));
  for (int i = 0; i < 4; ++i) engine->RunFrame();
  EXPECT_EQ(scene->Clicks(), 1);
}

TEST(AppShellTest, HeadlessRunStartsTheGameWritesTheScreenshotAndTheStore) {
  fs::path dir = fs::temp_directory_path() / ("vexmoor_app_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path png = dir / "out.png";
  std::string cmd = std::string(VEXMOOR_BINARY) + " --headless --frames 240 --screenshot " +
                    png.string() + " --data-dir " + (dir / "data").string() + " --set audio=false";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_GT(fs::file_size(png), 10000u);
  {
    auto store = KeyValueStore::Open(dir / "data" / "prefs.sqlite");
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_NE((*store)->GetInt("IsLoginCompleted", -1), -1);  // the start-up ran
    EXPECT_FALSE((*store)->GetString("ServerTime", "").empty());
  }
  auto perms = fs::status(dir / "data").permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
  std::string bad = std::string(VEXMOOR_BINARY) + " --headless --frames 1 --data-dir " +
                    (dir / "data").string() + " --input-script " + (dir / "missing.json").string() +
                    " >/dev/null 2>&1";
  EXPECT_NE(std::system(bad.c_str()), 0);
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(HeadlessBackendTest, DeviceProfileSetsSafeAreaAndDensity) {
  engine::EngineConfig cfg;
  cfg.audio = false;
  cfg.backend.draw = false;
  cfg.backend.width = 600;
  cfg.backend.height = 1000;
  cfg.backend.dpi = 420;
  cfg.backend.safe_inset_top = 80;  // a notch
  cfg.backend.safe_inset_bottom = 40;
  engine::Engine e(std::make_unique<engine::HeadlessBackend>(), cfg);
  ASSERT_TRUE(e.Open().ok());
  e.RunFrame();
  const engine::ScreenInfo& s = e.GetWorld().Screen();
  EXPECT_EQ(s.width_px, 600);
  EXPECT_FLOAT_EQ(s.dpi, 420);
  EXPECT_EQ(s.safe_area, (engine::Rect{0, 40, 600, 880}));
  EXPECT_EQ(e.GetRenderer(), nullptr);
}

}  // namespace
