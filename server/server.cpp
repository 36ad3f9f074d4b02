// The game server around its actions: the endpoint, its config and the dispatcher. The actions
// themselves are in the table of actions.cpp.
//
//   Helpers            the token comparison, the reward config check
//   Config             SimulatedAdsConfig, DefaultCataloguePath, SystemNowSeconds, LoadConfig
//   Zip                ZipSingleEntry, for the zipped catalogue
//   Serving            Start, Stop
//   Dispatch           Handle: finds the action, checks the player and the fields, keeps events

#include "server/server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/core/log.h"
#include "server/actions.h"
#include "server/connections.h"
#include "server/database.h"
#include "server/request_body.h"
#include "server/sha256.h"

namespace server {
namespace {

using nlohmann::json;
using Fields = std::map<std::string, std::string>;

// All actions share this path. The action's name comes in the `action` parameter of the URL, so
// Start registers one POST and one OPTIONS handler here rather than a route per action.
constexpr const char* kEndpoint = "/api/vexmoor/v1/";
constexpr const char* kHealth = "/health";
using Clock = std::chrono::steady_clock;

// The request log's line. The action is named only when it is one of ours, so no text a
// client sent reaches the log; nothing else of the request is written.
void LogRequest(const Config& c, std::string_view action, int status, Clock::time_point began,
                std::int64_t player_id) {
  if (!c.log_requests) return;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  // Straight to spdlog, not engine::log::Info: the server's request log is for its operators
  // in every build, and the level or log_requests turns it off.
  if (player_id > 0) {
    // Zero means no player to name. Preflight, health and refused-body lines pass it, and Handle
    // leaves it at zero until an action's handler has replied, so a request turned down earlier is
    // logged without a player.
    spdlog::info("request action={} status={} ms={:.2f} player={}", action, status, ms, player_id);
  } else {
    spdlog::info("request action={} status={} ms={:.2f}", action, status, ms);
  }
}

// The result is the table's name or a fixed word, never `sent` itself, which is what keeps client
// text out of the log.
std::string_view LoggedAction(const std::string& sent) {
  const actions::Action* action = actions::Find(sent);
  return action ? action->name : std::string_view("unknown");
}

// Same time whatever the first differing byte, so a guess learns nothing from the clock.
bool SameDigest(const std::string& a, const std::string& b) {
  // An empty digest matches nothing, not even another empty one, so an empty stored digest can
  // never let a request in.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differing bits pile up in `diff` and no later byte can clear them: 'a' against 'b' leaves
    // 0x03, and the loop still runs to the end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Run by LoadConfig on the merged settings and again by Open, because a Config may reach the
// server without coming from a file. The first broken rule is the one reported.
engine::Status CheckRewards(const Config& c) {
  if (c.daily_rewards.size() != actions::kDailyDays) {
    return engine::Error{"daily: needs seven rewards"};
  }
  for (const RewardAmount& r : c.daily_rewards) {
    if (r.coin <= 0 || r.life < 0) return engine::Error{"daily: every day needs coins"};
  }
  if (c.wheel_segments.size() != actions::kWheelSegments) {
    return engine::Error{"wheel: needs eight segments"};
  }
  for (const RewardAmount& r : c.wheel_segments) {
    // The last test refuses both and neither: 50 coins with 0 lives passes, while 0 with 0 and 50
    // with 1 each make the two sides equal and fail.
    if (r.coin < 0 || r.life < 0 || (r.coin > 0) == (r.life > 0)) {
      return engine::Error{"wheel: each segment is either coins or lives"};
    }
  }
  if (c.wheel_interval_seconds < 0) return engine::Error{"wheel: negative interval"};
  return engine::Status::Ok();
}

// A key left out counts as zero, and order is kept. An entry that is not an object makes value()
// throw, which LoadConfig catches; the number of entries and their amounts are left to
// CheckRewards.
std::vector<RewardAmount> ParseRewards(const json& list) {
  std::vector<RewardAmount> out;
  for (const json& entry : list) {
    RewardAmount r;
    r.coin = entry.value("coin", std::int64_t{0});
    r.life = entry.value("life", std::int64_t{0});
    out.push_back(r);
  }
  return out;
}

// Lets the page of a listed origin read the answer; true when the request's origin is listed.
// Only that one origin is named back, never "*", and caches are told the answer depends on it.
bool AllowOrigin(const Config& c, const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Origin")) return false;
  const std::string origin = req.get_header_value("Origin");
  // Set before the list is searched, so an answer to an unlisted origin is also marked as
  // depending on it, and a cache does not hand it to a listed one.
  res.set_header("Vary", "Origin");
  // The whole origin must match exactly, scheme and port included: a listed https origin does not
  // admit its http twin.
  if (std::find(c.cors_origins.begin(), c.cors_origins.end(), origin) == c.cors_origins.end()) {
    return false;
  }
  res.set_header("Access-Control-Allow-Origin", origin);
  return true;
}

}  // namespace

// Any name other than "AdMob" gets the second set of ids and no mediation, yet `adNetwork` still
// carries the name as it was given. The pacing numbers are the same for both.
std::string SimulatedAdsConfig(const std::string& network) {
  const bool admob = network == "AdMob";
  const std::string p = admob ? "sim-admob/" : "sim-ironsource/";
  json ad = {{"adNetwork", network},
             {"appId", admob ? "sim-admob-app~vexmoor" : "sim-ironsource-appkey-vexmoor"},
             {"isMediationEnabled", admob},
             {"centerBannerAdId", ""},
             {"topBannerAdId", ""},
             {"bottomBannerAdId", p + "banner-bottom"},
             {"interstitialAdId", p + "interstitial"},
             {"rewardedAdId", p + "rewarded"},
             {"isTestAd", true}};
  json pacing = {{"isBannerAdEnable", true},         {"isInterstitialAdEnable", true},
                 {"isRewardAdEnable", true},         {"firstBannerAdShown", 3},
                 {"firstInterstitialAdShown", 3},    {"firstRewardAdShown", 1},
                 {"interstitialAdInterval", 5},      {"rewardAdInterval", 30},
                 {"totalRewardsAdsPerInterval", 10}, {"totalInterstitialAdsPerInterval", 3},
                 {"ignoreRequestBetweenAds", 1}};
  return json{{"adData", ad}, {"adSettings", pacing}}.dump();
}

std::string DefaultCataloguePath() {
  // The source directory is a macro, so this path is fixed when the program is built and does not
  // follow the working directory.
  return (std::filesystem::path(VEXMOOR_SOURCE_DIR) / "assets" / "Levels" / "profile1_levels.json")
      .string();
}

// Wall time, unlike the steady Clock that measures requests. Open installs it when the config
// brings no clock, and Handle then passes its value to the token lookup.
std::int64_t SystemNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `base` is a copy that the file's keys overwrite one by one: {"port": 9000} changes the port and
// keeps the rest. On an error the caller gets no half-read config, and its own copy is untouched.
// Keys not named here are ignored.
engine::Result<Config> LoadConfig(const std::string& path, Config base) {
  const std::optional<std::string> text = actions::ReadWholeFile(path);
  if (!text) return engine::Error{"cannot read config " + path};
  // ParseJson does not throw on bad syntax or too deep nesting; it returns a discarded value,
  // which has to be caught before any key is read.
  json doc = actions::ParseJson(*text);
  if (doc.is_discarded() || !doc.is_object()) return engine::Error{"config is not a JSON object"};
  try {
    // value() falls back to the present setting only when the key is absent. A key of an unfit
    // type, such as a text for the port, throws and ends up in the catch below.
    base.address = doc.value("address", base.address);
    base.port = doc.value("port", base.port);
    base.tls_certificate_file = doc.value("tls_certificate", base.tls_certificate_file);
    base.tls_private_key_file = doc.value("tls_private_key", base.tls_private_key_file);
    base.database_path = doc.value("database", base.database_path);
    base.database_pool_size = doc.value("database_pool_size", base.database_pool_size);
    base.catalogue_path = doc.value("catalogue", base.catalogue_path);
    base.newest_version_code = doc.value("newest_version_code", base.newest_version_code);
    base.force_update = doc.value("force_update", base.force_update);
    base.max_request_bytes = doc.value("max_request_bytes", base.max_request_bytes);
    base.threads = doc.value("threads", base.threads);
    base.idle_timeout_seconds = doc.value("idle_timeout", base.idle_timeout_seconds);
    base.request_timeout_seconds = doc.value("request_timeout", base.request_timeout_seconds);
    base.max_connections = doc.value("max_connections", base.max_connections);
    base.max_head_bytes = doc.value("max_head_bytes", base.max_head_bytes);
    base.stop_timeout_seconds = doc.value("stop_timeout", base.stop_timeout_seconds);
    base.log_requests = doc.value("log_requests", base.log_requests);
    base.update_session_delay = doc.value("update_session_delay", base.update_session_delay);
    base.second_attribution_enabled =
        doc.value("second_attribution_enabled", base.second_attribution_enabled);
    if (auto origins = doc.find("cors_origins"); origins != doc.end()) {
      if (!origins->is_array()) return engine::Error{"config: cors_origins is not an array"};
      // The file's list replaces the earlier one whole; nothing is merged. An element that is not
      // a string throws.
      base.cors_origins = origins->get<std::vector<std::string>>();
    }
    if (auto net = doc.find("ad_network"); net != doc.end() && net->is_string()) {
      base.ads_data_json = SimulatedAdsConfig(net->get<std::string>());
    }
    // Read after `ad_network`, so when a file has both, the full `ads` object wins over the
    // simulated one.
    if (auto ads = doc.find("ads"); ads != doc.end() && ads->is_object()) {
      base.ads_data_json = ads->dump();
    }
    if (auto daily = doc.find("daily"); daily != doc.end()) {
      if (!daily->is_array()) return engine::Error{"config: daily is not an array"};
      base.daily_rewards = ParseRewards(*daily);
    }
    if (auto wheel = doc.find("wheel"); wheel != doc.end()) {
      if (!wheel->is_object()) return engine::Error{"config: wheel is not an object"};
      // The interval and the segments are independent: a file may set one and keep the other from
      // `base`.
      base.wheel_interval_seconds = wheel->value("interval_seconds", base.wheel_interval_seconds);
      if (auto segments = wheel->find("segments"); segments != wheel->end()) {
        if (!segments->is_array()) return engine::Error{"config: wheel segments not an array"};
        base.wheel_segments = ParseRewards(*segments);
      }
    }
  } catch (const json::exception& e) {
    return engine::Error{std::string("config: ") + e.what()};
  }
  // The check covers the merged result, so rewards the file does not mention must already be valid
  // in `base`. An empty `daily` array gets this far and is refused here for its count.
  if (engine::Status st = CheckRewards(base); !st) return engine::Error{"config: " + st.error()};
  return base;
}

// Builds the archive in a growing memory buffer and copies the finished bytes out, with no file on
// disk. The steps must keep their order: libzip writes the archive only in zip_close, and the
// buffer is read after that.
engine::Result<std::string> ZipSingleEntry(const std::string& entry_name, const std::string& data) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* archive_source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!archive_source) {
    zip_error_fini(&error);
    return engine::Error{"zip: no buffer"};
  }
  zip_t* archive = zip_open_from_source(archive_source, ZIP_TRUNCATE, &error);
  if (!archive) {
    // A failed open does not take over the source, so it is freed here; after a successful one the
    // archive holds it.
    zip_source_free(archive_source);
    zip_error_fini(&error);
    return engine::Error{"zip: cannot open buffer"};
  }
  zip_error_fini(&error);
  // Kept alive past zip_close so the finished bytes can be read back.
  zip_source_keep(archive_source);
  // The last argument is 0, so libzip neither copies nor frees the bytes: `data` must stay alive
  // and unchanged until zip_close has read it.
  zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (!entry || zip_file_add(archive, entry_name.c_str(), entry, ZIP_FL_ENC_UTF_8) < 0) {
    // zip_file_add owns the entry only once it succeeds. After a failure it is still ours to free,
    // before the archive it was made for is discarded.
    if (entry) zip_source_free(entry);
    zip_discard(archive);
    // zip_discard gives up the archive's reference to the buffer, and this gives up the one taken
    // by zip_source_keep.
    zip_source_free(archive_source);
    return engine::Error{"zip: cannot add entry"};
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded. The entry
    // belongs to the archive by now and goes with it.
    zip_discard(archive);
    zip_source_free(archive_source);
    return engine::Error{"zip: cannot finish archive"};
  }
  std::string out;
  if (zip_source_open(archive_source) == 0) {
    zip_source_seek(archive_source, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(archive_source);
    zip_source_seek(archive_source, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<std::size_t>(size));
      const zip_int64_t got =
          zip_source_read(archive_source, out.data(), static_cast<zip_uint64_t>(size));
      if (got != size) out.clear();
    }
    zip_source_close(archive_source);
  }
  zip_source_free(archive_source);
  // Even an entry without data has its headers, so an empty result can only mean that reading back
  // failed; a short read was cleared above to land here too.
  if (out.empty()) return engine::Error{"zip: empty archive"};
  return out;
}

