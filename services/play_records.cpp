/*
 * Turns play records and match history into JSON text and back, and keeps both in the preference
 * store. Each update reads the stored text, changes the list and writes the whole text again. A
 * new play record is queued first and the sync service told afterwards, with batches cut from the
 * front of the queue. Reading is tolerant: a bad entry is dropped alone, and an unreadable
 * document counts as empty.
 */
#include "services/play_records.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "engine/core/log.h"
#include "engine/io/json.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"

namespace services {

using nlohmann::ordered_json;
using services::PreferenceManager;

const char* LevelStatusName(LevelStatus s) {
  switch (s) {
    case LevelStatus::START: return "START";
    case LevelStatus::WIN: return "WIN";
    case LevelStatus::LOSE: return "LOSE";
    case LevelStatus::RELOAD: return "RELOAD";
    case LevelStatus::EXIT: return "EXIT";
  }
  // Reached only by a value outside the enum, such as one cast from a number.
  return "START";
}

namespace {
// An ordered_json keeps members in the order they are assigned here; a plain json would sort them
// by name.
ordered_json Json(const UserAction& a) {
  ordered_json j;
  j["playId"] = a.playId;
  j["sessionId"] = a.sessionId;
  j["levelVersion"] = a.levelVersion;
  j["levelNumber"] = a.levelNumber;
  j["levelId"] = a.levelId;
  j["adRevenue"] = a.adRevenue;
  j["playTime"] = a.playTime;
  j["usedMoves"] = a.usedMoves;
  j["totalMoves"] = a.totalMoves;
  j["extraMoves"] = a.extraMoves;
  j["usedHint"] = a.usedHint;
  j["rewardAd"] = a.rewardAd;
  j["star"] = a.star;
  j["points"] = a.points;
  j["actionData"] = a.actionData;
  j["playingProfile"] = a.playingProfile;
  // Stored as the enum's number, not its name, so renumbering LevelStatus would change the meaning
  // of records already queued.
  j["status"] = static_cast<int>(a.status);
  return j;
}

// A member of the wrong kind throws (nlohmann's type_error), and so does a number the field
// cannot hold, rather than wrapping; the caller drops that one entry.
template <class T>
void Read(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  // A missing key leaves the field at the default its record was built with. A key holding null is
  // not missing: for a number it throws below.
  if (it == j.end()) return;
  // The bool case is left out because get<bool> itself refuses anything but a boolean.
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (!it->is_number()) throw std::invalid_argument(std::string(key) + " is not a number");
    const double v = it->get<double>();
    // Compared as a double before converting: 3000000000 for a 32-bit int is above 2147483647 and
    // throws. A fraction within range passes and is cut, so 2.7 becomes 2 in an integer field.
    if (!(v >= std::numeric_limits<T>::lowest() && v <= std::numeric_limits<T>::max())) {
      throw std::out_of_range(std::string(key) + " is out of range");
    }
  }
  out = it->get<T>();
}

// How much of a dropped entry the log shows: enough to recognise it, not a whole record.
constexpr size_t kLoggedExcerpt = 200;

std::string Excerpt(const nlohmann::json& j) {
  // The replace handler stops dump from throwing on invalid UTF-8. That matters here because
  // ReadEach calls this inside its catch block, where a second exception would escape and lose the
  // whole list.
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kLoggedExcerpt) text = text.substr(0, kLoggedExcerpt) + "...";
  return text;
}

// Reads a stored list entry by entry: an entry that does not read is dropped and the others
// are kept, so one bad entry never costs the whole list. One log line names what was dropped.
template <class T, class ReadEntry>
std::vector<T> ReadEach(const nlohmann::json& list, const char* what, ReadEntry read) {
  std::vector<T> out;
  size_t dropped = 0;
  std::string first;
  for (size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& e = list[i];
    try {
      if (!e.is_object()) throw std::invalid_argument("not an object");
      // The entry is appended only once read has returned, so a throw halfway leaves no partial
      // record in the list.
      out.push_back(read(e));
    } catch (const std::exception& error) {
      // Only the first failure is described; later ones are just counted. With 2 bad entries out
      // of 5, the log says 2 dropped and 3 kept.
      if (dropped++ == 0) {
        first = "entry " + std::to_string(i) + ": " + error.what() + ": " + Excerpt(e);
      }
    }
  }
  if (dropped > 0) {
    engine::log::Warn("{}: dropped {} unreadable of {} entries, kept {} (first {})", what, dropped,
                      list.size(), out.size(), first);
  }
  return out;
}

