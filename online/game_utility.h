#pragma once
// GameUtility: lives for the whole run and keeps the game server informed. Lives, coins and
// hints are pushed when they change; play records and resource transactions wait in queues in
// the preference store until an answer lists their ids.

#include <string>
#include <vector>

#include "engine/core/result.h"
#include "engine/scene/world.h"
#include "services/call_rest_api.h"
#include "services/game_context.h"
#include "services/server_sync.h"

namespace online {

class GameUtility : public engine::Behaviour, public services::ServerSync {
 public:
  static GameUtility* Instance() { return services::Find<GameUtility>(); }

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

  const std::string& ServerUrl() const override { return baseUrl; }
  void UpdateUserLife() override;
  void UpdateResources() override;
  void UpdateHint() override;
  void UpdateUserLevelsAction() override;
  void UpdateResourcesTransaction(int count, const std::string& transactionType,
                                  const std::string& resource,
                                  const std::string& sourceType) override;
  void SubmitsUserRating(int star, const std::string& comments) override;
  void SendAttributionEvent(
      const std::string& name,
      const std::vector<std::pair<std::string, std::string>>& values) override;
  void UpdateResourcesTransaction();

  void OnResult(const std::string& action, const services::PayloadPtr& payload, int resultCode,
                const std::optional<std::string>& result, const std::string& error);

 private:
  void Post(const char* action, services::Payload fields);
  // Sends the first batch of the queue that `action` uploads (services/transactions.h). When
  // the batch left entries behind and its answer took some, the next batch follows, until the
  // queue is empty or an answer takes nothing.
  void SendQueue(const std::string& action);
  // Removes the queued entries an answer lists; true when it removed any.
  bool Acknowledge(const std::string& action, int resultCode,
                   const std::optional<std::string>& result);
  engine::Sequence CountLaunchedTime();
  std::unique_ptr<services::CallRestAPI> api_;
  services::Registration<GameUtility> registration_;
  services::Registration<services::ServerSync> sync_registration_;
};

}  // namespace online
