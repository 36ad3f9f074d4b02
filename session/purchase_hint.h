#pragma once
// PurchaseHint: the dialog that sells five hints for coins.

#include <functional>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace session {

class PurchaseHint : public engine::Behaviour {
 public:
  int purchaseFee = 225;
  static constexpr int kHintsPerPurchase = 5;
  engine::Node* background = nullptr;
  engine::Animator* animator = nullptr;  // "POPUP" 0 opens, 1 closes
  float closeLength = 0.25f;
  engine::Text* countText = nullptr;
  engine::Text* messageText = nullptr;
  engine::Text* priceText = nullptr;
  engine::Text* coinText = nullptr;
  // The reward animations, switched on one after another while the dialog opens.
  engine::Node* _1 = nullptr;
  engine::Node* _2 = nullptr;
  engine::Node* _3 = nullptr;
  std::function<void()> onPurchase;

  void Show(std::function<void()> onPurchase);
  // The buy button: five hints when the coins cover the fee; the dialog closes either way.
  void OnHintPurchase();
  void Dismiss();
  bool IsOpen() const { return background != nullptr && background->ActiveSelf(); }

 private:
  engine::Sequence RewardAnimations();
  engine::SequenceHandle rewards_;
};

}  // namespace session
