#pragma once
// The server's store, one interface over two backends: a SQLite file (the game's own embedded
// server, and a single server process) and PostgreSQL (several server processes serving one
// population of players). `Database::Open` picks the backend from what it is given. Every
// statement binds its values; none is built from text. The rules that must hold across servers
// (an upload stored once, a reward paid once) live in unique keys and transactions, never in
// this process's memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/result.h"

namespace server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlRow = std::vector<SqlValue>;

struct Player {
  std::int64_t id = 0;
  std::string player_code;
  std::string device_id;
  std::string platform;
  std::string login_type;
  std::string name;
  std::int64_t life = 0;
  std::int64_t coin = 0;
  std::int64_t level_number = 0;
  std::int64_t hint = 0;
};

struct GuestLogin {
  std::string device_id;
  std::string platform;
  std::string login_type;
  std::string name;
  std::int64_t life = 0;
  std::int64_t coin = 0;
  std::int64_t level_number = 0;
  std::string token_hash;
  // Until when (seconds since the epoch) the token this login replaces is still taken.
  std::int64_t previous_token_until = 0;
  // False for a name the game made up while it has none of the player's: it then only fills a
  // player without a name, and a stored one is kept.
  bool name_chosen = true;
};

// One reward taken by a player: the daily calendar's or the prize wheel's.
struct RewardClaim {
  std::string source;
  std::int64_t day = 0;        // Days since the epoch (UTC) of the claim.
  std::int64_t cycle_day = 0;  // Daily: the calendar day 1 to 7. Wheel: the segment, from 1.
  std::int64_t life = 0;       // Minutes of unlimited lives.
  std::int64_t coin = 0;
  std::int64_t claimed_at = 0;  // Seconds since the epoch.
};

// A wheel cooldown takes its free stop and three more bought with an ad.
inline constexpr std::int64_t kWheelStopsPerCooldown = 4;

struct DatabaseOptions {
  // Connections the request threads share for reading (SQLite) or for everything (PostgreSQL);
  // a thread waits for a free one. SQLite writes on one connection of its own besides.
  int pool_size = 8;
};

// "postgresql://..." and "postgres://..." name a PostgreSQL database; anything else is a file.
bool IsPostgresUrl(std::string_view url_or_path);
// The URL or path with any password replaced by "***", for logs and error texts.
std::string RedactDatabaseUrl(std::string_view url_or_path);

// Copies a SQLite database file to `to` while other connections may be using it. Refuses an
// existing `to` unless `overwrite`.
engine::Status BackupSqliteFile(const std::string& from, const std::string& to, bool overwrite);

class Database {
 public:
  // Opens the backend named by `url_or_path` and brings its schema to the newest version.
  static engine::Result<std::unique_ptr<Database>> Open(const std::string& url_or_path,
                                                        const DatabaseOptions& options = {});
  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // "sqlite" or "postgresql".
  virtual std::string_view Backend() const = 0;

  int SchemaVersion();
  // Whether the store answers a query that reads it; for the health check.
  virtual engine::Status Ping() = 0;

  // Finds the installation's player or creates one; stores the values sent and the token digest
  // (the name as `name_chosen` says).
  engine::Result<Player> LoginGuest(const GuestLogin& login);
  engine::Result<Player> FindPlayer(std::int64_t id);
  // The digests a request may carry now: the current token's, and the one the last login
  // replaced while its grace lasts (empty once it is over).
  struct TokenDigests {
    std::string current;
    std::string previous;
  };
  engine::Result<TokenDigests> AcceptedTokens(std::int64_t id, std::int64_t now);

  engine::Status UpdateLife(std::int64_t id, std::int64_t life);
  engine::Status UpdateResource(std::int64_t id, std::int64_t life, std::int64_t coin,
                                std::int64_t level_number);
  engine::Status UpdateHint(std::int64_t id, std::int64_t hint);
  engine::Status UpdateDeviceToken(std::int64_t id, std::string_view token);

  // Stored once per (player, play id, status); a repeat is a no-op.
  engine::Status StorePlayRecord(std::int64_t player, std::string_view play_id,
                                 std::string_view status, std::string_view body);
  // Stored once per (player, transaction id, content).
  engine::Status StoreTransaction(std::int64_t player, std::string_view transaction_id,
                                  std::string_view body);
  // Everything else the game reports (sessions, ratings, ads, notifications).
  engine::Status StoreEvent(std::int64_t player, std::string_view action, std::string_view body);

  // The player's newest claim from `source`; empty when there is none.
  engine::Result<std::optional<RewardClaim>> LastClaim(std::int64_t player,
                                                       std::string_view source);
  // Stores the claim and credits its coins in one transaction, unless the player already has a
  // claim from the same source at or after `blocked_since`. False when refused for that reason.
  engine::Result<bool> StoreClaim(std::int64_t player, const RewardClaim& claim,
                                  std::int64_t blocked_since);
  // Stores a wheel claim and credits its coins in one transaction. The first claim opens a
  // cooldown of `interval_seconds`; until it ends it takes kWheelStopsPerCooldown claims in all.
  // False when the cooldown is full.
  engine::Result<bool> StoreWheelClaim(std::int64_t player, const RewardClaim& claim,
                                       std::int64_t interval_seconds);
  // When the player's newest wheel cooldown opened; empty before the first claim.
  engine::Result<std::optional<std::int64_t>> LastWheelCooldownStart(std::int64_t player);

  // Runs one statement on its own (committed at once) with bound values and returns its rows.
  // Placeholders are written `?` for either backend.
  virtual engine::Result<std::vector<SqlRow>> Query(std::string_view sql,
                                                    const std::vector<SqlValue>& params) = 0;

 protected:
  Database() = default;

  // One connection inside one transaction, used by one thread.
  class Session {
   public:
    virtual ~Session() = default;
    virtual engine::Result<std::vector<SqlRow>> Run(std::string_view sql,
                                                    const std::vector<SqlValue>& params) = 0;
    // Holds the player's row until the transaction ends, so that two transactions of one player
    // on any server take turns.
    virtual engine::Status LockPlayer(std::int64_t id) = 0;
  };
  // Runs `work` in one transaction: committed when it returns Ok, rolled back otherwise, and
  // returns once that is settled. A backend may run the work of concurrent callers inside one
  // commit (SQLite does: one sync for all), each under a savepoint that undoes it alone. A
  // backend that can lose a transaction to a concurrent one runs `work` again from the start.
  virtual engine::Status Transact(const std::function<engine::Status(Session&)>& work) = 0;
  // One statement that writes, on its own; returns once it is committed. By default a Query.
  virtual engine::Status Write(std::string_view sql, const std::vector<SqlValue>& params);
};

}  // namespace server
