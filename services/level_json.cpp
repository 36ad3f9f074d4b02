/*
 * Connects the board's level records to JSON and gives two ways in from text. The macros generate
 * the conversion pairs declared in the header, and nested records are converted through their own
 * pair. A single level goes straight through those conversions, while a list of levels is read as
 * a whole catalogue document by the services layer.
 */
#include "services/level_json.h"

#include "engine/io/json.h"
#include "services/file_data_manager.h"

namespace board {

// A key missing from the JSON takes its value from a default-constructed record, so {"x": 3} read
// as a Cell gives x 3 and the default y. A key that is present with the wrong kind of value
// throws. A field added to a record must be named here too, or it is silently neither read nor
// written.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ActionData, action, coin, life, hint)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CollectableBlocks, blockType, count)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ConnectedGridCell, x, y)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(GridCellData, x, y, gridCellType,
                                                gridCellSpriteName, connectedTo, direction)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BlockData, x, y, count, isCollectable, lockedType,
                                                blockType, spriteName, blockSpriteLockerName)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HintStep, stepId, x, y, direction)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Cell, x, y)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HandMovement, isPlayerItself, isFullGridShow,
                                                isOnlyMessage, isMessageBoxContinue,
                                                isMessageAndActionTogether, isMovesHighlighted,
                                                buttonText, message, message2, message3,
                                                swipeDirection, swipeFrom, swipeTo, selectableBlock,
                                                highlightedBlock, highlightedGrids)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Tutorial, handMovement)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LevelData, x, y, moves, basePoint, xPoint,
                                                blockPoints, coins, collectableBlock, gridCellDatas,
                                                blockDatas, tutorial, hintStep)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Levels, levelNumber, levelId, tutorialOrder,
                                                isHidden, isHardLevel, actionData, levelData)

engine::Result<Levels> ParseLevels(std::string_view text) {
  return engine::ParseRecord<Levels>(text);
}

engine::Result<std::vector<Levels>> ParseLevelList(std::string_view text) {
  // The one reader of catalogue documents, so every list of levels is a checked one.
  auto catalogue = services::ParseLevelsResponce(text);
  // The two Result types differ, so the error is wrapped again.
  if (!catalogue) return engine::Error{catalogue.error()};
  return std::move(catalogue->levels);
}

}  // namespace board
