#include "server/database.h"

#include <sqlite3.h>

#include <array>
#include <functional>
#include <map>

#include "engine/core/log.h"
#include "server/write_batcher.h"

namespace server {
namespace {

// Each entry moves the schema one version up; applied entries are never edited.
constexpr std::array<std::string_view, 4> kMigrations = {
    R"sql(
CREATE TABLE players (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL,
  platform TEXT NOT NULL,
  player_code TEXT NOT NULL DEFAULT '',
  token_hash TEXT NOT NULL DEFAULT '',
  login_type TEXT NOT NULL DEFAULT 'GUEST',
  name TEXT NOT NULL DEFAULT '',
  life INTEGER NOT NULL DEFAULT 0,
  coin INTEGER NOT NULL DEFAULT 0,
  level_number INTEGER NOT NULL DEFAULT 0,
  hint INTEGER NOT NULL DEFAULT 0,
  device_token TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE (device_id, platform)
);
CREATE TABLE play_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  player_id INTEGER NOT NULL REFERENCES players(id),
  play_id TEXT NOT NULL,
  status TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE (player_id, play_id, status)
);
CREATE TABLE transactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  player_id INTEGER NOT NULL REFERENCES players(id),
  transaction_id TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE (player_id, transaction_id, body)
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  player_id INTEGER NOT NULL,
  action TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql",
    R"sql(
CREATE TABLE reward_claims (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  player_id INTEGER NOT NULL REFERENCES players(id),
  source TEXT NOT NULL,
  day INTEGER NOT NULL,
  cycle_day INTEGER NOT NULL,
  life INTEGER NOT NULL,
  coin INTEGER NOT NULL,
  claimed_at INTEGER NOT NULL
);
CREATE INDEX reward_claims_by_player ON reward_claims (player_id, source, claimed_at);
CREATE UNIQUE INDEX daily_claim_once_a_day ON reward_claims (player_id, day)
  WHERE source = 'DAILY_REWARD';
)sql",
    // A wheel cooldown holds several stops: each claim names the cooldown it belongs to (the
    // time its first stop was claimed) and its place in it. Earlier claims each opened their own;
    // two of the same second take the places in the order they were stored.
    R"sql(
ALTER TABLE reward_claims ADD COLUMN cooldown_start INTEGER;
ALTER TABLE reward_claims ADD COLUMN cooldown_slot INTEGER;
UPDATE reward_claims SET cooldown_start = claimed_at,
  cooldown_slot = (SELECT COUNT(*) FROM reward_claims AS earlier
                   WHERE earlier.player_id = reward_claims.player_id AND earlier.source = 'SPIN'
                     AND earlier.claimed_at = reward_claims.claimed_at
                     AND earlier.id < reward_claims.id)
  WHERE source = 'SPIN';
CREATE UNIQUE INDEX wheel_stop_once_per_slot ON reward_claims (player_id, cooldown_start,
  cooldown_slot) WHERE source = 'SPIN';
)sql",
    // A login's new token replaces the old one; requests the device sent with the old one while
    // the login was under way are still taken for a short grace.
    R"sql(
ALTER TABLE players ADD COLUMN previous_token_hash TEXT NOT NULL DEFAULT '';
ALTER TABLE players ADD COLUMN previous_token_until INTEGER NOT NULL DEFAULT 0;
)sql"};

std::int64_t AsInt(const SqlValue& v) {
  return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
}
std::string AsText(const SqlValue& v) {
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
}

constexpr std::string_view kPlayerColumns =
    "SELECT id, player_code, device_id, platform, login_type, name, life, coin, level_number, "
    "hint FROM players ";

Player ToPlayer(const SqlRow& r) {
  Player p;
  p.id = AsInt(r[0]);
  p.player_code = AsText(r[1]);
  p.device_id = AsText(r[2]);
  p.platform = AsText(r[3]);
  p.login_type = AsText(r[4]);
  p.name = AsText(r[5]);
  p.life = AsInt(r[6]);
  p.coin = AsInt(r[7]);
  p.level_number = AsInt(r[8]);
  p.hint = AsInt(r[9]);
  return p;
}

