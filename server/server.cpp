// The game server around its actions: the endpoint, its config and the dispatcher. The actions
// themselves are in the table of actions.cpp.
//
//   Helpers            the token comparison, the reward config check
//   Config             SimulatedAdsConfig, DefaultCataloguePath, SystemNowSeconds, LoadConfig
//   Zip                ZipSingleEntry, for the zipped catalogue
//   Serving            Start, Stop
//   Dispatch           Handle: finds the action, checks the player, keeps events

#include "server/server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "engine/core/log.h"
#include "server/actions.h"
#include "server/database.h"
#include "server/sha256.h"

namespace server {
namespace {

using nlohmann::json;
using Fields = std::map<std::string, std::string>;

constexpr const char* kEndpoint = "/api/vexmoor/v1/";

// Same time whatever the first differing byte, so a guess learns nothing from the clock.
bool SameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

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
    if (r.coin < 0 || r.life < 0 || (r.coin > 0) == (r.life > 0)) {
      return engine::Error{"wheel: each segment is either coins or lives"};
    }
  }
  if (c.wheel_interval_seconds < 0) return engine::Error{"wheel: negative interval"};
  return engine::Status::Ok();
}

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

}  // namespace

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
  return (std::filesystem::path(VEXMOOR_SOURCE_DIR) / "assets" / "Levels" / "profile1_levels.json")
      .string();
}

std::int64_t SystemNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

engine::Result<Config> LoadConfig(const std::string& path, Config base) {
  const std::optional<std::string> text = actions::ReadWholeFile(path);
  if (!text) return engine::Error{"cannot read config " + path};
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return engine::Error{"config is not a JSON object"};
  try {
    base.address = doc.value("address", base.address);
    base.port = doc.value("port", base.port);
    base.tls_certificate_file = doc.value("tls_certificate", base.tls_certificate_file);
    base.tls_private_key_file = doc.value("tls_private_key", base.tls_private_key_file);
    base.database_path = doc.value("database", base.database_path);
    base.catalogue_path = doc.value("catalogue", base.catalogue_path);
    base.newest_version_code = doc.value("newest_version_code", base.newest_version_code);
    base.force_update = doc.value("force_update", base.force_update);
    base.max_request_bytes = doc.value("max_request_bytes", base.max_request_bytes);
    base.threads = doc.value("threads", base.threads);
    base.update_session_delay = doc.value("update_session_delay", base.update_session_delay);
    base.second_attribution_enabled =
        doc.value("second_attribution_enabled", base.second_attribution_enabled);
    if (auto net = doc.find("ad_network"); net != doc.end() && net->is_string()) {
      base.ads_data_json = SimulatedAdsConfig(net->get<std::string>());
    }
    if (auto ads = doc.find("ads"); ads != doc.end() && ads->is_object()) {
      base.ads_data_json = ads->dump();
    }
    if (auto daily = doc.find("daily"); daily != doc.end()) {
      if (!daily->is_array()) return engine::Error{"config: daily is not an array"};
      base.daily_rewards = ParseRewards(*daily);
    }
    if (auto wheel = doc.find("wheel"); wheel != doc.end()) {
      if (!wheel->is_object()) return engine::Error{"config: wheel is not an object"};
      base.wheel_interval_seconds = wheel->value("interval_seconds", base.wheel_interval_seconds);
      if (auto segments = wheel->find("segments"); segments != wheel->end()) {
        if (!segments->is_array()) return engine::Error{"config: wheel segments not an array"};
        base.wheel_segments = ParseRewards(*segments);
      }
    }
  } catch (const json::exception& e) {
    return engine::Error{std::string("config: ") + e.what()};
  }
  if (engine::Status st = CheckRewards(base); !st) return engine::Error{"config: " + st.error()};
  return base;
}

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
    zip_source_free(archive_source);
    zip_error_fini(&error);
    return engine::Error{"zip: cannot open buffer"};
  }
  zip_error_fini(&error);
  // Kept alive past zip_close so the finished bytes can be read back.
  zip_source_keep(archive_source);
  zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (!entry || zip_file_add(archive, entry_name.c_str(), entry, ZIP_FL_ENC_UTF_8) < 0) {
    if (entry) zip_source_free(entry);
    zip_discard(archive);
    zip_source_free(archive_source);
    return engine::Error{"zip: cannot add entry"};
  }
  if (zip_close(archive) != 0) {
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
  if (out.empty()) return engine::Error{"zip: empty archive"};
  return out;
}

Server::Server(Config config) : config_(std::move(config)) {}

Server::~Server() {
  Stop();
}

