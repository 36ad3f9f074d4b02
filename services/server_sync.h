#pragma once
// What the game tells the game server as it plays: lives, coins and hints when they change,
// coin transactions, the queue of play records, the player's rating and attribution events.
// The run-long sync service implements it; with none registered (a board test, a designer's
// single level) nothing is sent and the stored queues wait for the next run that has one.

#include <string>
#include <utility>
#include <vector>

#include "services/game_context.h"

namespace services {

class ServerSync {
 public:
  static constexpr const char* SOURCE = "SOURCE";
  static constexpr const char* SINK = "SINK";

  virtual ~ServerSync() = default;

  // The server's base URL (ending in "/api/vexmoor/v1/").
  virtual const std::string& ServerUrl() const = 0;

  virtual void UpdateUserLife() = 0;
  virtual void UpdateResources() = 0;
  virtual void UpdateHint() = 0;
  // Sends the stored queue of play records.
  virtual void UpdateUserLevelsAction() = 0;
  virtual void UpdateResourcesTransaction(int count, const std::string& transactionType,
                                          const std::string& resource,
                                          const std::string& sourceType) = 0;
  virtual void SubmitsUserRating(int star, const std::string& comments) = 0;
  // Hands an event to the attribution service (see LogAttributionEvent).
  virtual void SendAttributionEvent(
      const std::string& name, const std::vector<std::pair<std::string, std::string>>& values) = 0;
};

// The registered sync service, or null.
inline ServerSync* Sync() {
  return Find<ServerSync>();
}

// Attribution events: sent through the sync service when one runs, and kept in this run's log
// either way (the log is what the game's own checks read).
struct AttributionEvent {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};
void LogAttributionEvent(std::string name,
                         std::vector<std::pair<std::string, std::string>> values = {});
std::vector<AttributionEvent>& LoggedAttributionEvents();

}  // namespace services
