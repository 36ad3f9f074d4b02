/*
 * Runs a prize wheel from configuration to reward. Once a player id and token exist, the segment
 * list is requested and its text kept in the preferences; opening the wheel reads that stored
 * text, fills the cells and starts the spin. A stop, free or after an ad, ends the spin loop,
 * brakes, settles on a segment, grants its prize on the device and then reports it to the server.
 * The sequences work together through isRotationOn, isStoped and currentSpeed, so the spin loop
 * must have ended before braking starts to turn the wheel. A countdown runs alongside and starts a
 * new spin when the cooldown ends with the wheel still open.
 */
#include "progress/spinner_reward.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "progress/audio_manager.h"
#include "progress/custom_toast.h"
#include "progress/home.h"
#include "progress/screen_manager.h"
#include "services/call_rest_api.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "services/wallet.h"

namespace progress {

using namespace engine;

namespace {

constexpr const char* kNoConfiguration = "initializing..";
constexpr const char* kNeedsNetwork = "The wheel needs an internet connection.";

void Toast(const char* text) {
  if (CustomToast::Instance() != nullptr) CustomToast::Instance()->ShowToast(text);
}

void PlaySound(AudioKey key) {
  if (AudioManager::Instance() != nullptr) AudioManager::Instance()->PlayOnShot(key);
}

void Show(Node* n, bool on) {
  if (n != nullptr) n->SetActive(on);
}
// Acts on the whole node that carries the component, so hiding a button hides everything placed on
// it.
void Show(Component* c, bool on) {
  if (c != nullptr) c->GetNode()->SetActive(on);
}

// Brings an angle into [0, 360). fmod keeps the sign, so -30 becomes 330. A tiny negative value
// can round to exactly 360 after the addition, which the last line turns into 0.
float Normalized(float degrees) {
  float a = std::fmod(degrees, 360.0f);
  if (a < 0) a += 360.0f;
  return a >= 360.0f ? 0.0f : a;
}

// target - current, the short way round, in (-180, 180].
float ShortestDelta(float current, float target) {
  // From 350 to 10 the raw difference is -340, which becomes 20; from 10 to 350 it is 340, which
  // becomes -20. Exactly -180 is turned into 180, so a half turn has one answer.
  float d = std::fmod(target - current, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  if (d <= -180.0f) d += 360.0f;
  return d;
}

}  // namespace

// ---- SpinnerCellData -----------------------------------------------------------------------

void SpinnerCellData::SetSpinnerData(SpinData data,
                                     const std::map<std::string, PictureId>& pictures) {
  // The cell keeps the whole record, not just what it draws, because GrantPart later reads the
  // prize from it. A gift without an entry in the picture map shows kNoPicture.
  spinData = std::move(data);
  if (quantityText != nullptr) quantityText->text = TwoDigits(spinData.quantity);
  if (image != nullptr) {
    auto it = pictures.find(spinData.gift);
    image->picture = it == pictures.end() ? kNoPicture : it->second;
  }
}

// ---- SpinnerReward -------------------------------------------------------------------------

void SpinnerReward::Awake() {
  registration_.Claim(this);
  // Both requests go through api_ without a null check, so it has to be made before either is
  // sent.
  api_ = std::make_shared<services::CallRestAPI>(GetWorld());
}

SpinnerReward::~SpinnerReward() {
  registration_.Release();
}

void SpinnerReward::Start() {
  StartSequence(AskWhenSignedIn());
}

Sequence SpinnerReward::AskWhenSignedIn() {
  // A first start has no account until the login answers; asked before that, the server
  // would refuse and the wheel would stay without a configuration for the whole run.
  while (services::PreferenceManager::PlayerId() == 0 ||
         services::PreferenceManager::AccessToken().empty()) {
    // Polls twice a second until the id is non-zero and the token non-empty; there is no limit on
    // the wait.
    co_await WaitSeconds(0.5);
  }
  GetSpinRewardDetails();
}

void SpinnerReward::GetSpinRewardDetails() {
  const std::string url = RewardsBaseUrl();
  // Without an address nothing is asked, and a configuration stored earlier stays in use.
  if (url.empty()) return;
  StartSequence(api_->PostDataUsingPostMethod(
      url, "getSpinRewardDetails", std::make_shared<services::Payload>(),
      [this](const std::string& action, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnResult(action, code, result); }));
}

// Receives the answers of both requests and tells them apart by the action name.
void SpinnerReward::OnResult(const std::string& action, int resultCode,
                             const std::optional<std::string>& result) {
  using services::JsonType;
  if (action == "getSpinRewardDetails") {
    // What opening the wheel and its prizes read.
    static constexpr services::AnswerField kShape[] = {
        {"spin", JsonType::kObject},
        {"spin.interval", JsonType::kInt32},
        {"spin.spinData", JsonType::kArray},
        {"spin.spinData[]", JsonType::kObject},
        {"spin.spinData[].gift", JsonType::kString},
        {"spin.spinData[].quantity", JsonType::kInt32}};
    // Otherwise the configuration of an earlier run stays in use; so it does when this one has
    // not a segment for every part of the wheel, which could never open with it.
    std::optional<Spinner> answer = UsableAnswer<Spinner>(action, resultCode, result, kShape);
    if (!answer) return;
    // Zero is refused by itself, because an empty segment list would otherwise match a section
    // count of 0.
    if (section <= 0 || answer->spin.spinData.size() != static_cast<size_t>(section)) {
      log::Warn("wheel: {} segments for a wheel of {} not used", answer->spin.spinData.size(),
                section);
      return;
    }
    // Stores the answer's text as it came; opening the wheel parses it again and repeats the size
    // check.
    services::PreferenceManager::SpinData(*result);
    return;
  }
  static constexpr services::AnswerField kClaimShape[] = {{"playerProps", JsonType::kObject}};
  if (action == "claimReward" &&
      !UsableAnswer<ClaimSpinData>(action, resultCode, result, kClaimShape)) {
    // The prize is already on the device; the server's refusal is only worth a log line.
    log::Warn("wheel: claimReward refused (code {})", resultCode);
  }
}

// The reason goes to the log only, while the player sees one general text. Putting the screen name
// back to HOME also keeps the countdown from starting a spin, since that needs SPINNER.
void SpinnerReward::NotAvailable(const char* why) {
  log::Warn("wheel: {}", why);
  Toast(kNoConfiguration);
  if (ScreenManager::Instance() != nullptr) {
    ScreenManager::Instance()->currentScreenName = ScreenName::HOME;
  }
}

void SpinnerReward::OnClickSpinRewardsPanelOpen() {
  if (IsStopping()) return;  // open already, showing a prize
  if (Node* n = giftCollect.Get()) GetWorld()->Destroy(n);
  giftCollect.Reset();
  const std::string text = services::PreferenceManager::SpinData();
  if (text.empty()) {
    NotAvailable("no configuration yet");
    return;
  }
  Result<Spinner> config = ParseRecord<Spinner>(text);
  // Clamped before the cast, since a negative count would become a huge size_t. The section test
  // below also protects the division by section further down.
  const auto parts = static_cast<size_t>(std::max(section, 0));
  if (!config || section <= 0 || config->spin.spinData.size() != parts ||
      SelectedPart.size() < parts) {
    NotAvailable("the stored configuration does not fit the wheel");
    return;
  }
  spinInterval = config->spin.interval;
  onePartAngle = 360 / section;
  angleArray.assign(parts, 0);
  for (size_t i = 0; i < parts; ++i) {
    // With 8 sections each part is 45 degrees and the angles are 0, 45, up to 315. They rise with
    // the index, which the search for the resting segment relies on.
    angleArray[i] = static_cast<int>(i) * onePartAngle;
    if (SelectedPart[i] != nullptr) {
      SelectedPart[i]->SetSpinnerData(config->spin.spinData[i], sprites);
    }
  }

  PlaySound(AudioKey::BUTTON_CLICK);
  // A close still waiting out its animation would otherwise hide the panel just after it was
  // opened again.
  StopSequence(close_);
  if (backGround != nullptr) {
    backGround->SetActive(true);
    backGround->SetAsLastSibling();
  }
  if (animator != nullptr) animator->SetInteger("POPUP", 0);
  CloseButton(true);
  if (wheel != nullptr) wheel->rotation = startAngle;
  StartSpin();
  Show(highlighter, false);
}

// Chooses between two ways to play: before the stored time the wheel can be stopped through an ad
// only, after it the plain stop button is shown. Without a network the wheel stays still in both
// cases, though a running cooldown still gets its countdown.
void SpinnerReward::StartSpin() {
  const std::string next = services::PreferenceManager::NextSpinTime();
  Show(stopButton, false);
  Show(stopViaAdButtonContainer, false);
  StopSpinLoop();
  services::DateTime nextTime;
  services::DateUtility::ConvertStringToDateTime(
      next, services::DateUtility::SERVER_FORMAT_WITH_ZONE, nextTime);
  const bool network = services::Utility::IsNetworkAvaliable();
  if (services::DateUtility::LocalNow() < nextTime) {
    // Cooldown: the countdown runs; a stop can be bought with an ad.
    StartCountDown();
    if (!network) {
      Toast(kNeedsNetwork);
      return;
    }
    // The state without an ad is set first: the timer button shows and the ad button is hidden and
    // disabled. The block below swaps them when an ad is ready.
    Show(stopViaAdButtonContainer, true);
    Show(stopViaAdButton, false);
    if (stopViaAdButton != nullptr) stopViaAdButton->interactable = false;
    Show(spinTimmerButton, true);
    Show(spinTimmerText, false);
    AdAttention(false);
    RunSpinLoop();
    // The counter rises with each stop through an ad and returns to 0 when a free spin is offered,
    // so values 0, 1 and 2 allow three such stops per cooldown.
    if (isRewardAdLoaded && isRewardAdLoaded() && spinViaAdCount <= 2) {
      Show(stopViaAdButton, true);
      if (stopViaAdButton != nullptr) stopViaAdButton->interactable = true;
      Show(spinTimmerButton, false);
      Show(spinTimmerText, true);
      AdAttention(true);
    }
    return;
  }
  if (!network) {
    Toast(kNeedsNetwork);
    return;
  }
  spinViaAdCount = 0;
  Show(stopButton, true);
  RunSpinLoop();
}

void SpinnerReward::RunSpinLoop() {
  // Two loops running at once would both turn the wheel, so the earlier one is ended first.
  StopSpinLoop();
  spin_ = StartSequence(SpinLoop());
}

void SpinnerReward::StopSpinLoop() {
  StopSequence(spin_);
  isRotationOn = false;
  // A sequence stopped from outside does not reach its own last line, so the flag is set here; the
  // stopping sequence waits for it.
  isStoped = true;
}

// Turns the wheel by currentSpeed degrees a frame. The speed grows from 2 by 2 * step a frame
// until it is just above 7, which takes about 2.5 / step frames.
Sequence SpinnerReward::SpinLoop() {
  currentSpeed = 2;
  isRotationOn = true;
  isStoped = false;
  StopInteractive(true);
  const auto step = static_cast<float>(Time::kFixedStep);
  while (isRotationOn) {
    if (currentSpeed <= 7) currentSpeed += 2 * step;
    Turn(currentSpeed);
    co_await NextFrame();
  }
  co_await NextFrame();
  // Set only after the last turn and one more frame, so that braking does not overlap with this
  // loop.
  isStoped = true;
}

void SpinnerReward::Turn(float degrees) {
  // Clockwise: the angle falls.
  if (wheel != nullptr) wheel->rotation = Normalized(wheel->rotation - degrees);
}

float SpinnerReward::WheelAngle() const {
  return wheel != nullptr ? Normalized(wheel->rotation) : 0.0f;
}

// Handles the free stop. The new cooldown is saved before the wheel comes to rest, so leaving
// during the braking does not give the free spin back.
void SpinnerReward::StopSpin() {
  if (!isRotationOn || IsStopping()) return;
  if (stopButton != nullptr &&
      (!stopButton->interactable || !stopButton->GetNode()->ActiveInHierarchy())) {
    return;  // no free stop in this cooldown
  }
  const services::DateTime next =
      services::DateUtility::CurrentServerTime().AddMinutes(spinInterval);
  services::PreferenceManager::NextSpinTime(services::DateUtility::ConvertStringFromDateTime(
      next, services::DateUtility::SERVER_FORMAT_WITH_ZONE));
  // Must follow the save above, because the countdown reads its target from the preferences once,
  // when it starts.
  StartCountDown();
  StopSequence(stop_);
  stop_ = StartSequence(SetSpinToDesiredAngle());
}

void SpinnerReward::StopSpinViaAds() {
  if (!isRotationOn || IsStopping() || !showRewardAd) return;
  if (stopViaAdButton != nullptr &&
      (!stopViaAdButton->interactable || !stopViaAdButton->GetNode()->ActiveInHierarchy())) {
    return;  // no ad offered in this opening
  }
  // One ad at a time: the button comes back with the next opening.
  if (stopViaAdButton != nullptr) stopViaAdButton->interactable = false;
  // The ad may end after this object is gone; the handle then yields null and the callback does
  // nothing.
  Handle<SpinnerReward> self(this);
  showRewardAd([self](bool isCollected) {
    if (SpinnerReward* s = self.Get()) s->OnRewardsCompleted(isCollected);
  });
}

void SpinnerReward::OnRewardsCompleted(bool /*isCollected*/) {
  // The wheel stops whether or not the ad was watched to the end.
  if (!isRotationOn || IsStopping()) return;
  ++spinViaAdCount;
  StopSequence(stop_);
  stop_ = StartSequence(SetSpinToDesiredAngle());
}

// Walks the arcs from start_angle, each open at its start and closed at its end, and returns the
// index of the matching arc plus one, or 0 if none matches. With 8 parts of 45 and a start of
// 22.5, stop 45 lies in the first arc (22.5, 67.5] and gives 1. Stop 0 gives 0, because the arc
// from 337.5 wraps to 22.5 and cannot satisfy both comparisons.
int SpinnerReward::FindSelectedPart(int stop_angle, float start_angle, int parts, int part_angle) {
  float previous = start_angle < 0 ? start_angle + 360.0f : start_angle;
  const auto stop = static_cast<float>(stop_angle);
  int result = -1;
  for (int i = 0; i < parts; ++i) {
    const float c = previous;
    float d = c + static_cast<float>(part_angle);
    if (d > 359.0f) d -= 360.0f;
    if (c < stop && stop <= d) {
      result = i;
      break;
    }
    previous = d;
  }
  return result + 1;
}

// Carries one stop from the button press to the end of the prize display. The close button stays
// disabled throughout and is enabled again as the last step.
Sequence SpinnerReward::SetSpinToDesiredAngle() {
  PlaySound(AudioKey::SPINNER_STOP);
  CloseButton(false);
  StopInteractive(false);
  if (stopViaAdButton != nullptr) stopViaAdButton->interactable = false;
  AdAttention(false);
  // Asks SpinLoop to finish by itself; the wait below holds until it has made its last turn.
  isRotationOn = false;
  co_await WaitUntil([this] { return isStoped; });

  const float braking = currentSpeed;
  const auto step = static_cast<float>(Time::kFixedStep);
  co_await NextFrame();
  while (currentSpeed > 0.8f) {
    // Each frame takes off the same share of the starting speed, so braking lasts about as long
    // from any speed: some 0.89 / step frames from 7 and 0.6 / step from 2.
    currentSpeed -= braking * step;
    Turn(currentSpeed);
    co_await NextFrame();
  }

  // Settle on the segment the wheel is passing: the largest start angle not above its angle.
  const float angle = WheelAngle();
  float target = angleArray.empty() ? 0.0f : static_cast<float>(angleArray.front());
  for (int a : angleArray) {
    // Leaving at the first larger angle is right only because the array is in rising order. At 100
    // degrees with parts of 45 the target is 90.
    if (static_cast<float>(a) > angle) break;
    target = static_cast<float>(a);
  }
  while (wheel != nullptr) {
    const float delta = ShortestDelta(WheelAngle(), target);
    // Braking can end at a speed close to or below zero; the floor of 0.1 keeps the wheel moving
    // until it arrives.
    const float most = std::max(currentSpeed, 0.1f);
    if (delta * delta < 1e-10f || std::fabs(delta) <= most) {
      // Set to the exact target instead of stepping past it, so the whole-number angle taken below
      // is the segment's own start angle.
      wheel->rotation = target;
      break;
    }
    wheel->rotation = Normalized(wheel->rotation + (delta > 0 ? most : -most));
    co_await NextFrame();
  }

  const int stopAngle = static_cast<int>(WheelAngle());
  previousAngle = startAngle < 0 ? startAngle + 360.0f : startAngle;
  co_await NextFrame();
  int part = FindSelectedPart(stopAngle, startAngle, section, onePartAngle);
  // A layout whose start angle points past the last segment would name a cell that is not there.
  part = std::min(part, static_cast<int>(SelectedPart.size()) - 1);
  Show(highlighter, true);
  if (part >= 0) GrantPart(part);

  // The burst plays to its end before it is destroyed.
  co_await WaitSeconds(BurstSeconds(giftCollect.Get()));
  if (Node* n = giftCollect.Get()) GetWorld()->Destroy(n);
  giftCollect.Reset();
  CloseButton(true);
}

// The caller must pass an index inside SelectedPart, as it is not checked here. The prize is
// applied on the device first and the server told afterwards. An unknown gift name leaves the
// player's balance alone and sends no claim.
void SpinnerReward::GrantPart(int part) {
  const SpinnerCellData* cell = SelectedPart[static_cast<size_t>(part)];
  if (cell == nullptr) return;
  const SpinData& prize = cell->spinData;
  const Vec2 at = highlighter != nullptr ? highlighter->CanvasPosition()
                  : wheel != nullptr     ? wheel->CanvasPosition()
                                         : Vec2{};
  if (prize.gift == PropsType::COIN) {
    giftCollect = SpawnBurst(coinCollectPrefab, backGround, at);
    services::PreferenceManager::Coin(
        services::AddSaturating(services::PreferenceManager::Coin(), prize.quantity));
    // The saved balance is already changed at this point, so the home screen only has to refresh
    // if it exists.
    if (Home::Instance() != nullptr) Home::Instance()->SetUserCoin();
    ClaimReward(0, prize.quantity);
  } else if (prize.gift == PropsType::LIFE) {
    giftCollect = SpawnBurst(lifeCollectPrefab, backGround, at);
    Home::SetUserLife(prize.quantity);
    ClaimReward(prize.quantity, 0);
  } else {
    log::Warn("wheel: segment {} has no prize named {}", part, prize.gift);
  }
}

// Reports one prize, with the kind that was not won sent as 0. Amounts travel as text. Without an
// address no report is sent, and the prize stays granted.
void SpinnerReward::ClaimReward(int life, int coin) {
  const std::string url = RewardsBaseUrl();
  if (url.empty()) return;
  auto payload = std::make_shared<services::Payload>(services::Payload{
      {"life", std::to_string(life)}, {"coin", std::to_string(coin)}, {"source", "SPIN"}});
  StartSequence(api_->PostDataUsingPostMethod(
      url, "claimReward", payload,
      [this](const std::string& action, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnResult(action, code, result); }));
}

void SpinnerReward::StartCountDown() {
  StopSequence(count_down_);
  count_down_ = StartSequence(CalculateCountDownTime());
}

// Writes the remaining time once a second until the target is reached, then offers a new spin if
// the wheel is still open. The target is fixed at the start, so a newly saved time needs a restart
// through StartCountDown.
Sequence SpinnerReward::CalculateCountDownTime() {
  services::DateTime target;
  services::DateUtility::ConvertStringToDateTime(services::PreferenceManager::NextSpinTime(),
                                                 services::DateUtility::SERVER_FORMAT_WITH_ZONE,
                                                 target);
  auto write = [this, target] {
    const std::string left =
        services::DateUtility::UpateTimerValue(services::DateUtility::LocalNow(), target);
    if (spinTimmerText != nullptr) spinTimmerText->text = left;
    if (spinTimmerInSideButtonText != nullptr) spinTimmerInSideButtonText->text = left;
  };
  // The first text goes up at once; the first check comes a second later, so a countdown
  // that is already over never restarts the wheel from inside StartSpin.
  write();
  while (true) {
    co_await WaitSeconds(1.0);
    if (services::DateUtility::CurrentServerTime() >= target) break;
    write();
  }
  // Moves the stored time to now, so that StartSpin finds the cooldown over. This happens even
  // when another screen is showing.
  services::PreferenceManager::NextSpinTime(services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
  if (ScreenManager::Instance() == nullptr ||
      ScreenManager::Instance()->currentScreenName != ScreenName::SPINNER) {
    co_return;
  }
  // A prize still on show finishes first.
  co_await WaitWhile([this] { return IsStopping(); });
  // The player may have left during the wait, so the screen is tested a second time.
  if (ScreenManager::Instance() != nullptr &&
      ScreenManager::Instance()->currentScreenName == ScreenName::SPINNER && IsOpen()) {
    StartSpin();
  }
}

void SpinnerReward::CloseButton(bool enabled) {
  if (closeSpinner == nullptr) return;
  closeSpinner->interactable = enabled;
  closeSpinner->GetNode()->alpha = enabled ? 1.0f : 0.7f;
}

void SpinnerReward::StopInteractive(bool on) {
  if (stopButton == nullptr) return;
  stopButton->interactable = on;
  stopButton->GetNode()->alpha = on ? 1.0f : 0.6f;
}

void SpinnerReward::AdAttention(bool on) {
  if (adAnimator == nullptr) return;
  adAnimator->SetEnabled(on);
  // Turning the animator off could leave the button at a size in the middle of its animation, so
  // the scale is put back to 1.
  if (!on && stopViaAdButton != nullptr) stopViaAdButton->GetNode()->scale = {1, 1};
}

// Halts the wheel at once without a prize. The countdown is left running, so its texts are current
// when the panel opens again.
void SpinnerReward::Dismiss() {
  if (IsStopping()) return;  // the close button is disabled while a prize is on show
  if (ScreenManager::Instance() != nullptr) ScreenManager::Instance()->ManagePage(ScreenName::HOME);
  StopSpinLoop();
  StopSequence(close_);
  close_ = StartSequence(Close());
}

Sequence SpinnerReward::Close() {
  if (animator != nullptr) animator->SetInteger("POPUP", 1);
  // The panel stays active for closeLength seconds so the closing animation can be seen; opening
  // it again in that time cancels the hiding.
  co_await WaitSeconds(closeLength);
  if (backGround != nullptr) backGround->SetActive(false);
}

}  // namespace progress
