#include "engine/io/kv_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/io/files.h"
#include "engine/render/resources.h"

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

  // Runs `write` on a store of its own in a forked child, which says whether it succeeded and
  // is then killed with SIGKILL, with no chance to flush or close anything. Returns the child's
  // report: 'y' when every write returned success.
  char WriteInAProcessThenKillIt(const std::function<bool(KeyValueStore&)>& write) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 0;
    pid_t child = ::fork();
    if (child < 0) return 0;
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto store = KeyValueStore::Open(file_);
      char report = store.ok() && write(**store) ? 'y' : 'n';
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
    EXPECT_TRUE(WIFSIGNALED(status));
    return got == 1 ? report : 0;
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
  ASSERT_EQ(
      WriteInAProcessThenKillIt([&](KeyValueStore& store) {
        for (int i = 0; i < kKeys; ++i) {
          if (!store.SetInt("int" + std::to_string(i), i * 3).ok() ||
              !store.SetString("text" + std::to_string(i), "value " + std::to_string(i)).ok()) {
            return false;
          }
        }
        return true;
      }),
      'y')
      << "child failed to write";

  auto store = OpenStore();
  ASSERT_TRUE(store);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(store->GetInt("int" + std::to_string(i), -1), i * 3) << i;
    ASSERT_EQ(store->GetString("text" + std::to_string(i)), "value " + std::to_string(i)) << i;
  }
}

// A batch: this run reads its writes at once; the disk gets them all at the commit, together.
TEST_F(KeyValueStoreTest, ABatchIsReadAtOnceAndOnDiskForAnotherStoreAfterItsCommit) {
  struct Case {
    const char* name;
    std::function<void(KeyValueStore&)> write;
    std::function<void(const KeyValueStore&)> check;
  } const cases[] = {
      {"ints and text",
       [](KeyValueStore& s) {
         (void)s.SetInt("stars", 3);
         (void)s.SetString("queue", "won 12");
         (void)s.SetInt("stars", 2);  // the later write of a key wins
       },
       [](const KeyValueStore& s) {
         EXPECT_EQ(s.GetInt("stars", -1), 2);
         EXPECT_EQ(s.GetString("queue"), "won 12");
         EXPECT_EQ(s.GetInt("coins", -1), 40);  // from before the batch
       }},
      {"a delete", [](KeyValueStore& s) { (void)s.DeleteKey("coins"); },
       [](const KeyValueStore& s) {
         EXPECT_FALSE(s.HasKey("coins"));
         EXPECT_EQ(s.GetInt("coins", -1), -1);
       }},
      {"a wipe, then a write",
       [](KeyValueStore& s) {
         (void)s.DeleteAll();
         (void)s.SetString("fresh", "yes");
       },
       [](const KeyValueStore& s) {
         EXPECT_FALSE(s.HasKey("coins"));
         EXPECT_EQ(s.GetString("fresh"), "yes");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = root_ / c.name / "store.db";
    auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->SetInt("coins", 40).ok());
    std::vector<bool> told;
    store->SetCommitListener([&](const Status& s) { told.push_back(s.ok()); });
    store->BeginBatch();
    EXPECT_TRUE(store->InBatch());
    c.write(*store);
    c.check(*store);
    {
      auto other = OpenStore();
      ASSERT_TRUE(other);
      EXPECT_EQ(other->GetInt("coins", -1), 40);  // nothing of the batch yet
    }
    EXPECT_FALSE(store->HasPendingWrites());  // taken, not refused
    ASSERT_TRUE(store->CommitBatch().ok());
    EXPECT_FALSE(store->InBatch());
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_TRUE(store->WaitForSync().ok());
    EXPECT_TRUE(store->WaitForSync().ok());  // none running: at once
    auto other = OpenStore();
    ASSERT_TRUE(other);
    c.check(*other);
    // An empty batch commits nothing and tells nobody.
    store->BeginBatch();
    ASSERT_TRUE(store->CommitBatch().ok());
    EXPECT_EQ(told.size(), 1u);
  }
}

// What a committed batch holds is in the file: a kill right after the commit loses nothing.
TEST_F(KeyValueStoreTest, ACommittedBatchSurvivesSigkill) {
  constexpr int kKeys = 50;
  ASSERT_EQ(WriteInAProcessThenKillIt([&](KeyValueStore& store) {
              store.BeginBatch();
              for (int i = 0; i < kKeys; ++i) {
                (void)store.SetInt("int" + std::to_string(i), i * 7);
                (void)store.SetString("text" + std::to_string(i), "value " + std::to_string(i));
              }
              return store.CommitBatch().ok();
            }),
            'y')
      << "child failed to commit";

  auto store = OpenStore();
  ASSERT_TRUE(store);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(store->GetInt("int" + std::to_string(i), -1), i * 7) << i;
    ASSERT_EQ(store->GetString("text" + std::to_string(i)), "value " + std::to_string(i)) << i;
  }
}

