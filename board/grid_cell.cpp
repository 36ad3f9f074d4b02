/*
 * Keeps one on-screen cell in step with its level record and with the block on it. SetData returns
 * a pooled cell to a blank state, after which SetGridData applies the level's entry and overlay,
 * and SetDefaultBlock puts down the starting block. During play SetBlock and ResetBlock change the
 * occupant, and a magnet's animation follows. The overlay's animators are found by child position,
 * so the overlay templates must keep their child order.
 */
#include "board/grid_cell.h"

#include "board/block.h"
#include "board/game_utility.h"
#include "board/rules/kinds.h"

namespace board {

using namespace engine;

void GridCell::SetData(int cx, int cy) {
  gridCellData = GridCellData{};
  gridCellData.x = cx;
  gridCellData.y = cy;
  gridCellData.gridCellType = std::string(GridCellType::NORMAL_CELL);
  gridCellData.direction = std::string(MoveDirection::NONE);
  // Only lets go of the last level's block and overlay; destroying them is left to the caller.
  block.Reset();
  defaultBlock.Reset();
  x = cx;
  y = cy;
  instiatedObject.Reset();
  instiatedObjectAnimator.Reset();
  teleportEffectAnimation.Reset();
  // A pooled cell starts each level with the template's tile: two tones, checkered.
  if (gridCellImage != nullptr) gridCellImage->picture = (cx + cy) % 2 == 0 ? tileLight : tileDark;
  GetNode()->SetActive(true);
}

void GridCell::HideGridCell() {
  GetNode()->SetActive(false);
}

void GridCell::SetDefaultBlock(Block* b) {
  block = b;
  // Only an on-tile block becomes the default, the one ResetBlock brings back; an ordinary block
  // leaves the default empty.
  defaultBlock =
      (b != nullptr && rules::OnTileBlock(b->Kind())) ? Handle<Block>(b) : Handle<Block>();
}

SkeletonPlayer* GridCell::MagnetPlayer() const {
  Node* o = instiatedObject.Get();
  if (o == nullptr || o->ChildCount() == 0) return nullptr;
  return o->Child(0)->GetComponent<SkeletonPlayer>();
}

void GridCell::SetBlock(Block* b) {
  if (b != nullptr && b->blockData != nullptr) {
    // Writes the position through to the block's data record, which SetDefaultBlock does not do.
    b->blockData->x = x;
    b->blockData->y = y;
  }
  block = b;
  if (Is(GridCellType::MAGNET_CELL)) {
    if (SkeletonPlayer* p = MagnetPlayer()) p->SetAnimation(1, "chain_locked_animation", false);
    if (Node* o = instiatedObject.Get()) o->SetAsLastSibling();
  }
}

void GridCell::ResetBlock() {
  // When a block leaves, the on-tile block beneath it becomes the occupant again, or the cell
  // becomes empty if there was none.
  block = defaultBlock;
  if (Is(GridCellType::MAGNET_CELL)) {
    if (SkeletonPlayer* p = MagnetPlayer()) p->SetAnimation(1, "Idel_Animation", true);
    if (Node* o = instiatedObject.Get()) o->SetAsLastSibling();
  }
}

void GridCell::SetGridData(const GridCellData& entry, Node* overlay) {
  gridCellData = entry;
  if (gridCellImage != nullptr && GameUtility::Instance() != nullptr) {
    // Replaces the checkered tile from SetData; a name that is not in the catalogue leaves
    // kNoPicture.
    gridCellImage->picture = GameUtility::Instance()->GetSprite(entry.gridCellSpriteName);
  }
  // Goes through canvas positions because an overlay need not share the cell's parent: magnets are
  // made in another container.
  auto place = [this](Node* o) {
    o->SetCanvasPosition(GetNode()->CanvasPosition());
    o->SetActive(true);
  };
  if (Is(GridCellType::ARROW_CELL) && overlay != nullptr) {
    instiatedObject = overlay;
    if (overlay->ChildCount() > 0)
      instiatedObjectAnimator = overlay->Child(0)->GetComponent<Animator>();
    place(overlay);
    // Any other direction, NONE included, gives state 0.
    int state = entry.direction == "DOWN"    ? 1
                : entry.direction == "UP"    ? 2
                : entry.direction == "RIGHT" ? 3
                : entry.direction == "LEFT"  ? 4
                                             : 0;
    if (Animator* a = instiatedObjectAnimator.Get()) a->SetInteger("STATE", state);
  } else if (Is(GridCellType::MAGNET_CELL) && overlay != nullptr) {
    instiatedObject = overlay;
    place(overlay);
    if (SkeletonPlayer* p = MagnetPlayer()) p->SetAnimation(0, "Idel_Animation", true);
  } else if (Is(GridCellType::TELEPORT_CELL) && overlay != nullptr) {
    if (overlay->ChildCount() > 0)
      instiatedObjectAnimator = overlay->Child(0)->GetComponent<Animator>();
    if (overlay->ChildCount() > 1)
      teleportEffectAnimation = overlay->Child(1)->GetComponent<Animator>();
    instiatedObject = overlay;
    place(overlay);
    if (Animator* a = instiatedObjectAnimator.Get()) a->SetInteger("STATE", 1);
  }
}

void GridCell::TeleportEffect(int state) {
  // The handle is empty unless a teleport overlay with a second child was set, and then nothing
  // happens.
  if (Animator* a = teleportEffectAnimation.Get()) a->SetInteger("STATE", state);
}

void GridCell::ChangeAnimationState(int state) {
  if (Is(GridCellType::TELEPORT_CELL)) {
    if (Animator* a = instiatedObjectAnimator.Get()) a->SetInteger("STATE", state);
  }
  // Arrows keep showing their own direction: a state shared with "DOWN" would make every
  // arrow next to a match point down.
}

}  // namespace board
