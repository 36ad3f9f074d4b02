// PlayManager: hints. A hint spends one from the stock and demonstrates the level's stored
// solution on a fresh board, in a loop, until the player closes it; the player then plays the
// level from its start with every move.

#include <cmath>

#include "board/play_manager.h"
#include "engine/ui/button.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "session/purchase_hint.h"

namespace board {

using namespace engine;
using services::PreferenceManager;

namespace {
// A hand path six world units long therefore takes half a second.
constexpr float kHandSpeed = 12 * World::kCanvasUnitsPerWorldUnit;  // canvas units a second

void SyncHint() {
  if (auto* sync = services::Sync()) {
    sync->UpdateHint();
  }
}
}  // namespace

// Both icons are hidden first, so whichever was on before, at most one is left showing. A stock of
// zero or below brings up the purchase icon; a stock of 3 brings up the other one with the text
// "3".
void PlayManager::ArrangeHintButtons() {
  if (hintAvailableIcon != nullptr) hintAvailableIcon->SetActive(false);
  if (hintPurchaseIcon != nullptr) hintPurchaseIcon->SetActive(false);
  int hints = services::PreferenceManager::AvailableHint();
  if (hints <= 0) {
    if (hintPurchaseIcon != nullptr) hintPurchaseIcon->SetActive(true);
  } else {
    if (hintAvailableIcon != nullptr) hintAvailableIcon->SetActive(true);
    if (hintAvaliableCount != nullptr) hintAvaliableCount->text = std::to_string(hints);
  }
}

// A tap is ignored while blocks are being placed, during a demonstration, or before moves have
// started. The hint is spent as the demonstration starts, not when it ends: a stock of 3 is stored
// as 2 before HintPlay runs, and closing early does not give it back.
void PlayManager::OnHintPlay() {
  if (!isBlockGenerated || isHintPlay || !isMovesStart) return;
  if (services::PreferenceManager::AvailableHint() <= 0) {
    if (purchaseHint != nullptr) purchaseHint->Show([this] { OnHintPurchased(); });
    return;
  }
  DismissProgress();
  // Must come before HintPlay is started, or it would stop that sequence as well.
  StopAllSequences();
  userAction.usedHint += 1;
  services::PreferenceManager::AvailableHint(services::PreferenceManager::AvailableHint() - 1);
  SyncHint();
  ArrangeHintButtons();
  ActivateFooter(false);
  isHintPlay = true;
  if (HintPanel != nullptr) HintPanel->SetActive(true);
  hintPlayCoroutine = StartSequence(HintPlay());
  if (analogGlitch != nullptr) analogGlitch->SetActive(true);
}

// The stock is not raised here, so the buttons show the new count only if it was stored before
// this callback runs.
void PlayManager::OnHintPurchased() {
  SyncHint();
  if (auto* sync = services::Sync()) {
    sync->UpdateResourcesTransaction(225, services::ServerSync::SINK, "COIN", "PURCHASE_HINT");
  }
  ArrangeHintButtons();
}

// Loops until DismissHint stops it: rebuild the board, swipe each stored step, pause, rebuild. The
// loop keeps a reference into hintStep across its waits, so that list must not change while a
// demonstration runs.
Sequence PlayManager::HintPlay() {
  DeHighlightedHint(30);
  isMovesStart = true;
  if (handIcon != nullptr) handIcon->SetActive(false);
  co_await RestetHintData();
  for (;;) {
    for (const HintStep& step : hintStep) {
      GridCell* cell = CellAt(step.x, step.y);
      if (cell == nullptr || cell->GetBlock() == nullptr) break;  // the pass ends here
      // Here true means a swipe is still under way: the WaitWhile below holds the next step until
      // the flag drops, so it is raised before the hand starts.
      swipingCompleted = true;
      Block* block = cell->GetBlock();
      BlockSwipeViaHand(cell, step.direction);
      // The hand first waits out handAnimationClip, so the model has its direction before
      // SwipBlock is called.
      if (block->model != nullptr) block->model->blockMovesDirection = step.direction;
      co_await WaitWhile([this] { return swipingCompleted; });
    }
    co_await WaitSeconds(0.5);
    co_await RestetHintData();
  }
}

// Works on a deep clone, which keeps actualLevels unchanged for the next rebuild. Placing the
// blocks is a sequence that is only started here, so callers wait for isBlockGenerated afterwards.
void PlayManager::LayOutStartingBoard() {
  // The board is the level's starting layout again: a fresh model, blocks and goal panel.
  Levels copy = actualLevels.DeepClone();
  SetMovesText(std::to_string(currentMoves));
  deepClonelevels.levelData.blockDatas = copy.levelData.blockDatas;
  model = rules::Board::FromLevel(copy.levelData, allBlockType);
  blockInstantiateCoroutine = StartSequence(PlacedBlocked(copy.levelData.blockDatas, false));
  StartSequence(CollectableElement(copy, nullptr));
  ResetCurrentMoves();
}

// The sequences that place and move blocks are stopped before the blocks are destroyed, so neither
// can go on working with blocks that are gone.
Sequence PlayManager::RestetHintData() {
  StopSequence(blockInstantiateCoroutine);
  StopSequence(blockMoveCoroutine);
  ClearResolution();
  DestroyRemaingBlocks(false);
  co_await NextFrame();
  LayOutStartingBoard();
  co_await WaitUntil([this] { return isBlockGenerated; });
}

// Aims three cells along the direction and stays inside the board: with 8 columns, RIGHT from
// column 2 aims at column 5, while from column 5 it falls back to column 6. LEFT and DOWN stop at
// index 0. The letter case of the direction does not matter, and an unknown direction gives {0,
// 0}.
Vec2 PlayManager::HintHandTarget(int x, int y, const std::string& direction) const {
  std::string d = direction;
  for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto corner = [](const GridCell* cell, bool lower_left) {
    Rect r = cell->GetNode()->LocalRect();
    Vec2 p = lower_left ? Vec2{r.x, r.y} : Vec2{r.x + r.w, r.y + r.h};
    Vec2 centre = cell->GetNode()->CanvasPosition();
    // Only x comes from the corner; y stays at the cell's centre, so a sideways swipe runs level
    // and ends at the near edge of the target cell.
    return Vec2{cell->GetNode()->CanvasTransform().Apply(p).x, centre.y};
  };
  const GridCell* target = nullptr;
  bool lower_left = true;
  if (d == "RIGHT") {
    target = CellAt(x + 3 < numberOfColoumn ? x + 3 : numberOfColoumn - 2, y);
  } else if (d == "LEFT") {
    target = CellAt(std::max(x - 3, 0), y);
    lower_left = false;
  } else if (d == "UP") {
    target = CellAt(x, y + 3 < numberOfRow ? y + 3 : numberOfRow - 2);
  } else if (d == "DOWN") {
    target = CellAt(x, std::max(y - 3, 0));
    lower_left = false;
  }
  if (target == nullptr) return {0, 0};
  return corner(target, lower_left);
}

void PlayManager::BlockSwipeViaHand(GridCell* gridCell, const std::string& direction) {
  if (gridCell == nullptr) return;
  Vec2 start = gridCell->GetNode()->CanvasPosition();
  Vec2 end = HintHandTarget(gridCell->x, gridCell->y, direction);
  // Two hand sequences would both move the one handIcon, so the earlier one ends first.
  StopSequence(handCoroutine);
  handCoroutine = StartSequence(HintSwipeAction(start, end, gridCell->GetBlock(), direction));
}

// Moves the hand from start to end, then makes the real swipe. The arguments are taken by value
// because the sequence goes on after its caller has returned.
Sequence PlayManager::HintSwipeAction(Vec2 start, Vec2 end, Handle<Block> block,
                                      std::string direction) {
  if (handIcon != nullptr) {
    handIcon->SetAsLastSibling();
    handIcon->SetCanvasPosition(start);
    handIcon->SetActive(true);
  }
  if (handAnimator != nullptr) handAnimator->SetInteger("STATE", 0);
  co_await WaitSeconds(handAnimationClip);
  double t0 = GetTime().GameTime();
  Vec2 delta = end - start;
  float length = std::sqrt(delta.x * delta.x + delta.y * delta.y);
  // A path of no length would divide by zero below, so the swipe is made at once.
  if (length * length < 1e-10f) {
    if (handAnimator != nullptr) handAnimator->SetInteger("STATE", 1);
    if (block) SwipBlock(block.Get(), direction);
    co_return;
  }
  for (;;) {
    float f = static_cast<float>(GetTime().GameTime() - t0) * kHandSpeed / length;
    if (handIcon != nullptr) handIcon->SetCanvasPosition(start + delta * std::clamp(f, 0.0f, 1.0f));
    co_await NextFrame();
    // Tested after the frame, so the hand is seen at its end point before the block moves.
    if (f >= 1) break;
  }
  if (handAnimator != nullptr) handAnimator->SetInteger("STATE", 1);
  // The block may be gone after the travel, hence the second look at the handle.
  if (block) SwipBlock(block.Get(), direction);
}

// Ignored while the board is being rebuilt. The stop comes first because it would also end the
// closing sequence if that were already running.
void PlayManager::DismissHint() {
  if (!isBlockGenerated || !isHintPlay) return;
  StopAllSequences();
  StartSequence(DismissHint1());
}

// Puts the starting board back for the player. The footer stays off until the blocks are placed,
// so its buttons cannot act on a half-built board.
Sequence PlayManager::DismissHint1() {
  isHintPlay = false;
  if (HintPanel != nullptr) HintPanel->SetActive(false);
  DismissProgress();
  StopSequence(blockMoveCoroutine);
  StopSequence(handCoroutine);
  StopSequence(hintPlayCoroutine);
  StopSequence(blockInstantiateCoroutine);
  if (handIcon != nullptr) handIcon->SetActive(false);
  ClearResolution();
  DestroyRemaingBlocks(false);
  if (analogGlitch != nullptr) analogGlitch->SetActive(false);
  co_await NextFrame();
  isMovesStart = true;
  LayOutStartingBoard();
  co_await WaitUntil([this] { return isBlockGenerated; });
  ActivateFooter(true);
  SetMovesText(std::to_string(currentMoves));
}

// ---- Idle pulse --------------------------------------------------------------------------

void PlayManager::DeHighlightedHint(float time) {
  // Restarts the idle count: the old waiting sequence is stopped, so only the newest delay can
  // start the pulse.
  lastMatchedTime = GetTime().GameTime();
  StopSequence(highlightCoroutine);
  highlightCoroutine = StartSequence(WaitToHighlightedHint(time));
  if (hintIconAnimator != nullptr) hintIconAnimator->SetInteger("STATE", 0);
}

// Looks once a second, so a delay of 30 may start the pulse up to about a second late.
Sequence PlayManager::WaitToHighlightedHint(float time) {
  for (;;) {
    if (GetTime().GameTime() - lastMatchedTime >= time) {
      HighlightedHint();
      co_return;
    }
    co_await WaitSeconds(1);
  }
}

void PlayManager::HighlightedHint() {
  if (hintIconAnimator != nullptr) hintIconAnimator->SetInteger("STATE", 1);
}

}  // namespace board