// A batch the disk refuses is held like any refused write: told, read back, landed later, and
// a last time when the store closes.
TEST_F(KeyValueStoreTest, ARefusedBatchIsHeldToldAndLandsLater) {
  struct Case {
    const char* name;
    bool by_close;  // else by a retry once space is back
  } const cases[] = {{"a retry", false}, {"the close", true}};
  const std::string queue(64 * 1024, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = root_ / c.name / "store.db";
    auto store = OpenStore();
    ASSERT_TRUE(store);
    std::vector<bool> told;
    store->SetCommitListener([&](const Status& s) { told.push_back(s.ok()); });
    ASSERT_TRUE(store->SetMaxPageCount(0).ok());
    store->BeginBatch();
    EXPECT_TRUE(store->SetString("queue", queue).ok());
    EXPECT_TRUE(store->SetInt("stars", 3).ok());
    EXPECT_FALSE(store->CommitBatch().ok());
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_TRUE(store->HasPendingWrites());
    EXPECT_EQ(store->GetString("queue"), queue);
    {
      auto other = OpenStore();
      ASSERT_TRUE(other);
      EXPECT_FALSE(other->HasKey("queue"));
    }
    ASSERT_TRUE(store->SetMaxPageCount(int64_t{1} << 30).ok());
    if (c.by_close) {
      store.reset();
    } else {
      EXPECT_TRUE(store->RetryPendingWrites().ok());
      EXPECT_FALSE(store->HasPendingWrites());
    }
    auto other = OpenStore();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->GetString("queue"), queue);
    EXPECT_EQ(other->GetInt("stars"), 3);
  }
}

// A store closed with a batch open still writes it.
TEST_F(KeyValueStoreTest, ABatchOpenAtCloseIsWritten) {
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    store->BeginBatch();
    ASSERT_TRUE(store->SetInt("level", 14).ok());
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetInt("level", -1), 14);
}

// The frame loop groups a frame's writes; by the time the frame is over (before it is drawn,
// shown or its requests go out) they are on disk, as a second store on the file reads them.
TEST_F(KeyValueStoreTest, AFramesWritesAreOnDiskWhenTheFrameEnds) {
  struct Writer : Behaviour {
    void Update() override {
      if (done) return;
      done = true;
      for (int i = 0; i < 16; ++i) (void)store->SetInt("key" + std::to_string(i), i + 100);
      in_batch = store->InBatch();
    }
    KeyValueStore* store = nullptr;
    bool done = false;
    bool in_batch = false;
  };
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EngineConfig cfg;
  cfg.audio = false;
  cfg.backend.draw = false;
  cfg.assets = Resources::FindRoot("");
  Engine engine(std::make_unique<HeadlessBackend>(), cfg);
  ASSERT_TRUE(engine.Open().ok());
  engine.SetStore(store.get());
  auto* writer = engine.GetWorld().Root()->AddChild("writer")->AddComponent<Writer>();
  writer->store = store.get();
  engine.RunFrame();
  ASSERT_TRUE(writer->done);
  EXPECT_TRUE(writer->in_batch);
  EXPECT_FALSE(store->InBatch());
  auto other = OpenStore();
  ASSERT_TRUE(other);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(other->GetInt("key" + std::to_string(i), -1), i + 100);
  // Outside a frame a write is on disk when it returns, as ever.
  ASSERT_TRUE(store->SetInt("between", 1).ok());
  EXPECT_EQ(other->GetInt("between", -1), 1);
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

// A disk that fills up: the page cap makes SQLite refuse every write that needs a new page,
// as it does on a full disk. Nothing refused may be lost once space comes back, whichever way
// the held writes go out, and the values must be on disk for the next open.
TEST_F(KeyValueStoreTest, RefusedWritesAreHeldAndLandOnceSpaceReturns) {
  struct Case {
    const char* name;
    bool by_next_write;  // else by an explicit retry
  } const cases[] = {{"the next write", true}, {"a retry", false}};
  const std::string queue(64 * 1024, 'q');  // needs new pages wherever it goes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = root_ / c.name / "store.db";
    auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->SetInt("stars", 1).ok());
    ASSERT_TRUE(store->SetString("gone", "soon").ok());
    auto cap = store->SetMaxPageCount(0);
    ASSERT_TRUE(cap.ok()) << cap.error();

    EXPECT_FALSE(store->SetString("queue", queue).ok());
    EXPECT_TRUE(store->HasPendingWrites());
    // The rest of the play's writes, whatever the disk makes of them while the queue waits.
    (void)store->SetInt("stars", 3);
    (void)store->SetInt("level", 13);
    (void)store->DeleteKey("gone");
    // This run reads what it wrote; the disk has not got the queue yet.
    EXPECT_EQ(store->GetString("queue"), queue);
    EXPECT_EQ(store->GetInt("stars"), 3);
    EXPECT_EQ(store->GetInt("level"), 13);
    EXPECT_FALSE(store->HasKey("gone"));
    {
      auto other = OpenStore();
      ASSERT_TRUE(other);
      EXPECT_FALSE(other->HasKey("queue"));
    }
    // Still full: a retry fails and keeps everything.
    EXPECT_FALSE(store->RetryPendingWrites().ok());
    EXPECT_TRUE(store->HasPendingWrites());
    EXPECT_EQ(store->GetString("queue"), queue);

    ASSERT_TRUE(store->SetMaxPageCount(int64_t{1} << 30).ok());
    if (c.by_next_write) {
      EXPECT_TRUE(store->SetInt("after", 7).ok());
    } else {
      EXPECT_TRUE(store->RetryPendingWrites().ok());
    }
    EXPECT_FALSE(store->HasPendingWrites());
    EXPECT_EQ(store->PendingWriteCount(), 0u);
    {
      auto other = OpenStore();
      ASSERT_TRUE(other);
      EXPECT_EQ(other->GetString("queue"), queue);
    }
    store.reset();

    store = OpenStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetString("queue"), queue);
    EXPECT_EQ(store->GetInt("stars"), 3);
    EXPECT_EQ(store->GetInt("level"), 13);
    EXPECT_FALSE(store->HasKey("gone"));
    EXPECT_EQ(store->GetInt("after", -1), c.by_next_write ? 7 : -1);
  }
}

