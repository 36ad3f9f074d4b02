#pragma once
// The store's schema: one numbered list of migrations for both backends. Entry N moves the
// schema from version N - 1 to N; an applied entry is never edited, a change is a new entry.
// Each entry is written once per dialect, differing only where the dialects must (key columns,
// defaults, index limits); the tables, columns and unique keys are the same.

#include <span>
#include <string_view>

namespace server::schema {

enum class Dialect { kSqlite, kPostgres };

struct Migration {
  std::string_view sqlite;
  std::string_view postgres;
};

std::span<const Migration> Migrations();
// The version the newest migration leaves.
int NewestVersion();
std::string_view Script(const Migration& migration, Dialect dialect);

}  // namespace server::schema
