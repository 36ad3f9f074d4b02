#include "engine/io/kv_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/io/files.h"

// Sections: statement helpers, opening (and setting an unreadable file aside), reads, writes
// and the writes held while the disk refuses them.

namespace engine {
namespace fs = std::filesystem;
namespace {

enum Kind : int { kInt = 0, kText = 1 };

// The files SQLite keeps beside the store; they belong to it wherever it goes.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr const char* kUnreadableTag = ".unreadable-";
// Names tried for one second's set-aside copy before giving up.
constexpr int kSetAsideNameTries = 100;

// string_view::data() may be null for an empty view, which SQLite would bind as NULL.
bool BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(),
                             SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

// Resets a statement on scope exit so bound views are never used after the call returns.
struct ResetOnExit {
  sqlite3_stmt* statement;
  ~ResetOnExit() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// Not a database at all, or one whose pages no longer make sense.
bool Unreadable(int code) {
  code &= 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

fs::path WithSuffix(const fs::path& file, std::string_view suffix) {
  return fs::path(file.string() + std::string(suffix));
}

void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string UtcStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// Renames the store and its companions to "<name>.unreadable-<stamp>[-n]".
Result<fs::path> SetAside(const fs::path& file) {
  const std::string base = file.string() + kUnreadableTag + UtcStamp();
  auto name = [&](int i) {
    return i == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(i));
  };
  // Numbered after the highest copy of the same second, so names keep the order of events
  // even after older copies were pruned.
  std::error_code ec;
  int next = 0;
  for (int i = 0; i < kSetAsideNameTries; ++i) {
    if (fs::exists(name(i), ec)) next = i + 1;
  }
  if (next >= kSetAsideNameTries) return Error{"no free name to set " + file.string() + " aside"};
  const fs::path target = name(next);
  fs::rename(file, target, ec);
  if (ec) return Error{"cannot rename " + file.string() + ": " + ec.message()};
  for (const char* suffix : kCompanions) {
    fs::path from = WithSuffix(file, suffix);
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, WithSuffix(target, suffix), ec);
    // A stale log left beside the fresh store would be replayed into it.
    if (ec) fs::remove(from, ec);
  }
  if (file.has_parent_path()) SyncFolder(file.parent_path());
  return target;
}

// Keeps the newest `keep` set-aside copies of `file`.
void PruneSetAside(const fs::path& file, int keep) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string prefix = file.filename().string() + kUnreadableTag;
  std::vector<fs::path> copies;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    bool companion = std::any_of(std::begin(kCompanions), std::end(kCompanions),
                                 [&](std::string_view s) { return name.ends_with(s); });
    if (!companion) copies.push_back(entry.path());
  }
  if (copies.size() <= static_cast<size_t>(keep)) return;
  // Oldest first: by the time stamp, then by the number of the same second's copy.
  auto order = [&](const fs::path& p) {
    const std::string rest = p.filename().string().substr(prefix.size());
    const size_t dash = rest.find('-', rest.find('-') + 1);  // after "yyyymmdd-hhmmss"
    long n = dash == std::string::npos ? 0 : std::strtol(rest.c_str() + dash + 1, nullptr, 10);
    return std::make_pair(rest.substr(0, dash), n);
  };
  std::sort(copies.begin(), copies.end(),
            [&](const fs::path& a, const fs::path& b) { return order(a) < order(b); });
  for (size_t i = 0; i + keep < copies.size(); ++i) {
    fs::remove(copies[i], ec);
    for (const char* suffix : kCompanions) fs::remove(WithSuffix(copies[i], suffix), ec);
  }
}

}  // namespace

