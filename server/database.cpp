// What the server stores and how, written once for both backends: the statements keep to what
// SQLite and PostgreSQL both take (`?` placeholders, ON CONFLICT DO NOTHING, RETURNING, CAST for
// values whose type the statement does not show).

#include "server/database.h"

#include "server/database_backends.h"

namespace server {
namespace {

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

}  // namespace

bool IsPostgresUrl(std::string_view url_or_path) {
  return url_or_path.starts_with("postgresql://") || url_or_path.starts_with("postgres://");
}

std::string RedactDatabaseUrl(std::string_view url_or_path) {
  std::string out(url_or_path);
  if (!IsPostgresUrl(out)) return out;
  // scheme://user:password@host...
  const std::size_t authority = out.find("://") + 3;
  const std::size_t at = out.find('@', authority);
  const std::size_t slash = out.find('/', authority);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const std::size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=... among the parameters.
  for (std::size_t p = out.find("password="); p != std::string::npos;
       p = out.find("password=", p + 1)) {
    if (p == 0 || (out[p - 1] != '?' && out[p - 1] != '&')) continue;
    const std::size_t start = p + 9;
    const std::size_t end = out.find('&', start);
    out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
  }
  return out;
}

engine::Result<std::unique_ptr<Database>> Database::Open(const std::string& url_or_path,
                                                         const DatabaseOptions& options) {
  if (IsPostgresUrl(url_or_path)) return OpenPostgres(url_or_path, options);
  return OpenSqlite(url_or_path, options);
}

engine::Status Database::Write(std::string_view sql, const std::vector<SqlValue>& params) {
  return ToStatus(Query(sql, params));
}

int Database::SchemaVersion() {
  auto rows = Query("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
  if (!rows || rows->empty()) return 0;
  return static_cast<int>(AsInt((*rows)[0][0]));
}

engine::Result<Player> Database::LoginGuest(const GuestLogin& login) {
  Player player;
  engine::Status st = Transact([&](Session& s) -> engine::Status {
    // The unique (device, platform) key decides who creates the player: a second server taking
    // the same first login at once waits for this one and then finds the player it made.
    auto created = s.Run(
        "INSERT INTO players (device_id, platform, login_type, name, life, coin, level_number, "
        "token_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (device_id, platform) DO NOTHING "
        "RETURNING id",
        {login.device_id, login.platform, login.login_type, login.name, login.life, login.coin,
         login.level_number, login.token_hash});
    if (!created) return engine::Error{created.error()};
    std::int64_t id = 0;
    if (!created->empty()) {
      id = AsInt((*created)[0][0]);
      // The code the player reads out to support: short, unique, derived from the id.
      const std::string code = "VX" + std::to_string(100000 + id);
      auto coded = s.Run("UPDATE players SET player_code = ? WHERE id = ?", {code, id});
      if (!coded) return engine::Error{coded.error()};
    } else {
      auto existing = s.Run("SELECT id FROM players WHERE device_id = ? AND platform = ?",
                            {login.device_id, login.platform});
      if (!existing) return engine::Error{existing.error()};
      if (existing->empty()) return engine::Error{"player vanished"};
      id = AsInt((*existing)[0][0]);
      // A name the player did not choose only fills a player that has none.
      auto updated = s.Run(
          "UPDATE players SET login_type = ?, name = CASE WHEN ? = 1 OR name = '' THEN ? ELSE "
          "name END, life = ?, coin = ?, level_number = ?, previous_token_hash = token_hash, "
          "previous_token_until = ?, token_hash = ? WHERE id = ?",
          {login.login_type, std::int64_t{login.name_chosen ? 1 : 0}, login.name, login.life,
           login.coin, login.level_number, login.previous_token_until, login.token_hash, id});
      if (!updated) return engine::Error{updated.error()};
    }
    auto rows = s.Run(std::string(kPlayerColumns) + "WHERE id = ?", {id});
    if (!rows) return engine::Error{rows.error()};
    if (rows->empty()) return engine::Error{"player vanished"};
    player = ToPlayer((*rows)[0]);
    return engine::Status::Ok();
  });
  if (!st) return engine::Error{st.error()};
  return player;
}

engine::Result<Player> Database::FindPlayer(std::int64_t id) {
  auto rows = Query(std::string(kPlayerColumns) + "WHERE id = ?", {id});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty()) return engine::Error{"no such player"};
  return ToPlayer((*rows)[0]);
}

engine::Result<Database::TokenDigests> Database::AcceptedTokens(std::int64_t id, std::int64_t now) {
  // Read from the store on every request, so a token from a login on any server is taken here.
  auto rows = Query(
      "SELECT token_hash, CASE WHEN previous_token_until >= ? THEN previous_token_hash ELSE '' END "
      "FROM players WHERE id = ?",
      {now, id});
  if (!rows) return engine::Error{rows.error()};
  if (rows->empty()) return TokenDigests{};
  return TokenDigests{AsText((*rows)[0][0]), AsText((*rows)[0][1])};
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
      "INSERT INTO play_records (player_id, play_id, status, body) VALUES (?, ?, ?, ?) "
      "ON CONFLICT DO NOTHING",
      {player, std::string(play_id), std::string(status), std::string(body)});
}

