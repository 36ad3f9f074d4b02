#pragma once
// SpinnerReward: the prize wheel opened from the home page. Eight segments of coins or minutes
// of unlimited lives, as the server configures them; the wheel turns as the pop-up opens, the
// player stops it and the segment under the pointer is granted and reported. One free stop per
// cooldown; during the cooldown a countdown shows and up to three stops can be bought by
// watching a rewarded ad. SpinnerCellData is one segment.
//
// Angles: the wheel's angle is its rotation in 0..360, turning clockwise (the angle falls).
// Segment i is drawn i * 45 degrees clockwise from the top of the unturned wheel, so a wheel at
// rest at angle i * 45 (with a start angle of 0) has segment i under the pointer.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/json.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "progress/daily_reward.h"
#include "services/ad_service.h"
#include "services/game_context.h"

namespace services {
class CallRestAPI;
}  // namespace services

namespace progress {

// ---- Answer records ----------------------------------------------------------------------

struct SpinData {
  std::string id;
  std::string type;  // PropsType
  std::string gift;  // picture name: "COIN" or "LIFE"
  int quantity = 0;  // coins, or minutes of unlimited lives
  std::string icon;
};
VEX_JSON_RECORD(SpinData, id, type, gift, quantity, icon)

struct Spin {
  std::string previousTime;
  std::string message;
  int interval = 0;  // minutes between two free stops
  std::string title;
  std::vector<SpinData> spinData;  // wheel order
};
VEX_JSON_RECORD(Spin, previousTime, message, interval, title, spinData)

// The answer of "getSpinRewardDetails", kept whole in "SpinData".
struct Spinner {
  services::RequestStatus requestStatus;
  Spin spin;
};
VEX_JSON_RECORD(Spinner, requestStatus, spin)

struct PlayerProps {
  int coin = 0;
  int life = 0;
};
VEX_JSON_RECORD(PlayerProps, coin, life)

// The answer of "claimReward" for the wheel.
struct ClaimSpinData {
  services::RequestStatus requestStatus;
  PlayerProps playerProps;
};
VEX_JSON_RECORD(ClaimSpinData, requestStatus, playerProps)

// ---- Wheel -------------------------------------------------------------------------------

class SpinnerCellData : public engine::Component {
 public:
  SpinData spinData;
  engine::Image* image = nullptr;
  engine::Text* quantityText = nullptr;

  void SetSpinnerData(SpinData spinData, const std::map<std::string, engine::PictureId>& sprites);
};

class SpinnerReward : public engine::Behaviour {
 public:
  static SpinnerReward* Instance() { return services::Find<SpinnerReward>(); }

  int section = 8;
  int onePartAngle = 45;
  std::vector<int> angleArray;
  std::vector<SpinnerCellData*> SelectedPart;  // segment i at index i
  float startAngle = 0;    // the layout draws segment 0 at the top of the unturned wheel
  float currentSpeed = 0;  // degrees per frame
  bool isRotationOn = false;
  bool isStoped = true;
  float previousAngle = 0;
  int spinInterval = 0;  // minutes
  int spinViaAdCount = 0;

  // Layout.
  engine::Node* backGround = nullptr;
  engine::Animator* animator = nullptr;  // "POPUP" 0 opens, 1 closes
  float closeLength = 0.25f;
  engine::Node* wheel = nullptr;  // the node that turns
  engine::Button* closeSpinner = nullptr;
  engine::Button* stopButton = nullptr;
  engine::Node* stopViaAdButtonContainer = nullptr;
  engine::Button* stopViaAdButton = nullptr;
  engine::Animator* adAnimator = nullptr;  // "STATE" 0: the attention pulse
  engine::Text* spinTimmerText = nullptr;
  engine::Button* spinTimmerButton = nullptr;
  engine::Text* spinTimmerInSideButtonText = nullptr;
  engine::Node* highlighter = nullptr;
  std::map<std::string, engine::PictureId> sprites;  // segment pictures by gift name
  std::function<engine::Node*(engine::Node*)> coinCollectPrefab;
  std::function<engine::Node*(engine::Node*)> lifeCollectPrefab;
  engine::Handle<engine::Node> giftCollect;

  // The rewarded ad, through the ad layer unless replaced.
  std::function<bool()> isRewardAdLoaded = [] {
    return (services::Ads() != nullptr && services::Ads()->RewardedAdLoaded());
  };
  std::function<void(services::OnRewardAdClosed)> showRewardAd =
      [](services::OnRewardAdClosed onClosed) { services::ShowRewardsAds(std::move(onClosed)); };

  void Awake() override;
  void Start() override;
  ~SpinnerReward() override;

  void GetSpinRewardDetails();
  engine::Sequence AskWhenSignedIn();
  void OnResult(const std::string& action, int resultCode,
                const std::optional<std::string>& result);
  // Opens the pop-up; the home page has set the current-screen value to SPINNER.
  void OnClickSpinRewardsPanelOpen();
  void StartSpin();
  void StopSpin();
  void StopSpinViaAds();
  void OnRewardsCompleted(bool isCollected);
  void Dismiss();
  bool IsOpen() const { return backGround != nullptr && backGround->ActiveInHierarchy(); }
  // The stop sequence is running (braking, settling or showing the prize).
  bool IsStopping() const { return IsSequenceRunning(stop_); }

  // The wheel's angle in 0..360.
  float WheelAngle() const;
  // The cell won by a wheel at rest at `stopAngle` whole degrees: the first segment whose span
  // (counted from the start angle) holds it, plus one, and cell 0 when none does.
  static int FindSelectedPart(int stopAngle, float startAngle, int section, int onePartAngle);

 private:
  engine::Sequence SpinLoop();
  engine::Sequence SetSpinToDesiredAngle();
  engine::Sequence CalculateCountDownTime();
  engine::Sequence Close();
  void RunSpinLoop();
  void StopSpinLoop();
  void StartCountDown();
  void Turn(float degrees);
  void GrantPart(int part);
  void ClaimReward(int life, int coin);
  void CloseButton(bool enabled);
  void StopInteractive(bool on);
  void AdAttention(bool on);
  void NotAvailable(const char* why);

  std::shared_ptr<services::CallRestAPI> api_;
  engine::SequenceHandle spin_;
  engine::SequenceHandle stop_;
  engine::SequenceHandle count_down_;
  engine::SequenceHandle close_;

 private:
  services::Registration<SpinnerReward> registration_;
};

}  // namespace progress
