/*
 * Keeps the player's lives: draws the pop-up that fits the saved count, gives lives back over time
 * and counts down unlimited lives. Losing, gaining and buying lives write the count to
 * LifePreference and then call SetData, which branches by life type to UpdateLife or InfiniteLife.
 * Those two start the one-second countdowns, and a countdown that runs out leads back to SetData.
 * The next life hangs on a saved due time, not on a counter in memory, so time spent outside the
 * game can be credited.
 */
#include "session/life_manager.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "services/ad_service.h"
#include "services/date_utility.h"
#include "services/navigation.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "services/wallet.h"
#include "session/level_start.h"
#include "session/sounds.h"

namespace session {

using namespace engine;
using services::DateTime;
using services::DateUtility;
using services::LifePreference;
using services::PreferenceManager;

namespace {
// Parse and Format share this format, so a due time written by Format can be read back by Parse.
constexpr const char* kFormat = services::DateUtility::SERVER_FORMAT_WITH_ZONE;

services::DateTime Parse(const std::string& text) {
  services::DateTime t;
  services::DateUtility::ConvertStringToDateTime(text, kFormat, t);
  return t;
}
std::string Format(services::DateTime t) {
  return services::DateUtility::ConvertStringFromDateTime(t, kFormat);
}

// Signs are dropped, so a countdown slightly past its end shows no minus: 0 and -3 give "00:03".
std::string Clock2(long a, long b) {
  return fmt::format("{:02}:{:02}", std::labs(a), std::labs(b));
}
}  // namespace

void LifeManager::Awake() {
  registration_.Claim(this);
}

LifeManager::~LifeManager() {
  registration_.Release();
}

void LifeManager::SetUserLifeAddTime(const std::string& text) {
  if (setUserLifeAddTime) setUserLifeAddTime(text);
}

void LifeManager::OpenLives() {
  PlaySound("BUTTON_CLICK");
  OpenPopup(animator, background);
  SetData();
}

// Also the way back from both countdowns, so it must choose the branch from the saved life type at
// each call.
void LifeManager::SetData() {
  if (refillLifeCoinText != nullptr) {
    refillLifeCoinText->text =
        "Refill " + std::to_string(services::LifePreference::RefillLifeCost());
  }
  if (services::LifePreference::LifeType() != USE_LIFES) {
    InfiniteLife();
    return;
  }
  if (auto* sync = services::Sync()) {
    sync->UpdateUserLife();
  }
  UpdateLife();
}

void LifeManager::Dismiss() {
  StartSequence(ClosePopup(animator, animationClip, background));
}

void LifeManager::UpdateLife() {
  std::string next_text = services::LifePreference::NextLifeAddTime();
  services::DateTime next = Parse(next_text);
  // Time away is credited once per object. After that the running countdown gives the lives, and
  // the later redraws through SetData must not credit the same minutes again.
  if (!isCheckOneTime) {
    isCheckOneTime = true;
    const int interval = services::LifePreference::NewLifeAddInterval();
    services::DateTime now = services::DateUtility::CurrentServerTime();
    double elapsed = static_cast<double>(now.seconds - next.seconds) / 60.0;
    if (elapsed > 0) {
      // The cast drops the unfinished interval: with an interval of 30 and 65 minutes elapsed, 65
      // / 30 gives k = 2.
      int k = static_cast<int>(elapsed / interval);
      services::LifePreference::Life(services::AddSaturating(services::LifePreference::Life(), k));
      if (services::LifePreference::Life() >= 5) {
        // At five or more lives nothing is owed, so the due time moves a whole interval ahead of
        // now.
        services::LifePreference::NextLifeAddTime(Format(now.AddMinutes(interval)));
      } else {
        services::LifePreference::NextLifeAddTime(
            Format(next.AddMinutes(k * interval - elapsed + interval)));
      }
    }
  }
  HideEachContainer();
  int life = services::LifePreference::Life();
  if (life == services::LifePreference::MaxLife()) {
    if (fullLifeInfoContainer != nullptr) fullLifeInfoContainer->SetActive(true);
    if (fullLivesText != nullptr) fullLivesText->text = std::to_string(life);
  } else {
    IsAdsLoaded();
    if (remaingLifeInfoContainer != nullptr) remaingLifeInfoContainer->SetActive(true);
    // The saved count can drop below zero, since DecreasedLife has no floor; the label stops at 0.
    if (remainglivesText != nullptr) remainglivesText->text = std::to_string(life < 1 ? 0 : life);
  }
  SetUserLifeAddTime("");
  // The old countdown goes before a new one starts, because each redraw comes through here and two
  // running at once could both grant a life. At five lives the handle stays empty.
  StopSequence(next_life_);
  next_life_ = {};
  if (life <= 4) next_life_ = StartSequence(UpdateNextLifeTime());
}

// The due time is read from the preferences at every tick, so a new one saved meanwhile takes
// effect without a restart.
Sequence LifeManager::UpdateNextLifeTime() {
  bool first = true;
  long prev_minutes = 0, prev_seconds = 0;
  for (;;) {
    int s = services::DateUtility::CountDownInSeconds(services::LifePreference::NextLifeAddTime());
    long minutes = s / 60, seconds = s % 60;
    // On the first tick there is no previous figure, so the current one stands in; a due time
    // already reached grants the life at once. Otherwise 1 second left shows 00:01, the next tick
    // shows 00:00, and the one after that grants the life.
    if (first) {
      prev_minutes = minutes;
      prev_seconds = seconds;
      first = false;
    }
    // The previous tick's figures decide, so the label shows 00:00 before the life comes.
    if (prev_minutes + prev_seconds <= 0) {
      // Increaselife reaches UpdateLife, which replaces next_life_ with a fresh countdown if lives
      // are still short. This sequence must therefore end here and not loop on.
      Increaselife(true);
      co_return;
    }
    prev_minutes = minutes;
    prev_seconds = seconds;
    std::string text = Clock2(minutes, seconds);
    if (nextLifeAddTimerText != nullptr) nextLifeAddTimerText->text = "Time to next life : " + text;
    // With unlimited lives the home label belongs to the other countdown, so this one leaves it
    // alone.
    if (services::LifePreference::Life() <= 4 && services::LifePreference::LifeType() == USE_LIFES)
      SetUserLifeAddTime(text);
    co_await WaitSeconds(1.0);
  }
}

void LifeManager::InfiniteLife() {
  // Each opening of the pop-up comes here again; without the stop a second countdown would write
  // the same labels.
  StopSequence(infinite_);
  HideEachContainer();
  if (infiniteLifeInfoContainer != nullptr) infiniteLifeInfoContainer->SetActive(true);
  infinite_ = StartSequence(UpdateInfiniteLifeTime());
}

Sequence LifeManager::UpdateInfiniteLifeTime() {
  for (;;) {
    int s = services::DateUtility::CountDownInSeconds(
        services::LifePreference::InfiniteLifeTimeDuration());
    // 3725 seconds split into 1, 2 and 5 and show as 01:02:05. Below an hour the hours are left
    // off, so 125 seconds show as 02:05.
    long h = s / 3600, m = (s % 3600) / 60, sec = (s % 3600) % 60;
    std::string buf = fmt::format("{:02}:{:02}:{:02}", std::labs(h), std::labs(m), std::labs(sec));
    if (s > 0) {
      std::string text = s < 3600 ? Clock2(m, sec) : buf;
      if (infiniteLifeCountDownText != nullptr) infiniteLifeCountDownText->text = text;
      SetUserLifeAddTime(text);
      co_await WaitSeconds(1.0);
      continue;
    }
    // The type must change before SetData, which would otherwise take the unlimited branch and
    // start this countdown again.
    services::LifePreference::LifeType(USE_LIFES);
    SetUserLifeAddTime(buf);
    SetData();
    co_return;
  }
}

void LifeManager::DecreasedLife() {
  if (services::LifePreference::LifeType() == UNLIMITED_LIFES) return;
  services::LifePreference::Life(services::LifePreference::Life() - 1);
  // Only the step from five to four starts the clock. Going from four to three keeps the due time
  // already running, so a further loss does not delay the next life.
  NextLife(services::LifePreference::Life() == 4);
  SetData();
}

// Adds one life and caps the count at five. Going from 3 to 4 with isTimeChange set begins a new
// interval from now; with it false the running due time stays. Reaching five saves no new due
// time, as no life is left to wait for.
void LifeManager::Increaselife(bool isTimeChange) {
  services::LifePreference::Life(services::AddSaturating(services::LifePreference::Life(), 1));
  if (services::LifePreference::Life() < 5) {
    NextLife(isTimeChange);
  } else {
    services::LifePreference::Life(5);
  }
  SetData();
}

void LifeManager::NextLife(bool isTimeAdd) {
  if (isTimeAdd && services::LifePreference::Life() <= 5) {
    services::LifePreference::NextLifeAddTime(
        Format(services::DateUtility::CurrentServerTime().AddMinutes(
            services::LifePreference::NewLifeAddInterval())));
  }
}

void LifeManager::BuyMaxLife() {
  int cost = services::LifePreference::RefillLifeCost();
  if (services::PreferenceManager::Coin() < cost) return;
  // The cost is widened to 64 bits before its sign is turned, so the negation cannot overflow.
  services::PreferenceManager::Coin(
      services::AddSaturating(services::PreferenceManager::Coin(), -int64_t{cost}));
  services::LifePreference::Life(5);
  SetData();
  // The home page's coin label shows the new balance (the purchase itself is not reported).
  if (services::Navigation* screens = services::Screens()) screens->ShowUserCoins();
}

void LifeManager::ShowAds() {
  // The callback keeps this pointer, so the manager has to outlive the ad.
  services::ShowRewardsAds([this](bool collected) { OnRewardsCompleted(collected); });
}

void LifeManager::OnRewardsCompleted(bool) {
  services::LifePreference::Life(services::AddSaturating(services::LifePreference::Life(), 1));
  SetData();
}

// Sets up both refill buttons for the present coins and ad state. UpdateLife calls it only when
// lives are below the maximum, so the buttons are as fresh as the last redraw.
void LifeManager::IsAdsLoaded() {
  if (reffileViaCoinButton != nullptr) reffileViaCoinButton->interactable = false;
  if (reffileViaAdButton != nullptr) reffileViaAdButton->SetActive(false);
  if (reffileViaCoinButton != nullptr) {
    bool can = services::PreferenceManager::Coin() >= services::LifePreference::RefillLifeCost();
    reffileViaCoinButton->interactable = can;
    // A refill the player cannot afford looks greyed out.
    if (auto* img = reffileViaCoinButton->GetNode()->GetComponent<Image>()) {
      img->color = can ? Color::White() : Color{0.62f, 0.62f, 0.66f, 1};
    }
  }
  // With no ad service or no loaded ad the button stays hidden.
  if (reffileViaAdButton != nullptr) {
    reffileViaAdButton->SetActive(
        (services::Ads() != nullptr && services::Ads()->RewardedAdLoaded()));
  }
}

// Callers show their one container right after this, so no two of the three are left visible
// together.
void LifeManager::HideEachContainer() {
  for (Node* n : {fullLifeInfoContainer, remaingLifeInfoContainer, infiniteLifeInfoContainer}) {
    if (n != nullptr) n->SetActive(false);
  }
}

}  // namespace session
