#pragma once
// GameLog: the session log. Reports the running session to the game server at the interval the
// server asks for (10 s unless it says otherwise).

#include <optional>
#include <string>

#include "engine/scene/world.h"
#include "services/call_rest_api.h"
#include "services/game_context.h"

namespace online {

class GameLog : public engine::Behaviour {
 public:
  static constexpr float kDefaultDelay = 10;
  // The longest pause between two reports a server can ask for: an hour, 360 times the usual.
  static constexpr float kMaxDelay = 3600;

  static GameLog* Instance() { return services::Find<GameLog>(); }
  static double SessionStartTime();
  static float SessionTime();

  std::string baseUrl;
  float updateSessionDelay = kDefaultDelay;
  bool pauseTimer = false;
  bool isUpdateSessionInProgress = false;

  void Awake() override;
  void FixedUpdate() override;
  void OnApplicationPause(bool paused) override { pauseTimer = paused; }
  void OnDestroy() override;
  // A world torn down whole destroys no node one by one: the instance must not outlive it.
  ~GameLog() override;

  void UpdateSession();
  void OnResult(const std::string& action, int resultCode,
                const std::optional<std::string>& result);

 private:
  engine::Sequence StartUpdateSession(double delay);
  std::unique_ptr<services::CallRestAPI> api_;

 private:
  services::Registration<GameLog> registration_;
};

}  // namespace online
