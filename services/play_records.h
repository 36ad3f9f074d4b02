#pragma once
// Play records: one record per play for the game server, the swipes of the play, the local
// win/loss history, and the queue of records waiting for the server.

#include <functional>
#include <string>
#include <vector>

#include "engine/core/result.h"
#include "services/transactions.h"

namespace services {

enum class LevelStatus { START = 0, WIN = 1, LOSE = 2, RELOAD = 3, EXIT = 4 };
const char* LevelStatusName(LevelStatus s);

struct PlayerLevelAction {
  std::vector<std::string> steps;
  int levelNumber = 0;
};

struct UserAction {
  std::string playId;
  std::string sessionId;
  std::string levelVersion;
  int levelNumber = 0;
  int levelId = 0;
  float adRevenue = 0;
  float playTime = 0;
  int usedMoves = 0;
  int totalMoves = 0;
  int extraMoves = 0;
  int usedHint = 0;
  int rewardAd = 0;
  int star = 0;
  int points = 0;
  std::string actionData;
  std::string playingProfile;
  LevelStatus status = LevelStatus::START;
};

struct PreviousMatchHistory {
  int levelNumber = 0;
  bool matchStatus = false;
  int totalStar = 0;
  int loseCount = 0;
  int winCount = 0;
};

struct MatchHistory {
  std::vector<PreviousMatchHistory> previousMatchHistories;
};

// JSON in the field order of the records.
std::string ToJson(const PlayerLevelAction& a);
std::string ToJson(const UserAction& a);
std::string ToJson(const MatchHistory& h);
engine::Result<MatchHistory> ParseMatchHistory(std::string_view text);
engine::Result<std::vector<UserAction>> ParseLevelLogUserActions(std::string_view text);

// The session log's id: start-up milliseconds followed by a number 1000..9998.
const std::string& SessionId();

// The stored queue of play records ("UserActionData"): a copy of the record is appended and
// the whole queue goes to the server. It is read entry by entry: an entry that does not read
// is dropped and logged, the others are kept; text that is no queue at all starts over empty.
void UpdateUserActions(const UserAction& record);
std::vector<UserAction> QueuedUserActions();
void StoreUserActionQueue(const std::vector<UserAction>& queue);
// The first batch of the stored queue, as a send carries it (services/transactions.h).
QueueBatch UserActionBatch();

// The local history ("PlayableHistory"): at most three levels, the highest played.
void UpdateMatchHistory(bool isWin, int levelStar, int levelNumber);
MatchHistory StoredMatchHistory();

}  // namespace services
