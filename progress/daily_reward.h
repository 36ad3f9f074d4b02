#pragma once
// DailyRewardManager: once a run the game asks the server whether today's reward is waiting;
// the server keeps the seven-day calendar. When one is, a pop-up of seven day cells opens over
// the home page as soon as the player is there, and today's cell claims it with a burst.
// DailyRewardCell is one day of that pop-up.
//
// Also here: the answer records of the reward actions, and small helpers the prize wheel
// shares (the server address, the reward bursts).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/io/json.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "services/answer_shape.h"
#include "services/call_rest_api.h"
#include "services/game_context.h"

namespace services {
class CallRestAPI;
}  // namespace services

namespace progress {

// ---- Answer records ----------------------------------------------------------------------

using services::RequestStatus;

// What a reward or a wheel segment gives.
struct PropsType {
  static constexpr const char* COIN = "COIN";
  static constexpr const char* LIFE = "LIFE";
};

// One day of the calendar.
struct RewardsList {
  int id = 0;
  int coin = 0;
  int infinite_Life = 0;  // minutes of unlimited lives
  std::string gift;       // picture of the reward
  std::string gift_life;  // second picture (day 7); "LIFE" also grants unlimited lives
  std::string type;       // PropsType
};
VEX_JSON_RECORD(RewardsList, id, coin, infinite_Life, gift, gift_life, type)

struct DailyRewardData {
  bool isRewardAvailable = false;
  int currentDay = 0;
  int timesReward = 0;
  std::string title;
  std::string message;
  std::vector<RewardsList> rewardsList;
};
VEX_JSON_RECORD(DailyRewardData, isRewardAvailable, currentDay, timesReward, title, message,
                rewardsList)

// The answer of "getDailyRewardDetails".
struct DailyReward {
  services::RequestStatus requestStatus;
  DailyRewardData dailyRewards;
};
VEX_JSON_RECORD(DailyReward, requestStatus, dailyRewards)

struct UserProps {
  int coin = 0;
  int life = 0;
  bool isAdFreeUser = false;
};
VEX_JSON_RECORD(UserProps, coin, life, isAdFreeUser)

// The answer of "claimReward" for the daily reward.
struct ClaimData {
  services::RequestStatus requestStatus;
  UserProps userProps;
};
VEX_JSON_RECORD(ClaimData, requestStatus, userProps)

// ---- Shared helpers ------------------------------------------------------------------------

// The game server's base URL; empty when none is configured (tests, offline builds), and then
// the reward screens send nothing.
std::string RewardsBaseUrl();
// An answer text that is usable: code 200, an "OK" answer with every member of `shape` (the
// ones its handler reads), that reads as a record of type T.
template <class T>
std::optional<T> UsableAnswer(std::string_view action, int resultCode,
                              const std::optional<std::string>& result,
                              services::AnswerShape shape);
// Makes a burst from its template under `parent` at a canvas point and plays it.
engine::Node* SpawnBurst(const std::function<engine::Node*(engine::Node*)>& prefab,
                         engine::Node* parent, engine::Vec2 canvasPosition);
// How long a burst made by SpawnBurst lasts (emission plus the longest particle life).
double BurstSeconds(const engine::Node* burst);
// "05" for 5, "120" for 120: reward amounts show at least two digits.
std::string TwoDigits(int value);

// ---- Pop-up --------------------------------------------------------------------------------

class DailyRewardManager;

class DailyRewardCell : public engine::Component {
 public:
  engine::Node* claimContainer = nullptr;  // highlight and claim button, today only
  engine::Image* prop = nullptr;
  engine::Image* extraProp = nullptr;  // day 7 only
  engine::Node* inActive = nullptr;    // dims the days already past
  engine::Text* coin = nullptr;
  engine::Text* infiniteLifeCount = nullptr;
  engine::Button* claimButton = nullptr;

  // Today's claim button: hands the manager where the reward pictures are.
  void ClaimButton();
};

class DailyRewardManager : public engine::Behaviour {
 public:
  // The cells reach the manager through this.
  static DailyRewardManager* Instance() { return services::Find<DailyRewardManager>(); }

  engine::Node* backGround = nullptr;
  engine::Animator* animator = nullptr;  // "POPUP" 0 opens, 1 closes
  float closeLength = 0.25f;
  std::vector<DailyRewardCell*> dailyRewardCell;        // day 1 first
  std::map<std::string, engine::PictureId> propSprite;  // by the server's gift names
  RewardsList rewardsList;                              // today's
  std::function<engine::Node*(engine::Node*)> coinCollectPrefab;
  std::function<engine::Node*(engine::Node*)> lifeCollectPrefab;
  engine::Handle<engine::Node> giftCollect1;
  engine::Handle<engine::Node> giftCollect2;
  // The last usable calendar from the server.
  DailyReward dailyReward;

  void Awake() override;
  void Start() override;
  ~DailyRewardManager() override;

  void GetDailyRewardDetails();
  void OnResult(const std::string& action, int resultCode,
                const std::optional<std::string>& result);
  void SetData();
  void OpenClaim(engine::Vec2 position, engine::Vec2 extraPropPosition);
  void Dismiss();
  bool IsOpen() const { return backGround != nullptr && backGround->ActiveInHierarchy(); }

  // A calendar the pop-up can show: today within 1..7 and seven rewards at least.
  static bool IsShowable(const DailyRewardData& data);

 private:
  engine::Sequence AskWhenHome();
  engine::Sequence ShowWhenHome();
  engine::Sequence Grant(engine::Vec2 position, engine::Vec2 extraPropPosition);
  engine::Sequence Close();
  void ClaimReward();
  void DestroyBursts();

  std::shared_ptr<services::CallRestAPI> api_;
  engine::SequenceHandle show_;
  engine::SequenceHandle close_;
  bool claimed_ = false;
  // Coins of the claim that the device adds only once the server has taken the claim.
  int unpaidClaimCoins_ = 0;

 private:
  services::Registration<DailyRewardManager> registration_;
};

// ---- Template definitions ------------------------------------------------------------------

template <class T>
std::optional<T> UsableAnswer(std::string_view action, int resultCode,
                              const std::optional<std::string>& result,
                              services::AnswerShape shape) {
  engine::Result<nlohmann::json> doc = services::CheckedAnswer(action, resultCode, result, shape);
  if (!doc) return std::nullopt;
  engine::Result<T> parsed = engine::RecordFromJson<T>(*doc);
  if (!parsed) {
    engine::log::Warn("answer to {} not used: {}", action, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace progress
