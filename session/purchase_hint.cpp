/*
 * Sells a pack of hints for coins in a pop-up. Show stores the caller's callback, fills in the
 * labels and starts the timed reveal of three reward nodes; OnHintPurchase trades coins for hints,
 * runs the callback and closes through Dismiss.
 */
#include "session/purchase_hint.h"

#include <string>

#include "services/preference_manager.h"
#include "services/wallet.h"
#include "session/level_start.h"

namespace session {

using namespace engine;
using services::PreferenceManager;

void PurchaseHint::Show(std::function<void()> purchased) {
  for (Node* n : {_1, _2, _3}) {
    if (n != nullptr) n->SetActive(false);
  }
  onPurchase = std::move(purchased);
  OpenPopup(animator, background);
  if (countText != nullptr) countText->text = "x" + std::to_string(kHintsPerPurchase);
  if (messageText != nullptr) messageText->text = "Clear any Level using hint!";
  if (priceText != nullptr) priceText->text = std::to_string(purchaseFee);
  if (coinText != nullptr) coinText->text = std::to_string(services::PreferenceManager::Coin());
  // A reveal left over from an earlier showing would switch nodes on too early.
  StopSequence(rewards_);
  rewards_ = StartSequence(RewardAnimations());
}

Sequence PurchaseHint::RewardAnimations() {
  co_await WaitSeconds(0.1);
  if (_1 != nullptr) _1->SetActive(true);
  co_await WaitSeconds(0.5);
  if (_2 != nullptr) _2->SetActive(true);
  co_await WaitSeconds(0.5);
  if (_3 != nullptr) _3->SetActive(true);
}

void PurchaseHint::OnHintPurchase() {
  int coins = services::PreferenceManager::Coin();
  if (coins >= purchaseFee) {
    services::PreferenceManager::AvailableHint(
        services::AddSaturating(services::PreferenceManager::AvailableHint(), kHintsPerPurchase));
    services::PreferenceManager::Coin(services::AddSaturating(coins, -int64_t{purchaseFee}));
    // Called after hints and coins are saved, so the callback can read the new values.
    if (onPurchase) onPurchase();
  }
  Dismiss();
}

void PurchaseHint::Dismiss() {
  StopSequence(rewards_);
  // When the dialog is already hidden only the reveal is stopped, and no closing animation starts.
  if (!IsOpen()) return;
  StartSequence(ClosePopup(animator, closeLength, background));
}

}  // namespace session