UserAction FromJson(const nlohmann::json& j) {
  UserAction a;
  Read(j, "playId", a.playId);
  Read(j, "sessionId", a.sessionId);
  Read(j, "levelVersion", a.levelVersion);
  Read(j, "levelNumber", a.levelNumber);
  Read(j, "levelId", a.levelId);
  Read(j, "adRevenue", a.adRevenue);
  Read(j, "playTime", a.playTime);
  Read(j, "usedMoves", a.usedMoves);
  Read(j, "totalMoves", a.totalMoves);
  Read(j, "extraMoves", a.extraMoves);
  Read(j, "usedHint", a.usedHint);
  Read(j, "rewardAd", a.rewardAd);
  Read(j, "star", a.star);
  Read(j, "points", a.points);
  Read(j, "actionData", a.actionData);
  Read(j, "playingProfile", a.playingProfile);
  int status = 0;
  Read(j, "status", status);
  // A number outside the range is pulled to the nearest end before the cast: 7 becomes 4 and -1
  // becomes 0. A missing status reads as 0.
  a.status = static_cast<LevelStatus>(std::clamp(status, 0, 4));
  return a;
}
}  // namespace

std::string ToJson(const PlayerLevelAction& a) {
  ordered_json j;
  j["steps"] = a.steps;
  j["levelNumber"] = a.levelNumber;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ToJson(const UserAction& a) {
  return Json(a).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ToJson(const MatchHistory& h) {
  ordered_json list = ordered_json::array();
  for (const PreviousMatchHistory& p : h.previousMatchHistories) {
    ordered_json e;
    e["levelNumber"] = p.levelNumber;
    e["matchStatus"] = p.matchStatus;
    e["totalStar"] = p.totalStar;
    e["loseCount"] = p.loseCount;
    e["winCount"] = p.winCount;
    list.push_back(e);
  }
  ordered_json j;
  j["previousMatchHistories"] = list;
  return j.dump();
}

engine::Result<MatchHistory> ParseMatchHistory(std::string_view text) {
  auto doc = engine::ParseJson(text);
  if (!doc) return engine::Error{doc.error()};
  if (!doc->is_object()) return engine::Error{"history is not an object"};
  MatchHistory h;
  auto list = doc->find("previousMatchHistories");
  // No list yet is a valid, empty history; a list of another kind is an error.
  if (list == doc->end() || list->is_null()) return h;
  if (!list->is_array()) return engine::Error{"previousMatchHistories is not a list"};
  h.previousMatchHistories =
      ReadEach<PreviousMatchHistory>(*list, "play history", [](const nlohmann::json& e) {
        PreviousMatchHistory p;
        Read(e, "levelNumber", p.levelNumber);
        Read(e, "matchStatus", p.matchStatus);
        Read(e, "totalStar", p.totalStar);
        Read(e, "loseCount", p.loseCount);
        Read(e, "winCount", p.winCount);
        return p;
      });
  return h;
}

engine::Result<std::vector<UserAction>> ParseLevelLogUserActions(std::string_view text) {
  auto doc = engine::ParseJson(text);
  if (!doc) return engine::Error{doc.error()};
  // Unlike the match history, a document that is not an object gives an empty queue here, not an
  // error.
  if (!doc->is_object()) return std::vector<UserAction>{};
  auto list = doc->find("userActions");
  if (list == doc->end() || list->is_null()) return std::vector<UserAction>{};
  if (!list->is_array()) return engine::Error{"userActions is not a list"};
  return ReadEach<UserAction>(*list, "queued play records", FromJson);
}

namespace {
struct SessionLog {
  std::string id;
};
}  // namespace

const std::string& SessionId() {
  // Made once a run, on first use.
  std::string& id = State<SessionLog>().id;
  if (id.empty()) {
    // Both bounds are included, so the suffix is always four digits: a clock value of
    // 1700000000000 and a pick of 4321 give "17000000000004321".
    std::uniform_int_distribution<int> pick(1000, 9998);
    id = std::to_string(services::Utility::CurrntMilliSecond()) +
         std::to_string(pick(services::Utility::Random()));
  }
  return id;
}

// Entries dropped while reading, or a whole unreadable text, are gone for good once the next
// StoreUserActionQueue overwrites the stored copy.
std::vector<UserAction> QueuedUserActions() {
  std::string text = PreferenceManager::UserActionData();
  if (text.empty()) return {};
  auto parsed = ParseLevelLogUserActions(text);
  if (!parsed) {
    engine::log::Warn("queued play records unreadable, starting over: {}", parsed.error());
    return {};
  }
  return *parsed;
}

namespace {
// The stored queue and an outgoing batch share this envelope. ParseLevelLogUserActions reads back
// only "userActions"; the other members are written with fixed empty values.
std::string LevelLogText(const std::vector<UserAction>& queue) {
  ordered_json log;
  log["requestStatus"] = ordered_json::object();
  log["userActions"] = ordered_json::array();
  for (const UserAction& a : queue) log["userActions"].push_back(Json(a));
  log["ids"] = ordered_json::array();
  log["playingProfile"] = "";
  return log.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void StoreUserActionQueue(const std::vector<UserAction>& queue) {
  PreferenceManager::UserActionData(LevelLogText(queue));
}

// Builds the text for the leading part of the queue and leaves the stored queue untouched.
// BatchLength decides how many entries go, from the count and each entry's JSON size in bytes.
QueueBatch UserActionBatch() {
  std::vector<UserAction> queue = QueuedUserActions();
  QueueBatch batch;
  batch.entries =
      BatchLength(queue.size(), [&queue](std::size_t i) { return ToJson(queue[i]).size(); });
  // Must be worked out before the resize, which makes both sizes equal. With 10 queued and 6
  // chosen, more is true and the text holds the first 6.
  batch.more = batch.entries < queue.size();
  queue.resize(batch.entries);
  batch.text = LevelLogText(queue);
  return batch;
}

void UpdateUserActions(const UserAction& record) {
  std::vector<UserAction> queue = QueuedUserActions();
  queue.push_back(record);
  // Stored before the sync service is called, so the new record is already in the queue when the
  // service looks.
  StoreUserActionQueue(queue);
  // The whole queue goes out; the sync service takes it over from here. Without one the
  // queue waits in the store for the next run that has a server.
  if (ServerSync* sync = Sync()) sync->UpdateUserLevelsAction();
}

// Missing or unreadable text both give an empty history, so callers need no error path.
MatchHistory StoredMatchHistory() {
  std::string text = PreferenceManager::PlayableHistory();
  if (text.empty()) return {};
  auto parsed = ParseMatchHistory(text);
  return parsed ? *parsed : MatchHistory{};
}

void UpdateMatchHistory(bool isWin, int levelStar, int levelNumber) {
  MatchHistory h = StoredMatchHistory();
  auto& list = h.previousMatchHistories;
  auto it = std::find_if(list.begin(), list.end(), [levelNumber](const PreviousMatchHistory& p) {
    return p.levelNumber == levelNumber;
  });
  bool fresh = it == list.end();
  // Works on a copy, with a default entry for a level not seen before; it is written back below.
  PreviousMatchHistory entry = fresh ? PreviousMatchHistory{} : *it;
  // The latest result replaces the earlier stars and status, while the win and lose counts add up
  // over plays.
  entry.totalStar = levelStar;
  entry.matchStatus = isWin;
  if (isWin) {
    ++entry.winCount;
  } else {
    ++entry.loseCount;
  }
  entry.levelNumber = levelNumber;
  if (fresh) {
    list.push_back(entry);
    // Adding a level beyond three drops the lowest level number, not the oldest entry: 5, 6, 7
    // plus 8 leaves 6, 7, 8, and 5, 6, 7 plus 2 drops the 2 just added. Replaying a listed level
    // never removes anything.
    if (list.size() > 3) {
      std::sort(list.begin(), list.end(),
                [](const auto& a, const auto& b) { return a.levelNumber < b.levelNumber; });
      list.erase(list.begin());
    }
  } else {
    *it = entry;
  }
  PreferenceManager::PlayableHistory(ToJson(h));
}

}  // namespace services
