#pragma once
// GameUtility, board side: the picture catalogue. The fourteen board folders are loaded once,
// in a fixed order, into one search list; lookups walk it in that order.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "services/game_context.h"

namespace board {

class GameUtility : public engine::Behaviour {
 public:
  static GameUtility* Instance() { return services::Find<GameUtility>(); }
  // The folders, in search order.
  static const std::array<std::string_view, 14>& SpriteFolders();

  void Awake() override;
  void Start() override { LoadSprites(); }
  void OnDestroy() override;
  // The instance goes with its object, also when the whole world is torn down.
  ~GameUtility() override;

  void LoadSprites();
  // The first picture whose name is `name`, or whose name minus its first character is.
  engine::PictureId GetSprite(std::string_view name) const;
  bool Loaded() const { return !SpritesDatas.empty(); }

  // One array per folder, and the search list they make together.
  std::vector<engine::PictureId> gridCellSpriteStoper, gridCellSpriteNormal, gridCellSpriteArrow,
      gridCellSpriteMagnet, gridCellSpriteTeleport, blockElementsMatching, blockElementsEarser,
      CollectableBlock, hiddenBlock, locker, locker_Single, locker_Double, onTileCollectable,
      nearCollectable_SingleMatch;
  std::vector<engine::PictureId> SpritesDatas;

 private:
  services::Registration<GameUtility> registration_;
};

// The lookup rule on its own, for any list of names: index of the first match or -1.
int FindSpriteIndex(const std::vector<std::string_view>& names, std::string_view name);

}  // namespace board
