// The PostgreSQL backend: several server processes share one database. Each process keeps a
// small pool of connections so its request threads do not queue on one; a thread waits for a
// free connection when all are busy. Statements are prepared once per connection and kept.
// Transactions run at READ COMMITTED: the ones whose outcome depends on rows they read (the
// reward claims) hold the player's row first, and one that loses a serialisation or deadlock
// race to another server runs again from the start.

#include <pqxx/pqxx>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/core/log.h"
#include "server/database_backends.h"
#include "server/schema.h"

namespace server {
namespace {

// Any one number that no other user of the database takes as an advisory lock: the schema's.
constexpr std::int64_t kMigrationLock = 0x7665786d6f6f72;  // "vexmoor"
constexpr int kAttempts = 8;

// Column types that come back as numbers, as SQLite gives them.
constexpr pqxx::oid kBool = 16;
constexpr pqxx::oid kInt8 = 20;
constexpr pqxx::oid kInt2 = 21;
constexpr pqxx::oid kInt4 = 23;

// The statements are written with `?` for both backends; PostgreSQL numbers its placeholders.
std::string NumberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$' + std::to_string(++next);
    } else {
      out += c;
    }
  }
  return out;
}

struct Connection {
  explicit Connection(const std::string& url) : link(url) {}
  pqxx::connection link;
  std::unordered_map<std::string, std::string> prepared;  // statement text -> name
};

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(std::string url, int pool_size)
      : url_(std::move(url)), pool_size_(pool_size < 1 ? 1 : pool_size) {
    // What could give the password away if a message ever quoted the connection string.
    const std::string redacted = RedactDatabaseUrl(url_);
    if (redacted != url_) secrets_.push_back(url_);
  }

  std::string_view Backend() const override { return "postgresql"; }

  engine::Status Migrate();

  engine::Status Ping() override {
    auto rows = Query("SELECT 1", {});
    if (!rows) return engine::Error{rows.error()};
    return engine::Status::Ok();
  }

  engine::Result<std::vector<SqlRow>> Query(std::string_view sql,
                                            const std::vector<SqlValue>& params) override {
    for (int attempt = 1;; ++attempt) {
      auto lease = Acquire();
      if (!lease) return engine::Error{lease.error()};
      try {
        engine::Result<std::vector<SqlRow>> rows = engine::Error{"not run"};
        {
          // Ended before the connection goes back: another thread may take it at once.
          pqxx::nontransaction txn((*lease)->link);
          rows = Exec(**lease, txn, sql, params);
        }
        Release(std::move(*lease), true);
        return rows;
      } catch (const pqxx::broken_connection& e) {
        Release(std::move(*lease), false);
        if (attempt >= 2) return engine::Error{Scrub(e.what())};
      } catch (const std::exception& e) {
        Release(std::move(*lease), true);
        return engine::Error{Scrub(e.what())};
      }
    }
  }

 protected:
  engine::Status Transact(const std::function<engine::Status(Session&)>& work) override;

 private:
  class TxnSession final : public Session {
   public:
    TxnSession(PostgresDatabase& db, Connection& connection, pqxx::transaction_base& txn)
        : db_(db), connection_(connection), txn_(txn) {}
    engine::Result<std::vector<SqlRow>> Run(std::string_view sql,
                                            const std::vector<SqlValue>& params) override {
      try {
        return db_.Exec(connection_, txn_, sql, params);
      } catch (const pqxx::serialization_failure& e) {
        retry_ = true;
        return engine::Error{db_.Scrub(e.what())};
      } catch (const pqxx::deadlock_detected& e) {
        retry_ = true;
        return engine::Error{db_.Scrub(e.what())};
      } catch (const pqxx::broken_connection& e) {
        retry_ = true;
        broken_ = true;
        return engine::Error{db_.Scrub(e.what())};
      } catch (const std::exception& e) {
        return engine::Error{db_.Scrub(e.what())};
      }
    }
    engine::Status LockPlayer(std::int64_t id) override {
      auto rows = Run("SELECT id FROM players WHERE id = ? FOR UPDATE", {id});
      if (!rows) return engine::Error{rows.error()};
      return engine::Status::Ok();
    }
    bool retry() const { return retry_; }
    bool broken() const { return broken_; }

   private:
    PostgresDatabase& db_;
    Connection& connection_;
    pqxx::transaction_base& txn_;
    bool retry_ = false;
    bool broken_ = false;
  };

  engine::Result<std::unique_ptr<Connection>> Acquire();
  // A connection that broke is dropped; the next Acquire opens a new one in its place.
  void Release(std::unique_ptr<Connection> connection, bool usable);
  engine::Result<std::vector<SqlRow>> Exec(Connection& connection, pqxx::transaction_base& txn,
                                           std::string_view sql,
                                           const std::vector<SqlValue>& params);
  std::string Scrub(std::string message) const {
    for (const std::string& secret : secrets_) {
      for (std::size_t p = message.find(secret); p != std::string::npos;
           p = message.find(secret, p)) {
        message.replace(p, secret.size(), RedactDatabaseUrl(secret));
        p += 1;
      }
    }
    return message;
  }

  const std::string url_;
  const int pool_size_;
  std::vector<std::string> secrets_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;  // Connections made and not dropped, idle or lent out.
};

engine::Result<std::unique_ptr<Connection>> PostgresDatabase::Acquire() {
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return !idle_.empty() || open_ < pool_size_; });
    if (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    ++open_;
  }
  try {
    return std::make_unique<Connection>(url_);
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    freed_.notify_one();
    return engine::Error{"cannot connect to " + RedactDatabaseUrl(url_) + ": " + Scrub(e.what())};
  }
}

