#include "server/actions.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "engine/core/log.h"

namespace server::actions {
namespace {

using nlohmann::json;
using enum Access;
using enum Keep;

// What the game sends, with bounds far past anything it makes. Counters the device keeps in
// a 32-bit int (coins, hints, levels, prizes) never go below zero or past its largest value;
// lives stop at five on the device. Texts are the longest the game sends several times over:
// ids and tokens run to a few hundred bytes, names of kinds and dates to a few dozen.
constexpr std::int64_t kDeviceInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxLives = 100;
constexpr std::int64_t kIdBytes = 256;
constexpr std::int64_t kWordBytes = 32;
constexpr std::int64_t kSecondsBound = 1'000'000'000;         // Over 30 years of play.
constexpr std::int64_t kMillisBound = 1'000'000'000'000'000;  // 30,000 years after 1970.

constexpr Field kCommon[] = {
    Whole("player_id", 0, std::numeric_limits<std::int64_t>::max()),
    Text("access_token", 128),  // 64 hex digits.
    Text("device_id", kIdBytes),
    Text("platform", kWordBytes),
    Whole("version_code", 0, kDeviceInt),
    Text("version_name", 64),
    Text("advertising_id", kIdBytes),
    Text("os_version", kIdBytes),
    Whole("is_live", 0, 1),
    Whole("build_number", 0, kDeviceInt),
    Text("device_token", 1024),  // Push tokens run to a few hundred characters.
};
constexpr Field kLogin[] = {
    Text("login_type", kWordBytes),
    Whole("life", 0, kMaxLives),
    Whole("coin", 0, kDeviceInt),
    Whole("level_number", 0, kDeviceInt),
    Text("name", 256),
    Text("social_login_id", kIdBytes),
};
constexpr Field kLife[] = {Whole("life", 0, kMaxLives)};
constexpr Field kResource[] = {Whole("life", 0, kMaxLives), Whole("coin", 0, kDeviceInt),
                               Whole("level_number", 0, kDeviceInt)};
constexpr Field kHint[] = {Whole("hint", 0, kDeviceInt)};
constexpr Field kPlays[] = {Json("player_action_data")};
constexpr Field kTransactions[] = {Json("transaction")};
constexpr Field kCatalogue[] = {Whole("is_zip_data", 0, 1)};
constexpr Field kSession[] = {
    Text("session_id", 64),
    Decimal("session_time", 0, kSecondsBound),
    Decimal("session_start_time", 0, kMillisBound),
    Text("firebase_instance_id", kIdBytes),
};
constexpr Field kRating[] = {Whole("star", 0, 5), Text("comment", 4096)};
constexpr Field kNotification[] = {Text("notification_id", kIdBytes)};
constexpr Field kImpressions[] = {Text("app_instance_id", kIdBytes), Json("ad_impressions"),
                                  Text("time_offset", kWordBytes)};
constexpr Field kAdClick[] = {
    Text("app_instance_id", kIdBytes),   Text("ad_id", kIdBytes), Text("ad_type", kWordBytes),
    Text("ad_network_type", kWordBytes), Text("date", 64),        Text("time_offset", kWordBytes)};
constexpr Field kAdRequests[] = {Json("request_data")};
constexpr Field kClaim[] = {Whole("life", 0, kDeviceInt), Whole("coin", 0, kDeviceInt),
                            Text("source", kWordBytes)};

// clang-format off
// Every action the server answers. A name not in here is answered "Unknown action" before any
// token is looked at. The handlers are declared in actions.h, grouped by the file they live in.
constexpr Action kActions[] = {
    // action                   who          kept        handler                 fields
    // actions_account.cpp
    {"login",                   kAnyone,     kNothing,   Login,                  kLogin},
    {"updateLife",              kSignedIn,   kNothing,   UpdateLife,             kLife},
    {"updateResource",          kSignedIn,   kNothing,   UpdateResource,         kResource},
    {"updatePlayerHint",        kSignedIn,   kNothing,   UpdatePlayerHint,       kHint},
    {"updateDeviceToken",       kSignedIn,   kNothing,   UpdateDeviceToken,      {}},

    // actions_sync.cpp
    {"updatePlayerActionData",  kSignedIn,   kNothing,   UpdatePlayerActionData, kPlays},
    {"resourceTransaction",     kSignedIn,   kNothing,   ResourceTransaction,    kTransactions},
    {"getActiveLevelData",      kAnyone,     kNothing,   GetActiveLevelData,     kCatalogue},
    {"appUpdate",               kSignedIn,   kNothing,   AppUpdate,              {}},

    // actions_reports.cpp
    {"updateSession",           kSignedIn,   kEvent,     UpdateSession,          kSession},
    {"submitsUserRating",       kSignedIn,   kEvent,     Acknowledge,            kRating},
    {"notificationClick",       kSignedIn,   kEvent,     Acknowledge,            kNotification},
    {"updateAdsImpression",     kSignedIn,   kEvent,     Acknowledge,            kImpressions},
    {"updateAdClick",           kSignedIn,   kEvent,     Acknowledge,            kAdClick},
    {"adShowRequest",           kSignedIn,   kEvent,     AdShowRequest,          kAdRequests},
    {"getAdsData",              kSignedIn,   kNothing,   GetAdsData,             {}},

    // actions_rewards.cpp
    {"getDailyRewardDetails",   kSignedIn,   kNothing,   GetDailyRewardDetails,  {}},
    {"getSpinRewardDetails",    kSignedIn,   kNothing,   GetSpinRewardDetails,   {}},
    {"claimReward",             kSignedIn,   kNothing,   ClaimReward,            kClaim},
};
// clang-format on

json Envelope(bool ok, const std::string& message) {
  json j;
  j["requestStatus"] = {{"status", ok ? "OK" : "FAIL"},
                        {"title", ""},
                        {"errorCode", ok ? "" : "1"},
                        {"message", message}};
  return j;
}

}  // namespace

std::span<const Action> Table() {
  return kActions;
}

std::span<const Field> CommonFields() {
  return kCommon;
}

const Action* Find(std::string_view name) {
  const auto it = std::find_if(std::begin(kActions), std::end(kActions),
                               [name](const Action& a) { return a.name == name; });
  return it == std::end(kActions) ? nullptr : &*it;
}

std::string Request::Text(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

std::int64_t Request::Int(const std::string& key) const {
  const std::string text = Text(key);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

Reply Reply::Ok(std::string message) {
  Reply r;
  r.message = std::move(message);
  return r;
}

Reply Reply::Fail(std::string message) {
  Reply r;
  r.kind = Kind::kFail;
  r.message = std::move(message);
  return r;
}

Reply Reply::ServerError(const std::string& log_line) {
  engine::log::Error("{}", log_line);
  return Fail("Server error");
}

Reply Reply::Stored(const engine::Status& stored) {
  return stored ? Ok() : ServerError("database: " + stored.error());
}

Reply Reply::Raw(std::string body, std::string content_type) {
  Reply r;
  r.kind = Kind::kRaw;
  r.raw_body = std::move(body);
  r.raw_type = std::move(content_type);
  return r;
}

Reply Reply::WithStatus(int status) && {
  http_status = status;
  return std::move(*this);
}

std::string Reply::Write(std::string& content_type) && {
  if (kind == Kind::kRaw) {
    content_type = std::move(raw_type);
    return std::move(raw_body);
  }
  json answer = Envelope(kind == Kind::kOk, message);
  if (kind == Kind::kOk) {
    for (auto& [key, value] : members.items()) answer[key] = std::move(value);
  }
  // Values stored before the fields were checked may hold bytes that are not UTF-8: they go
  // out replaced rather than failing the whole answer.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string FailText(const std::string& message) {
  return Envelope(false, message).dump(-1, ' ', false, json::error_handler_t::replace);
}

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

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace server::actions
