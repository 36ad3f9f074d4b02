// PlayManager: the goal panel.

#include <algorithm>

#include "board/game_utility.h"
#include "board/play_manager.h"
#include "engine/render/resources.h"

namespace board {

using namespace engine;

bool PlayManager::IsCollectable(std::string_view blockType) const {
  return std::any_of(collectableBlocks.begin(), collectableBlocks.end(),
                     [blockType](const CollectableBlocks& g) { return g.blockType == blockType; });
}

bool PlayManager::IsAllElementCollected() const {
  for (const auto& h : chefCollections) {
    const ChefCollection* c = h.Get();
    if (c != nullptr && c->isChefCollect && c->count > 0) return false;
  }
  return true;
}

ChefCollection* PlayManager::SlotFor(std::string_view blockType) const {
  for (const auto& h : chefCollections) {
    ChefCollection* c = h.Get();
    if (c != nullptr && c->isChefCollect && c->blockType == blockType) return c;
  }
  return nullptr;
}

Sequence PlayManager::CollectableElement(std::optional<Levels> levels,
                                         OnNextPlayCallback onNextPlay) {
  if (!levels) {
    co_await WaitSeconds(0.2);
    if (onNextPlay) onNextPlay(nullptr);
    co_return;
  }
  const std::vector<CollectableBlocks>& goals = levels->levelData.collectableBlock;
  const int n = static_cast<int>(goals.size());
  for (auto& h : chefCollections) {
    if (ChefCollection* c = h.Get()) c->Hide();
  }
  if (containerList_1 != nullptr) containerList_1->GetNode()->SetActive(true);
  if (containerList_2 != nullptr) containerList_2->GetNode()->SetActive(n > 2);
  Vec2 tick = singleTikCell;
  if (n >= 3) {
    if (containerList_1 != nullptr) containerList_1->cell_size = tripleGridCell;
    if (containerList_2 != nullptr) containerList_2->cell_size = tripleGridCell;
    tick = tripleTikCell;
  } else if (n == 2) {
    if (containerList_1 != nullptr) containerList_1->cell_size = doubleGridCell;
    tick = doubleTikCell;
  } else if (n == 1) {
    if (containerList_1 != nullptr) containerList_1->cell_size = singleGridCell;
  }
  ArrangeGoalRows(n);
  for (int i = 0; i < std::min(n, 4); ++i) {
    if (ChefCollection* c = chefCollections[static_cast<size_t>(i)].Get()) c->Dismiss();
  }
  float clip = 0.4f;
  for (int i = 0; i < 4 && i < n; ++i) {
    ChefCollection* c = chefCollections[static_cast<size_t>(i)].Get();
    if (c == nullptr) continue;
    PictureId sprite =
        GameUtility::Instance() != nullptr
            ? GameUtility::Instance()->GetSprite(goals[static_cast<size_t>(i)].blockType)
            : kNoPicture;
    // The slot takes the name of the picture found: goal pictures are named by their kind.
    std::string name(GetWorld()->GetServices().resources != nullptr && sprite != kNoPicture
                         ? GetWorld()->GetServices().resources->PictureName(sprite)
                         : std::string_view(goals[static_cast<size_t>(i)].blockType));
    c->SetData(sprite, name, goals[static_cast<size_t>(i)].count, tick);
    clip = c->animationClip;
    co_await WaitSeconds(0.1);
  }
  co_await WaitSeconds(clip / 2);
  if (onNextPlay) onNextPlay(&*levels);
  co_await WaitSeconds(clip / 2);
  for (int i = 0; i < std::min(n, 4); ++i) {
    if (ChefCollection* c = chefCollections[static_cast<size_t>(i)].Get()) c->UnCollectedBlock();
  }
  co_await WaitSeconds(0.2);
  // A swipe made while the goals were still coming in keeps the board closed until its move
  // has resolved: a second swipe now would cut the first one's slide short.
  if (!move_in_flight_) ActivateMoves();
  if (collectionBlockContainer != nullptr) {
    collectionBlockContainer->spacing = n == 4 ? Vec2{10, 0} : Vec2{20, 0};
  }
  ArrangeGoalRows(n);
}

void PlayManager::ArrangeGoalRows(int n) {
  // The rows are cells of the panel's grid and keep their size while the slots in them grow
  // for fewer goals. Centring each row on its own would leave a hole where a fourth goal would
  // go and push big slots down out of the panel, so the slots are placed here: one pitch apart,
  // the group centred on the rows in use, each slot centred on its row's height.
  GridLayout* outer = collectionBlockContainer.Get();
  GridLayout* rows[2] = {containerList_1.Get(), containerList_2.Get()};
  if (outer == nullptr || rows[0] == nullptr) return;
  const int shown = std::clamp(n, 1, 4);
  const int rows_in_use = shown > 2 ? 2 : 1;
  const float row_pitch = outer->cell_size.x + outer->spacing.x;
  const float slot_pitch = rows[0]->cell_size.x + rows[0]->spacing.x;
  for (int r = 0; r < 2; ++r) {
    GridLayout* row = rows[r];
    if (row == nullptr) continue;
    // From the middle of the rows in use: the row's centre and its first slot's centre.
    const float centre =
        (static_cast<float>(r) - 0.5f * static_cast<float>(rows_in_use - 1)) * row_pitch;
    const float slot =
        (static_cast<float>(r * rows[0]->columns) - 0.5f * static_cast<float>(shown - 1)) *
        slot_pitch;
    row->center_rows = false;
    row->padding_left = slot - centre + (outer->cell_size.x - row->cell_size.x) / 2;
    row->padding_top = (outer->cell_size.y - row->cell_size.y) / 2;
  }
}

void PlayManager::DestroyRemaingBlocks(bool isAnimateBlock) {
  for (auto& h : blocks) {
    Block* b = h.Get();
    if (b == nullptr) continue;
    if (isAnimateBlock && b->blockData != nullptr) {
      InstiateMergeBlock(b->blockData->blockType, b->GetNode()->CanvasPosition());
    }
    b->Remove();
  }
}

}  // namespace board
