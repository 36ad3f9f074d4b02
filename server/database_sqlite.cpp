// The SQLite backend. Reads go through a small pool of connections (WAL mode lets them read
// side by side, and while a commit syncs): a request thread takes a free one, or waits for one.
// Writes go through a connection of their own on the same file, where a WriteBatcher
// (server/write_batcher.h) runs the transactions of concurrent requests inside one BEGIN IMMEDIATE
// .. COMMIT, each under a savepoint of its own: one sync serves them all, and none is answered
// before that commit is done. The batch takes the file's write lock when it begins, so another
// connection on the same file waits for it rather than racing it. Each statement is prepared once
// on its connection and kept.

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "engine/core/log.h"
#include "server/database_backends.h"
#include "server/schema.h"
#include "server/write_batcher.h"

namespace server {
namespace {

engine::Status ToStatus(const engine::Result<std::vector<SqlRow>>& r) {
  if (!r) return engine::Error{r.error()};
  return engine::Status::Ok();
}

// One connection and the statements prepared on it. Used by one thread at a time.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  engine::Result<std::vector<SqlRow>> Run(std::string_view sql,
                                          const std::vector<SqlValue>& params);
  engine::Status Exec(const std::string& script);

 private:
  engine::Result<sqlite3_stmt*> Prepared(std::string_view sql);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class SqliteDatabase final : public Database {
 public:
  // `first` is the pool's first reading connection; up to `readers` are opened as needed.
  SqliteDatabase(sqlite3* first, std::string path, int readers)
      : path_(std::move(path)), max_readers_(readers < 1 ? 1 : readers), home_(first) {
    idle_.push_back(&home_);
  }
  // Destroyed in reverse: the batcher goes first, so every write handed in is committed before
  // the connections close.
  ~SqliteDatabase() override = default;

  std::string_view Backend() const override { return "sqlite"; }

  engine::Result<std::vector<SqlRow>> Query(std::string_view sql,
                                            const std::vector<SqlValue>& params) override {
    auto reader = Acquire();
    if (!reader) return engine::Error{reader.error()};
    auto rows = (*reader)->Run(sql, params);
    Release(*reader);
    return rows;
  }

  // Reads the file, not just the connection: a store whose tables are gone does not answer.
  engine::Status Ping() override {
    return ToStatus(Query("SELECT COUNT(*) FROM schema_version", {}));
  }

  engine::Status Migrate();
  engine::Status OpenWriter(const std::string& path);

 protected:
  engine::Status Transact(const std::function<engine::Status(Session&)>& work) override {
    return writes_->Run([&]() -> engine::Status {
      WriterSession session(Writer());
      return work(session);
    });
  }

  engine::Status Write(std::string_view sql, const std::vector<SqlValue>& params) override {
    return writes_->Run([&]() -> engine::Status { return ToStatus(Writer().Run(sql, params)); });
  }

 private:
  class WriterSession final : public Session {
   public:
    explicit WriterSession(Connection& connection) : connection_(connection) {}
    engine::Result<std::vector<SqlRow>> Run(std::string_view sql,
                                            const std::vector<SqlValue>& params) override {
      return connection_.Run(sql, params);
    }
    // The batch's transaction holds the file's write lock already, and its writes run one
    // after another.
    engine::Status LockPlayer(std::int64_t) override { return engine::Status::Ok(); }

   private:
    Connection& connection_;
  };

  // Only on the batcher's thread (or inside its Run where there are no threads).
  Connection& Writer() { return writer_ ? *writer_ : home_; }

  // A free reading connection, opened if there are fewer than max_readers_; else waits.
  engine::Result<Connection*> Acquire();
  void Release(Connection* reader);

  const std::string path_;
  const int max_readers_;
  Connection home_;  // the first reader; migrations run on it
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> extra_;  // the readers opened after home_
  std::vector<Connection*> idle_;
  // Empty where there are no threads (the browser): writes then commit on home_, and the pool
  // holds home_ alone.
  std::unique_ptr<Connection> writer_;
  std::unique_ptr<WriteBatcher> writes_;
};

engine::Status Connection::Exec(const std::string& script) {
  char* err = nullptr;
  // Fixed text, no outside values: exec is fine for the schema itself.
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &err) == SQLITE_OK) {
    return engine::Status::Ok();
  }
  std::string message = err ? err : "unknown";
  sqlite3_free(err);
  return engine::Error{message};
}

