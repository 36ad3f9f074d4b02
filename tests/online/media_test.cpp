/*
 * Runs the picture and byte downloads against a small HTTP server on a thread of its own, with a
 * real client and an image cache in a temporary folder. A sequence started on a spawned component
 * makes the request, and its callback sets flags that the test waits for. Nothing moves by itself:
 * RunUntil has to poll the client and step the world in turn. The tests cover a decoded and cached
 * picture, failures that still call back, raw bytes, and an owner destroyed during a transfer.
 */
#include "online/media.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/net/http.h"
#include "tests/support/wait.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 4x3 PNG made here, and a server that hands it out next to a text that is no picture.
class MediaTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder, and
    // the removal clears what an earlier run with the same id left.
    dir = fs::temp_directory_path() / ("vexmoor_media_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4, 3, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 200, 40, 40, 255));
    ASSERT_EQ(IMG_SavePNG(s, (dir / "red.png").c_str()), 0);
    SDL_FreeSurface(s);
    // The encoded file is read back so that the server can send these exact bytes and a later test
    // can compare the download with them.
    std::ifstream f(dir / "red.png", std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(f), {});

    online::SetImageCacheFolder(dir / "cache");
    world.GetServices().http = http.get();
    world.GetServices().resources = &resources;
    server.Get("/red.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(png, "image/png");
    });
    server.Get("/note.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("not a picture", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known here and Url can use it.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    Step();
    // The client goes before the server, and the services drop their pointers to it and to the
    // resources. stop() makes the listening call return; without it join would wait forever.
    http.reset();
    world.GetServices().http = nullptr;
    world.GetServices().resources = nullptr;
    server.stop();
    thread.join();
    fs::remove_all(dir);
  }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  template <class Done>
  void RunUntil(Done done) {
    // Each round polls the network once and moves the world on by 0.05 seconds. Callers assert
    // their flag afterwards, so a wait that ends without an answer is reported.
    testing_support::PumpUntil(
        done,
        [this] {
          http->Poll();
          Step(0.05);
        },
        1ms);
  }

  fs::path dir;
  std::string png;
  engine::Resources resources{fs::temp_directory_path()};
  std::unique_ptr<engine::HttpClient> http = std::make_unique<engine::HttpClient>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

TEST_F(MediaTest, ARemotePictureIsDecodedAndKeptAsPng) {
  bool called = false;
  engine::PictureId picture = engine::kNoPicture;
  Spawn()->StartSequence(online::GetSprite(
      &world, Url("/red.png"),
      [&](engine::PictureId p) {
        called = true;
        picture = p;
      },
      nullptr, true));
  RunUntil([&] { return called; });
  ASSERT_TRUE(called);
  ASSERT_NE(picture, engine::kNoPicture);
  EXPECT_EQ(resources.NaturalSize(picture).x, 4);
  EXPECT_EQ(resources.NaturalSize(picture).y, 3);
  // The cache path is worked out from the address alone, so the test can find the file without
  // being told where it was written.
  const fs::path cached = online::ImageCachePath(Url("/red.png"));
  EXPECT_EQ(cached.parent_path(), dir / "cache");
  EXPECT_TRUE(fs::is_regular_file(cached));
  EXPECT_EQ(online::ImageCachePath(Url("/red.png")), cached);  // the same name every time
}

TEST_F(MediaTest, FailuresDeliverNothing) {
  struct Case {
    const char* name;
    std::string uri;
    bool remote;
  };
  const Case cases[] = {{"not a picture", Url("/note.txt"), true},
                        {"missing", Url("/none.png"), true},
                        {"no local file", (dir / "none.png").string(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    engine::PictureId picture = 0;
    Spawn()->StartSequence(online::GetTexture(
        &world, c.uri,
        [&](engine::PictureId p) {
          called = true;
          picture = p;
        },
        nullptr, c.remote));
    RunUntil([&] { return called; });
    // The callback has to run on failure too; without this check an untouched picture id could
    // pass for the delivered one.
    ASSERT_TRUE(called);
    EXPECT_EQ(picture, engine::kNoPicture);
  }
  // The text was served successfully but can't be decoded, and it must not stay in the cache as if
  // it were a picture.
  EXPECT_FALSE(fs::exists(online::ImageCachePath(Url("/note.txt"))));

  std::optional<std::string> bytes;
  bool got = false;
  float last_progress = -1;
  Spawn()->StartSequence(online::DownloadBytes(
      &world, Url("/red.png"),
      [&](const std::optional<std::string>& b) {
        got = true;
        bytes = b;
      },
      [&](float p) { last_progress = p; }));
  RunUntil([&] { return got; });
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, png);
  EXPECT_LE(last_progress, 1.0f);

  // An owner that goes away mid-fetch takes the transfer with it and hears nothing.
  bool late = false;
  auto* owner = Spawn();
  owner->StartSequence(online::DownloadBytes(
      &world, Url("/red.png"), [&](const std::optional<std::string>&) { late = true; }, nullptr));
  // One step gets the sequence to issue its request, so the transfer is under way when the owner
  // is destroyed.
  Step();
  EXPECT_EQ(http->InFlight(), 1u);
  world.Destroy(owner->GetNode());
  Step();
  EXPECT_EQ(http->InFlight(), 0u);
  // Fifty rounds of at least a millisecond give a late answer time to arrive, so a callback that
  // outlived its owner would show.
  for (int i = 0; i < 50; ++i) {
    http->Poll();
    Step();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(late);
}

}  // namespace