// ---- Opening -------------------------------------------------------------------------------

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::Open(const fs::path& file) {
  int code = SQLITE_OK;
  return OpenFile(file, code);
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::OpenFile(const fs::path& file, int& code) {
  code = SQLITE_OK;
  if (file.has_parent_path()) {
    if (Status made = EnsureFolder(file.parent_path()); !made) {
      code = SQLITE_CANTOPEN;
      return Error{made.error()};
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<KeyValueStore> store(new KeyValueStore(db));  // closes db on every path
  auto failed = [&](int result, const std::string& what) {
    code = result;
    return store->DbError(what);
  };
  if (rc != SQLITE_OK) return failed(rc, "cannot open " + file.string());

  char* mode = nullptr;
  auto keep_mode = [](void* out, int, char** values, char**) {
    if (values[0] != nullptr) *static_cast<char**>(out) = sqlite3_mprintf("%s", values[0]);
    return 0;
  };
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", keep_mode, &mode, nullptr);
  std::string journal = mode ? mode : "";
  sqlite3_free(mode);
  if (rc != SQLITE_OK) return failed(rc, "cannot open " + file.string());
  if (journal != "wal") log::Warn("{}: no WAL, journal mode is '{}'", file.string(), journal);
  store->wal_ = journal == "wal";

  const char* setup =
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL,"
      " int_value INTEGER, text_value TEXT);";
  rc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot set up " + file.string());
  if (Status prepared = store->Prepare(); !prepared) {
    code = sqlite3_errcode(db);
    return Error{prepared.error()};
  }
  return store;
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::OpenOrSetAside(const fs::path& file) {
  int code = SQLITE_OK;
  auto opened = OpenFile(file, code);
  std::string reason;
  std::map<std::string, Held, std::less<>> rescued;
  if (opened) {
    // Opening reads only the first page; a damaged page further in shows up here, before the
    // game reads fallbacks from it and retries writes into it for the whole run.
    KeyValueStore& store = **opened;
    std::string verdict;
    auto first_row = [](void* out, int, char** values, char**) {
      if (values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
      return 1;  // the first finding is enough
    };
    int rc = sqlite3_exec(store.db_, "PRAGMA quick_check", first_row, &verdict, nullptr);
    const bool answered = rc == SQLITE_OK || rc == SQLITE_ABORT;  // ABORT: stopped at a row
    if (answered && (verdict == "ok" || verdict.empty())) return opened;
    if (!answered && !Unreadable(rc)) {
      log::Warn("{}: cannot check the store: {}", file.string(), sqlite3_errmsg(store.db_));
      return opened;
    }
    reason = verdict.empty() ? sqlite3_errmsg(store.db_) : verdict;
    // Whatever rows still read come along to the fresh store.
    sqlite3_stmt* scan = nullptr;
    if (sqlite3_prepare_v2(store.db_, "SELECT key, kind, int_value, text_value FROM kv", -1, &scan,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(scan) == SQLITE_ROW) {
        const auto* key = static_cast<const char*>(sqlite3_column_blob(scan, 0));
        std::string name(key ? key : "", static_cast<size_t>(sqlite3_column_bytes(scan, 0)));
        Held row;
        int kind = sqlite3_column_int(scan, 1);
        if (kind == kInt) {
          row.op = Held::Op::kInt;
          row.int_value = sqlite3_column_int(scan, 2);
        } else if (kind == kText) {
          row.op = Held::Op::kText;
          const auto* text = static_cast<const char*>(sqlite3_column_blob(scan, 3));
          row.text.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(scan, 3)));
        } else {
          continue;
        }
        rescued[std::move(name)] = std::move(row);
      }
    }
    sqlite3_finalize(scan);
    opened.value().reset();  // closed before it moves
  } else if (!Unreadable(code)) {
    return opened;
  } else {
    reason = opened.error();
  }

  auto aside = SetAside(file);
  if (!aside) return Error{file.string() + " is unreadable (" + reason + "): " + aside.error()};
  auto fresh = OpenFile(file, code);
  if (!fresh) return fresh;
  const size_t kept = rescued.size();
  if (kept > 0) {
    (*fresh)->held_ = std::move(rescued);
    if (Status saved = (*fresh)->Flush(); !saved) {
      log::Error("{}: rescued entries not saved yet: {}", file.string(), saved.error());
    }
  }
  log::Warn("{} was unreadable ({}); kept as {}, started afresh with {} entries rescued",
            file.string(), reason, aside->string(), kept);
  PruneSetAside(file, kKeptUnreadableCopies);
  return fresh;
}

void KeyValueStore::StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

KeyValueStore::~KeyValueStore() {
  (void)WaitForSync();
  MergeBatch();
  if (db_ != nullptr && get_ != nullptr && HasPendingWrites()) {
    const size_t waiting = PendingWriteCount();
    if (Status last = Flush(); !last) {
      log::Error("store closed with {} writes the disk refused: {}", waiting, last.error());
    }
  }
  get_.reset();
  set_.reset();
  delete_.reset();
  delete_all_.reset();
  sqlite3_close(db_);
  if (wal_fd_ >= 0) ::close(wal_fd_);
}

Status KeyValueStore::Prepare() {
  struct {
    Statement* slot;
    const char* sql;
  } const statements[] = {
      {&get_, "SELECT kind, int_value, text_value FROM kv WHERE key = ?1"},
      {&set_,
       "INSERT OR REPLACE INTO kv (key, kind, int_value, text_value)"
       " VALUES (?1, ?2, ?3, ?4)"},
      {&delete_, "DELETE FROM kv WHERE key = ?1"},
      {&delete_all_, "DELETE FROM kv"},
  };
  for (const auto& [slot, sql] : statements) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      return DbError("cannot prepare statement");
    }
    slot->reset(statement);
  }
  return {};
}

Error KeyValueStore::DbError(std::string_view what) const {
  return Error{std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory")};
}

Result<int64_t> KeyValueStore::SetMaxPageCount(int64_t pages) {
  // SQLite reads 0 as a question, and never caps below the present size.
  std::string sql = "PRAGMA max_page_count=" + std::to_string(std::max<int64_t>(pages, 1));
  int64_t cap = -1;
  auto keep = [](void* out, int, char** values, char**) {
    if (values[0] != nullptr) *static_cast<int64_t*>(out) = std::strtoll(values[0], nullptr, 10);
    return 0;
  };
  if (sqlite3_exec(db_, sql.c_str(), keep, &cap, nullptr) != SQLITE_OK || cap < 0) {
    return DbError("cannot cap the pages");
  }
  return cap;
}

// ---- Reads -------------------------------------------------------------------------------

const KeyValueStore::Held* KeyValueStore::FindHeld(std::string_view key) const {
  if (auto it = batch_.find(key); it != batch_.end()) return &it->second;
  if (batch_wipe_) return nullptr;
  auto it = held_.find(key);
  return it == held_.end() ? nullptr : &it->second;
}

int32_t KeyValueStore::GetInt(std::string_view key, int32_t fallback) const {
  if (const Held* held = FindHeld(key)) {
    return held->op == Held::Op::kInt ? held->int_value : fallback;
  }
  if (WipeWaiting()) return fallback;
  sqlite3_stmt* statement = get_.get();
  ResetOnExit reset{statement};
  BindText(statement, 1, key);
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW && sqlite3_column_int(statement, 0) == kInt) {
    return sqlite3_column_int(statement, 1);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) log::Warn("{}", DbError("read failed").message);
  return fallback;
}

std::string KeyValueStore::GetString(std::string_view key, std::string_view fallback) const {
  if (const Held* held = FindHeld(key)) {
    return held->op == Held::Op::kText ? held->text : std::string(fallback);
  }
  if (WipeWaiting()) return std::string(fallback);
  sqlite3_stmt* statement = get_.get();
  ResetOnExit reset{statement};
  BindText(statement, 1, key);
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW && sqlite3_column_int(statement, 0) == kText) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, 2));
    return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, 2)));
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) log::Warn("{}", DbError("read failed").message);
  return std::string(fallback);
}

