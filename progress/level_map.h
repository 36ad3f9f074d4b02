#pragma once
// The level map on the home page: path sets (map segments with ordered slots) stacked in a
// scroll view, one LevelCell per visible level, and the marker on the current level.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "engine/core/math.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"
#include "engine/ui/layout.h"
#include "services/file_data_manager.h"
#include "services/game_context.h"

namespace progress {

class LevelCell : public engine::Behaviour {
 public:
  int levelNumber = 0;
  bool isLockLevel = true;
  bool ishardLevel = false;
  engine::Image* cellImage = nullptr;
  // 0 current, 1 played, 2 hard (played or current), 3 locked, 4 locked hard.
  std::array<engine::PictureId, 5> levelCellSprites{};
  engine::Text* levelNumberText = nullptr;
  std::array<engine::Image*, 3> starFrames{nullptr, nullptr, nullptr};
  std::array<engine::Image*, 3> starFills{nullptr, nullptr, nullptr};
  std::array<engine::PictureId, 2> stars{};
  std::array<engine::PictureId, 2> ghosts{};
  engine::Animator* animator = nullptr;  // the current level's highlight

  void SetLevelData(int levelNumber, int lastPlayId, bool ishardLevel);
  void OnPlayLevel();
  int PictureIndex() const { return picture_index_; }

 private:
  int picture_index_ = 3;
};

class LevelCellContainer : public engine::Behaviour {
 public:
  engine::Node* coverContainer = nullptr;
  engine::Image* image = nullptr;
  std::vector<engine::Vec2> levelCellTransform;  // slot positions in the path set
  std::vector<engine::Handle<LevelCell>> createdLevelCells;
  float coverLift = 0;  // how far the cover stands above its place in the template
};

class LevelMapManager : public engine::Behaviour {
 public:
  static LevelMapManager* Instance() { return services::Find<LevelMapManager>(); }
  // Set when a win moved the last played level; the next map visit moves the marker.
  static bool& isLastPlayLevelidChange();

  using NodeFactory = std::function<engine::Node*(engine::Node* parent)>;
  // Templates by name (= pathId), background pictures by name (= mapBackground).
  std::map<std::string, NodeFactory> levelCellContainersPrefabe;
  std::function<engine::PictureId(const std::string&)> pathSetSprite;
  std::vector<engine::Handle<LevelCellContainer>> instantiateLevelCellContainers;
  engine::ScrollView* levelScrollRect = nullptr;
  engine::Node* levelCellContainersTransform = nullptr;
  std::vector<engine::Handle<LevelCell>> levelCells;
  NodeFactory LevelCellPrefabe;
  engine::Node* currentLevelCellIndicator = nullptr;
  engine::Handle<LevelCell> newLevelCell;
  float segmentHeight = 2400;
  // Room below the first path set, so its first cells scroll clear of the buttons that stand
  // over the map's foot (measured from the safe area's lower edge, which is added to it).
  float footRoom = 0;
  // How far a cell's drawing reaches above its slot (stars, the marker): the cover of the last
  // path set keeps its lower edge above that on every cell it holds.
  float coverClearance = 0;

  void Awake() override;
  void Update() override;
  ~LevelMapManager() override;

  void InitializedLevelCells(const std::vector<board::Levels>& levelsData,
                             const std::vector<services::LevelMap>& levelMap);
  void ShifttargetedLevelCell(const std::vector<board::Levels>& levelsData,
                              const std::vector<services::LevelMap>& levelMap,
                              std::function<void(bool)> onNext);
  LevelCell* SetCurrentLevelCellPosition();
  LevelCell* CellFor(int levelNumber) const;
  // Scrolls at once so the level's cell is in view; a level without a cell is not scrolled to.
  void FocusOnLevel(int levelNumber);
  bool MarkerMoving() const { return marker_moving_; }

 private:
  engine::Sequence SetUpCells(engine::Handle<LevelCellContainer> set, size_t first,
                              std::vector<board::Levels> levels, bool last);
  void PlaceMarkerOn(LevelCell* cell);
  void LayOutSegments();
  void PlaceCover(LevelCellContainer* set, size_t cells);
  // Draws the pictures of the path sets near the view only: each is rasterised when first
  // drawn, and all of a long map at once would stall the frame the map first shows.
  void ShowPicturesInView();
  bool marker_moving_ = false;
  float headroom_ = 0;  // content above the last path set, for the part of its cover raised out

 private:
  services::Registration<LevelMapManager> registration_;
};

}  // namespace progress
