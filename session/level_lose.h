/*
 * Keeps the failed level's data between the failure and the summary, which is filled a frame later
 * or after the player declines the offer. The offer and the summary are separate nodes, each with
 * its own query, and an open one is recognised by its node being active.
 */
#pragma once
// LevelLose: the extra-moves offer (once per play), then the lost level with the goal summary.

#include <array>
#include <string>
#include <vector>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"

namespace board {
class ChefCollection;
}

namespace session {

class LevelLose : public engine::Behaviour {
 public:
  engine::Node* LevelFailedRetry = nullptr;   // the lost-level pop-up
  engine::Node* noMoreMovesObject = nullptr;  // the extra-moves offer
  engine::Node* extraMovesViaCoinButton = nullptr;
  engine::Node* extraMovesViaAdButton = nullptr;
  engine::Node* adButton = nullptr;
  // The same value is shown, compared with the balance and charged, so changing it here keeps all
  // three in agreement.
  int extraMoveFee = 20;
  engine::Text* extraMoveFeeText = nullptr;
  engine::Image* image = nullptr;  // the heart
  // Index 0 while the offer is open, 1 once it is declined.
  std::array<engine::PictureId, 2> heartSprite{engine::kNoPicture, engine::kNoPicture};
  engine::Animator* ropeAnimator = nullptr;
  engine::Text* titleText = nullptr;
  engine::Image* popupImage = nullptr;
  engine::Image* ribbonImage = nullptr;
  std::array<engine::PictureId, 2> ribbonSprite{engine::kNoPicture, engine::kNoPicture};
  std::array<engine::PictureId, 2> popupSprite{engine::kNoPicture, engine::kNoPicture};
  // One row per goal; goals beyond the fourth are not listed.
  std::array<board::ChefCollection*, 4> lists{nullptr, nullptr, nullptr, nullptr};
  engine::Animator* animator = nullptr;
  // Seconds before the pop-up is hidden; a value shorter than the animation would cut it off.
  float animationClipToDismissPopup = 0.3f;

  int levelId = 0;
  bool isHardLevel = false;
  // Pointers to slots that belong elsewhere; they are read here but not deleted.
  std::vector<board::ChefCollection*> chefCollections;

  void OnLevelFailedInfo(int levelId, bool isHardLevel,
                         std::vector<board::ChefCollection*> chefCollections,
                         const std::string& message);
  void UseCoinsForExtraMoves();
  void ShowAds();
  void DismissNomoreMoves();
  void Retry();
  void GotoHome();
  void Dismiss();
  bool OfferShown() const {
    return noMoreMovesObject != nullptr && noMoreMovesObject->ActiveSelf();
  }
  bool LostShown() const { return LevelFailedRetry != nullptr && LevelFailedRetry->ActiveSelf(); }

 private:
  void OnExtraMovesGet();
  void LevelLost();
  engine::Sequence OnLevelFailedIn();
  engine::Sequence CloseThen(std::function<void()> then);
};

}  // namespace session