bool KeyValueStore::HasKey(std::string_view key) const {
  if (const Held* held = FindHeld(key)) return held->op != Held::Op::kDelete;
  if (WipeWaiting()) return false;
  sqlite3_stmt* statement = get_.get();
  ResetOnExit reset{statement};
  BindText(statement, 1, key);
  return sqlite3_step(statement) == SQLITE_ROW;
}

// ---- Writes ------------------------------------------------------------------------------

Status KeyValueStore::Write(sqlite3_stmt* statement, bool bound) {
  ResetOnExit reset{statement};
  if (!bound) return DbError("cannot bind value");
  if (sqlite3_step(statement) != SQLITE_DONE) return DbError("write failed");
  ++writes_taken_;
  return {};
}

Status KeyValueStore::WriteOne(std::string_view key, const Held& value) {
  switch (value.op) {
    case Held::Op::kInt: {
      sqlite3_stmt* statement = set_.get();
      bool bound = BindText(statement, 1, key) &&
                   sqlite3_bind_int(statement, 2, kInt) == SQLITE_OK &&
                   sqlite3_bind_int(statement, 3, value.int_value) == SQLITE_OK;
      return Write(statement, bound);
    }
    case Held::Op::kText: {
      sqlite3_stmt* statement = set_.get();
      bool bound = BindText(statement, 1, key) &&
                   sqlite3_bind_int(statement, 2, kText) == SQLITE_OK &&
                   BindText(statement, 4, value.text);
      return Write(statement, bound);
    }
    case Held::Op::kDelete: return Write(delete_.get(), BindText(delete_.get(), 1, key));
  }
  return Error{"unknown write"};
}

