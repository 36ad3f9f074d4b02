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