engine::Status Database::StoreTransaction(std::int64_t player, std::string_view transaction_id,
                                          std::string_view body) {
  return Write(
      "INSERT INTO transactions (player_id, transaction_id, body) VALUES (?, ?, ?) "
      "ON CONFLICT DO NOTHING",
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
  bool stored = false;
  engine::Status st = Transact([&](Session& s) -> engine::Status {
    stored = false;
    // Claims of one player take turns, so the check below sees every claim stored before it;
    // the once-a-day key refuses a second one of the day whatever got past.
    if (engine::Status locked = s.LockPlayer(player); !locked) return locked;
    auto inserted = s.Run(
        "INSERT INTO reward_claims (player_id, source, day, cycle_day, life, coin, claimed_at) "
        "SELECT CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS BIGINT), "
        "CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT) WHERE NOT EXISTS (SELECT 1 FROM "
        "reward_claims WHERE player_id = ? AND source = ? AND claimed_at >= ?) "
        "ON CONFLICT DO NOTHING RETURNING id",
        {player, claim.source, claim.day, claim.cycle_day, claim.life, claim.coin, claim.claimed_at,
         player, claim.source, blocked_since});
    if (!inserted) return engine::Error{inserted.error()};
    if (inserted->empty()) return engine::Status::Ok();
    auto credited = s.Run("UPDATE players SET coin = coin + ? WHERE id = ?", {claim.coin, player});
    if (!credited) return engine::Error{credited.error()};
    stored = true;
    return engine::Status::Ok();
  });
  if (!st) return engine::Error{st.error()};
  return stored;
}

engine::Result<bool> Database::StoreWheelClaim(std::int64_t player, const RewardClaim& claim,
                                               std::int64_t interval_seconds) {
  bool stored = false;
  engine::Status st = Transact([&](Session& s) -> engine::Status {
    stored = false;
    // The cooldown is read with the player's row held, so a claim through another connection
    // or server waits until this one has been stored or refused.
    if (engine::Status locked = s.LockPlayer(player); !locked) return locked;
    // The claim joins the cooldown still running, or opens one; a claim exactly one interval
    // after the opening stop opens the next.
    auto open = s.Run(
        "SELECT MAX(cooldown_start) FROM reward_claims WHERE player_id = ? AND source = ? AND "
        "cooldown_start > ?",
        {player, claim.source, claim.claimed_at - interval_seconds});
    if (!open) return engine::Error{open.error()};
    const bool running = !open->empty() && std::holds_alternative<std::int64_t>((*open)[0][0]);
    const std::int64_t start = running ? AsInt((*open)[0][0]) : claim.claimed_at;
    auto used = s.Run(
        "SELECT COUNT(*) FROM reward_claims WHERE player_id = ? AND source = ? AND "
        "cooldown_start = ?",
        {player, claim.source, start});
    if (!used) return engine::Error{used.error()};
    const std::int64_t slot = used->empty() ? 0 : AsInt((*used)[0][0]);
    if (slot >= kWheelStopsPerCooldown) return engine::Status::Ok();
    // The unique key takes each place once, whatever got past the count.
    auto inserted = s.Run(
        "INSERT INTO reward_claims (player_id, source, day, cycle_day, life, coin, claimed_at, "
        "cooldown_start, cooldown_slot) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING "
        "RETURNING id",
        {player, claim.source, claim.day, claim.cycle_day, claim.life, claim.coin, claim.claimed_at,
         start, slot});
    if (!inserted) return engine::Error{inserted.error()};
    if (inserted->empty()) return engine::Status::Ok();
    auto credited = s.Run("UPDATE players SET coin = coin + ? WHERE id = ?", {claim.coin, player});
    if (!credited) return engine::Error{credited.error()};
    stored = true;
    return engine::Status::Ok();
  });
  if (!st) return engine::Error{st.error()};
  return stored;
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
