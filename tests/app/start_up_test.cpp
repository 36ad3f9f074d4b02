// Starting the game binary on a data folder whose store cannot be read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/io/kv_store.h"

namespace {

namespace fs = std::filesystem;

// Each case puts an unreadable store into a new data folder, runs the game there for 30 frames and
// then inspects the folder. The old store must survive byte for byte under another name, while a
// fresh one takes its place with whatever coin balance could be rescued. The bytes are therefore
// read before the run and compared after it.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store with a coin balance, closed, then one of its pages overwritten.
void DamagedStore(const fs::path& file, int page) {
  {
    // The inner scope ends the store's life before the raw write below, so the damage lands on a
    // closed file.
    auto store = engine::KeyValueStore::Open(file);
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE((*store)->SetInt("Coin", 321).ok());
  }
  constexpr int kPage = 4096;
  // Opening for both reading and writing keeps the existing contents; output alone would truncate
  // the file.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // Pages count from 1, so page 3 starts at byte 8192 and the write covers bytes 8192 to 12287.
  out.seekp(static_cast<std::streamoff>(page - 1) * kPage);
  out << std::string(kPage, '\x5a');
}

TEST(StartUp, AnUnreadableStoreIsSetAsideAndTheGameStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    int coin;  // rescued into the fresh store
  } const cases[] = {
      {"not a database",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string(8192, '\x07'); },
       0},
      {"damaged index", [](const fs::path& f) { DamagedStore(f, 3); }, 321},
  };
  const fs::path root =
      fs::temp_directory_path() / ("vexmoor_start_up_" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = root / c.name;
    fs::remove_all(data);
    fs::create_directories(data);
    c.make(data / "prefs.sqlite");
    const std::string before = ReadAll(data / "prefs.sqlite");

    // The paths are quoted because the case names, which contain spaces, become folder names.
    const std::string run = std::string(VEXMOOR_BINARY) +
                            " --headless --frames 30 --offline --set audio=false --data-dir '" +
                            data.string() + "' > '" + (root / "log.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << ReadAll(root / "log.txt");
    EXPECT_NE(ReadAll(root / "log.txt").find("was unreadable"), std::string::npos);

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename().string();
      // A set-aside write-ahead log may share the prefix, so it is left out and the count is of
      // stores alone.
      if (name.starts_with("prefs.sqlite.unreadable-") && !name.ends_with("-wal")) {
        aside.push_back(e.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAll(aside[0]), before);  // kept as it was, for support

    auto store = engine::KeyValueStore::Open(data / "prefs.sqlite");
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ((*store)->GetInt("Coin", 0), c.coin);
    EXPECT_TRUE((*store)->HasKey("ServerTime"));  // the run used the fresh store
  }
  fs::remove_all(root);
}

}  // namespace