engine::Status Server::Start() {
  if (Running()) return engine::Error{"server already running"};
  if (engine::Status st = CheckRewards(config_); !st) return st;
  if (!config_.now_seconds) config_.now_seconds = SystemNowSeconds;
  if (!database_) {
    auto db = Database::Open(config_.database_path);
    if (!db) return engine::Error{db.error()};
    database_ = std::move(db.value());
  }
  const bool tls = !config_.tls_certificate_file.empty() || !config_.tls_private_key_file.empty();
  if (tls) {
    if (config_.tls_certificate_file.empty() || config_.tls_private_key_file.empty()) {
      return engine::Error{"HTTPS needs both a certificate and its private key"};
    }
    auto secure = std::make_unique<httplib::SSLServer>(config_.tls_certificate_file.c_str(),
                                                       config_.tls_private_key_file.c_str());
    if (!secure->is_valid()) {
      return engine::Error{"cannot load the certificate " + config_.tls_certificate_file +
                           " with the key " + config_.tls_private_key_file};
    }
    http_ = std::move(secure);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  secure_ = tls;
  const int threads = config_.threads > 0 ? config_.threads : 1;
  http_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  http_->set_tcp_nodelay(true);
  http_->set_payload_max_length(config_.max_request_bytes);
  http_->set_keep_alive_timeout(2);
  // The library closes a kept-alive connection after 5 requests by default; a game client sends
  // many, and every reconnect goes back through the short listen queue.
  http_->set_keep_alive_max_count(1000);
  // The body is read here, not by the library: it refuses any form body over 8 KB whatever the
  // payload limit says, and the game's queue of play records outgrows that after some ten plays
  // without an answer. Refused, the queue would never go out again. max_request_bytes still holds.
  http_->Post(kEndpoint, [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    std::string text;
    const bool whole = read([&text](const char* data, std::size_t size) {
      text.append(data, size);
      return true;
    });
    if (!whole) {
      // Too large (413, set by the library) or cut short.
      if (res.status < 400) res.status = 400;
      return;
    }
    Fields fields;
    httplib::Params body;
    httplib::detail::parse_query_text(text, body);
    for (const auto& [key, value] : body) fields.emplace(key, value);
    std::string content_type = "application/json";
    int status = 200;
    std::string answer = Handle(req.get_param_value("action"), fields, content_type, status);
    res.status = status;
    res.set_content(answer, content_type.c_str());
  });
  if (config_.port == 0) {
    port_ = http_->bind_to_any_port(config_.address);
    if (port_ <= 0) {
      http_.reset();
      return engine::Error{"cannot bind " + config_.address};
    }
  } else {
    if (!http_->bind_to_port(config_.address.c_str(), config_.port)) {
      http_.reset();
      return engine::Error{"cannot bind " + config_.address + ":" + std::to_string(config_.port)};
    }
    port_ = config_.port;
  }
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  engine::log::Info("game server listening on {}://{}:{}", secure_ ? "https" : "http",
                    config_.address, port_);
  return engine::Status::Ok();
}

void Server::Stop() {
  if (!thread_.joinable()) return;
  http_->stop();
  thread_.join();
  http_.reset();
}

std::string Server::Handle(const std::string& action_name, const Fields& fields,
                           std::string& content_type, int& status) {
  content_type = "application/json";
  status = 200;
  if (!database_) return actions::FailText("Server not started");
  // Named before the token check, so a client sending a wrong action learns so either way.
  const actions::Action* action = actions::Find(action_name);
  if (!action) return actions::FailText("Unknown action");

  actions::Request request{config_, *database_, fields};
  if (action->access == actions::Access::kSignedIn) {
    const std::int64_t player_id = request.Int("player_id");
    auto accepted = database_->AcceptedTokens(player_id, config_.now_seconds());
    if (!accepted) return actions::FailText("Server error");
    const std::string sent = Sha256Hex(request.Text("access_token"));
    const bool current = SameDigest(accepted->current, sent);
    const bool previous = !accepted->previous.empty() && SameDigest(accepted->previous, sent);
    if (player_id <= 0 || (!current && !previous)) return actions::FailText("Unauthorized");
    request.player_id = player_id;
  }
  if (action->keep == actions::Keep::kEvent) {
    json body = json::object();
    for (const auto& [key, value] : fields) {
      if (key != "access_token") body[key] = value;
    }
    if (engine::Status st = database_->StoreEvent(request.player_id, action->name, body.dump());
        !st) {
      engine::log::Error("database: {}", st.error());
      return actions::FailText("Server error");
    }
  }
  actions::Reply reply = action->handler(request);
  status = reply.http_status;
  return std::move(reply).Write(content_type);
}

}  // namespace server
