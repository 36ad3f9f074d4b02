#pragma once
// Small persistent key/value store for progress, flags and preferences, on SQLite.
//
// Ints and strings are separate kinds: a key written as an int reads as the fallback through
// GetString, and the other way round. Every Set/Delete is committed and synced to disk when
// it returns, so a kill right after a purchase or a level win loses nothing.
//
// Not thread-safe: use it from the main thread only. Reads log and return the fallback on
// a database error; writes report it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

class KeyValueStore {
 public:
  // Creates the file and its folder (owner-only) when missing.
  static Result<std::unique_ptr<KeyValueStore>> Open(const std::filesystem::path& file);

  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;
  ~KeyValueStore();

  int32_t GetInt(std::string_view key, int32_t fallback = 0) const;
  std::string GetString(std::string_view key, std::string_view fallback = "") const;
  bool HasKey(std::string_view key) const;

  Status SetInt(std::string_view key, int32_t value);
  Status SetString(std::string_view key, std::string_view value);
  Status DeleteKey(std::string_view key);
  Status DeleteAll();

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

  explicit KeyValueStore(sqlite3* db) : db_(db) {}
  Status Prepare();
  Status Write(sqlite3_stmt* statement, bool bound);
  Error DbError(std::string_view what) const;

  sqlite3* db_;
  Statement get_;
  Statement set_;
  Statement delete_;
  Statement delete_all_;
};

}  // namespace engine