Server::Server(Config config) : config_(std::move(config)) {}

// Destroying a thread that is still joinable ends the program, and the thread uses this object, so
// it must be joined first.
Server::~Server() {
  Stop();
}

// Readies what Handle works with, checked rewards, a clock and a database, without touching the
// network. A repeated call keeps the clock and the database already there.
engine::Status Server::Open() {
  if (engine::Status st = CheckRewards(config_); !st) return st;
  if (!config_.now_seconds) config_.now_seconds = SystemNowSeconds;
  if (!database_) {
    auto db = Database::Open(config_.database_path, {.pool_size = config_.database_pool_size});
    if (!db) return engine::Error{db.error()};
    database_ = std::move(db.value());
  }
  return engine::Status::Ok();
}

engine::Status Server::Start() {
  if (Running()) return engine::Error{"server already running"};
  if (engine::Status st = Open(); !st) return st;
  const bool tls = !config_.tls_certificate_file.empty() || !config_.tls_private_key_file.empty();
  // Either file alone counts as a wish for HTTPS, so half a pair is an error and never falls back
  // to plain HTTP.
  if (tls && (config_.tls_certificate_file.empty() || config_.tls_private_key_file.empty())) {
    return engine::Error{"HTTPS needs both a certificate and its private key"};
  }
  secure_ = tls;
  // httplib parses and answers; the connections in front of it wait on the peers.
  auto routes = std::make_unique<Routes>();
  // The connections get a reference to the routes object. Moving the pointer into `http_` on the
  // next line does not move the object, so the reference stays good.
  connections_ = std::make_unique<Connections>(config_, *routes);
  http_ = std::move(routes);
  http_->set_payload_max_length(config_.max_request_bytes);
  // A page on a listed origin may call the endpoint; its browser asks first for anything
  // beyond a plain form post.
  http_->Options(kEndpoint, [this](const httplib::Request& req, httplib::Response& res) {
    const Clock::time_point began = Clock::now();
    if (!AllowOrigin(config_, req, res)) {
      res.status = 403;
    } else {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
    }
    LogRequest(config_, "preflight", res.status, began, 0);
  });
  // For a load balancer or a supervisor: up, and the database answers.
  http_->Get(kHealth, [this](const httplib::Request&, httplib::Response& res) {
    const Clock::time_point began = Clock::now();
    const engine::Status db = database_->Ping();
    // The reason goes to the log only; the caller learns no more than that the database is
    // unavailable.
    if (!db) engine::log::Warn("health: database: {}", db.error());
    res.status = db ? 200 : 503;
    res.set_content(db ? R"({"status":"ok","database":"ok"})"
                       : R"({"status":"unavailable","database":"unavailable"})",
                    "application/json");
    res.set_header("Cache-Control", "no-store");
    LogRequest(config_, "health", res.status, began, 0);
  });
  // The body is read here, not by the library: see server/request_body.h.
  http_->Post(kEndpoint, [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    const Clock::time_point began = Clock::now();
    // The body is still unread at this point, so the action can come only from the URL's query,
    // not from a form field.
    const std::string action = req.get_param_value("action");
    // Done before the body is read, so that a listed page can also read a refusal such as 413.
    AllowOrigin(config_, req, res);
    std::string text;
    if (!ReadBody(req, res, read, config_.max_request_bytes, text)) {
      LogRequest(config_, LoggedAction(action), res.status, began, 0);
      return;
    }
    std::string content_type = "application/json";
    int status = 200;
    std::int64_t player_id = 0;
    std::string answer = HandleForm(action, text, content_type, status, &player_id);
    res.status = status;
    res.set_content(answer, content_type.c_str());
    LogRequest(config_, LoggedAction(action), status, began, player_id);
  });
  // Binding happens on the caller's thread, so a port that cannot be had is reported by Start
  // itself, and `port_` is known before the serving thread begins.
  engine::Result<int> bound = connections_->Bind();
  if (!bound) {
    connections_.reset();
    http_.reset();
    return engine::Error{bound.error()};
  }
  port_ = bound.value();
  thread_ = std::thread([this] { connections_->Run(); });
  engine::log::Info("game server listening on {}://{}:{}", secure_ ? "https" : "http",
                    config_.address, port_);
  return engine::Status::Ok();
}

