/*
 * Declares a scene component that ties a block kind and its counts to the icon, text and animators
 * that show them, with a second set of views for a goal summary. PlayManager holds four by handle,
 * hides them in OnLoadLevel and dismisses them in DismissOnLevelLoad. The view pointers start out
 * null.
 */
#pragma once
// ChefCollection: one slot of the goal panel.

#include <string>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace board {

class ChefCollection : public engine::Behaviour {
 public:
  bool isChefCollect = false;
  std::string blockType;
  int totalCollect = 0;
  int count = 0;

  engine::Node* gameObject1 = nullptr;
  engine::Image* icon = nullptr;
  engine::Text* countText = nullptr;
  engine::Node* UnCollectBlock = nullptr;
  engine::Node* collectBlock = nullptr;
  engine::Animator* inializingAnimator = nullptr;
  engine::Animator* animator = nullptr;
  float animationClip = 0.4f;  // length of the pop animation

  // Goal summary form (lose screen).
  engine::Image* collectItmeIcon = nullptr;
  engine::Text* collectItmesCount = nullptr;
  engine::Image* statusImage = nullptr;
  engine::PictureId allCollecte = engine::kNoPicture;
  engine::PictureId unFinished = engine::kNoPicture;

  // The parameter count hides the field count, so a body that keeps this name reaches the field
  // through this->count.
  void SetData(engine::PictureId sprite, std::string_view spriteName, int count,
               engine::Vec2 tempSize);
  void UnCollectedBlock();
  void OnCollect();
  void OnLastCollectOnSet();
  void Dismiss();
  void Hide();
  void DismissOnChange();
  void ActiveOnChange();
  void SetCollectablePopupData(engine::PictureId sprite, int count, int Totalcount);
  void SetCollectablePopupDataOnLevelFailed(engine::PictureId sprite, int count, int Totalcount);
};

}  // namespace board
