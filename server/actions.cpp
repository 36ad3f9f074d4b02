#include "server/actions.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/core/log.h"

namespace server::actions {
namespace {

using nlohmann::json;
using enum Access;
using enum Keep;

// Every action the server answers. A name not in here is answered "Unknown action" before any
// token is looked at. The handlers are declared in actions.h, grouped by the file they live in.
// clang-format off
constexpr Action kActions[] = {
    // action                   who          kept        handler
    // actions_account.cpp
    {"login",                   kAnyone,     kNothing,   Login},
    {"updateLife",              kSignedIn,   kNothing,   UpdateLife},
    {"updateResource",          kSignedIn,   kNothing,   UpdateResource},
    {"updatePlayerHint",        kSignedIn,   kNothing,   UpdatePlayerHint},
    {"updateDeviceToken",       kSignedIn,   kNothing,   UpdateDeviceToken},

    // actions_sync.cpp
    {"updatePlayerActionData",  kSignedIn,   kNothing,   UpdatePlayerActionData},
    {"resourceTransaction",     kSignedIn,   kNothing,   ResourceTransaction},
    {"getActiveLevelData",      kAnyone,     kNothing,   GetActiveLevelData},
    {"appUpdate",               kSignedIn,   kNothing,   AppUpdate},

    // actions_reports.cpp
    {"updateSession",           kSignedIn,   kEvent,     UpdateSession},
    {"submitsUserRating",       kSignedIn,   kEvent,     Acknowledge},
    {"notificationClick",       kSignedIn,   kEvent,     Acknowledge},
    {"updateAdsImpression",     kSignedIn,   kEvent,     Acknowledge},
    {"updateAdClick",           kSignedIn,   kEvent,     Acknowledge},
    {"adShowRequest",           kSignedIn,   kEvent,     AdShowRequest},
    {"getAdsData",              kSignedIn,   kNothing,   GetAdsData},

    // actions_rewards.cpp
    {"getDailyRewardDetails",   kSignedIn,   kNothing,   GetDailyRewardDetails},
    {"getSpinRewardDetails",    kSignedIn,   kNothing,   GetSpinRewardDetails},
    {"claimReward",             kSignedIn,   kNothing,   ClaimReward},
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
  return answer.dump();
}

std::string FailText(const std::string& message) {
  return Envelope(false, message).dump();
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
