#include "server/server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "engine/core/log.h"
#include "server/database.h"
#include "server/sha256.h"

namespace server {
namespace {

using nlohmann::json;
using Fields = std::map<std::string, std::string>;

constexpr const char* kEndpoint = "/api/vexmoor/v1/";
constexpr const char* kCatalogueEntry = "Vexmoor/profile1_levels.json";

json Envelope(bool ok, const std::string& message) {
  json j;
  j["requestStatus"] = {{"status", ok ? "OK" : "FAIL"},
                        {"title", ""},
                        {"errorCode", ok ? "" : "1"},
                        {"message", message}};
  return j;
}

std::string Fail(const std::string& message) {
  return Envelope(false, message).dump();
}

std::string Field(const Fields& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

std::int64_t IntField(const Fields& fields, const std::string& key) {
  const std::string text = Field(fields, key);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string NewToken() {
  std::random_device device;
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return ToHex(bytes.data(), bytes.size());
}

// Same time whatever the first differing byte, so a guess learns nothing from the clock.
bool SameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The queue text the game sends is its stored queue object; a bare array is taken too.
const json* Entries(const json& doc, const char* member) {
  if (doc.is_array()) return &doc;
  if (doc.is_object()) {
    auto it = doc.find(member);
    if (it != doc.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

std::string IdText(const json& entry, const char* member) {
  auto it = entry.find(member);
  if (it == entry.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

constexpr std::int64_t kDaySeconds = 86400;
constexpr const char* kDailySource = "DAILY_REWARD";
constexpr const char* kSpinSource = "SPIN";
constexpr std::size_t kDailyDays = 7;
constexpr std::size_t kWheelSegments = 8;

// Calendar days are UTC days, so every player's day turns at the same moment.
std::int64_t DayOf(std::int64_t seconds) {
  return seconds >= 0 ? seconds / kDaySeconds : (seconds - kDaySeconds + 1) / kDaySeconds;
}

std::string FormatUtc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!gmtime_r(&t, &parts)) return {};
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text, n);
}

const char* KindOf(const RewardAmount& r) {
  return r.coin > 0 ? "COIN" : "LIFE";
}

engine::Status CheckRewards(const Config& c) {
  if (c.daily_rewards.size() != kDailyDays) return engine::Error{"daily: needs seven rewards"};
  for (const RewardAmount& r : c.daily_rewards) {
    if (r.coin <= 0 || r.life < 0) return engine::Error{"daily: every day needs coins"};
  }
  if (c.wheel_segments.size() != kWheelSegments) {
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

struct DailyOffer {
  std::int64_t day = 0;
  std::int64_t cycle_day = 1;
  bool available = true;
};

// A missed day does not restart the cycle: the next claim simply takes the next day.
DailyOffer OfferFor(const std::optional<RewardClaim>& last, std::int64_t today) {
  DailyOffer offer;
  offer.day = today;
  if (!last) return offer;
  const std::int64_t days = static_cast<std::int64_t>(kDailyDays);
  if (last->day >= today) {
    offer.available = false;
    offer.cycle_day = std::clamp<std::int64_t>(last->cycle_day, 1, days);
    return offer;
  }
  offer.cycle_day = (std::clamp<std::int64_t>(last->cycle_day, 1, days) % days) + 1;
  return offer;
}

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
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

std::int64_t SystemNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

engine::Result<Config> LoadConfig(const std::string& path, Config base) {
  bool ok = false;
  const std::string text = ReadFile(path, ok);
  if (!ok) return engine::Error{"cannot read config " + path};
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return engine::Error{"config is not a JSON object"};
  try {
    base.address = doc.value("address", base.address);
    base.port = doc.value("port", base.port);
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
  http_ = std::make_unique<httplib::Server>();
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
  http_->Post(kEndpoint, [this](const httplib::Request& req, httplib::Response& res) {
    Fields fields;
    httplib::Params body;
    httplib::detail::parse_query_text(req.body, body);
    for (const auto& [key, value] : body) fields.emplace(key, value);
    std::string content_type = "application/json";
    std::string answer = Handle(req.get_param_value("action"), fields, content_type);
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
  engine::log::Info("game server listening on {}:{}", config_.address, port_);
  return engine::Status::Ok();
}

void Server::Stop() {
  if (!thread_.joinable()) return;
  http_->stop();
  thread_.join();
  http_.reset();
}

std::string Server::Handle(const std::string& action, const Fields& fields,
                           std::string& content_type) {
  content_type = "application/json";
  if (!database_) return Fail("Server not started");

  if (action == "login") {
    const std::string device_id = Field(fields, "device_id");
    if (device_id.empty()) return Fail("Missing device_id");
    const std::string token = NewToken();
    GuestLogin login;
    login.device_id = device_id;
    login.platform = Field(fields, "platform");
    login.login_type = "GUEST";
    login.name = Field(fields, "name");
    login.life = IntField(fields, "life");
    login.coin = IntField(fields, "coin");
    login.level_number = IntField(fields, "level_number");
    login.token_hash = Sha256Hex(token);
    auto player = database_->LoginGuest(login);
    if (!player) {
      engine::log::Error("login failed: {}", player.error());
      return Fail("Server error");
    }
    json answer = Envelope(true, "Login successful");
    answer["userDetails"] = {{"playerId", player->id},
                             {"playerCode", player->player_code},
                             {"accessToken", token},
                             {"life", player->life},
                             {"coin", player->coin},
                             {"userType", player->login_type},
                             {"levelNumber", player->level_number},
                             {"referralCode", player->player_code},
                             {"isAdFreeUser", false},
                             {"name", player->name},
                             {"ImageName", ""},
                             {"playingProfile", ""},
                             {"playerProfile",
                              {{"TotalCoin", player->coin},
                               {"UsedCoin", 0},
                               {"totalStar", 0},
                               {"playCount", 0},
                               {"winStreak", 0}}}};
    return answer.dump();
  }

  // Named before the token check, so a client sending a wrong action learns so either way.
  static const std::set<std::string, std::less<>> kKnown = {"updateLife",
                                                            "updateResource",
                                                            "updatePlayerHint",
                                                            "updateDeviceToken",
                                                            "updatePlayerActionData",
                                                            "resourceTransaction",
                                                            "getActiveLevelData",
                                                            "appUpdate",
                                                            "updateSession",
                                                            "submitsUserRating",
                                                            "notificationClick",
                                                            "updateAdsImpression",
                                                            "updateAdClick",
                                                            "adShowRequest",
                                                            "getAdsData",
                                                            "getDailyRewardDetails",
                                                            "claimReward",
                                                            "getSpinRewardDetails"};
  if (kKnown.find(action) == kKnown.end()) return Fail("Unknown action");

  const std::int64_t player_id = IntField(fields, "player_id");
  // The catalogue is the same for everyone and its download carries no identity.
  if (action != "getActiveLevelData") {
    auto stored = database_->TokenHash(player_id);
    if (!stored) return Fail("Server error");
    if (player_id <= 0 || !SameDigest(*stored, Sha256Hex(Field(fields, "access_token")))) {
      return Fail("Unauthorized");
    }
  }
  auto stored_ok = [](const engine::Status& st) {
    if (!st) engine::log::Error("database: {}", st.error());
    return st ? Envelope(true, "Success").dump() : Fail("Server error");
  };

  if (action == "updateLife") {
    return stored_ok(database_->UpdateLife(player_id, IntField(fields, "life")));
  }
  if (action == "updateResource") {
    return stored_ok(database_->UpdateResource(player_id, IntField(fields, "life"),
                                               IntField(fields, "coin"),
                                               IntField(fields, "level_number")));
  }
  if (action == "updatePlayerHint") {
    return stored_ok(database_->UpdateHint(player_id, IntField(fields, "hint")));
  }
  if (action == "updateDeviceToken") {
    return stored_ok(database_->UpdateDeviceToken(player_id, Field(fields, "device_token")));
  }

  if (action == "updatePlayerActionData" || action == "resourceTransaction") {
    const bool plays = action == "updatePlayerActionData";
    const json doc =
        json::parse(Field(fields, plays ? "player_action_data" : "transaction"), nullptr, false);
    const json* entries = Entries(doc, plays ? "userActions" : "transaction");
    if (!entries) return Fail("Bad request");
    json ids = json::array();
    for (const json& entry : *entries) {
      if (!entry.is_object()) continue;
      const std::string id = IdText(entry, plays ? "playId" : "transactionId");
      if (id.empty()) continue;
      // A repeat of a stored entry is acknowledged too, or the game would resend it forever.
      const engine::Status st =
          plays ? database_->StorePlayRecord(player_id, id, IdText(entry, "status"), entry.dump())
                : database_->StoreTransaction(player_id, id, entry.dump());
      if (!st) {
        engine::log::Error("database: {}", st.error());
        return Fail("Server error");
      }
      ids.push_back(id);
    }
    json answer = Envelope(true, "Success");
    answer["ids"] = std::move(ids);
    return answer.dump();
  }

  if (action == "getActiveLevelData") {
    bool ok = false;
    std::string catalogue = ReadFile(config_.catalogue_path, ok);
    if (!ok) return Fail("No level data");
    if (Field(fields, "is_zip_data") == "1") {
      auto zipped = ZipSingleEntry(kCatalogueEntry, catalogue);
      if (!zipped) {
        engine::log::Error("{}", zipped.error());
        return Fail("Server error");
      }
      content_type = "application/zip";
      return std::move(zipped.value());
    }
    return catalogue;
  }

  if (action == "appUpdate") {
    json answer = Envelope(true, "Success");
    answer["appUpdateData"] = {{"currentVersionCodeAndroid", config_.newest_version_code},
                               {"currentVersionCodeIos", config_.newest_version_code},
                               {"isForceUpdate", config_.force_update},
                               {"title", "Update available"},
                               {"message", "A new version of Vexmoor is ready."}};
    return answer.dump();
  }

  if (action == "getDailyRewardDetails" || action == "getSpinRewardDetails" ||
      action == "claimReward") {
    return HandleReward(action, player_id, fields);
  }

  // Reports with nothing to answer but receipt: kept as events for later analysis.
  const std::map<std::string, std::function<void(json&)>> kReports = {
      {"updateSession",
       [this](json& a) {
         a["isTenjinEnabled"] = config_.second_attribution_enabled;
         a["willCollectFBFriends"] = false;
         a["deepLink"] = "";
         a["deepLinkPrefix"] = "";
         a["updateSessionDelay"] = config_.update_session_delay;
       }},
      {"submitsUserRating", [](json&) {}},
      {"notificationClick", [](json&) {}},
      {"updateAdsImpression", [](json&) {}},
      {"updateAdClick", [](json&) {}},
      {"adShowRequest", [](json&) {}},
      {"getAdsData",
       [this](json& a) {
         const json ads = json::parse(config_.ads_data_json, nullptr, false);
         a["adData"] = json::object();
         a["adSettings"] = json::object();
         if (ads.is_object()) {
           for (const auto& [key, value] : ads.items()) a[key] = value;
         }
       }},
  };
  auto report = kReports.find(action);
  if (report == kReports.end()) return Fail("Unknown action");
  json body = json::object();
  for (const auto& [key, value] : fields) {
    if (key != "access_token") body[key] = value;
  }
  if (action != "getAdsData") {
    if (engine::Status st = database_->StoreEvent(player_id, action, body.dump()); !st) {
      engine::log::Error("database: {}", st.error());
      return Fail("Server error");
    }
  }
  json answer = Envelope(true, "Success");
  report->second(answer);
  if (action == "adShowRequest") {
    // The game drops each show report whose id comes back.
    json ids = json::array();
    const json doc = json::parse(Field(fields, "request_data"), nullptr, false);
    if (const json* list = Entries(doc, "adRequests")) {
      for (const json& e : *list) {
        if (e.is_object()) ids.push_back(IdText(e, "id"));
      }
    }
    answer["ids"] = std::move(ids);
  }
  return answer.dump();
}

std::string Server::HandleReward(const std::string& action, std::int64_t player_id,
                                 const Fields& fields) {
  const std::int64_t now = config_.now_seconds();
  const std::int64_t today = DayOf(now);
  auto daily_offer = [&]() -> engine::Result<DailyOffer> {
    auto last = database_->LastClaim(player_id, kDailySource);
    if (!last) return engine::Error{last.error()};
    return OfferFor(*last, today);
  };

  if (action == "getDailyRewardDetails") {
    auto offer = daily_offer();
    if (!offer) {
      engine::log::Error("database: {}", offer.error());
      return Fail("Server error");
    }
    json list = json::array();
    for (std::size_t i = 0; i < config_.daily_rewards.size(); ++i) {
      const RewardAmount& r = config_.daily_rewards[i];
      list.push_back({{"id", static_cast<std::int64_t>(i + 1)},
                      {"coin", r.coin},
                      {"infinite_Life", r.life},
                      {"gift", KindOf(r)},
                      {"gift_life", r.life > 0 ? "LIFE" : ""},
                      {"type", KindOf(r)}});
    }
    json answer = Envelope(true, "Success");
    answer["dailyRewards"] = {{"isRewardAvailable", offer->available},
                              {"currentDay", offer->cycle_day},
                              {"timesReward", static_cast<std::int64_t>(list.size())},
                              {"title", "Daily reward"},
                              {"message", offer->available ? "Your reward is waiting" : ""},
                              {"rewardsList", std::move(list)}};
    return answer.dump();
  }

  if (action == "getSpinRewardDetails") {
    auto last = database_->LastClaim(player_id, kSpinSource);
    if (!last) {
      engine::log::Error("database: {}", last.error());
      return Fail("Server error");
    }
    json list = json::array();
    for (std::size_t i = 0; i < config_.wheel_segments.size(); ++i) {
      const RewardAmount& r = config_.wheel_segments[i];
      list.push_back({{"id", std::to_string(i + 1)},
                      {"type", KindOf(r)},
                      {"gift", KindOf(r)},
                      {"quantity", r.coin > 0 ? r.coin : r.life},
                      {"icon", ""}});
    }
    json answer = Envelope(true, "Success");
    // The game counts the cooldown in whole minutes; rounding up never lets it stop too early.
    answer["spin"] = {{"previousTime", last->has_value() ? FormatUtc((*last)->claimed_at) : ""},
                      {"message", ""},
                      {"interval", (config_.wheel_interval_seconds + 59) / 60},
                      {"title", "Prize wheel"},
                      {"spinData", std::move(list)}};
    return answer.dump();
  }

  // claimReward: the amount credited is always the one the server offered, never the one sent.
  const std::string source = Field(fields, "source");
  RewardClaim claim;
  claim.source = source;
  claim.day = today;
  claim.claimed_at = now;
  std::int64_t blocked_since = 0;
  if (source == kDailySource) {
    auto offer = daily_offer();
    if (!offer) {
      engine::log::Error("database: {}", offer.error());
      return Fail("Server error");
    }
    if (!offer->available) return Fail("Today's reward was already claimed");
    const RewardAmount& r = config_.daily_rewards[static_cast<std::size_t>(offer->cycle_day - 1)];
    claim.cycle_day = offer->cycle_day;
    claim.coin = r.coin;
    claim.life = r.life;
    blocked_since = today * kDaySeconds;
  } else if (source == kSpinSource) {
    // The device settles the wheel, so the claim has to name one of the segments exactly.
    const std::int64_t coin = IntField(fields, "coin");
    const std::int64_t life = IntField(fields, "life");
    const auto& segments = config_.wheel_segments;
    auto hit = std::find_if(segments.begin(), segments.end(), [&](const RewardAmount& r) {
      return r.coin == coin && r.life == life;
    });
    if (hit == segments.end()) return Fail("No such prize");
    claim.cycle_day = (hit - segments.begin()) + 1;
    claim.coin = hit->coin;
    claim.life = hit->life;
    blocked_since = now - config_.wheel_interval_seconds + 1;
  } else {
    return Fail("Unknown reward source");
  }
  auto stored = database_->StoreClaim(player_id, claim, blocked_since);
  if (!stored) {
    engine::log::Error("database: {}", stored.error());
    return Fail("Server error");
  }
  if (!*stored) {
    return Fail(source == kDailySource ? "Today's reward was already claimed"
                                       : "The wheel is not ready yet");
  }
  auto player = database_->FindPlayer(player_id);
  if (!player) {
    engine::log::Error("database: {}", player.error());
    return Fail("Server error");
  }
  json answer = Envelope(true, "Reward claimed");
  json props = {{"coin", player->coin}, {"life", player->life}};
  if (source == kDailySource) {
    props["isAdFreeUser"] = false;
    answer["userProps"] = std::move(props);
  } else {
    answer["playerProps"] = std::move(props);
  }
  return answer.dump();
}

}  // namespace server
