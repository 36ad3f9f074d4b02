/*
 * Counts the running time of a session and reports it to the server in an endless chain of rounds.
 * StartUpdateSession waits and then calls UpdateSession, which posts the session's figures;
 * OnResult takes the next delay from the answer and starts StartUpdateSession again.
 * isUpdateSessionInProgress links them: it is up from the post until the answer is handled. The
 * clock is kept in the game context, not in the component, so the static getters need no instance.
 */
#include "online/game_log.h"

#include <algorithm>

#include "services/answer_shape.h"
#include "services/date_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"

namespace online {

using namespace engine;
using services::PreferenceManager;

namespace {
// This run's session clock, held by the game context.
struct SessionClock {
  double start = 0;
  float time = 0;
};
SessionClock& Clock() {
  return services::State<SessionClock>();
}
}  // namespace

double GameLog::SessionStartTime() {
  return Clock().start;
}
float GameLog::SessionTime() {
  return Clock().time;
}

void GameLog::Awake() {
  // A second instance leaves before it claims the registration or starts a round, so reports are
  // not doubled.
  if (Instance() != nullptr && Instance() != this) {
    GetWorld()->Destroy(this);
    return;
  }
  registration_.Claim(this, true);
  api_ = std::make_unique<services::CallRestAPI>(GetWorld());
  Clock().start = static_cast<double>(services::Utility::CurrntMilliSecond());
  (void)services::SessionId();  // the id is fixed from the first report on
  Clock().time = static_cast<float>(GetTime().RealTime());
  StartSequence(StartUpdateSession(0));
}

GameLog::~GameLog() {
  registration_.Release();
}

void GameLog::OnDestroy() {
  registration_.Release();
}

void GameLog::FixedUpdate() {
  if (!pauseTimer) Clock().time += static_cast<float>(GetTime().FixedStep());
}

Sequence GameLog::StartUpdateSession(double delay) {
  while (isUpdateSessionInProgress) co_await WaitGameSeconds(1);
  co_await WaitGameSeconds(delay);
  // Tested again because another round may have posted during the delay. This round then ends, and
  // that post's answer starts the next.
  if (!isUpdateSessionInProgress) UpdateSession();
}

void GameLog::UpdateSession() {
  isUpdateSessionInProgress = true;
  char start[32];
  std::snprintf(start, sizeof start, "%.0f", Clock().start);
  auto payload = std::make_shared<services::Payload>(services::Payload{
      {"session_id", services::SessionId()},
      {"session_time", std::to_string(Clock().time)},
      {"session_start_time", start},
      {"firebase_instance_id", services::PreferenceManager::FirebaseAppInstanceId()}});
  StartSequence(api_->PostDataUsingPostMethod(
      baseUrl, "updateSession", payload,
      [this](const std::string& action, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnResult(action, code, result); }));
}

void GameLog::OnResult(const std::string& action, int resultCode,
                       const std::optional<std::string>& result) {
  if (action != "updateSession") return;
  static constexpr services::AnswerField kShape[] = {
      {"updateSessionDelay", services::JsonType::kNumber},
      {"isTenjinEnabled", services::JsonType::kBool}};
  // Without a usable answer the default stays, so a failed report still leads to another one.
  float delay = kDefaultDelay;
  if (auto j = services::CheckedAnswer(action, resultCode, result, kShape)) {
    // 30 stays 30, 0 or -5 gives 10, and 90000 is cut to 3600.
    const double asked = (*j)["updateSessionDelay"].get<double>();
    // A delay of nothing (or a nonsense one) would report every frame; a huge one would never
    // report again (and does not fit a float).
    delay = asked > 0 ? static_cast<float>(std::min(asked, double{kMaxDelay})) : kDefaultDelay;
    services::PreferenceManager::IsTenjinEnabled((*j)["isTenjinEnabled"].get<bool>());
  }
  updateSessionDelay = delay;
  isUpdateSessionInProgress = false;
  StartSequence(StartUpdateSession(updateSessionDelay));
}

}  // namespace online