// A held value must never land over a later write of the same key, nor a held wipe under one.
TEST_F(KeyValueStoreTest, TheLatestWriteOfAKeyWinsOverAHeldOne) {
  const std::string big(64 * 1024, 'b');
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->SetInt("keep", 1).ok());
  ASSERT_TRUE(store->SetMaxPageCount(0).ok());
  EXPECT_FALSE(store->SetString("queue", big).ok());
  (void)store->SetString("queue", "small");
  (void)store->SetInt("count", 2);
  EXPECT_EQ(store->GetString("queue"), "small");
  ASSERT_TRUE(store->SetMaxPageCount(int64_t{1} << 30).ok());
  ASSERT_TRUE(store->RetryPendingWrites().ok());
  store.reset();
  store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetString("queue"), "small");
  EXPECT_EQ(store->GetInt("count"), 2);
  EXPECT_EQ(store->GetInt("keep"), 1);
}

// A held write the disk still cannot take does not keep back the held writes that fit again.
TEST_F(KeyValueStoreTest, HeldWritesThatFitLandWithoutWaitingForOneThatDoesNot) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->SetMaxPageCount(0).ok());
  // Small rows until the page is full and one is refused.
  int filled = 0;
  while (filled < 10000 && store->SetInt("fill" + std::to_string(filled), filled).ok()) ++filled;
  ASSERT_LT(filled, 10000);
  const std::string refused = "fill" + std::to_string(filled);
  ASSERT_TRUE(store->HasPendingWrites());
  const std::string big(64 * 1024, 'b');
  EXPECT_FALSE(store->SetString("queue", big).ok());
  ASSERT_EQ(store->PendingWriteCount(), 2u);
  // Room for small rows again, none for the big one.
  for (int i = 0; i < filled / 2; ++i) {
    ASSERT_TRUE(store->DeleteKey("fill" + std::to_string(i)).ok()) << i;
  }
  EXPECT_FALSE(store->RetryPendingWrites().ok());
  EXPECT_EQ(store->PendingWriteCount(), 1u);
  EXPECT_EQ(store->GetString("queue"), big);
  auto other = OpenStore();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->GetInt(refused, -1), filled);
  EXPECT_FALSE(other->HasKey("queue"));
}

