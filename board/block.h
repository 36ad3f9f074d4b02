#pragma once
// Block: one block on screen. It reads the pointer for swipes, shows its kind, lock and cover,
// and plays its own effects. What it may do (kind, lock, magnet) lives in the board model.

#include <string>

#include "board/rules/board_model.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace board {

class GridCell;

class Block : public engine::Behaviour {
 public:
  // ---- State (the model record is owned by PlayManager for the level's life)
  rules::BlockModel* model = nullptr;
  BlockData* blockData = nullptr;  // none once the block is removed
  int modelIndex = -1;
  engine::Handle<GridCell> gridCell;
  bool isSelectable = true;
  bool isBlockInMotion = false;
  bool isObjectSelected = false;
  float offest = 25;  // least drag of a swipe, in screen pixels
  engine::Vec2 initialPosition;
  engine::Vec2 lastUpPosition;
  std::string swipingDirection;

  // ---- Parts of the template
  engine::Image* blockImage = nullptr;
  engine::Image* blockCoverImage = nullptr;
  engine::Node* IceLocked = nullptr;
  engine::Animator* iceLockedAnimator = nullptr;
  engine::Node* JailLocked = nullptr;
  engine::Node* jokerAnimObject = nullptr;
  engine::Animator* swipeAnimator = nullptr;
  float jailBreakAnimationClip = 0.4f;
  float fullIceBreakAnimationClip = 0.4f;
  float jokerAnimationClip = 0.5f;
  float BlockInitializedAnimationClip = 0.3f;

  bool isSwipable() const { return model != nullptr && model->isSwipable; }
  std::string_view Kind() const {
    return blockData != nullptr ? std::string_view(blockData->blockType) : "";
  }

  void Update() override;
  void Click();
  void SwipBlock();

  void SetBlockData(rules::BlockModel* m, GridCell* cell, bool isCollectable);
  void SetBlockViewData(std::string_view blockType);
  bool IsFruitsBlock() const;
  bool IsJokerBlock() const { return Kind() == "JOKER"; }
  engine::Sequence OnBlockInitialized();
  void CoverUncoverBlock(bool isCover);
  void ChangeAnimationState(int stateId);
  void SetBlockMotionStatus(bool inMotion);
  void SetBlockDirection(const std::string& d);
  std::string GetBlockDirection() const;
  void ChangeGridData(GridCell* cell);
  void StopCoroutine() { StopAllSequences(); }

  // Effects of kind and lock changes the model has already made.
  engine::Sequence ChangeBlockData(std::string blockType);
  engine::Sequence ConvertCoverBlockToBlock(std::string blockType);
  void ChangeBlockSingleJailUnLock();
  void ChangeBlockSingleUnLock();
  void ChangeBlockDoubleUnLock();
  engine::Sequence BreakAnimation(std::string type, std::string AnimationType);
  // Clears the record and the sequences; the object goes at the end of the frame.
  void Remove();

 private:
  void RestartNode();
};

}  // namespace board