engine::Status ToStatus(const engine::Result<std::vector<SqlRow>>& r) {
  if (!r) return engine::Error{r.error()};
  return engine::Status::Ok();
}

// Binds `params` to a prepared statement and steps it to the end.
engine::Result<std::vector<SqlRow>> StepStatement(sqlite3* db, sqlite3_stmt* stmt,
                                                  const std::vector<SqlValue>& params) {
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
    if (rc != SQLITE_OK) return engine::Error{std::string("bind failed: ") + sqlite3_errmsg(db)};
  }
  std::vector<SqlRow> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return engine::Error{std::string("step failed: ") + sqlite3_errmsg(db)};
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

engine::Result<std::vector<SqlRow>> RunStatement(sqlite3* db, std::string_view sql,
                                                 const std::vector<SqlValue>& params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return engine::Error{std::string("prepare failed: ") + sqlite3_errmsg(db)};
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
  return StepStatement(db, stmt, params);
}

}  // namespace

// The writing connection's statements, each prepared once: the writer thread runs one batch
// after another, and parsing the same few statements again for every write cost more than
// running them.
class Database::WriterStatements {
 public:
  explicit WriterStatements(sqlite3* db) : db_(db) {}
  ~WriterStatements() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  }
  WriterStatements(const WriterStatements&) = delete;
  WriterStatements& operator=(const WriterStatements&) = delete;

  engine::Result<std::vector<SqlRow>> Run(std::string_view sql,
                                          const std::vector<SqlValue>& params) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        return engine::Error{std::string("prepare failed: ") + sqlite3_errmsg(db_)};
      }
      it = statements_.emplace(std::string(sql), stmt).first;
    }
    auto rows = StepStatement(db_, it->second, params);
    // Reset at once, so no statement stays part way through between writes.
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return rows;
  }

 private:
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

engine::Result<std::unique_ptr<Database>> Database::Open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return engine::Error{"cannot open database " + path + ": " + message};
  }
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<Database> out(new Database(db));
  if (engine::Status st = out->Migrate(); !st) return engine::Error{st.error()};
  if (engine::Status st = out->OpenWriter(path); !st) return engine::Error{st.error()};
  return out;
}

Database::Database(sqlite3* db) : db_(db) {}

