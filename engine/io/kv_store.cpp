#include "engine/io/kv_store.h"

#include <sqlite3.h>

#include "engine/core/log.h"
#include "engine/io/files.h"

namespace engine {
namespace {

enum Kind : int { kInt = 0, kText = 1 };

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

}  // namespace

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::Open(const std::filesystem::path& file) {
  if (file.has_parent_path()) {
    if (Status made = EnsureFolder(file.parent_path()); !made) return Error{made.error()};
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<KeyValueStore> store(new KeyValueStore(db));  // closes db on every path
  if (rc != SQLITE_OK) return store->DbError("cannot open " + file.string());

  char* mode = nullptr;
  auto keep_mode = [](void* out, int, char** values, char**) {
    if (values[0] != nullptr) *static_cast<char**>(out) = sqlite3_mprintf("%s", values[0]);
    return 0;
  };
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", keep_mode, &mode, nullptr);
  std::string journal = mode ? mode : "";
  sqlite3_free(mode);
  if (rc != SQLITE_OK) return store->DbError("cannot open " + file.string());
  if (journal != "wal") log::Warn("{}: no WAL, journal mode is '{}'", file.string(), journal);

  const char* setup =
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL,"
      " int_value INTEGER, text_value TEXT);";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return store->DbError("cannot set up " + file.string());
  }
  if (Status prepared = store->Prepare(); !prepared) return Error{prepared.error()};
  return store;
}

void KeyValueStore::StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

KeyValueStore::~KeyValueStore() {
  get_.reset();
  set_.reset();
  delete_.reset();
  delete_all_.reset();
  sqlite3_close(db_);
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

Status KeyValueStore::Write(sqlite3_stmt* statement, bool bound) {
  ResetOnExit reset{statement};
  if (!bound) return DbError("cannot bind value");
  if (sqlite3_step(statement) != SQLITE_DONE) return DbError("write failed");
  return {};
}

int32_t KeyValueStore::GetInt(std::string_view key, int32_t fallback) const {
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
  sqlite3_stmt* statement = get_.get();
  ResetOnExit reset{statement};
  BindText(statement, 1, key);
  return sqlite3_step(statement) == SQLITE_ROW;
}

Status KeyValueStore::SetInt(std::string_view key, int32_t value) {
  sqlite3_stmt* statement = set_.get();
  bool bound = BindText(statement, 1, key) && sqlite3_bind_int(statement, 2, kInt) == SQLITE_OK &&
               sqlite3_bind_int(statement, 3, value) == SQLITE_OK;
  return Write(statement, bound);
}

Status KeyValueStore::SetString(std::string_view key, std::string_view value) {
  sqlite3_stmt* statement = set_.get();
  bool bound = BindText(statement, 1, key) && sqlite3_bind_int(statement, 2, kText) == SQLITE_OK &&
               BindText(statement, 4, value);
  return Write(statement, bound);
}

Status KeyValueStore::DeleteKey(std::string_view key) {
  return Write(delete_.get(), BindText(delete_.get(), 1, key));
}

Status KeyValueStore::DeleteAll() {
  return Write(delete_all_.get(), true);
}

}  // namespace engine
