#include "engine/io/kv_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "engine/io/files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class KeyValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv_store_test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ / "save" / "store.db";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<KeyValueStore> OpenStore() {
    auto store = KeyValueStore::Open(file_);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return store.ok() ? std::move(store).value() : nullptr;
  }

  fs::path root_;
  fs::path file_;
};

TEST_F(KeyValueStoreTest, TypesAndFallbacks) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  ASSERT_TRUE(store->SetInt("min", kMin).ok());
  ASSERT_TRUE(store->SetInt("max", kMax).ok());
  ASSERT_TRUE(store->SetInt("zero", 0).ok());
  ASSERT_TRUE(store->SetString("empty", "").ok());
  ASSERT_TRUE(store->SetString("unicode", "Grüße ✓ 日本 🐉").ok());
  ASSERT_TRUE(store->SetString("nul", std::string_view("a\0b", 3)).ok());
  ASSERT_TRUE(store->SetString("over", "first").ok());
  ASSERT_TRUE(store->SetInt("over", 7).ok());  // a rewrite changes the kind too
  ASSERT_TRUE(store->SetString("", "empty key").ok());

  struct IntCase {
    const char* key;
    int32_t expected;
  } const ints[] = {
      {"min", kMin},   {"max", kMax}, {"zero", 0},     {"over", 7},
      {"missing", -5}, {"empty", -5}, {"unicode", -5},  // absent or a string: fallback
  };
  for (const auto& c : ints) EXPECT_EQ(store->GetInt(c.key, -5), c.expected) << c.key;

  struct StringCase {
    const char* key;
    std::string expected;
  } const strings[] = {
      {"empty", ""},
      {"unicode", "Grüße ✓ 日本 🐉"},
      {"nul", std::string("a\0b", 3)},
      {"", "empty key"},
      {"missing", "fb"},
      {"zero", "fb"},  // an int: fallback
      {"over", "fb"},
  };
  for (const auto& c : strings) EXPECT_EQ(store->GetString(c.key, "fb"), c.expected) << c.key;

  EXPECT_TRUE(store->HasKey("zero"));
  EXPECT_TRUE(store->HasKey("empty"));
  EXPECT_FALSE(store->HasKey("missing"));
  EXPECT_EQ(store->GetInt("missing"), 0);
  EXPECT_EQ(store->GetString("missing"), "");
}

TEST_F(KeyValueStoreTest, ReopenKeepsValuesAndDeletes) {
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->SetInt("level", 42).ok());
    ASSERT_TRUE(store->SetString("name", "Ada").ok());
    ASSERT_TRUE(store->SetInt("gone", 1).ok());
    ASSERT_TRUE(store->DeleteKey("gone").ok());
    ASSERT_TRUE(store->DeleteKey("never-there").ok());
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* mode = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  sqlite3_close(db);

  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetInt("level"), 42);
  EXPECT_EQ(store->GetString("name"), "Ada");
  EXPECT_FALSE(store->HasKey("gone"));

  ASSERT_TRUE(store->DeleteAll().ok());
  EXPECT_FALSE(store->HasKey("level"));
  EXPECT_FALSE(store->HasKey("name"));
  ASSERT_TRUE(store->SetInt("after", 3).ok());  // still usable after wiping
  store.reset();
  EXPECT_EQ(OpenStore()->GetInt("after"), 3);
}

// A write that returned must survive the process being killed right after, with no chance
// to flush or close anything.
TEST_F(KeyValueStoreTest, WritesSurviveSigkill) {
  constexpr int kKeys = 200;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto store = KeyValueStore::Open(file_);
    bool ok = store.ok();
    for (int i = 0; ok && i < kKeys; ++i) {
      ok = (*store)->SetInt("int" + std::to_string(i), i * 3).ok() &&
           (*store)->SetString("text" + std::to_string(i), "value " + std::to_string(i)).ok();
    }
    char report = ok ? 'y' : 'n';
    if (::write(pipe_fds[1], &report, 1) != 1) ::_exit(1);
    for (;;) ::pause();  // wait to be killed
  }
  ::close(pipe_fds[1]);
  char report = 0;
  ssize_t got = ::read(pipe_fds[0], &report, 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ASSERT_EQ(got, 1);
  ASSERT_EQ(report, 'y') << "child failed to write";
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = OpenStore();
  ASSERT_TRUE(store);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(store->GetInt("int" + std::to_string(i), -1), i * 3) << i;
    ASSERT_EQ(store->GetString("text" + std::to_string(i)), "value " + std::to_string(i)) << i;
  }
}

TEST_F(KeyValueStoreTest, OpenFailsCleanly) {
  fs::path blocker = root_ / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  EXPECT_FALSE(KeyValueStore::Open(blocker / "sub" / "store.db").ok());
  EXPECT_FALSE(KeyValueStore::Open(blocker / "store.db").ok());

  fs::path not_a_db = root_ / "garbage.db";
  std::ofstream(not_a_db) << std::string(4096, 'x');
  auto opened = KeyValueStore::Open(not_a_db);
  EXPECT_FALSE(opened.ok());
}

// The data folder follows XDG_DATA_HOME and is created owner-only, or the override wins.
TEST_F(KeyValueStoreTest, DataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  fs::path folder = ResolveDataFolder("");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(folder, root_ / "xdg" / "Vexmoor" / "Vexmoor");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  fs::path chosen = root_ / "chosen" / "deeper";
  EXPECT_EQ(ResolveDataFolder(chosen.string()), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
}

}  // namespace
}  // namespace engine