engine::Status Database::OpenWriter(const std::string& path) {
  WriteBatcher::Options options;
#ifdef __EMSCRIPTEN__
  // No threads: each write commits alone on the reading connection.
  static_cast<void>(path);
  writer_ = db_;
  options.threaded = false;
#else
  // Its own connection, so reads are not held up while a batch syncs (the file is in WAL mode,
  // set by Migrate). The synchronous level is SQLite's default, as on the reading connection.
  // Only the writer thread uses it: SQLite's own locking around each call would buy nothing.
  const int rc =
      sqlite3_open_v2(path.c_str(), &writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = writer_ ? sqlite3_errmsg(writer_) : sqlite3_errstr(rc);
    sqlite3_close(writer_);
    writer_ = nullptr;
    return engine::Error{"cannot open database " + path + " for writing: " + message};
  }
  sqlite3_busy_timeout(writer_, 5000);
  if (sqlite3_exec(writer_, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return engine::Error{std::string("cannot set up the writer: ") + sqlite3_errmsg(writer_)};
  }
#endif
  writer_statements_ = std::make_unique<WriterStatements>(writer_);
  WriterStatements* statements = writer_statements_.get();
  writes_ = std::make_unique<WriteBatcher>(
      [statements](std::string_view sql) -> engine::Status {
        return ToStatus(statements->Run(sql, {}));
      },
      options);
  return engine::Status::Ok();
}

Database::~Database() {
  // Every write handed in is committed before the connections close.
  writes_.reset();
  writer_statements_.reset();
  if (writer_ && writer_ != db_) sqlite3_close(writer_);
  sqlite3_close(db_);
}

engine::Status Database::Migrate() {
  std::lock_guard lock(mutex_);
  char* err = nullptr;
  // Fixed text, no outside values: exec is fine for the schema itself.
  if (sqlite3_exec(db_,
                   "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
                   "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);",
                   nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown";
    sqlite3_free(err);
    return engine::Error{"schema setup failed: " + message};
  }
  auto rows = QueryLocked("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
  if (!rows) return engine::Error{rows.error()};
  std::int64_t version = rows->empty() ? 0 : AsInt((*rows)[0][0]);
  for (std::size_t i = static_cast<std::size_t>(version); i < kMigrations.size(); ++i) {
    const std::string script = "BEGIN;" + std::string(kMigrations[i]);
    if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string message = err ? err : "unknown";
      sqlite3_free(err);
      sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
      return engine::Error{"migration " + std::to_string(i + 1) + " failed: " + message};
    }
    auto done = QueryLocked("INSERT INTO schema_version (version) VALUES (?)",
                            {static_cast<std::int64_t>(i + 1)});
    if (!done || sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, &err) != SQLITE_OK) {
      sqlite3_free(err);
      sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
      return engine::Error{"migration " + std::to_string(i + 1) + " could not be recorded"};
    }
    engine::log::Info("database migrated to version {}", i + 1);
  }
  return engine::Status::Ok();
}

int Database::SchemaVersion() {
  auto rows = Query("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
  if (!rows || rows->empty()) return 0;
  return static_cast<int>(AsInt((*rows)[0][0]));
}

engine::Status Database::Ping() {
  return ToStatus(Query("SELECT COUNT(*) FROM schema_version", {}));
}

engine::Result<std::vector<SqlRow>> Database::Query(std::string_view sql,
                                                    const std::vector<SqlValue>& params) {
  std::lock_guard lock(mutex_);
  return QueryLocked(sql, params);
}

engine::Result<std::vector<SqlRow>> Database::QueryLocked(std::string_view sql,
                                                          const std::vector<SqlValue>& params) {
  return RunStatement(db_, sql, params);
}

engine::Result<std::vector<SqlRow>> Database::WriteQuery(std::string_view sql,
                                                         const std::vector<SqlValue>& params) {
  return writer_statements_->Run(sql, params);
}

engine::Result<Player> Database::LoginGuest(const GuestLogin& login) {
  return writes_->Run<Player>([&] { return LoginGuestInBatch(login); });
}

engine::Result<Player> Database::LoginGuestInBatch(const GuestLogin& login) {
  auto existing = WriteQuery("SELECT id FROM players WHERE device_id = ? AND platform = ?",
                             {login.device_id, login.platform});
  if (!existing) return engine::Error{existing.error()};
  std::int64_t id = 0;
  if (existing->empty()) {
    auto created = WriteQuery(
        "INSERT INTO players (device_id, platform, login_type, name, life, coin, level_number, "
        "token_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        {login.device_id, login.platform, login.login_type, login.name, login.life, login.coin,
         login.level_number, login.token_hash});
    if (!created) return engine::Error{created.error()};
    if (created->empty()) return engine::Error{"player was not created"};
    id = AsInt((*created)[0][0]);
    // The code the player reads out to support: short, unique, derived from the id.
    std::string code = std::to_string(100000 + id);
    code = "VX" + code;
    auto coded = WriteQuery("UPDATE players SET player_code = ? WHERE id = ?", {code, id});
    if (!coded) return engine::Error{coded.error()};
  } else {
    id = AsInt((*existing)[0][0]);
    // A name the player did not choose only fills a player that has none.
    auto updated = WriteQuery(
        "UPDATE players SET login_type = ?, name = CASE WHEN ? OR name = '' THEN ? ELSE name END, "
        "life = ?, coin = ?, level_number = ?, previous_token_hash = token_hash, "
        "previous_token_until = ?, token_hash = ? WHERE id = ?",
        {login.login_type, std::int64_t{login.name_chosen ? 1 : 0}, login.name, login.life,
         login.coin, login.level_number, login.previous_token_until, login.token_hash, id});
    if (!updated) return engine::Error{updated.error()};
  }
  auto rows = WriteQuery(std::string(kPlayerColumns) + "WHERE id = ?", {id});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty()) return engine::Error{"player vanished"};
  return ToPlayer((*rows)[0]);
}

