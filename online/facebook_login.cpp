/*
 * Starts the social SDK unless it is already initialised, and serves its two callbacks: one
 * activates the app, the other stops game time while the game is hidden. Both hold a Handle, so
 * they do nothing once the object is gone. The instance that passed them in is the one that makes
 * the SDK forget them.
 */
#include "online/facebook_login.h"

#include "engine/core/log.h"
#include "online/sdk/attribution_sdk.h"

namespace online {

FacebookLogin::~FacebookLogin() {
  if (owns_delegates_) sdk::SocialSdk::ForgetDelegates();
}

void FacebookLogin::Awake() {
  // One scene for the whole run: the object stays by itself.
  perms_ = {"public_profile", "email"};
}

void FacebookLogin::Start() {
  if (sdk::SocialSdk::IsInitialized()) return;
  engine::Handle<FacebookLogin> self(this);
  owns_delegates_ = true;
  sdk::SocialSdk::Init(
      [self] {
        if (FacebookLogin* f = self.Get()) f->InitCallback();
      },
      [self](bool isGameShown) {
        if (FacebookLogin* f = self.Get()) f->OnHideGame(isGameShown);
      });
}

void FacebookLogin::OnDestroy() {
  if (owns_delegates_) sdk::SocialSdk::ForgetDelegates();
  // Keeps the destructor from calling ForgetDelegates a second time.
  owns_delegates_ = false;
}

void FacebookLogin::InitCallback() {
  if (!sdk::SocialSdk::IsInitialized()) {
    engine::log::Warn("social SDK did not initialise");
    return;
  }
  sdk::SocialSdk::ActivateApp();
}

void FacebookLogin::OnHideGame(bool isGameShown) {
  GetWorld()->GetTime().SetTimeScale(isGameShown ? 1 : 0);
}

}  // namespace online
