// The SQLite backend: one connection behind a mutex. The request threads share it and SQLite
// serialises writers anyway; a transaction takes the write lock when it begins (BEGIN
// IMMEDIATE), so another connection on the same file waits for it rather than racing it.
// Each statement is prepared once on the connection and kept.

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "engine/core/log.h"
#include "server/database_backends.h"
#include "server/schema.h"

namespace server {
namespace {

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  ~SqliteDatabase() override {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  std::string_view Backend() const override { return "sqlite"; }

  engine::Result<std::vector<SqlRow>> Query(std::string_view sql,
                                            const std::vector<SqlValue>& params) override {
    std::lock_guard lock(mutex_);
    return RunLocked(sql, params);
  }

  engine::Status Migrate();

 protected:
  engine::Status Transact(const std::function<engine::Status(Session&)>& work) override {
    std::lock_guard lock(mutex_);
    if (auto begun = RunLocked("BEGIN IMMEDIATE", {}); !begun) return engine::Error{begun.error()};
    LockedSession session(*this);
    engine::Status st = work(session);
    if (st) {
      auto committed = RunLocked("COMMIT", {});
      if (committed) return st;
      st = engine::Error{committed.error()};
    }
    static_cast<void>(RunLocked("ROLLBACK", {}));
    return st;
  }

 private:
  class LockedSession final : public Session {
   public:
    explicit LockedSession(SqliteDatabase& db) : db_(db) {}
    engine::Result<std::vector<SqlRow>> Run(std::string_view sql,
                                            const std::vector<SqlValue>& params) override {
      return db_.RunLocked(sql, params);
    }
    // The transaction holds the file's write lock already.
    engine::Status LockPlayer(std::int64_t) override { return engine::Status::Ok(); }

   private:
    SqliteDatabase& db_;
  };

  engine::Result<sqlite3_stmt*> Prepared(std::string_view sql);
  engine::Result<std::vector<SqlRow>> RunLocked(std::string_view sql,
                                                const std::vector<SqlValue>& params);
  engine::Status Exec(const std::string& script);

  sqlite3* db_;
  std::mutex mutex_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

engine::Status SqliteDatabase::Exec(const std::string& script) {
  char* err = nullptr;
  // Fixed text, no outside values: exec is fine for the schema itself.
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &err) == SQLITE_OK) {
    return engine::Status::Ok();
  }
  std::string message = err ? err : "unknown";
  sqlite3_free(err);
  return engine::Error{message};
}

engine::Status SqliteDatabase::Migrate() {
  std::lock_guard lock(mutex_);
  // Switching a new file to WAL needs it to itself; another process opening the same new file
  // at this moment can have SQLite refuse at once rather than wait, so it is tried a few times.
  engine::Status wal;
  for (int attempt = 0; attempt < 50; ++attempt) {
    wal = Exec("PRAGMA journal_mode=WAL;");
    if (wal || sqlite3_errcode(db_) != SQLITE_BUSY) break;
    sqlite3_sleep(100);
  }
  if (!wal) return engine::Error{"schema setup failed: " + wal.error()};
  if (engine::Status st = Exec("PRAGMA foreign_keys=ON;"); !st) {
    return engine::Error{"schema setup failed: " + st.error()};
  }
  const auto migrations = schema::Migrations();
  // Each step and its version row commit together; the write lock taken at BEGIN IMMEDIATE
  // makes a second process opening the file at the same moment wait, then find it done.
  for (;;) {
    if (engine::Status st = Exec("BEGIN IMMEDIATE;"); !st) {
      return engine::Error{"migration could not start: " + st.error()};
    }
    if (engine::Status st =
            Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
        !st) {
      static_cast<void>(Exec("ROLLBACK;"));
      return engine::Error{"schema setup failed: " + st.error()};
    }
    auto rows = RunLocked("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
    if (!rows || rows->empty()) {
      static_cast<void>(Exec("ROLLBACK;"));
      return engine::Error{rows ? std::string("no schema version") : rows.error()};
    }
    const auto version = static_cast<std::size_t>(std::get<std::int64_t>((*rows)[0][0]));
    if (version >= migrations.size()) return Exec("COMMIT;");
    const std::string step = std::to_string(version + 1);
    if (engine::Status st =
            Exec(std::string(schema::Script(migrations[version], schema::Dialect::kSqlite)));
        !st) {
      static_cast<void>(Exec("ROLLBACK;"));
      return engine::Error{"migration " + step + " failed: " + st.error()};
    }
    auto done = RunLocked("INSERT INTO schema_version (version) VALUES (?)",
                          {static_cast<std::int64_t>(version + 1)});
    if (!done || !Exec("COMMIT;")) {
      static_cast<void>(Exec("ROLLBACK;"));
      return engine::Error{"migration " + step + " could not be recorded"};
    }
    engine::log::Info("database migrated to version {}", step);
  }
}

engine::Result<sqlite3_stmt*> SqliteDatabase::Prepared(std::string_view sql) {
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

engine::Result<std::vector<SqlRow>> SqliteDatabase::RunLocked(std::string_view sql,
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

}  // namespace

engine::Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path) {
  auto handle = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  if (!handle) return engine::Error{handle.error()};
  auto out = std::make_unique<SqliteDatabase>(handle->release());
  if (engine::Status st = out->Migrate(); !st) return engine::Error{st.error()};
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