engine::Result<Player> Database::FindPlayer(std::int64_t id) {
  auto rows = Query(std::string(kPlayerColumns) + "WHERE id = ?", {id});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty()) return engine::Error{"no such player"};
  return ToPlayer((*rows)[0]);
}

engine::Result<Database::TokenDigests> Database::AcceptedTokens(std::int64_t id, std::int64_t now) {
  auto rows = Query(
      "SELECT token_hash, CASE WHEN previous_token_until >= ? THEN previous_token_hash ELSE '' END "
      "FROM players WHERE id = ?",
      {now, id});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty()) return TokenDigests{};
  return TokenDigests{AsText((*rows)[0][0]), AsText((*rows)[0][1])};
}

engine::Status Database::Write(std::string_view sql, std::vector<SqlValue> params) {
  return writes_->Run([&]() { return ToStatus(WriteQuery(sql, params)); });
}

engine::Status Database::UpdateLife(std::int64_t id, std::int64_t life) {
  return Write("UPDATE players SET life = ? WHERE id = ?", {life, id});
}

engine::Status Database::UpdateResource(std::int64_t id, std::int64_t life, std::int64_t coin,
                                        std::int64_t level_number) {
  return Write("UPDATE players SET life = ?, coin = ?, level_number = ? WHERE id = ?",
               {life, coin, level_number, id});
}

engine::Status Database::UpdateHint(std::int64_t id, std::int64_t hint) {
  return Write("UPDATE players SET hint = ? WHERE id = ?", {hint, id});
}

engine::Status Database::UpdateDeviceToken(std::int64_t id, std::string_view token) {
  return Write("UPDATE players SET device_token = ? WHERE id = ?", {std::string(token), id});
}

engine::Status Database::StorePlayRecord(std::int64_t player, std::string_view play_id,
                                         std::string_view status, std::string_view body) {
  return Write(
      "INSERT OR IGNORE INTO play_records (player_id, play_id, status, body) VALUES (?, ?, ?, ?)",
      {player, std::string(play_id), std::string(status), std::string(body)});
}

engine::Status Database::StoreTransaction(std::int64_t player, std::string_view transaction_id,
                                          std::string_view body) {
  return Write(
      "INSERT OR IGNORE INTO transactions (player_id, transaction_id, body) VALUES (?, ?, ?)",
      {player, std::string(transaction_id), std::string(body)});
}

engine::Status Database::StoreEvent(std::int64_t player, std::string_view action,
                                    std::string_view body) {
  return Write("INSERT INTO events (player_id, action, body) VALUES (?, ?, ?)",
               {player, std::string(action), std::string(body)});
}

engine::Result<std::optional<RewardClaim>> Database::LastClaim(std::int64_t player,
                                                               std::string_view source) {
  auto rows = Query(
      "SELECT day, cycle_day, life, coin, claimed_at FROM reward_claims WHERE player_id = ? AND "
      "source = ? ORDER BY claimed_at DESC, id DESC LIMIT 1",
      {player, std::string(source)});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty()) return std::optional<RewardClaim>();
  const SqlRow& r = (*rows)[0];
  RewardClaim claim;
  claim.source = std::string(source);
  claim.day = AsInt(r[0]);
  claim.cycle_day = AsInt(r[1]);
  claim.life = AsInt(r[2]);
  claim.coin = AsInt(r[3]);
  claim.claimed_at = AsInt(r[4]);
  return std::optional<RewardClaim>(claim);
}

engine::Result<bool> Database::StoreClaim(std::int64_t player, const RewardClaim& claim,
                                          std::int64_t blocked_since) {
  return writes_->Run<bool>([&] { return StoreClaimInBatch(player, claim, blocked_since); });
}

