#pragma once
// The server's SQLite store. Reads go through one connection behind a mutex; writes go through
// a second one, where a WriteBatcher (server/write_batcher.h) commits the writes of concurrent
// requests together: each method that writes returns once its write is committed. Every
// statement binds its values; none is built from text.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/result.h"

struct sqlite3;

namespace server {

class WriteBatcher;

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

class Database {
 public:
  static engine::Result<std::unique_ptr<Database>> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  int SchemaVersion();
  // Whether the store answers a query that reads it; for the health check.
  engine::Status Ping();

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

  // Runs one statement with bound values and returns its rows.
  engine::Result<std::vector<SqlRow>> Query(std::string_view sql,
                                            const std::vector<SqlValue>& params);

 private:
  explicit Database(sqlite3* db);
  engine::Result<std::vector<SqlRow>> QueryLocked(std::string_view sql,
                                                  const std::vector<SqlValue>& params);
  // One statement as a write of its own, committed with the batch it joins.
  engine::Status Write(std::string_view sql, std::vector<SqlValue> params);
  // On the writing connection; only inside a write handed to writes_.
  engine::Result<std::vector<SqlRow>> WriteQuery(std::string_view sql,
                                                 const std::vector<SqlValue>& params);
  engine::Status Migrate();
  engine::Status OpenWriter(const std::string& path);
  // The bodies of the writes above that take several statements, run inside a batch.
  engine::Result<Player> LoginGuestInBatch(const GuestLogin& login);
  engine::Result<bool> StoreClaimInBatch(std::int64_t player, const RewardClaim& claim,
                                         std::int64_t blocked_since);
  engine::Result<bool> StoreWheelClaimInBatch(std::int64_t player, const RewardClaim& claim,
                                              std::int64_t interval_seconds);

  sqlite3* db_;
  std::mutex mutex_;
  sqlite3* writer_ = nullptr;  // the same as db_ where there are no threads (the browser)
  class WriterStatements;
  std::unique_ptr<WriterStatements> writer_statements_;
  std::unique_ptr<WriteBatcher> writes_;
};

}  // namespace server
