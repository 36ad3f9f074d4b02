/*
 * Asks for advertising consent when none is stored, then hands over to the tutorial check; a
 * stored answer goes straight to that check. Both steps poll until the current screen is HOME, so
 * the screen value decides when each goes ahead. The answer is stored through the listener before
 * the dialog starts to close.
 */
#include "progress/user_consent.h"

#include "progress/screen_manager.h"
#include "services/preference_manager.h"
#include "session/level_play_manager.h"

namespace progress {

using namespace engine;
using progress::ScreenManager;
using progress::ScreenName;
using services::PreferenceManager;

namespace {
bool AtHome() {
  return ScreenManager::Instance() != nullptr &&
         ScreenManager::Instance()->currentScreenName == ScreenName::HOME;
}
}  // namespace

void UserConsent::Start() {
  if (services::PreferenceManager::UserConsentStatus() != NONE) {
    StartSequence(TutorialCheck());
    return;
  }
  StartSequence(AskWhenHome());
}

Sequence UserConsent::AskWhenHome() {
  while (!AtHome()) co_await WaitSeconds(0.3);
  // Taking the screen value makes AtHome false until Close gives it back.
  ScreenManager::Instance()->currentScreenName = ScreenName::USER_CONSENT;
  Show([](bool agreed) {
    services::PreferenceManager::UserConsentStatus(agreed ? AGREE : DISAGREE);
  });
}

void UserConsent::Show(std::function<void(bool)> listener) {
  isAgreeListener = std::move(listener);
  closing_ = false;
  if (content != nullptr) content->SetActive(true);
  if (animator != nullptr) {
    animator->SetInteger("POPUP", 1);
    animator->SetInteger("POPUP", 0);
  }
}

void UserConsent::OnAgreeUserConsent() {
  if (isAgreeListener) isAgreeListener(true);
  Dismiss();
}

void UserConsent::OnDisagreeUserConsent() {
  if (isAgreeListener) isAgreeListener(false);
  Dismiss();
}

void UserConsent::Dismiss() {
  // With the listener gone, a press during the closing animation cannot overwrite the stored
  // answer. A Dismiss without an answer stores nothing, so the next Start asks again.
  isAgreeListener = nullptr;
  // A second press while the dialog closes must not start a second tutorial check.
  if (closing_) return;
  closing_ = true;
  StartSequence(Close());
}

Sequence UserConsent::Close() {
  if (animator != nullptr) animator->SetInteger("POPUP", 1);
  co_await WaitSeconds(closeLength);
  if (content != nullptr) content->SetActive(false);
  // HOME has to be restored here, as the tutorial check started below waits for it.
  if (ScreenManager::Instance() != nullptr)
    ScreenManager::Instance()->currentScreenName = ScreenName::HOME;
  StartSequence(TutorialCheck());
}

Sequence UserConsent::TutorialCheck() {
  while (!AtHome()) co_await WaitSeconds(0.3);
  if (!services::PreferenceManager::IsCompletedTutorial() && levelScroll != nullptr) {
    levelScroll->StartSequence(levelScroll->PlayTutorialLevels());
  }
}

}  // namespace progress