void PostgresDatabase::Release(std::unique_ptr<Connection> connection, bool usable) {
  {
    std::lock_guard lock(mutex_);
    if (usable && connection->link.is_open()) {
      idle_.push_back(std::move(connection));
    } else {
      --open_;
    }
  }
  // Closed outside the lock: a dropped connection may take a moment to close.
  connection.reset();
  freed_.notify_one();
}

engine::Result<std::vector<SqlRow>> PostgresDatabase::Exec(Connection& connection,
                                                           pqxx::transaction_base& txn,
                                                           std::string_view sql,
                                                           const std::vector<SqlValue>& params) {
  std::string key(sql);
  auto it = connection.prepared.find(key);
  if (it == connection.prepared.end()) {
    std::string name = "s" + std::to_string(connection.prepared.size() + 1);
    connection.link.prepare(name, NumberPlaceholders(sql));
    it = connection.prepared.emplace(std::move(key), std::move(name)).first;
  }
  // Sent as text; the server reads each as the type the statement gives its place.
  std::vector<std::optional<std::string>> values;
  values.reserve(params.size());
  for (const SqlValue& p : params) {
    if (const auto* n = std::get_if<std::int64_t>(&p)) {
      values.emplace_back(std::to_string(*n));
    } else if (const auto* s = std::get_if<std::string>(&p)) {
      values.emplace_back(*s);
    } else {
      values.emplace_back(std::nullopt);
    }
  }
  const pqxx::result result =
      txn.exec_prepared(it->second, pqxx::prepare::make_dynamic_params(values));
  std::vector<SqlRow> rows;
  rows.reserve(result.size());
  const auto columns = static_cast<pqxx::row::size_type>(result.columns());
  for (const pqxx::row& r : result) {
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (pqxx::row::size_type c = 0; c < columns; ++c) {
      const pqxx::field f = r[c];
      if (f.is_null()) {
        row.emplace_back(nullptr);
        continue;
      }
      switch (f.type()) {
        case kInt8:
        case kInt4:
        case kInt2: row.emplace_back(f.as<std::int64_t>()); break;
        case kBool: row.emplace_back(std::int64_t{f.as<bool>() ? 1 : 0}); break;
        default: row.emplace_back(std::string(f.c_str(), f.size()));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

engine::Status PostgresDatabase::Transact(const std::function<engine::Status(Session&)>& work) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto lease = Acquire();
    if (!lease) return engine::Error{lease.error()};
    Connection& connection = **lease;
    bool usable = true;
    bool again = false;
    engine::Status outcome;
    try {
      pqxx::work txn(connection.link);
      TxnSession session(*this, connection, txn);
      outcome = work(session);
      usable = !session.broken();
      if (session.retry()) {
        again = true;
        last_error = outcome.error();
      } else if (outcome) {
        txn.commit();
      }
      // Leaving the scope rolls back whatever was not committed.
    } catch (const pqxx::in_doubt_error& e) {
      // The commit may or may not have landed; running it again could pay a reward twice.
      outcome = engine::Error{Scrub(e.what())};
      usable = false;
    } catch (const pqxx::serialization_failure& e) {
      again = true;
      last_error = Scrub(e.what());
    } catch (const pqxx::deadlock_detected& e) {
      again = true;
      last_error = Scrub(e.what());
    } catch (const pqxx::broken_connection& e) {
      again = true;
      usable = false;
      last_error = Scrub(e.what());
    } catch (const std::exception& e) {
      outcome = engine::Error{Scrub(e.what())};
    }
    Release(std::move(*lease), usable);
    if (!again) return outcome;
  }
  return engine::Error{"transaction gave up after " + std::to_string(kAttempts) +
                       " attempts: " + last_error};
}

engine::Status PostgresDatabase::Migrate() {
  auto lease = Acquire();
  if (!lease) return engine::Error{lease.error()};
  const auto migrations = schema::Migrations();
  engine::Status outcome;
  try {
    // One step per transaction, each under the schema's advisory lock: a second server starting
    // on the same database waits for the step under way and then finds it recorded.
    for (;;) {
      pqxx::work txn((*lease)->link);
      txn.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
      txn.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
      const auto version = static_cast<std::size_t>(
          txn.exec1("SELECT COALESCE(MAX(version), 0) FROM schema_version")[0].as<std::int64_t>());
      if (version >= migrations.size()) {
        txn.commit();
        break;
      }
      txn.exec(std::string(schema::Script(migrations[version], schema::Dialect::kPostgres)));
      txn.exec_params("INSERT INTO schema_version (version) VALUES ($1)",
                      static_cast<std::int64_t>(version + 1));
      txn.commit();
      engine::log::Info("database migrated to version {}", version + 1);
    }
  } catch (const std::exception& e) {
    outcome = engine::Error{"migration failed: " + Scrub(e.what())};
  }
  Release(std::move(*lease), outcome.ok());
  return outcome;
}

}  // namespace

engine::Result<std::unique_ptr<Database>> OpenPostgres(const std::string& url,
                                                       const DatabaseOptions& options) {
  auto out = std::make_unique<PostgresDatabase>(url, options.pool_size);
  if (engine::Status st = out->Migrate(); !st) return engine::Error{st.error()};
  return std::unique_ptr<Database>(std::move(out));
}

}  // namespace server
