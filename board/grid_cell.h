#pragma once
// GridCell: one cell of the board on screen: its tile, its overlay (arrow, magnet, teleport)
// and what stands on it.

#include "board/rules/records.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace board {

class Block;

class GridCell : public engine::Behaviour {
 public:
  GridCellData gridCellData;
  engine::Handle<Block> block;
  engine::Handle<Block> defaultBlock;
  int x = 0;
  int y = 0;
  engine::Image* gridCellImage = nullptr;
  engine::Handle<engine::Node> instiatedObject;
  engine::Handle<engine::Animator> instiatedObjectAnimator;
  engine::Handle<engine::Animator> teleportEffectAnimation;
  // The template's tile pictures: the board alternates two tones.
  engine::PictureId tileLight = engine::kNoPicture;
  engine::PictureId tileDark = engine::kNoPicture;

  void SetData(int x, int y);
  void HideGridCell();
  void HideGridCellAfter() { HideGridCell(); }
  void SetDefaultBlock(Block* b);
  void SetBlock(Block* b);
  void ResetBlock();
  void SetGridData(const GridCellData& entry, engine::Node* overlay);
  void TeleportEffect(int state);
  void ChangeAnimationState(int state);

  Block* GetBlock() const { return block.Get(); }
  bool Is(std::string_view kind) const { return gridCellData.gridCellType == kind; }

 private:
  engine::SkeletonPlayer* MagnetPlayer() const;
};

}  // namespace board
