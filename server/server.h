#pragma once
// The game server: one POST endpoint, the operation named by the query "action", the data in
// form fields, every answer a JSON object carrying "requestStatus".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/result.h"

namespace httplib {
class Server;
}

namespace server {

class Connections;
class Database;

// One reward: coins and minutes of unlimited lives.
struct RewardAmount {
  std::int64_t coin = 0;
  std::int64_t life = 0;
};

std::int64_t SystemNowSeconds();

// The catalogue in the source tree's assets folder, as the game's own default: an absolute
// path, whatever the working directory.
std::string DefaultCataloguePath();

// The advertising configuration for the game's simulated networks: "AdMob" or "IronSource"
// (anything else: no network), their test unit ids, and the pacing the server asks for.
std::string SimulatedAdsConfig(const std::string& network);

struct Config {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: the system picks a free port, read it back with Server::Port().
  // PEM files: with both set the server speaks HTTPS only. Plain HTTP is for the game's own
  // embedded server on loopback; a server others reach needs these.
  std::string tls_certificate_file;
  std::string tls_private_key_file;
  // A SQLite file, or a "postgresql://" URL for a database several servers share.
  std::string database_path = "vexmoor.db";
  // PostgreSQL: connections this server's request threads share.
  int database_pool_size = 8;
  std::string catalogue_path = DefaultCataloguePath();
  int newest_version_code = 1;
  bool force_update = false;
  std::size_t max_request_bytes = 1024 * 1024;
  // Workers answering complete requests; the peers are waited on by one thread of their own
  // (server/connections.h), so a slow peer never holds a worker. A worker whose request writes
  // waits for the commit its write shares with the others' (server/write_batcher.h): the more
  // workers, the more writes share a sync. 64 keep 64 busy connections answered at once.
  int threads = 64;
  // A connection with no request under way (just opened, or kept alive after an answer) closes
  // after this. The game sends its requests back to back, so a few seconds keep its connection.
  double idle_timeout_seconds = 5;
  // The whole request (line, head and body) must arrive within this of its first byte, and its
  // answer be taken within this again. The game's requests are a few KiB: on a poor mobile link
  // they take well under a second, so thirty leave a wide margin and still cut a peer that drips.
  double request_timeout_seconds = 30;
  // Open connections. Past it a newcomer closes the connection idle the longest, or is closed
  // itself when every connection is mid-request. Each holds at most one request in memory.
  int max_connections = 1024;
  // Request line and headers; the game's are a few hundred bytes.
  std::size_t max_head_bytes = 64 * 1024;
  // On a stop, how long the requests already read have to be answered and their answers taken
  // before the connections are cut.
  double stop_timeout_seconds = 10;
  // One log line per request: action, HTTP status, milliseconds, the player when known. Never
  // the token or any other field.
  bool log_requests = true;
  double update_session_delay = 60.0;
  // Whether clients connect the second attribution service on their next start.
  bool second_attribution_enabled = true;
  // JSON object whose members ("adData", "adSettings") are merged into the "getAdsData" answer.
  std::string ads_data_json = SimulatedAdsConfig("AdMob");
  // The seven days of the daily calendar. Each needs coins: the game sends no claim for a day
  // without them, and the calendar would never move past it.
  std::vector<RewardAmount> daily_rewards = {{20, 0}, {30, 0},  {40, 30},  {50, 0},
                                             {60, 0}, {80, 60}, {100, 120}};
  // The eight wheel segments in wheel order; each is either coins or lives, never both.
  std::vector<RewardAmount> wheel_segments = {{10, 0}, {0, 15}, {20, 0}, {30, 0},
                                              {0, 30}, {50, 0}, {75, 0}, {0, 60}};
  std::int64_t wheel_interval_seconds = 86400;
  // How long the token a login replaces is still taken: the device's start-up requests carry
  // its stored token while the login is under way.
  std::int64_t previous_token_grace_seconds = 300;
  // Web origins ("https://play.example.com") whose pages may call this server from a browser:
  // their requests get Access-Control-Allow-Origin and their preflights an answer. Any other
  // origin gets neither, so the browser keeps the answer from its page. Empty: no page may.
  std::vector<std::string> cors_origins;
  // Seconds since the epoch; the reward calendars read it, tests replace it.
  std::function<std::int64_t()> now_seconds = SystemNowSeconds;
};

// Reads a JSON config file into a copy of `base`; members that are missing keep their value.
engine::Result<Config> LoadConfig(const std::string& path, Config base);

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the database, binds and serves on its own thread.
  engine::Status Start();
  // Only opens the database, for a host that hands requests to HandleForm itself (the game in
  // the browser, which has no sockets). Start() does this too.
  engine::Status Open();
  // Idempotent; waits until the serving thread has ended.
  void Stop();
  int Port() const { return port_; }
  bool Secure() const { return secure_; }
  bool Running() const { return thread_.joinable(); }
  Database* database() { return database_.get(); }

  // One request as the endpoint sees it: the action and the form fields. Returns the answer
  // body and sets its content type and HTTP status. The actions and their handlers:
  // server/actions.h.
  // `checked_player`, when given, is set to the player the request was checked as or signed in,
  // 0 when there is none.
  std::string Handle(const std::string& action, const std::map<std::string, std::string>& fields,
                     std::string& content_type, int& status,
                     std::int64_t* checked_player = nullptr);
  // The same for the form body as it arrived (already read under the size cap).
  std::string HandleForm(const std::string& action, const std::string& form_text,
                         std::string& content_type, int& status,
                         std::int64_t* checked_player = nullptr);

 private:
  Config config_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<Connections> connections_;
  std::thread thread_;
  int port_ = 0;
  bool secure_ = false;
};

// In-memory zip with the single entry `entry_name` holding `data`.
engine::Result<std::string> ZipSingleEntry(const std::string& entry_name, const std::string& data);

}  // namespace server