engine::Result<bool> Database::StoreClaimInBatch(std::int64_t player, const RewardClaim& claim,
                                                 std::int64_t blocked_since) {
  // A failure part way is rolled back to the write's savepoint by the batcher.
  auto fail = [](const std::string& message) -> engine::Result<bool> {
    return engine::Error{message};
  };
  // The check and the insert are one statement, so two claims racing cannot both pass.
  auto inserted = WriteQuery(
      "INSERT INTO reward_claims (player_id, source, day, cycle_day, life, coin, claimed_at) "
      "SELECT ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM reward_claims WHERE "
      "player_id = ? AND source = ? AND claimed_at >= ?) RETURNING id",
      {player, claim.source, claim.day, claim.cycle_day, claim.life, claim.coin, claim.claimed_at,
       player, claim.source, blocked_since});
  if (!inserted) return fail(inserted.error());
  if (inserted->empty()) return false;
  auto credited =
      WriteQuery("UPDATE players SET coin = coin + ? WHERE id = ?", {claim.coin, player});
  if (!credited) return fail(credited.error());
  return true;
}

engine::Result<bool> Database::StoreWheelClaim(std::int64_t player, const RewardClaim& claim,
                                               std::int64_t interval_seconds) {
  return writes_->Run<bool>(
      [&] { return StoreWheelClaimInBatch(player, claim, interval_seconds); });
}

engine::Result<bool> Database::StoreWheelClaimInBatch(std::int64_t player, const RewardClaim& claim,
                                                      std::int64_t interval_seconds) {
  // The batch's transaction took the write lock when it began (BEGIN IMMEDIATE), and its writes
  // run one after another: a claim through another connection waits until this one has been
  // stored or refused.
  // A failure part way is rolled back to the write's savepoint by the batcher.
  auto fail = [](const std::string& message) -> engine::Result<bool> {
    return engine::Error{message};
  };
  auto refuse = []() -> engine::Result<bool> { return false; };
  // The claim joins the cooldown still running, or opens one; a claim exactly one interval after
  // the opening stop opens the next.
  auto open = WriteQuery(
      "SELECT MAX(cooldown_start) FROM reward_claims WHERE player_id = ? AND source = ? AND "
      "cooldown_start > ?",
      {player, claim.source, claim.claimed_at - interval_seconds});
  if (!open) return fail(open.error());
  const bool running = !open->empty() && std::holds_alternative<std::int64_t>((*open)[0][0]);
  const std::int64_t start = running ? AsInt((*open)[0][0]) : claim.claimed_at;
  auto used = WriteQuery(
      "SELECT COUNT(*) FROM reward_claims WHERE player_id = ? AND source = ? AND "
      "cooldown_start = ?",
      {player, claim.source, start});
  if (!used) return fail(used.error());
  const std::int64_t slot = used->empty() ? 0 : AsInt((*used)[0][0]);
  if (slot >= kWheelStopsPerCooldown) return refuse();
  // The unique index takes each place once, whatever got past the count.
  auto inserted = WriteQuery(
      "INSERT OR IGNORE INTO reward_claims (player_id, source, day, cycle_day, life, coin, "
      "claimed_at, cooldown_start, cooldown_slot) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
      {player, claim.source, claim.day, claim.cycle_day, claim.life, claim.coin, claim.claimed_at,
       start, slot});
  if (!inserted) return fail(inserted.error());
  if (inserted->empty()) return refuse();
  auto credited =
      WriteQuery("UPDATE players SET coin = coin + ? WHERE id = ?", {claim.coin, player});
  if (!credited) return fail(credited.error());
  return true;
}

engine::Result<std::optional<std::int64_t>> Database::LastWheelCooldownStart(std::int64_t player) {
  auto rows =
      Query("SELECT MAX(cooldown_start) FROM reward_claims WHERE player_id = ? AND source = 'SPIN'",
            {player});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty() || !std::holds_alternative<std::int64_t>((*rows)[0][0])) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(AsInt((*rows)[0][0]));
}

}  // namespace server
