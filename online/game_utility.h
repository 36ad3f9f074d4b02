#pragma once
// GameUtility: lives for the whole run and keeps the game server informed. Lives, coins and
// hints are pushed when they change; play records and resource transactions wait in queues in
// the preference store until an answer lists their ids.

#include <string>
#include <vector>

#include "engine/core/result.h"
#include "engine/scene/world.h"
#include "services/call_rest_api.h"

namespace online {

struct Transaction {
  std::string transactionId;
  std::string flowType;
  int amount = 0;
  std::string sourceType;
  std::string resourceType;
};

// The stored transaction queue ("ResourcesTransaction"); unreadable text reads as empty.
std::vector<Transaction> QueuedTransactions();
void StoreTransactionQueue(const std::vector<Transaction>& queue);
std::string ToJson(const std::vector<Transaction>& queue);
engine::Result<std::vector<Transaction>> ParseTransactionLog(std::string_view text);

// The ids of a usable "OK" answer of a queue upload; nothing when the answer is not one.
std::optional<std::vector<std::string>> AcknowledgedIds(int resultCode,
                                                        const std::optional<std::string>& result);

// Attribution events: sent to the event attribution service; the run's events are also kept
// in LoggedAttributionEvents() for tests.
struct AttributionEvent {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};
std::vector<AttributionEvent>& LoggedAttributionEvents();
void LogAttributionEvent(std::string name,
                         std::vector<std::pair<std::string, std::string>> values = {});

class GameUtility : public engine::Behaviour {
 public:
  static constexpr const char* SOURCE = "SOURCE";
  static constexpr const char* SINK = "SINK";

  static GameUtility* Instance() { return instance_; }

  // The server's base URL (ending in "/api/vexmoor/v1/").
  std::string baseUrl;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  // A world torn down whole destroys no node one by one: the instance must not outlive it.
  ~GameUtility() override;

  // Connects the second attribution service with the API key of the settings and, with
  // `setUserId`, sends it the device's unique identifier.
  void TenjinConnect(bool setUserId);

  void UpdateUserLife();
  void UpdateResources();
  void UpdateHint();
  void UpdateUserLevelsAction();
  void UpdateResourcesTransaction(int count, const std::string& transactionType,
                                  const std::string& resource, const std::string& sourceType);
  void UpdateResourcesTransaction();

  void OnResult(const std::string& action, const services::PayloadPtr& payload, int resultCode,
                const std::optional<std::string>& result, const std::string& error);

 private:
  void Post(const char* action, services::Payload fields);
  engine::Sequence CountLaunchedTime();

  static GameUtility* instance_;
  std::unique_ptr<services::CallRestAPI> api_;
};

}  // namespace online
