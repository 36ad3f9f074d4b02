// PlayManager: movement. A swipe is decided by the board model at once; the slide below
// plays the route out on game time, with the teleport and rest waits on real time.

#include "board/play_manager.h"
#include "board/rules/kinds.h"
#include "engine/ui/button.h"

namespace board {
using rules::Pos;

using namespace engine;

GridStep PlayManager::Vector2Direction(std::string_view direction) {
  return board::Vector2Direction(direction);
}

bool PlayManager::IsSwipBlock(const BlockData& blockData, std::string_view direction) const {
  return rules::IsSwipBlock(model, {blockData.x, blockData.y}, direction);
}

// Asks the board model, using only the cell's coordinates. A null cell counts as not free.
bool PlayManager::IsNextGridFreeToMove(const GridCell* gridCell) const {
  return gridCell != nullptr && rules::IsNextGridFreeToMove(model, {gridCell->x, gridCell->y});
}

bool PlayManager::IsBlockMoveWhenGridCellHaveBlock(const GridCell* gridCell) const {
  return gridCell != nullptr &&
         rules::IsBlockMoveWhenGridCellHaveBlock(model, {gridCell->x, gridCell->y});
}

// Refused swipes leave through the early returns without costing a move. For an accepted one, the
// model settles the whole outcome here, and the slide and effects that follow only play it out.
void PlayManager::SwipBlock(Block* block, const std::string& direction) {
  if (block == nullptr || block->blockData == nullptr) return;
  if (isTutorialLevel && direction != block->swipingDirection) {
    block->SetBlockMotionStatus(false);
    OnDeselection();
    block->ChangeAnimationState(0);
    return;
  }
  if (currentMoves <= 0) {
    // The level is over; let the block rest rather than hang in motion.
    block->SetBlockMotionStatus(false);
    return;
  }
  // Closes the board before the swipe is checked; the refusal below has to open it again through
  // ActivateMoves.
  isMovesStart = false;
  if (!IsSwipBlock(*block->blockData, direction) || !block->isSwipable()) {
    block->SetBlockMotionStatus(false);
    block->ChangeAnimationState(0);
    ActivateMoves();
    return;
  }
  if (handIcon != nullptr) handIcon->SetActive(false);
  // Stays set through the slide and the match events, until PlayEvents or ClearResolution clears
  // it.
  move_in_flight_ = true;
  // The step's action is done: its box button must not start the hand for it again.
  if (isTutorialLevel && tutorialButton != nullptr) tutorialButton->RemoveAllListeners();
  if (playSound) playSound("SWIPE");
  // A hint play is free: with 12 moves left, a swipe leaves 11 and a hint leaves 12.
  if (!isHintPlay) --currentMoves;
  ChangeMoves(currentMoves);
  Pos origin_pos{block->blockData->x, block->blockData->y};
  ++stepNumber;
  playerLevelStepString = rules::StepRecordHead(stepNumber, block->Kind(), origin_pos);
  // Empties the cell on screen as the block leaves it. BlockMove puts the block into its resting
  // cell at the end of the slide.
  if (GridCell* origin = CellAt(origin_pos.x, origin_pos.y)) origin->ResetBlock();
  rules::MoveResult result =
      rules::ApplyMove(model, {origin_pos, direction}, {stepNumber, isHintPlay}, *random);
  playerLevelStepString = result.stepRecord;
  playerLevelSteps.push_back(playerLevelStepString);
  BlockSwiped(block, std::move(result));
}

void PlayManager::BlockSwiped(Block* block, rules::MoveResult move) {
  // Only one slide runs at a time, so a new one ends whatever is left of the last.
  StopSequence(blockMoveCoroutine);
  // Speed 10 is 1000 canvas units per second.
  blockMoveCoroutine = StartSequence(BlockMove(block, std::move(move), 10));
}

void PlayManager::SetBlockSwipeAnimation(Block* block) {
  std::string d = block->GetBlockDirection();
  if (d == "UP" || d == "DOWN")
    block->ChangeAnimationState(2);
  else if (d == "LEFT" || d == "RIGHT")
    block->ChangeAnimationState(1);
}

// Walks the route cell by cell, then hands the move to the match events. The block can disappear
// during any wait, so its handle is tested again after each one before it is used.
Sequence PlayManager::BlockMove(Handle<Block> block, rules::MoveResult move, float speed) {
  if (!block) co_return;
  Node* bn = block->GetNode();
  bn->SetActive(false);
  bn->SetActive(true);
  block->ChangeAnimationState(0);
  co_await WaitSeconds(0.01);
  if (!block) co_return;
  if (GridCell* origin = CellAt(move.origin.x, move.origin.y);
      origin != nullptr && origin->Is(GridCellType::TELEPORT_CELL)) {
    origin->ChangeAnimationState(1);
  }
  // A reference into move, so move must not be given away until the last use of route below.
  const std::vector<Pos>& route = move.route.cells;
  blockSwipingRoute.clear();
  for (Pos p : route) blockSwipingRoute.emplace_back(CellAt(p.x, p.y));
  for (size_t i = 0; i < route.size(); ++i) {
    GridCell* entry = CellAt(route[i].x, route[i].y);
    if (!block || entry == nullptr) co_return;
    bool last = i + 1 == route.size();
    Vec2 start = block->GetNode()->CanvasPosition();
    Vec2 target = entry->GetNode()->CanvasPosition();
    SetBlockSwipeAnimation(block.Get());
    double t0 = GetTime().GameTime();
    // Speed is in world units per second; a world unit is 100 canvas units.
    float length = Distance(start, target) / World::kCanvasUnitsPerWorldUnit;
    // Skips legs of practically no length, which would otherwise divide by zero. For a leg of 300
    // canvas units, length is 3: after 0.15 seconds at speed 10, f is 0.15 * 10 / 3 = 0.5, and the
    // leg ends at 0.3 seconds.
    if (length * length >= 1e-10f) {
      for (;;) {
        double f = (GetTime().GameTime() - t0) * speed / length;
        if (f > 1) f = 1;
        if (!block) co_return;
        block->GetNode()->SetCanvasPosition(Lerp(start, target, static_cast<float>(f)));
        if (f >= 1) break;
        co_await NextFrame();
      }
    }
    if (!block) co_return;
    block->GetNode()->SetCanvasPosition(target);
    // A teleport's exit is the next cell of the route, and this branch handles both. With cells 0
    // to 3 and the entry at 1, the exit is 2; the extra step of i makes the loop carry on at 3.
    if (entry->Is(GridCellType::TELEPORT_CELL) && !last) {
      GridCell* exit = CellAt(route[i + 1].x, route[i + 1].y);
      block->ChangeAnimationState(5);
      entry->TeleportEffect(1);
      co_await WaitSeconds(teleportInAnimationClip);
      entry->TeleportEffect(0);
      if (!block || exit == nullptr) co_return;
      block->GetNode()->SetCanvasPosition(exit->GetNode()->CanvasPosition());
      block->ChangeAnimationState(6);
      exit->TeleportEffect(2);
      bool exit_last = i + 2 == route.size();
      if (exit_last) exit->ChangeAnimationState(0);
      co_await WaitSeconds(teleportOutAnimationClip);
      exit->TeleportEffect(0);
      ++i;  // the exit counts as passed
    } else if (entry->Is(GridCellType::TELEPORT_CELL)) {
      block->ChangeAnimationState(0);
      entry->ChangeAnimationState(0);
      co_await WaitSeconds(onReturnToIdleAnimationClip + 0.1);
    } else {
      block->ChangeAnimationState(0);
      // The last cell has no rest, so the match events follow without delay.
      if (!last) co_await WaitSeconds(onReturnToIdleAnimationClip + 0.1);
    }
    if (!block) co_return;
    // Turned before the next leg, because SetBlockSwipeAnimation picks its state from the block's
    // direction.
    if (entry->Is(GridCellType::ARROW_CELL))
      block->SetBlockDirection(entry->gridCellData.direction);
  }
  if (!block || route.empty()) co_return;
  GridCell* rest = CellAt(route.back().x, route.back().y);
  // Cell and block must know each other before the events start, as PlayEvents finds matched
  // blocks through their cells.
  rest->SetBlock(block.Get());
  block->ChangeGridData(rest);
  // Started as its own sequence rather than awaited, so blockMoveCoroutine stands for the slide
  // alone.
  StartSequence(OnBlockSwipingCompleted(block, std::move(move)));
}

}  // namespace board
