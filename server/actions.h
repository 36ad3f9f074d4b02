#pragma once
// The server's actions: one table of every action it answers (actions.cpp), one handler per
// action. Server::Handle finds the action in the table, checks the player for the actions that
// need one, keeps reports as events, then writes the handler's Reply out as the answer.
//
// Where the handlers live:
//   actions_account.cpp  signing in and the player's own values
//   actions_sync.cpp     the play and transaction queues, the level catalogue, the update check
//   actions_reports.cpp  reports with nothing to answer but receipt, the advertising setup
//   actions_rewards.cpp  the daily calendar, the prize wheel and their claims

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/result.h"
#include "server/server.h"

namespace server {

class Database;

namespace actions {

using Fields = std::map<std::string, std::string>;

// Who may call an action.
enum class Access {
  kAnyone,    // No identity: the sign-in itself, and the catalogue that is the same for everyone.
  kSignedIn,  // "player_id" and "access_token" must match the player's latest login.
};

// What the dispatcher stores of a request before its handler runs.
enum class Keep {
  kNothing,
  kEvent,  // Every field but the token, as an event for later analysis.
};

// One request as a handler sees it.
struct Request {
  const Config& config;
  Database& database;
  const Fields& fields;
  std::int64_t player_id = 0;  // The checked player; 0 for actions open to anyone.

  // The field's text; empty when it was not sent.
  std::string Text(const std::string& key) const;
  // The field as a whole number; 0 when it was not sent or is not one.
  std::int64_t Int(const std::string& key) const;
};

// What a handler answers; the dispatcher writes it out.
struct Reply {
  enum class Kind { kOk, kFail, kRaw };

  static Reply Ok(std::string message = "Success");
  static Reply Fail(std::string message);
  // Logs `log_line` and answers "Server error": the client learns no detail.
  static Reply ServerError(const std::string& log_line);
  // "Success" once the store took the write; otherwise its error logged and "Server error".
  static Reply Stored(const engine::Status& stored);
  // A body sent as it is, with its own content type.
  static Reply Raw(std::string body, std::string content_type);
  // The same answer under another HTTP status. Only for answers the game keeps as data
  // whatever they hold (the catalogue), so a failure never reaches it as a successful body.
  Reply WithStatus(int status) &&;

  // The answer body; sets `content_type` when the body is raw.
  std::string Write(std::string& content_type) &&;

  Kind kind = Kind::kOk;
  std::string message;
  // Written next to "requestStatus" in a successful answer.
  nlohmann::json members = nlohmann::json::object();
  std::string raw_body;
  std::string raw_type;
  int http_status = 200;
  // The player a sign-in found or made, for the request log; 0 for the others (the dispatcher
  // knows their player).
  std::int64_t player_id = 0;
};

using Handler = Reply (*)(const Request&);

// Every field arrives as text; its declaration says which text is taken.
enum class FieldKind {
  kWhole,    // A whole number in decimal, from `min` to `max`.
  kDecimal,  // A decimal number, with or without a fraction, from `min` to `max`.
  kText,     // UTF-8 of at most `max` bytes.
  kJson,     // UTF-8 nesting at most kMaxJsonDepth; the handler parses it, the body cap bounds it.
};

struct Field {
  std::string_view name;
  FieldKind kind;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

constexpr Field Whole(std::string_view name, std::int64_t min, std::int64_t max) {
  return {name, FieldKind::kWhole, min, max};
}
constexpr Field Decimal(std::string_view name, std::int64_t min, std::int64_t max) {
  return {name, FieldKind::kDecimal, min, max};
}
constexpr Field Text(std::string_view name, std::int64_t max_bytes) {
  return {name, FieldKind::kText, 0, max_bytes};
}
constexpr Field Json(std::string_view name) {
  return {name, FieldKind::kJson};
}

struct Action {
  std::string_view name;  // Exactly as the game sends it in the query "action".
  Access access;
  Keep keep;
  Handler handler;
  std::span<const Field> fields;  // What the game sends for it, on top of CommonFields().
};

// Every action the server answers.
std::span<const Action> Table();
// The fields the game adds to every request.
std::span<const Field> CommonFields();
// The action named exactly `name` (case and spaces count); null when there is none.
const Action* Find(std::string_view name);

// The answer of a failure, for the dispatcher's own refusals too.
std::string FailText(const std::string& message);

// fields.cpp. Nothing of a request is stored before its fields pass: the refusal names the
// first field that does not hold what the action (or CommonFields) declares for it. A field
// declared nowhere is taken as short UTF-8 text.
std::optional<std::string> CheckFields(const Action& action, const Fields& fields);
bool IsUtf8(std::string_view text);
// False once arrays and objects nest deeper than `max_depth`, strings aside.
bool NestsWithin(std::string_view text, int max_depth);
// The game's queues nest three levels and the catalogue nine; the server writes what it keeps
// out again by recursion, so a deeper document is refused before it is parsed.
inline constexpr int kMaxJsonDepth = 64;
// `text` parsed; discarded when it is not JSON or nests deeper than kMaxJsonDepth.
nlohmann::json ParseJson(std::string_view text);

// The queue text the game sends is its stored queue object; a bare array is taken too.
const nlohmann::json* Entries(const nlohmann::json& doc, const char* member);
// An entry's id as text, whether the game sent it as a string or a number.
std::string IdText(const nlohmann::json& entry, const char* member);
std::optional<std::string> ReadWholeFile(const std::string& path);

// Start refuses a config whose calendars have other lengths.
inline constexpr std::size_t kDailyDays = 7;
inline constexpr std::size_t kWheelSegments = 8;

// actions_account.cpp
// A fresh access token: 32 bytes from the system's cryptographic generator as 64 hex digits;
// empty when the system gives none.
std::string NewToken();
Reply Login(const Request& req);
Reply UpdateLife(const Request& req);
Reply UpdateResource(const Request& req);
Reply UpdatePlayerHint(const Request& req);
Reply UpdateDeviceToken(const Request& req);

// actions_sync.cpp
Reply UpdatePlayerActionData(const Request& req);
Reply ResourceTransaction(const Request& req);
Reply GetActiveLevelData(const Request& req);
Reply AppUpdate(const Request& req);

// actions_reports.cpp
Reply UpdateSession(const Request& req);
// The reports whose answer is only the receipt; the dispatcher has already kept the event.
Reply Acknowledge(const Request& req);
Reply AdShowRequest(const Request& req);
Reply GetAdsData(const Request& req);

// actions_rewards.cpp
Reply GetDailyRewardDetails(const Request& req);
Reply GetSpinRewardDetails(const Request& req);
Reply ClaimReward(const Request& req);

}  // namespace actions
}  // namespace server
