// The game as the player starts it: its own server on loopback, a guest login and the zipped
// catalogue, all within the first seconds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/io/kv_store.h"
#include "server/database.h"

namespace {

namespace fs = std::filesystem;

TEST(EmbeddedGame, AFirstStartLogsInAndStoresTheDownloadedCatalogue) {
  fs::path dir = fs::temp_directory_path() / ("vexmoor_embedded_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Headless frames run as fast as they can; 1200 frames of game time span the 1 s wait before
  // the catalogue request many times over, and the loopback answers take milliseconds.
  const std::string run = std::string(VEXMOOR_BINARY) + " --headless --frames 1200 --data-dir " +
                          (dir / "data").string() + " --set audio=false --set log_level=debug > " +
                          (dir / "log.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);

  int player = 0;
  {
    auto store = engine::KeyValueStore::Open(dir / "data" / "prefs.sqlite");
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ((*store)->GetInt("IsLoginCompleted", -1), 1);
    player = (*store)->GetInt("PlayerId", 0);
    EXPECT_GT(player, 0);
    EXPECT_EQ((*store)->GetString("AccessToken", "").size(), 64u);
    EXPECT_FALSE((*store)->GetString("PlayerCode", "").empty());
  }
  EXPECT_GT(fs::file_size(dir / "data" / "unzip" / "Vexmoor" / "profile1_levels.json"), 1000u);
  EXPECT_FALSE(fs::exists(dir / "data" / "tempZip.zip"));

  auto db = server::Database::Open((dir / "data" / "server.sqlite").string());
  ASSERT_TRUE(db.ok()) << db.error();
  auto found = (*db)->FindPlayer(player);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->login_type, "GUEST");

  // The log never shows the token.
  std::string token;
  {
    auto store = engine::KeyValueStore::Open(dir / "data" / "prefs.sqlite");
    ASSERT_TRUE(store.ok());
    token = (*store)->GetString("AccessToken", "");
  }
  std::ifstream log(dir / "log.txt");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(text.find(token), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
