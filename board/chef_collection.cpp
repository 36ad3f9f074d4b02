/*
 * Runs one goal slot: SetData fills it with a picture and a count, OnCollect counts down to the
 * collected mark, and Dismiss empties it. Two animators take turns: SetData enables
 * inializingAnimator and disables animator, which OnLastCollectOnSet enables again for the final
 * pop. The two pop-up methods write to their own icon and text and leave count alone. Missing
 * layout parts are skipped.
 */
#include "board/chef_collection.h"

#include <algorithm>
#include <string>

#include "engine/ui/image.h"

namespace board {

using namespace engine;

void ChefCollection::SetData(PictureId sprite, std::string_view spriteName, int c, Vec2 tempSize) {
  if (inializingAnimator != nullptr) inializingAnimator->SetEnabled(true);
  if (animator != nullptr) animator->SetEnabled(false);
  isChefCollect = true;
  totalCollect = count = c;
  if (gameObject1 != nullptr) gameObject1->SetActive(true);
  if (countText != nullptr) countText->text = std::to_string(count);
  // The slot's kind is the name of the picture found for the goal.
  blockType = std::string(spriteName);
  if (icon != nullptr) icon->picture = sprite;
  if (UnCollectBlock != nullptr) UnCollectBlock->SetActive(false);
  if (collectBlock != nullptr) {
    collectBlock->SetActive(false);
    collectBlock->size = tempSize;
  }
  if (inializingAnimator != nullptr) {
    // State 1 is the dismissed look and 0 the active one, as in DismissOnChange and
    // ActiveOnChange, so the slot ends up active.
    inializingAnimator->SetInteger("STATE", 1);
    inializingAnimator->SetInteger("STATE", 0);
  }
}

void ChefCollection::UnCollectedBlock() {
  if (inializingAnimator != nullptr) inializingAnimator->SetEnabled(false);
  if (UnCollectBlock != nullptr) UnCollectBlock->SetActive(true);
  if (collectBlock != nullptr) collectBlock->SetActive(false);
}

void ChefCollection::OnCollect() {
  // The count stops at zero: from 2, two calls give 1 and 0, and a third stays at 0 and shows the
  // collected mark again.
  count = std::max(count - 1, 0);
  if (countText != nullptr) countText->text = std::to_string(count);
  if (count == 0) {
    if (UnCollectBlock != nullptr) UnCollectBlock->SetActive(false);
    if (collectBlock != nullptr) collectBlock->SetActive(true);
  }
}

void ChefCollection::OnLastCollectOnSet() {
  if (animator == nullptr) return;
  Node* n = animator->GetNode();
  // Hiding the node and switching the animator off and on resets it before the state goes from 0
  // to 1.
  n->SetActive(false);
  animator->SetEnabled(false);
  animator->SetEnabled(true);
  n->SetActive(true);
  animator->SetInteger("STATE", 0);
  animator->SetInteger("STATE", 1);  // the pop plays from its start
}

// Shows the slot's own node again, undoing Hide, but switches off its content and forgets the
// goal. Hide, by contrast, keeps the goal's data.
void ChefCollection::Dismiss() {
  GetNode()->SetActive(true);
  blockType.clear();
  isChefCollect = false;
  if (gameObject1 != nullptr) gameObject1->SetActive(false);
  totalCollect = count = 0;
}

void ChefCollection::Hide() {
  GetNode()->SetActive(false);
}

void ChefCollection::DismissOnChange() {
  if (inializingAnimator == nullptr) return;
  // UnCollectedBlock leaves this animator disabled, so it is enabled before its state is set.
  inializingAnimator->SetEnabled(true);
  inializingAnimator->SetInteger("STATE", 1);
}

void ChefCollection::ActiveOnChange() {
  if (inializingAnimator == nullptr) return;
  inializingAnimator->SetEnabled(true);
  inializingAnimator->SetInteger("STATE", 0);
}

// The middle number is ignored; only the total is shown.
void ChefCollection::SetCollectablePopupData(PictureId sprite, int, int Totalcount) {
  if (gameObject1 != nullptr) gameObject1->SetActive(true);
  if (collectItmeIcon != nullptr) collectItmeIcon->picture = sprite;
  if (collectItmesCount != nullptr) collectItmesCount->text = std::to_string(Totalcount);
}

void ChefCollection::SetCollectablePopupDataOnLevelFailed(PictureId sprite, int c, int Totalcount) {
  if (gameObject1 != nullptr) gameObject1->SetActive(true);
  if (collectItmeIcon != nullptr) collectItmeIcon->picture = sprite;
  if (collectItmesCount != nullptr) {
    collectItmesCount->text = std::to_string(c) + "/" + std::to_string(Totalcount);
  }
  // Only an exact match counts as finished: 3 of 10 shows "3/10" with the unFinished picture, 10
  // of 10 the allCollecte one.
  if (statusImage != nullptr) statusImage->picture = c == Totalcount ? allCollecte : unFinished;
}

}  // namespace board