// Opening the game's own store: what cannot be read is set aside with its journal and a
// fresh store starts with whatever rows could be rescued; anything else is left alone.
TEST_F(KeyValueStoreTest, AnUnreadableStoreIsSetAsideAndAFreshOneStarts) {
  constexpr int kPage = 4096;
  // A store with two values, closed so everything is in the main file.
  auto make_store = [&](const fs::path& file) {
    auto store = KeyValueStore::Open(file);
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE((*store)->SetInt("Coin", 321).ok());
    ASSERT_TRUE((*store)->SetString("PlayerCode", "AB12").ok());
  };
  auto overwrite_page = [&](const fs::path& file, int page) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(page - 1) * kPage);
    out << std::string(kPage, '\x5a');
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool opens;
    bool set_aside;
    int32_t coin;        // what the opened store reads for "Coin"
    bool log_alongside;  // the stale log is still there to move (SQLite drops an empty one
                         // when it closes a store it could open)
  };
  const Case cases[] = {
      {"healthy", make_store, true, false, 321, false},
      {"not a database", [](const fs::path& f) { std::ofstream(f) << std::string(8192, 'x'); },
       true, true, 0, true},
      // Page 3 holds the key index: the rows themselves still read.
      {"damaged index", [&](const fs::path& f) { make_store(f), overwrite_page(f, 3); }, true, true,
       321, false},
      // Page 2 holds the rows: nothing to rescue.
      {"damaged rows", [&](const fs::path& f) { make_store(f), overwrite_page(f, 2); }, true, true,
       0, false},
      {"empty file", [](const fs::path& f) { std::ofstream{f}; }, true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = root_ / c.name;
    fs::create_directories(folder);
    fs::path file = folder / "prefs.sqlite";
    c.make(file);
    std::ofstream(folder / "prefs.sqlite-wal");  // a stale log goes along with its store
    std::string before;
    {
      std::ifstream in(file, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }

    auto store = KeyValueStore::OpenOrSetAside(file);
    ASSERT_EQ(store.ok(), c.opens) << (store.ok() ? "" : store.error());
    EXPECT_EQ((*store)->GetInt("Coin"), c.coin);
    ASSERT_TRUE((*store)->SetInt("Level", 4).ok());  // the fresh store takes writes
    EXPECT_EQ((*store)->GetInt("Level"), 4);

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().starts_with("prefs.sqlite.unreadable-")) {
        aside.push_back(e.path());
      }
    }
    std::sort(aside.begin(), aside.end());
    if (!c.set_aside) {
      EXPECT_TRUE(aside.empty());
      continue;
    }
    // The copy, byte for byte what was there, and its log if it had one.
    ASSERT_EQ(aside.size(), c.log_alongside ? 2u : 1u);
    if (c.log_alongside) {
      EXPECT_EQ(aside[1].string(), aside[0].string() + "-wal");
    }
    std::ifstream in(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    store.value().reset();
    auto again = KeyValueStore::Open(file);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)->GetInt("Level"), 4);
  }
}

TEST_F(KeyValueStoreTest, AStoreThatFailsForAnotherReasonIsLeftAlone) {
  fs::path folder = root_ / "locked";
  fs::path file = folder / "prefs.sqlite";
  {
    auto store = KeyValueStore::Open(file);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->SetInt("Coin", 321).ok());
  }
  // Another process holds the store.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(KeyValueStore::OpenOrSetAside(file).ok());
  sqlite3_close(holder);

  fs::path blocker = root_ / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  EXPECT_FALSE(KeyValueStore::OpenOrSetAside(blocker / "prefs.sqlite").ok());

  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder))
    files += e.path().filename() == "prefs.sqlite" ? 0 : 1;
  EXPECT_EQ(files, 0u) << "nothing was set aside";
  auto store = KeyValueStore::Open(file);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->GetInt("Coin"), 321);
}

// A store that keeps breaking does not fill the disk with copies: the newest few stay.
TEST_F(KeyValueStoreTest, OnlyTheNewestUnreadableCopiesAreKept) {
  fs::path file = root_ / "prefs.sqlite";
  constexpr int kBreaks = KeyValueStore::kKeptUnreadableCopies + 9;
  for (int i = 0; i < kBreaks; ++i) {
    std::ofstream(file, std::ios::trunc) << std::string(8192, static_cast<char>('a' + i));
    ASSERT_TRUE(KeyValueStore::OpenOrSetAside(file).ok()) << i;
  }
  std::vector<char> kept;
  for (const auto& e : fs::directory_iterator(root_)) {
    if (!e.path().filename().string().starts_with("prefs.sqlite.unreadable-")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    kept.push_back(static_cast<char>(in.get()));
  }
  std::sort(kept.begin(), kept.end());
  std::vector<char> newest;
  for (int i = kBreaks - KeyValueStore::kKeptUnreadableCopies; i < kBreaks; ++i) {
    newest.push_back(static_cast<char>('a' + i));
  }
  EXPECT_EQ(kept, newest);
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