void Server::Stop() {
  if (!thread_.joinable()) return;
  // The order matters: Run is told to end, the thread is joined, and only then are the connections
  // destroyed, ahead of the routes they refer to. The database stays open, so a later Start uses
  // it again.
  connections_->Stop();
  thread_.join();
  connections_.reset();
  http_.reset();
}

std::string Server::HandleForm(const std::string& action_name, const std::string& form_text,
                               std::string& content_type, int& status,
                               std::int64_t* checked_player) {
  content_type = "application/json";
  status = 200;
  if (checked_player) *checked_player = 0;
  // Counted before the text is split, so an oversized form costs no map entries: 64 '&' signs make
  // 65 fields, one over the limit.
  if (FormFieldCount(form_text) > kMaxFormFields) return actions::FailText("Too many fields");
#ifdef __EMSCRIPTEN__
  const Fields fields = ParseForm(form_text);
#else
  Fields fields;
  httplib::Params body;
  httplib::detail::parse_query_text(form_text, body);
  // emplace does not overwrite, so a name sent twice keeps the first value met, as in ParseForm.
  for (const auto& [key, value] : body) fields.emplace(key, value);
#endif
  return Handle(action_name, fields, content_type, status, checked_player);
}

std::string Server::Handle(const std::string& action_name, const Fields& fields,
                           std::string& content_type, int& status, std::int64_t* checked_player) {
  content_type = "application/json";
  // The refusals below go out with this 200 and tell the failure in the body; only a handler's
  // reply sets another status.
  status = 200;
  if (checked_player) *checked_player = 0;
  if (!database_) return actions::FailText("Server not started");
  // Named before the token check, so a client sending a wrong action learns so either way.
  const actions::Action* action = actions::Find(action_name);
  if (!action) return actions::FailText("Unknown action");

  actions::Request request{config_, *database_, fields};
  // Other actions skip this block, so a `player_id` field they send is not taken as proof of who
  // is asking.
  if (action->access == actions::Access::kSignedIn) {
    const std::int64_t player_id = request.Int("player_id");
    auto accepted = database_->AcceptedTokens(player_id, config_.now_seconds());
    if (!accepted) return actions::FailText("Server error");
    // The database's tokens are compared as digests, so the sent one is hashed before the
    // comparison.
    const std::string sent = Sha256Hex(request.Text("access_token"));
    const bool current = SameDigest(accepted->current, sent);
    const bool previous = !accepted->previous.empty() && SameDigest(accepted->previous, sent);
    // A bad id and a wrong token get the same answer, so it does not tell which was at fault.
    if (player_id <= 0 || (!current && !previous)) return actions::FailText("Unauthorized");
    request.player_id = player_id;
  }
  // Placed after the token check, so a caller without a valid token hears only "Unauthorized" and
  // nothing about the fields.
  if (const std::optional<std::string> refused = actions::CheckFields(*action, fields)) {
    return actions::FailText(*refused);
  }
  if (action->keep == actions::Keep::kEvent) {
    json body = json::object();
    for (const auto& [key, value] : fields) {
      // The token is a secret and stays out of the stored event. The other values are kept as the
      // texts that were sent, so a number is stored as "5", not 5.
      if (key != "access_token") body[key] = value;
    }
    // dump() throws on text that is not UTF-8, so CheckFields has to come first. The event is
    // stored before the handler runs: if storing fails the action does not happen, and a handler's
    // refusal does not remove the event.
    if (engine::Status st = database_->StoreEvent(request.player_id, action->name, body.dump());
        !st) {
      engine::log::Error("database: {}", st.error());
      return actions::FailText("Server error");
    }
  }
  actions::Reply reply = action->handler(request);
  status = reply.http_status;
  // A player the handler names goes before the one from the token check: a reply with 42 on a
  // request with 0 logs 42.
  if (checked_player) {
    *checked_player = reply.player_id > 0 ? reply.player_id : request.player_id;
  }
  // Write consumes the reply, so its status and player are read before this.
  return std::move(reply).Write(content_type);
}

}  // namespace server
