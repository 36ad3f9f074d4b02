/*
 * Turns pointer input on one block into a swipe for PlayManager, and shows the block's kind, ice,
 * jail and cover. Update selects the block on a press, then calls SwipBlock each frame while the
 * pointer is held, until the drag is long enough to have a direction. From then on isBlockInMotion
 * shuts out input until SetBlockMotionStatus or SetBlockData clears it. SetBlockData has to come
 * first, since Update and ChangeAnimationState do nothing without blockData. The lock effects only
 * play animations and leave the lock data alone.
 */
#include "board/block.h"

#include <cmath>

#include "board/game_utility.h"
#include "board/grid_cell.h"
#include "board/play_manager.h"
#include "board/rules/kinds.h"
#include "engine/ui/button.h"

namespace board {

using namespace engine;

namespace {
PictureId Sprite(std::string_view name) {
  return GameUtility::Instance() != nullptr ? GameUtility::Instance()->GetSprite(name) : kNoPicture;
}
// Sound is optional: without a PlayManager or a playSound handler the call does nothing.
void Play(std::string_view key) {
  if (PlayManager::Instance() != nullptr && PlayManager::Instance()->playSound) {
    PlayManager::Instance()->playSound(key);
  }
}
}  // namespace

// ---- Touch -------------------------------------------------------------------------------

void Block::Update() {
  PlayManager* pm = PlayManager::Instance();
  if (pm == nullptr || blockData == nullptr) return;
  if (isBlockInMotion || !pm->isBlockGenerated) return;
  World* w = GetWorld();
  const Input& in = w->GetInput();
  if (in.PointerDown() && !isObjectSelected) {
    if (w->Events().PointerOverUi()) return;  // a press on a button is not a swipe
    // Every block runs this test for itself and compares the hit with its own node, so a press
    // selects only the block under it.
    Node* hit = w->HitTest(in.PressPixels(), "BLOCK");
    if (pm->isMovesStart && isSwipable() && isSelectable && hit == GetNode()) {
      if (pm->isTutorialLevel) pm->OnBlockSelected();
      initialPosition = in.PressPixels();
      RestartNode();
      ChangeAnimationState(12);
      isObjectSelected = true;
    }
  } else if (in.PointerUp() && isObjectSelected) {
    // A release before the drag reached the threshold just deselects. SwipBlock is not called in
    // the release frame, so movement in that frame does not count.
    isObjectSelected = false;
    if (pm->isTutorialLevel) pm->OnDeselection();
    ChangeAnimationState(0);
  } else if (in.PointerHeld() && isObjectSelected) {
    SwipBlock();
  }
}

// Selects the block as a press does, but without a hit test or the press animation. The drag is
// measured from the pointer's current position, and Update carries on from there.
void Block::Click() {
  PlayManager* pm = PlayManager::Instance();
  if (pm == nullptr || !pm->isMovesStart || !isSwipable() || !isSelectable) return;
  if (pm->isTutorialLevel) pm->OnBlockSelected();
  initialPosition = GetWorld()->GetInput().PointerPixels();
  isObjectSelected = true;
}

void Block::SwipBlock() {
  // Screen pixels grow downwards; "UP" is a drag towards the top of the screen.
  Vec2 p = GetWorld()->GetInput().PointerPixels();
  lastUpPosition = p;
  // The larger axis decides, and it must reach offest. From (100, 200) with offest 25, a pointer
  // at (130, 190) gives dx 30 and dy 10, so RIGHT; (110, 170) gives UP. At (130, 170) both are 30,
  // and an exact diagonal has no direction yet.
  float dx = std::abs(p.x - initialPosition.x);
  float dy = std::abs(p.y - initialPosition.y);
  std::string dir;
  if (p.x > initialPosition.x && dx > dy && dx >= offest)
    dir = "RIGHT";
  else if (p.x < initialPosition.x && dx > dy && dx >= offest)
    dir = "LEFT";
  else if (p.y < initialPosition.y && dy > dx && dy >= offest)
    dir = "UP";
  else if (p.y > initialPosition.y && dy > dx && dy >= offest)
    dir = "DOWN";
  if (dir.empty()) return;  // not yet: the test repeats next frame
  PlayManager* pm = PlayManager::Instance();
  // While a hint plays, the drag ends the selection without making a move.
  if (pm->isHintPlay) {
    isObjectSelected = false;
    return;
  }
  // Set before PlayManager is called, so that whatever it does to the flag during the call stands.
  isBlockInMotion = true;
  ChangeAnimationState(0);
  isObjectSelected = false;
  pm->SwipBlock(this, dir);
  SetBlockDirection(dir);
}

// ---- Data and view -----------------------------------------------------------------------

void Block::SetBlockData(rules::BlockModel* m, GridCell* cell, bool isCollectable) {
  // The model must not be null and must outlive its use here, because blockData points into it
  // rather than holding a copy.
  gridCell = cell;
  model = m;
  blockData = &m->data;
  blockData->isCollectable = isCollectable;
  SetBlockViewData(blockData->blockType);
  // All overlays are hidden before the lock is read, so a block that is set up again does not keep
  // the look of its earlier lock.
  if (IceLocked != nullptr) IceLocked->SetActive(false);
  if (jokerAnimObject != nullptr) jokerAnimObject->SetActive(false);
  if (JailLocked != nullptr) JailLocked->SetActive(false);
  isBlockInMotion = false;
  ChangeAnimationState(0);
  const std::string& lock = blockData->lockedType;
  if (lock == BlockLockedType::LOCKER && JailLocked != nullptr) {
    JailLocked->SetActive(true);
  } else if ((lock == BlockLockedType::SINGLE_LOCKER || lock == BlockLockedType::DOUBLE_LOCKER) &&
             IceLocked != nullptr) {
    IceLocked->SetActive(true);
    if (iceLockedAnimator != nullptr) {
      // State 2 is the single layer of ice and 1 the double. BreakAnimation returns to state 2
      // once the outer layer has broken.
      iceLockedAnimator->SetInteger("STATE", lock == BlockLockedType::SINGLE_LOCKER ? 2 : 1);
    }
  }
  CoverUncoverBlock(false);
}

void Block::SetBlockViewData(std::string_view blockType) {
  if (blockImage != nullptr) blockImage->picture = Sprite(blockType);
}

bool Block::IsFruitsBlock() const {
  return KindInLines(Kind());
}

Sequence Block::OnBlockInitialized() {
  ChangeAnimationState(-1);
  co_await WaitSeconds(BlockInitializedAnimationClip);
  ChangeAnimationState(0);
}

void Block::CoverUncoverBlock(bool isCover) {
  if (blockCoverImage == nullptr) return;
  blockCoverImage->GetNode()->SetActive(isCover);
  // The picture is set even when the cover is being hidden, so it already matches the kind.
  blockCoverImage->picture = Sprite(Kind());
}

void Block::ChangeAnimationState(int stateId) {
  // Remove clears blockData, so late state changes on a removed block are ignored.
  if (blockData == nullptr || swipeAnimator == nullptr) return;
  swipeAnimator->SetInteger("STATE", stateId);
}

void Block::SetBlockMotionStatus(bool inMotion) {
  isBlockInMotion = inMotion;
  ChangeAnimationState(0);
}

void Block::SetBlockDirection(const std::string& d) {
  if (model != nullptr) model->blockMovesDirection = d;
}

std::string Block::GetBlockDirection() const {
  return model != nullptr ? model->blockMovesDirection : std::string("NONE");
}

// A null cell is allowed and only clears the link. On a magnet cell, clearing isSwipable makes
// both Update and Click refuse the block.
void Block::ChangeGridData(GridCell* cell) {
  gridCell = cell;
  // The model marked the block held; nothing frees it again.
  if (cell != nullptr && cell->Is(GridCellType::MAGNET_CELL) && model != nullptr) {
    model->heldByMagnet = true;
    model->isSwipable = false;
  }
}

void Block::RestartNode() {
  // Hiding and showing restarts the block's animations from their first frame.
  GetNode()->SetActive(false);
  GetNode()->SetActive(true);
  if (swipeAnimator != nullptr) {
    int s = swipeAnimator->GetInteger("STATE");
    // Another value is written first so that the last write is a real change: 12 goes through 0,
    // and 0 goes through -100.
    swipeAnimator->SetInteger("STATE", s == 0 ? -100 : 0);
    swipeAnimator->SetInteger("STATE", s);
  }
}

// ---- Kind and lock effects ---------------------------------------------------------------

Sequence Block::ChangeBlockData(std::string blockType) {
  // A joker that stays a joker has nothing to reveal. Otherwise the joker animation stands in for
  // the block's picture, and the new kind appears when it ends. The name is taken by value because
  // the sequence uses it after the wait.
  if (blockType == BlockType::JOKER) co_return;
  if (blockImage != nullptr) blockImage->GetNode()->SetActive(false);
  if (jokerAnimObject != nullptr) jokerAnimObject->SetActive(true);
  co_await WaitSeconds(jokerAnimationClip);
  if (jokerAnimObject != nullptr) jokerAnimObject->SetActive(false);
  if (blockImage != nullptr) blockImage->GetNode()->SetActive(true);
  ChangeAnimationState(4);
  SetBlockViewData(blockType);
}

Sequence Block::ConvertCoverBlockToBlock(std::string blockType) {
  if (blockImage != nullptr) {
    blockImage->GetNode()->SetActive(false);
    blockImage->GetNode()->SetActive(true);
  }
  ChangeAnimationState(7);
  // The old picture stays for the first 0.21 seconds of the animation, then the new kind replaces
  // it.
  co_await WaitSeconds(0.21);
  SetBlockViewData(blockType);
}

void Block::ChangeBlockSingleJailUnLock() {
  Play("MATCH_3");
  StartSequence(BreakAnimation("JAIL", "FULL"));
}

// Breaks the last layer of ice, after which the ice node is hidden.
void Block::ChangeBlockSingleUnLock() {
  Play("MATCH_3");
  StartSequence(BreakAnimation("ICE", "HALF"));
}

// Breaks only the outer layer, so the ice node stays visible as single ice. No sound is played
// from here.
void Block::ChangeBlockDoubleUnLock() {
  StartSequence(BreakAnimation("ICE", "FULL"));
}

// Handles ICE with FULL or HALF and JAIL with FULL; any other pair, or a missing overlay node,
// does nothing.
Sequence Block::BreakAnimation(std::string type, std::string AnimationType) {
  auto restart = [](Node* n) {
    n->SetActive(false);
    n->SetActive(true);
  };
  if (type == "ICE" && AnimationType == "FULL" && IceLocked != nullptr) {
    restart(IceLocked);
    if (iceLockedAnimator != nullptr) iceLockedAnimator->SetInteger("STATE", 3);
    co_await WaitSeconds(fullIceBreakAnimationClip);
    restart(IceLocked);
    if (iceLockedAnimator != nullptr) iceLockedAnimator->SetInteger("STATE", 2);
  } else if (type == "ICE" && AnimationType == "HALF" && IceLocked != nullptr) {
    restart(IceLocked);
    if (iceLockedAnimator != nullptr) iceLockedAnimator->SetInteger("STATE", 4);
    // Both ice breaks last as long as the full one; the single-ice clip is made that long.
    co_await WaitSeconds(fullIceBreakAnimationClip);
    IceLocked->SetActive(false);
  } else if (type == "JAIL" && AnimationType == "FULL" && JailLocked != nullptr) {
    // Only the jail's image is switched off, not its node, because the first child shows the break
    // and would be hidden along with its parent.
    if (auto* img = JailLocked->GetComponent<Image>()) img->SetEnabled(false);
    if (JailLocked->ChildCount() > 0) JailLocked->Child(0)->SetActive(true);
    co_await WaitSeconds(jailBreakAnimationClip);
    JailLocked->SetActive(false);
  }
}

void Block::Remove() {
  // The record is dropped first, so Update and Kind treat the block as gone even while its node
  // still exists.
  blockData = nullptr;
  StopAllSequences();
  GetWorld()->Destroy(GetNode());
}

}  // namespace board
