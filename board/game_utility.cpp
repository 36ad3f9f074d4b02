/*
 * Collects the board's pictures into one flat list and finds them by name. Awake lets a single
 * instance register itself, Start then calls LoadSprites to fill the list, and GetSprite walks it.
 * The order of the list decides which picture wins when several names fit. Without a resources
 * service nothing is loaded and lookups give kNoPicture.
 */
#include "board/game_utility.h"

#include "engine/render/resources.h"

namespace board {

const std::array<std::string_view, 14>& GameUtility::SpriteFolders() {
  static const std::array<std::string_view, 14> kFolders{
      "GridCell/Stoper",
      "GridCell/Normal",
      "GridCell/Arrows",
      "GridCell/Magnet",
      "GridCell/Teleport",
      "Blocks/MatchingBlock",
      "Blocks/Earser",
      "Blocks/Collectable",
      "Blocks/Hidden",
      "Blocks/LockerBlockElement/BlockLocked",
      "Blocks/LockerBlockElement/SINGLE",
      "Blocks/LockerBlockElement/DOUBLE",
      "Blocks/onTileCollectable",
      "Blocks/nearCollectable_SingleMatch",
  };
  return kFolders;
}

void GameUtility::Awake() {
  // One catalogue for the whole run; a second one removes itself.
  if (Instance() != nullptr && Instance() != this) {
    // Destroys the whole node, and returns before Claim so that the first instance keeps the
    // registration.
    GetWorld()->Destroy(GetNode());
    return;
  }
  registration_.Claim(this, true);
}

GameUtility::~GameUtility() {
  // Also runs for a duplicate that Awake turned away, whose registration_ was never claimed.
  registration_.Release();
}

void GameUtility::OnDestroy() {
  registration_.Release();
}

void GameUtility::LoadSprites() {
  // Loaded() looks at the search list, so a load that found no pictures at all is tried again on
  // the next call.
  if (Loaded()) return;
  engine::Resources* res = GetWorld()->GetServices().resources;
  if (res == nullptr) return;
  // Paired with SpriteFolders() by index: folder i fills fields[i]. A new folder needs its field
  // at the same position here.
  std::vector<engine::PictureId>* fields[14] = {&gridCellSpriteStoper,
                                                &gridCellSpriteNormal,
                                                &gridCellSpriteArrow,
                                                &gridCellSpriteMagnet,
                                                &gridCellSpriteTeleport,
                                                &blockElementsMatching,
                                                &blockElementsEarser,
                                                &CollectableBlock,
                                                &hiddenBlock,
                                                &locker,
                                                &locker_Single,
                                                &locker_Double,
                                                &onTileCollectable,
                                                &nearCollectable_SingleMatch};
  SpritesDatas.clear();
  for (size_t i = 0; i < SpriteFolders().size(); ++i) {
    *fields[i] = res->LoadPictures(SpriteFolders()[i]);
    SpritesDatas.insert(SpritesDatas.end(), fields[i]->begin(), fields[i]->end());
  }
}

int FindSpriteIndex(const std::vector<std::string_view>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view n = names[i];
    // "Red" is found under "Red" or "1Red", whichever comes first in the list; an exact name gets
    // no preference. The empty check is needed because substr(1) throws on an empty view.
    if (n == name || (!n.empty() && n.substr(1) == name)) return static_cast<int>(i);
  }
  return -1;
}

engine::PictureId GameUtility::GetSprite(std::string_view name) const {
  engine::Resources* res = GetWorld()->GetServices().resources;
  if (res == nullptr) return engine::kNoPicture;
  for (engine::PictureId id : SpritesDatas) {
    std::string_view n = res->PictureName(id);
    // The same rule as in FindSpriteIndex, written out again over picture ids; change both
    // together.
    if (n == name || (!n.empty() && n.substr(1) == name)) return id;
  }
  return engine::kNoPicture;
}

}  // namespace board