// Runs on home_ before the store is handed out, so nothing else uses it yet.
engine::Status SqliteDatabase::Migrate() {
  sqlite3* db = home_.get();
  // Switching a new file to WAL needs it to itself; another process opening the same new file
  // at this moment can have SQLite refuse at once rather than wait, so it is tried a few times.
  engine::Status wal;
  for (int attempt = 0; attempt < 50; ++attempt) {
    wal = home_.Exec("PRAGMA journal_mode=WAL;");
    if (wal || sqlite3_errcode(db) != SQLITE_BUSY) break;
    sqlite3_sleep(100);
  }
  if (!wal) return engine::Error{"schema setup failed: " + wal.error()};
  if (engine::Status st = home_.Exec("PRAGMA foreign_keys=ON;"); !st) {
    return engine::Error{"schema setup failed: " + st.error()};
  }
  const auto migrations = schema::Migrations();
  // Each step and its version row commit together; the write lock taken at BEGIN IMMEDIATE
  // makes a second process opening the file at the same moment wait, then find it done.
  for (;;) {
    if (engine::Status st = home_.Exec("BEGIN IMMEDIATE;"); !st) {
      return engine::Error{"migration could not start: " + st.error()};
    }
    if (engine::Status st =
            home_.Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
        !st) {
      static_cast<void>(home_.Exec("ROLLBACK;"));
      return engine::Error{"schema setup failed: " + st.error()};
    }
    auto rows = home_.Run("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
    if (!rows || rows->empty()) {
      static_cast<void>(home_.Exec("ROLLBACK;"));
      return engine::Error{rows ? std::string("no schema version") : rows.error()};
    }
    const auto version = static_cast<std::size_t>(std::get<std::int64_t>((*rows)[0][0]));
    if (version >= migrations.size()) return home_.Exec("COMMIT;");
    const std::string step = std::to_string(version + 1);
    if (engine::Status st =
            home_.Exec(std::string(schema::Script(migrations[version], schema::Dialect::kSqlite)));
        !st) {
      static_cast<void>(home_.Exec("ROLLBACK;"));
      return engine::Error{"migration " + step + " failed: " + st.error()};
    }
    auto done = home_.Run("INSERT INTO schema_version (version) VALUES (?)",
                          {static_cast<std::int64_t>(version + 1)});
    if (!done || !home_.Exec("COMMIT;")) {
      static_cast<void>(home_.Exec("ROLLBACK;"));
      return engine::Error{"migration " + step + " could not be recorded"};
    }
    engine::log::Info("database migrated to version {}", step);
  }
}

engine::Result<sqlite3_stmt*> Connection::Prepared(std::string_view sql) {
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    return engine::Error{std::string("prepare failed: ") + sqlite3_errmsg(db_)};
  }
  statements_.emplace(std::move(key), stmt);
  return stmt;
}

engine::Result<std::vector<SqlRow>> Connection::Run(std::string_view sql,
                                                    const std::vector<SqlValue>& params) {
  auto prepared = Prepared(sql);
  if (!prepared) return engine::Error{prepared.error()};
  sqlite3_stmt* stmt = *prepared;
  // Reset after every run, so a kept statement holds no read snapshot between calls.
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } reset{stmt};
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* s = std::get_if<std::string>(&params[i])) {
      rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) return engine::Error{std::string("bind failed: ") + sqlite3_errmsg(db_)};
  }
  std::vector<SqlRow> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return engine::Error{std::string("step failed: ") + sqlite3_errmsg(db_)};
    const int columns = sqlite3_column_count(stmt);
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_NULL: row.emplace_back(nullptr); break;
        default: {
          const unsigned char* text = sqlite3_column_text(stmt, c);
          const int size = sqlite3_column_bytes(stmt, c);
          row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text),
                                              static_cast<std::size_t>(size))
                                : std::string());
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