Status KeyValueStore::Put(std::string_view key, Held value) {
  if (batching_) {
    batch_.insert_or_assign(std::string(key), std::move(value));
    return {};
  }
  // Earlier held writes go first, so they never land over this one.
  if (HasPendingWrites()) (void)Flush();
  if (held_wipe_) {
    // Written alone it would be wiped when the held wipe lands.
    held_.insert_or_assign(std::string(key), std::move(value));
    return Error{"store busy with a refused wipe; write kept in memory"};
  }
  Status written = WriteOne(key, value);
  if (written) {
    if (auto it = held_.find(key); it != held_.end()) held_.erase(it);
    return written;
  }
  held_.insert_or_assign(std::string(key), std::move(value));
  return Error{written.error() + " (kept in memory until the disk takes it)"};
}

Status KeyValueStore::Flush(bool quiet) {
  if (!HasPendingWrites()) return {};
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return DbError("cannot begin");
  }
  Status result;
  if (held_wipe_) result = Write(delete_all_.get(), true);
  for (auto it = held_.begin(); result && it != held_.end(); ++it) {
    result = WriteOne(it->first, it->second);
  }
  if (result && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    result = DbError("commit failed");
  }
  if (result) {
    if (!quiet) log::Info("store: {} writes held in memory are saved", PendingWriteCount());
    held_.clear();
    held_wipe_ = false;
    return {};
  }
  // A failed COMMIT leaves the transaction open; a full disk may have ended it already.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (held_wipe_) return result;  // the rest must wait for the wipe
  // One write the disk cannot take must not hold back the others that fit now.
  for (auto it = held_.begin(); it != held_.end();) {
    it = WriteOne(it->first, it->second) ? held_.erase(it) : std::next(it);
  }
  return held_.empty() ? Status{} : result;
}

Status KeyValueStore::RetryPendingWrites() {
  return Flush();
}

// ---- Batches -----------------------------------------------------------------------------

void KeyValueStore::BeginBatch() {
  batching_ = true;
}

void KeyValueStore::MergeBatch() {
  if (batch_wipe_) {
    held_.clear();
    held_wipe_ = true;
  }
  for (auto& [key, value] : batch_) held_.insert_or_assign(key, std::move(value));
  batch_.clear();
  batch_wipe_ = false;
  batching_ = false;
}

Status KeyValueStore::CommitBatch() {
  if (!batching_) return {};
  if (batch_.empty() && !batch_wipe_) {
    batching_ = false;
    return {};
  }
  // The batch joins whatever the disk refused before, behind it, and all go in one transaction.
  const bool refused_before = HasPendingWrites();
  MergeBatch();
  Status committed = CommitHeld(/*quiet=*/!refused_before);
  if (commit_listener_) commit_listener_(committed);
  return committed;
}

Status KeyValueStore::CommitHeld(bool quiet) {
  (void)WaitForSync();  // one sync at a time, in commit order
#ifndef __EMSCRIPTEN__
  if (wal_ && wal_fd_ < 0) {
    const char* main = sqlite3_db_filename(db_, "main");
    if (main != nullptr && *main != 0) {
      wal_fd_ = ::open((std::string(main) + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
#endif
  if (wal_fd_ < 0) return Flush(quiet);  // synced by SQLite itself, here
  // In WAL mode a commit is whole in the log once written; only the device sync is left, which
  // the helper does on the log's own descriptor. Checkpoints still sync as they go.
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  Status committed = Flush(quiet);
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  const int fd = wal_fd_;
  sync_ = std::async(std::launch::async, [fd] { return ::fdatasync(fd) == 0 ? 0 : errno; });
  return committed;
}

Status KeyValueStore::WaitForSync() {
  if (!sync_.valid()) return {};
  const int error = sync_.get();
  if (error == 0) return {};
  log::Error("store: the write-ahead log did not sync: {}", std::strerror(error));
  return Error{std::string("sync failed: ") + std::strerror(error)};
}

Status KeyValueStore::SetInt(std::string_view key, int32_t value) {
  return Put(key, Held{Held::Op::kInt, value, {}});
}

Status KeyValueStore::SetString(std::string_view key, std::string_view value) {
  return Put(key, Held{Held::Op::kText, 0, std::string(value)});
}

Status KeyValueStore::DeleteKey(std::string_view key) {
  return Put(key, Held{});
}

Status KeyValueStore::DeleteAll() {
  if (batching_) {
    batch_.clear();
    batch_wipe_ = true;
    return {};
  }
  if (HasPendingWrites()) (void)Flush();
  Status wiped = Write(delete_all_.get(), true);
  // Whatever was held is older than the wipe.
  held_.clear();
  held_wipe_ = !wiped;
  if (wiped) return wiped;
  return Error{wiped.error() + " (kept in memory until the disk takes it)"};
}

}  // namespace engine
