#pragma once
// The level records: one catalogue entry (Levels) and everything below it. Plain data; copies
// are deep (every member is a value), so DeepClone is a copy that shares nothing.

#include <optional>
#include <string>
#include <vector>

namespace board {

struct ActionData {
  std::string action;
  std::vector<int> coin;
  std::vector<int> life;
  std::vector<int> hint;
};

struct CollectableBlocks {
  std::string blockType;
  int count = 0;
};

struct ConnectedGridCell {
  int x = 0;
  int y = 0;
};

struct GridCellData {
  int x = 0;
  int y = 0;
  std::string gridCellType;
  std::string gridCellSpriteName;
  std::optional<ConnectedGridCell> connectedTo;
  std::string direction;
};

struct BlockData {
  int x = 0;
  int y = 0;
  int count = 0;
  bool isCollectable = false;
  std::string lockedType;
  std::string blockType;
  std::string spriteName;
  std::string blockSpriteLockerName;
};

struct HintStep {
  int stepId = 0;
  int x = 0;
  int y = 0;
  std::string direction;
};

struct Cell {
  int x = 0;
  int y = 0;
};

struct HandMovement {
  bool isPlayerItself = false;
  bool isFullGridShow = false;
  bool isOnlyMessage = false;
  bool isMessageBoxContinue = false;
  bool isMessageAndActionTogether = false;
  bool isMovesHighlighted = false;
  std::string buttonText = "Okay!";
  std::string message;
  std::string message2;
  std::string message3;
  std::string swipeDirection;
  Cell swipeFrom;
  Cell swipeTo;
  Cell selectableBlock;
  std::vector<Cell> highlightedBlock;
  std::vector<Cell> highlightedGrids;
};

struct Tutorial {
  // Absent or null: the level has no tutorial. An array makes it a tutorial level.
  std::optional<std::vector<HandMovement>> handMovement;
};

struct LevelData {
  int x = 0;
  int y = 0;
  int moves = 0;
  int basePoint = 0;
  int xPoint = 0;
  int blockPoints = 0;
  int coins = 0;
  std::vector<CollectableBlocks> collectableBlock;
  std::vector<GridCellData> gridCellDatas;
  std::vector<BlockData> blockDatas;
  Tutorial tutorial;
  std::vector<HintStep> hintStep;
};

struct Levels {
  int levelNumber = 0;
  int levelId = 0;
  int tutorialOrder = 0;
  bool isHidden = false;
  bool isHardLevel = false;
  ActionData actionData;
  LevelData levelData;

  // Every record here is held by value, so a copy shares nothing with its source.
  Levels DeepClone() const { return *this; }
  bool HasTutorial() const { return levelData.tutorial.handMovement.has_value(); }
};

}  // namespace board