engine::Result<SqliteHandle> OpenFile(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  SqliteHandle handle(db);
  if (rc != SQLITE_OK) {
    return engine::Error{"cannot open database " + path + ": " +
                         (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))};
  }
  sqlite3_busy_timeout(db, 5000);
  return handle;
}

engine::Result<Connection*> SqliteDatabase::Acquire() {
  std::unique_lock lock(mutex_);
#ifdef __EMSCRIPTEN__
  // No threads: one connection serves reads and writes alike.
  constexpr bool kOneConnection = true;
#else
  constexpr bool kOneConnection = false;
#endif
  const int most = kOneConnection ? 1 : max_readers_;
  freed_.wait(lock, [&] { return !idle_.empty() || static_cast<int>(extra_.size()) + 1 < most; });
  if (!idle_.empty()) {
    Connection* c = idle_.back();
    idle_.pop_back();
    return c;
  }
  // Opened under the lock: it takes well under a millisecond, and only up to max_readers_ times.
  auto handle = OpenFile(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!handle) return engine::Error{handle.error()};
  auto reader = std::make_unique<Connection>(handle->release());
  if (engine::Status st = reader->Exec("PRAGMA foreign_keys=ON;"); !st) {
    return engine::Error{"cannot set up a reader: " + st.error()};
  }
  extra_.push_back(std::move(reader));
  return extra_.back().get();
}

void SqliteDatabase::Release(Connection* reader) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(reader);
  }
  freed_.notify_one();
}

engine::Status SqliteDatabase::OpenWriter(const std::string& path) {
  WriteBatcher::Options options;
#ifdef __EMSCRIPTEN__
  // No threads: each write commits alone on the reading connection.
  static_cast<void>(path);
  options.threaded = false;
#else
  // Only the batcher's thread uses it: SQLite's own locking around each call would buy nothing.
  // The synchronous level is SQLite's default, as on the reading connection.
  auto handle = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!handle) return engine::Error{"for writing: " + handle.error()};
  writer_ = std::make_unique<Connection>(handle->release());
  if (engine::Status st = writer_->Exec("PRAGMA foreign_keys=ON;"); !st) {
    return engine::Error{"cannot set up the writer: " + st.error()};
  }
#endif
  Connection* writer = &Writer();
  writes_ = std::make_unique<WriteBatcher>(
      [writer](std::string_view sql) -> engine::Status { return ToStatus(writer->Run(sql, {})); },
      options);
  return engine::Status::Ok();
}

}  // namespace

engine::Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path,
                                                     const DatabaseOptions& options) {
  auto handle = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  if (!handle) return engine::Error{handle.error()};
  auto out = std::make_unique<SqliteDatabase>(handle->release(), path, options.pool_size);
  if (engine::Status st = out->Migrate(); !st) return engine::Error{st.error()};
  if (engine::Status st = out->OpenWriter(path); !st) return engine::Error{st.error()};
  return std::unique_ptr<Database>(std::move(out));
}

engine::Status BackupSqliteFile(const std::string& from, const std::string& to, bool overwrite) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(from, ec)) return engine::Error{"no database at " + from};
  if (fs::exists(to, ec) && !overwrite) {
    return engine::Error{to + " exists; add --force to replace it"};
  }
  // The copy is written beside its place and moved there whole, so `to` is never half a copy.
  const std::string partial = to + ".partial";
  fs::remove(partial, ec);
  auto source = OpenFile(from, SQLITE_OPEN_READONLY);
  if (!source) return engine::Error{source.error()};
  auto target = OpenFile(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target) return engine::Error{target.error()};
  sqlite3_backup* backup = sqlite3_backup_init(target->get(), "main", source->get(), "main");
  if (!backup) return engine::Error{std::string("backup failed: ") + sqlite3_errmsg(target->get())};
  // Page by page, so a server writing to the file is held up only briefly; a write between
  // steps starts the copy over, which the loop simply carries on with.
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, 256);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    const std::string message = sqlite3_errmsg(target->get());
    target->reset();
    fs::remove(partial, ec);
    return engine::Error{"backup failed: " + message};
  }
  target->reset();
  fs::rename(partial, to, ec);
  if (ec) return engine::Error{"cannot move the copy to " + to + ": " + ec.message()};
  return engine::Status::Ok();
}

}  // namespace server
