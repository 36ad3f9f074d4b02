// PlayManager: instance, board building and tear-down, backgrounds.

#include <algorithm>

#include "board/animation_curve.h"
#include "board/game_utility.h"
#include "board/play_manager.h"
#include "board/rules/kinds.h"
#include "engine/ui/button.h"
#include "services/ad_service.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"

namespace board {

using namespace engine;

void PlayManager::Awake() {
  registration_.Claim(this);
}

PlayManager::~PlayManager() {
  registration_.Release();
}

void PlayManager::OnDestroy() {
  registration_.Release();
}

// ---- Lookups -----------------------------------------------------------------------------

GridCell* PlayManager::CellAt(int x, int y) const {
  // Only the current board's cells count: the pool's spares are never found.
  if (x < 0 || y < 0 || x >= numberOfColoumn || y >= numberOfRow) return nullptr;
  // Cells are stored row by row: on a board 6 wide, (2, 3) is index 3 * 6 + 2 = 20. Both loading
  // paths lay cells out in this order, and spares from a larger board lie beyond the range.
  size_t i = static_cast<size_t>(y * numberOfColoumn + x);
  return i < gridCells.size() ? gridCells[i].Get() : nullptr;
}

Block* PlayManager::BlockOf(int modelIndex) const {
  // Compares modelIndex instead of indexing the list, and passes over handles whose block is gone.
  for (const auto& h : blocks) {
    if (Block* b = h.Get(); b != nullptr && b->modelIndex == modelIndex) return b;
  }
  return nullptr;
}

void PlayManager::SyncDeepCopy() {
  if (levelData == nullptr) return;
  // Model blocks were made from the on-board entries, in order.
  size_t m = 0;
  for (BlockData& d : levelData->blockDatas) {
    // Skipped entries do not advance m. With entry 1 of three off the board, model blocks 0 and 1
    // go back into entries 0 and 2.
    if (d.x < 0 || d.y < 0 || d.x >= model.width || d.y >= model.height) continue;
    if (m >= model.blocks.size()) break;
    d = model.blocks[m++].data;
  }
}

bool PlayManager::OnTileBlock(std::string_view blockType) {
  return rules::OnTileBlock(blockType);
}

// ---- Loading -----------------------------------------------------------------------------

void PlayManager::DeepCopyLevel(const Levels& levels) {
  actualLevels = levels;
  deepClonelevels = levels.DeepClone();
  // Points into the member clone, so changes made through levelData leave actualLevels as it was
  // loaded.
  levelData = &deepClonelevels.levelData;
}

void PlayManager::LoadingInProgress(const Levels& levels, OnNextPlayCallback onNextPlay) {
  StartSequence(LoadLevelProgress(levels, std::move(onNextPlay)));
}

void PlayManager::SizeGridContainer() {
  // At least one column and one row, so the divisions for fit and cellSize never divide by zero.
  numberOfColoumn = std::max(1, levelData->x);
  numberOfRow = std::max(1, levelData->y);
  gridContainer->size = {124.0f * static_cast<float>(numberOfColoumn),
                         124.0f * static_cast<float>(numberOfRow)};
  // Boards wider or taller than eight cells shrink to fit; overlays follow the same scale.
  float fit =
      std::min(1.0f, maxBoardWidth / std::max(gridContainer->size.x, gridContainer->size.y));
  // At the default maxBoardWidth of 992, eight cells of 124 just fit at scale 1; a 10 by 6 board
  // is 1240 wide and gets 992 / 1240 = 0.8.
  gridContainer->scale = {fit, fit};
  if (chainObjectCreateContainer != nullptr) chainObjectCreateContainer->scale = {fit, fit};
  if (boardFrame != nullptr) {
    boardFrame->anchor_min = boardFrame->anchor_max = {0.5f, 0.5f};
    // The frame takes the board's size after scaling, plus 44 units in each dimension.
    boardFrame->size = gridContainer->size * fit + Vec2{44, 44};
  }
  Rect r = gridContainer->LocalRect();
  // CellLocal measures from this corner, so both values must be renewed before any cell is laid
  // out.
  grid_min_ = {r.x, r.y};
  cellSize = {r.w / static_cast<float>(numberOfColoumn), r.h / static_cast<float>(numberOfRow)};
}

Vec2 PlayManager::CellLocal(int x, int y) const {
  // The half step gives the cell's centre: column 2 with cells 124 wide lies 310 from the grid's
  // edge.
  return {grid_min_.x + cellSize.x * (static_cast<float>(x) + 0.5f),
          grid_min_.y + cellSize.y * (static_cast<float>(y) + 0.5f)};
}

// Reuses the pooled cell at this index or makes one from the template. The index must be y *
// columns + x, since CellAt computes the same number to find the cell again.
Node* PlayManager::LayOutCell(int index, int x, int y, Vec2, bool move_first) {
  GridCell* cell = nullptr;
  if (static_cast<size_t>(index) < gridCells.size())
    cell = gridCells[static_cast<size_t>(index)].Get();
  bool fresh = cell == nullptr;
  if (fresh) {
    Node* n = gridCellPrefab(gridContainer);
    cell = n->GetComponent<GridCell>();
    if (static_cast<size_t>(index) < gridCells.size()) {
      // A cell whose node is gone is replaced in its own slot, so the indices of the others do not
      // shift.
      gridCells[static_cast<size_t>(index)] = cell;
    } else {
      gridCells.emplace_back(cell);
    }
  }
  Node* n = cell->GetNode();
  n->SetName("GridCell " + std::to_string(x) + std::to_string(y));
  // New cells always go behind: on-tile items and blocks are drawn over every cell.
  if (move_first || fresh) n->SetAsFirstSibling();
  // Drops what the pooled cell held in the last level and makes it visible again.
  cell->SetData(x, y);
  n->size = cellSize;
  n->position = CellLocal(x, y);
  return n;
}

// Clears the old board, lays out the new grid over several frames and hands over to OnLoadLevel.
// The parameters are taken by value because the sequence outlives the call that starts it; a
// reference could dangle after the first co_await.
Sequence PlayManager::LoadLevelProgress(Levels levels, OnNextPlayCallback onNextPlay) {
  SetMovesText("");
  DismissProgress();
  if (settingsButton != nullptr) settingsButton->interactable = true;
  if (hintButton != nullptr) hintButton->interactable = true;
  ActivateFooter(false);
  // A fresh load ends any demonstration left running when the player went away.
  isHintPlay = false;
  if (HintPanel != nullptr) HintPanel->SetActive(false);
  if (analogGlitch != nullptr) analogGlitch->SetActive(false);
  if (handIcon != nullptr) handIcon->SetActive(false);
  SetCharacterAnimationState(MayorAnimationState::Idle);
  // Has to come before SizeGridContainer, which reads the board's dimensions through levelData.
  DeepCopyLevel(levels);
  tutorial = IsTutorialLevel();
  GridCellActivateion(false);
  if (collectionFruitsSiblingIndex_3 != nullptr) collectionFruitsSiblingIndex_3->SetSiblingIndex(3);
  HideTutorialMessage();
  // Hides all pooled cells, and LayOutCell shows only those it uses. Going from 8 by 8 to 6 by 6
  // leaves 28 spares hidden.
  DismissOnLevelLoad();
  SizeGridContainer();
  co_await NextFrame();
  GridCellActivateion(true);
  co_await WaitSeconds(0.05);
  GridCellActivateion(false);
  grideFirstCell.Reset();
  uint16_t counter = 0;
  for (int y = 0; y < numberOfRow; ++y) {
    for (int x = 0; x < numberOfColoumn; ++x) {
      Node* n = LayOutCell(counter, x, y, grid_min_, true);
      if (counter == 0) grideFirstCell = n;
      ++counter;
    }
    // One row per frame spreads the work; the container is inactive meanwhile, so a half-built
    // grid is not seen.
    co_await NextFrame();
  }
  co_await NextFrame();
  GridCellActivateion(true);
  // Passes false because the level is already copied and its cells are laid out; LoadLevel must
  // not do that again.
  OnLoadLevel(levels, false, std::move(onNextPlay));
}

void PlayManager::OnLoadLevel(const Levels& levels, bool gridGenerateHere,
                              OnNextPlayCallback onNextPlay) {
  if (onNextPlay) isMovesStart = false;
  // With true, this call copies the level and tears down the old board itself. With false the
  // caller must have done both, because LoadLevel reads only the copy and not the levels argument.
  if (gridGenerateHere) {
    DeepCopyLevel(levels);
    DestroyGrids();
  }
  for (auto& slot : chefCollections) {
    if (ChefCollection* c = slot.Get()) c->Hide();
  }
  StartSequence(LoadLevel(gridGenerateHere, std::move(onNextPlay)));
  if (playSound) playSound("LEVEL_START");
}

// Resets the state of the play, builds the model and overlays, then starts the blocks and the
// goals side by side. With gridGenerateHere it lays the same play out again; without it, a new
// play begins with its own record and score.
Sequence PlayManager::LoadLevel(bool gridGenerateHere, OnNextPlayCallback onNextPlay) {
  DeHighlightedHint(60);
  HideScorePopups();
  services::PreferenceManager::CurrentLevel(deepClonelevels.levelNumber);
  if (collectionFruitsSiblingIndex_3 != nullptr) collectionFruitsSiblingIndex_3->SetSiblingIndex(3);
  stepNumber = 0;
  isALLElementCollected = false;
  tutorialStep = 0;
  // A repeated layout keeps the recorded steps, the playId and the score, and sends no second
  // START further down.
  if (!gridGenerateHere) {
    playerLevelSteps.clear();
    userAction = services::UserAction{};
    userAction.playId = std::to_string(services::Utility::CurrntMilliSecond());
  }
  userAction.sessionId = services::SessionId();
  userAction.levelNumber = deepClonelevels.levelNumber;
  userAction.levelId = deepClonelevels.levelId;
  userAction.levelVersion = std::to_string(services::PreferenceManager::LevelVersion());
  playTime = 0;
  IsExtraMoveTake = false;
  // A sequence stopped half-way cannot clear these itself, and a flag left set would carry over to
  // the new board.
  icons_in_flight_ = 0;
  resolving_ = false;
  move_in_flight_ = false;
  // A copy, so counting goals down during play does not alter the level data.
  collectableBlocks = levelData->collectableBlock;
  numberOfColoumn = std::max(1, levelData->x);
  numberOfRow = std::max(1, levelData->y);
  ResetCurrentMoves();
  // The model is the board as the rules see it; CalculateHiddenBlockElements runs inside.
  model = rules::Board::FromLevel(*levelData, allBlockType);
  hintStep = levelData->hintStep;
  if (gridGenerateHere) {
    SizeGridContainer();
    for (auto& h : gridCells) {
      if (GridCell* c = h.Get()) c->HideGridCell();
    }
    int index = 0;
    for (int y = 0; y < numberOfRow; ++y) {
      for (int x = 0; x < numberOfColoumn; ++x) LayOutCell(index++, x, y, grid_min_, false);
    }
  } else {
    playingScore = 0;
    ScorePartition(deepClonelevels);
    StartSequence(SetScore(0));
  }
  instiatedGridExtraObject.clear();
  for (const GridCellData& e : levelData->gridCellDatas) {
    GridCell* cell = CellAt(e.x, e.y);
    if (cell == nullptr) continue;  // off the board: skipped
    Node* overlay = nullptr;
    // The factory is tested as well, since calling an empty std::function throws. Without one the
    // cell still gets its kind and tile, only no overlay.
    if (e.gridCellType == GridCellType::MAGNET_CELL && magnetObject) {
      overlay = magnetObject(chainObjectCreateContainer);
    } else if (e.gridCellType == GridCellType::ARROW_CELL && arrowObject) {
      overlay = arrowObject(gridContainer);
    } else if (e.gridCellType == GridCellType::TELEPORT_CELL && teleportObject) {
      overlay = teleportObject(gridContainer);
    }
    if (overlay != nullptr) {
      overlay->size = cellSize;
      instiatedGridExtraObject.emplace_back(overlay);
    }
    cell->SetGridData(e, overlay);
  }
  tutorial = IsTutorialLevel();
  if (tutorial) HideTutorialMessage();
  if (gridAnimator != nullptr) {
    // Passes through 0 so that 1 is a change of value even when the last load left STATE at 1.
    gridAnimator->SetInteger("STATE", 0);
    gridAnimator->SetInteger("STATE", 1);
  }
  co_await WaitSeconds(gridAnimationClip);
  bool has_tutorial = tutorial.has_value();
  // The handle is kept so that DestroyGrids can stop the placing half-way.
  blockInstantiateCoroutine = StartSequence(PlacedBlocked(levelData->blockDatas, has_tutorial));
  // onNextPlay is copied here, not moved, because it is tested again below.
  StartSequence(CollectableElement(deepClonelevels, onNextPlay));
  co_await WaitSeconds(0.3);
  isTutorialLevel = false;
  if (!gridGenerateHere) UpdateUserAction(services::LevelStatus::START, 0, 0, 0);
  ChangeMoves(currentMoves);
  if (!has_tutorial)
    if (auto* ads = services::Ads()) ads->ShowBanner(grideFirstCell.Get());
  // With a callback the sequence ends here, without calling ContinuePlay itself.
  if (onNextPlay) co_return;
  // The 0.3 seconds above are rarely enough: 40 blocks at 0.05 seconds each plus the closing 0.3
  // take at least 2.3 seconds.
  co_await WaitUntil([this] { return isBlockGenerated; });
  ContinuePlay();
}

// Makes the view blocks one by one and ties each to its model record and cell. It relies on the
// model having skipped the same off-board entries, since model_index counts only the entries
// placed. With entry 1 of three off the board, BLOCK-2 gets modelIndex 1.
Sequence PlayManager::PlacedBlocked(std::vector<BlockData> blockDatas, bool isTutorial) {
  isBlockGenerated = false;
  availableBlockOnLevel.clear();
  blocks.clear();
  int model_index = 0;
  for (size_t i = 0; i < blockDatas.size(); ++i) {
    const BlockData& entry = blockDatas[i];
    GridCell* cell = CellAt(entry.x, entry.y);
    if (cell == nullptr) continue;  // off the board: skipped, as the model did
    Node* n = blockPrefabe(gridContainer);
    n->SetName("BLOCK-" + std::to_string(i));
    n->SetTag("BLOCK");
    n->position = cell->GetNode()->position;
    Block* b = n->GetComponent<Block>();
    b->modelIndex = model_index;
    blocks.emplace_back(b);
    b->SetBlockMotionStatus(false);
    // The block receives this record's address, so model.blocks must not grow or be replaced while
    // blocks may still use it.
    rules::BlockModel& m = model.blocks[static_cast<size_t>(model_index)];
    // The kind is taken from the model, not from the entry, because building the model may already
    // have settled hidden blocks.
    b->SetBlockData(&m, cell, IsCollectable(m.data.blockType));
    // SetDefaultBlock asks for the block's Kind(), so the block gets its data first.
    cell->SetDefaultBlock(b);
    b->StartSequence(b->OnBlockInitialized());
    n->size = cellSize;
    // The position was set in the grid's own space above, so the change of parent has to come
    // after it.
    if (OnTileBlock(m.data.blockType) && onTileBlockContainer != nullptr) {
      n->SetParent(onTileBlockContainer, true);
    }
    const std::string& kind = m.data.blockType;
    // Collects each kind once and only if it is listed in allBlockType: red, blue, red gives red,
    // blue.
    if (std::find(allBlockType.begin(), allBlockType.end(), kind) != allBlockType.end() &&
        std::find(availableBlockOnLevel.begin(), availableBlockOnLevel.end(), kind) ==
            availableBlockOnLevel.end()) {
      availableBlockOnLevel.push_back(kind);
    }
    if (isTutorial) b->CoverUncoverBlock(true);
    ++model_index;
    co_await WaitSeconds(0.05);
  }
  // Done after the last block, so that the magnets in this container are drawn over the blocks.
  if (chainObjectCreateContainer != nullptr) chainObjectCreateContainer->SetAsLastSibling();
  co_await WaitSeconds(0.3);
  // Set last, because LoadLevel waits for it before it lets play continue.
  isBlockGenerated = true;
}

// ---- Opening and tear-down ---------------------------------------------------------------

Sequence PlayManager::ActivateGameBoard() {
  if (background != nullptr) background->SetActive(true);
  // Clears the old board before the container is shown, or the last level's cells would appear
  // again.
  DismissOnLevelLoad();
  GridCellActivateion(true);
  co_await SetBackground();
}

void PlayManager::DismissOnLevelLoad() {
  DestroyGrids();
  DismissProgress();
  ActivateFooter(false);
  for (auto& slot : chefCollections) {
    if (ChefCollection* c = slot.Get()) c->Dismiss();
  }
  SetMovesText("");
}

void PlayManager::DestroyGrids() {
  DestroyRemaingBlocks(false);
  for (auto& h : instiatedGridExtraObject) {
    // Handles of overlays that are already gone give null, so nothing is destroyed twice.
    if (Node* n = h.Get()) GetWorld()->Destroy(n);
  }
  instiatedGridExtraObject.clear();
  for (auto& h : gridCells) {
    // Cells are hidden, not destroyed: gridCells is the pool LayOutCell draws from.
    if (GridCell* c = h.Get()) c->HideGridCell();
  }
  // The placing sleeps between blocks; left running, it would go on adding blocks to a board that
  // has been torn down.
  if (blockInstantiateCoroutine.Valid()) StopSequence(blockInstantiateCoroutine);
  blockInstantiateCoroutine = {};
  StopSequence(blockMoveCoroutine);
  if (AnimationCurve::Instance() != nullptr) AnimationCurve::Instance()->StopAnimation();
}

void PlayManager::GridCellActivateion(bool isActive) {
  if (gridContainer != nullptr) gridContainer->SetActive(isActive);
}

void PlayManager::BlockCovers() {
  for (auto& h : blocks) {
    if (Block* b = h.Get()) {
      // Covers the blocks and also stops them from being selected; PlacedBlocked only covers them
      // in a tutorial.
      b->isSelectable = false;
      b->CoverUncoverBlock(true);
    }
  }
}

// ---- Backgrounds -------------------------------------------------------------------------

int PlayManager::GetObjectId(int n) {
  // The upper bounds are inclusive and tested in rising order: 30 gives 1, 31 gives 2, 101 gives
  // 4, and from 151 on it is 1 again.
  if (n <= 30) return 1;
  if (n <= 55) return 2;
  if (n <= 100) return 3;
  if (n <= 150) return 4;
  return 1;
}

Node* PlayManager::BackgroundFor(int objectId) {
  for (auto& bg : backgroundInstantiate) {
    // An entry whose node is gone does not count; a new one is made and appended, and later calls
    // find that one.
    if (bg.objectId == objectId && bg.node) return bg.node.Get();
  }
  if (backgroundContainer == nullptr) return nullptr;
  for (auto& [id, make] : backgroundPrefab) {
    if (id != objectId) continue;
    Node* made = make(backgroundContainer);
    // Made hidden, so it can be prepared early without covering the background in use;
    // SetBackground shows it.
    made->SetActive(false);
    backgroundInstantiate.push_back({id, "Background " + std::to_string(id), made});
    return made;
  }
  return nullptr;
}

void PlayManager::PrepareBackground(int level) {
  // A whole-screen picture: made off the main thread while the start pop-up is up, so the
  // board's first frame does not stop for it.
  Node* n = BackgroundFor(GetObjectId(level));
  if (PicturePreparer* pictures = GetWorld()->GetServices().pictures; n != nullptr && pictures) {
    pictures->Prepare(n);
  }
}

Sequence PlayManager::SetBackground() {
  for (auto& bg : backgroundInstantiate) {
    // Hides all of them first, so that at most one background is visible afterwards.
    if (Node* n = bg.node.Get()) n->SetActive(false);
  }
  Node* shown = BackgroundFor(GetObjectId(levelNumber));
  if (shown == nullptr) {
    // Without a template for this level no background is shown, but the caller still waits one
    // frame, as on the normal path.
    co_await NextFrame();
    co_return;
  }
  // Made ahead from the start pop-up; should the player have been quicker than that, it is
  // waited for behind the transition's clouds, never long.
  if (PicturePreparer* pictures = GetWorld()->GetServices().pictures) {
    const Handle<Node> held = shown;
    pictures->Prepare(shown);
    // A deadline in real time: after kBackgroundWait, 1 second, the background is shown whether or
    // not its picture is ready.
    const double until = GetTime().RealTime() + kBackgroundWait;
    co_await WaitUntil([this, pictures, shown, until] {
      return pictures->Prepared(shown) || GetTime().RealTime() >= until;
    });
    // Read back through the handle, which gives null if the node was destroyed during the wait;
    // the check below then skips showing it.
    shown = held.Get();
  }
  if (shown != nullptr) shown->SetActive(true);
  co_await NextFrame();
}

}  // namespace board
