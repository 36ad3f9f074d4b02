#pragma once
// PlayManager: the single controller of the game-board screen.
//
// The board side lives in board/ (building, movement, matching, special blocks, goals); the
// session side (moves, score, hints, tutorials, results) in session/. Every state change of a
// move is decided by the board model (board/rules) when the swipe starts; the sequences here
// play those changes out with their animations, sounds and waits.
//
// Its plain data of the play is PlaySession (board/play_session.h) and the views it drives are
// BoardViews (board/board_views.h); the members below are grouped by where their code lives:
//
// [SECTION] Instance and templates        (board/play_manager_build.cpp)
// [SECTION] Board state and building      (board/play_manager_build.cpp)
// [SECTION] Movement                      (board/play_manager_move.cpp)
// [SECTION] Match resolution and effects  (board/play_manager_match.cpp)
// [SECTION] Goals                         (board/play_manager_goals.cpp)
// [SECTION] Session: moves, quit, restart (session/play_manager_session.cpp)
// [SECTION] Validation                    (session/validation.cpp)
// [SECTION] Score                         (session/score.cpp)
// [SECTION] Hints                         (session/hints.cpp)
// [SECTION] Tutorial                      (session/tutorial.cpp)
// [SECTION] Play records                  (session/play_manager_session.cpp)

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/block.h"
#include "board/board_views.h"
#include "board/chef_collection.h"
#include "board/grid_cell.h"
#include "board/play_session.h"
#include "board/rules/board_model.h"
#include "board/rules/records.h"
#include "board/rules/resolve.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/layout.h"
#include "services/game_context.h"
#include "services/play_records.h"

namespace board {

using OnNextPlayCallback = std::function<void(const Levels*)>;

struct GameBoardBackgroundCell {
  int objectId = 0;
  std::string objectName;
  engine::Handle<engine::Node> node;
};

class PlayManager : public engine::Behaviour, public PlaySession, public BoardViews {
 public:
  using NodeFactory = std::function<engine::Node*(engine::Node* parent)>;

  // ---- [SECTION] Instance and templates
  static PlayManager* Instance() { return services::Find<PlayManager>(); }
  NodeFactory gridCellPrefab, blockPrefabe, magnetObject, arrowObject, teleportObject;
  NodeFactory blastBlockAnimationPrefab;
  std::array<NodeFactory, 7> blockMergePrefabs;  // green, yellow, orange, purple, red, blue, pink
  std::vector<std::pair<int, NodeFactory>> backgroundPrefab;  // objectId -> template
  float maxBoardWidth = 992;  // wider boards are scaled down to fit the screen
  engine::Vec2 singleGridCell{230, 230}, doubleGridCell{210, 210}, tripleGridCell{180, 180};
  engine::Vec2 singleTikCell{90, 90}, doubleTikCell{80, 80}, tripleTikCell{66, 66};
  engine::Vec2 fourthGridCell, fourthTikCell;
  float gridAnimationClip = 0.3f;
  float teleportInAnimationClip = 0.25f;
  float teleportOutAnimationClip = 0.25f;
  float onReturnToIdleAnimationClip = 0.1f;
  std::vector<std::string> allBlockType = DefaultAllBlockType();
  // Plays a sound by its key (the sound table is wired by the screen layout).
  std::function<void(std::string_view)> playSound;

  void Awake() override;
  void OnDestroy() override;
  // The instance goes with its object, also when the whole world is torn down.
  ~PlayManager() override;

  // ---- [SECTION] Board state and building
  Levels actualLevels;
  Levels deepClonelevels;
  LevelData* levelData = nullptr;
  int levelNumber = 0;
  int numberOfColoumn = 0;
  int numberOfRow = 0;
  engine::Vec2 cellSize;
  std::vector<engine::Handle<GridCell>> gridCells;
  std::vector<engine::Handle<Block>> blocks;
  engine::Handle<engine::Node> grideFirstCell;
  std::vector<engine::Handle<engine::Node>> instiatedGridExtraObject;
  std::vector<std::string> availableBlockOnLevel;
  bool isBlockGenerated = false;
  engine::SequenceHandle blockInstantiateCoroutine;
  std::vector<GameBoardBackgroundCell> backgroundInstantiate;
  rules::Board model;  // the rules' view of the board being played

  void LoadingInProgress(const Levels& levels, OnNextPlayCallback onNextPlay);
  engine::Sequence LoadLevelProgress(Levels levels, OnNextPlayCallback onNextPlay);
  void OnLoadLevel(const Levels& levels, bool gridGenerateHere, OnNextPlayCallback onNextPlay);
  engine::Sequence LoadLevel(bool gridGenerateHere, OnNextPlayCallback onNextPlay);
  void DeepCopyLevel(const Levels& levels);
  engine::Sequence PlacedBlocked(std::vector<BlockData> blockDatas, bool isTutorial);
  engine::Sequence ActivateGameBoard();
  void DismissOnLevelLoad();
  void DestroyGrids();
  void GridCellActivateion(bool isActive);
  void BlockCovers();
  static bool OnTileBlock(std::string_view blockType);
  engine::Sequence SetBackground();
  // The background of `level`, hidden, its picture made ahead of the level's start.
  void PrepareBackground(int level);
  // The background of this kind, made (hidden) when there is none yet.
  engine::Node* BackgroundFor(int objectId);
  // Longest the board waits for its background picture to be made (seconds).
  static constexpr double kBackgroundWait = 1.0;
  static int GetObjectId(int LevelId);

  // The current board's cell at (x, y), or null.
  GridCell* CellAt(int x, int y) const;
  Block* BlockOf(int modelIndex) const;
  // Writes the model's records back into the deep copy, so its blockDatas describe the board.
  void SyncDeepCopy();

  // ---- [SECTION] Movement
  std::vector<engine::Handle<GridCell>> blockSwipingRoute;
  engine::SequenceHandle blockMoveCoroutine;

  void SwipBlock(Block* block, const std::string& direction);
  bool IsSwipBlock(const BlockData& blockData, std::string_view direction) const;
  static GridStep Vector2Direction(std::string_view direction);
  bool IsNextGridFreeToMove(const GridCell* gridCell) const;
  bool IsBlockMoveWhenGridCellHaveBlock(const GridCell* gridCell) const;
  void BlockSwiped(Block* block, rules::MoveResult move);
  engine::Sequence BlockMove(engine::Handle<Block> block, rules::MoveResult move, float speed);
  void SetBlockSwipeAnimation(Block* block);
  // The rules random source (hidden-block reveals); tests replace it.
  std::unique_ptr<rules::RandomSource> random = std::make_unique<rules::SeededRandom>(20261223);

  // ---- [SECTION] Match resolution and effects
  std::vector<engine::Handle<engine::Node>> blastBlockAnimation;
  engine::Sequence OnBlockSwipingCompleted(engine::Handle<Block> block, rules::MoveResult move);
  engine::Node* InstiateMergeBlock(std::string_view blockType, engine::Vec2 at);
  bool IsResolving() const { return resolving_; }
  // Forgets a move stopped half-way (the board is being rebuilt).
  void ClearResolution();
  // Goal icons of earlier moves still in the air.
  int IconsInFlight() const { return icons_in_flight_; }

  // ---- [SECTION] Goals
  std::vector<CollectableBlocks> collectableBlocks;
  std::array<engine::Handle<ChefCollection>, 4> chefCollections;
  bool IsCollectable(std::string_view blockType) const;
  bool IsAllElementCollected() const;
  engine::Sequence CollectableElement(std::optional<Levels> levels, OnNextPlayCallback onNextPlay);
  void DestroyRemaingBlocks(bool isAnimateBlock);
  ChefCollection* SlotFor(std::string_view blockType) const;

  // ---- [SECTION] Session: moves, quit, restart
  // The quit pop-up's pictures and title fonts: normal and hard levels.
  std::array<engine::PictureId, 2> quitPopupSprites{engine::kNoPicture, engine::kNoPicture};
  std::array<engine::PictureId, 2> quitCloseSprites{engine::kNoPicture, engine::kNoPicture};
  std::array<std::string, 2> titleFonts{"bold", "bold"};

  void SetLevelNumber(int n) { levelNumber = n; }
  void OnNextPlay(const Levels* levels);
  void ContinuePlay();
  void ResetCurrentMoves();
  void ChangeMoves(int moves);
  void SetMovesPulse(bool on);  // the low-moves warning on the moves counter
  void SetMovesText(const std::string& text);
  static int MovesOffSet(int numberOfMoves);
  void ActivateMoves();
  void IsMovesStartStatus(bool start) { isMovesStart = start; }
  void ActivateFooter(bool isActivate);
  std::optional<std::vector<HandMovement>> IsTutorialLevel() const;
  void OnExtraMovesAds();
  void OnExtraMovesGet(bool isCollected);
  engine::Sequence IncreasedMoves();
  void OnRestart(bool isPlayButtonShow);
  void RetryCurrentLevel();
  void OpenQuitPanel();
  void OnQuit();
  void ContinueLevel();
  engine::Sequence WaitToDismiss(bool isBack);
  void GotoHome();
  void UserSurrendLevel();
  void UserSurrendLevelToExit();
  void Dismiss();
  void SetCharacterAnimationState(MayorAnimationState state);
  void FixedUpdate() override;
  void OnApplicationPause(bool paused) override { pauseTimer = paused; }

  // ---- [SECTION] Validation
  engine::Sequence ValidateGames();
  void ValidateCommonAction(bool isActive);
  bool IsLastTutorial(const Levels& levels) const;

  // ---- [SECTION] Score
  std::vector<engine::Handle<engine::Node>> scoreObject;
  NodeFactory scorePopupPrefab;
  float scoreAnimationClip = 0.8f;
  void ScorePartition(const Levels& levels);
  static int AdditionalIncrementScore(int NewPlayingScore);
  engine::Sequence SetScore(int NewPlayingScore);
  engine::Sequence InstiateScoreAnimation(engine::Vec2 position, int mergeCount);
  engine::Sequence ConvertMovesToPoint();
  void DismissProgress();
  void HideScorePopups();
  float BarFill() const;  // the bar as drawn: the counting may stop a step short of the score

  // ---- [SECTION] Hints
  float handAnimationClip = 0.35f;
  engine::SequenceHandle hintPlayCoroutine;
  engine::SequenceHandle handCoroutine;
  engine::SequenceHandle highlightCoroutine;
  void OnHintPlay();
  engine::Sequence HintPlay();
  engine::Sequence RestetHintData();
  // Starts laying out the level's starting board (blocks, goals, moves) afresh.
  void LayOutStartingBoard();
  void BlockSwipeViaHand(GridCell* gridCell, const std::string& direction);
  engine::Sequence HintSwipeAction(engine::Vec2 startPosition, engine::Vec2 endPosition,
                                   engine::Handle<Block> block, std::string direction);
  void DismissHint();
  engine::Sequence DismissHint1();
  void OnHintPurchased();
  void ArrangeHintButtons();
  void DeHighlightedHint(float time);
  engine::Sequence WaitToHighlightedHint(float time);
  void HighlightedHint();
  // Where the hand ends for a swipe of the cell at (x, y), as the hint shows it.
  engine::Vec2 HintHandTarget(int x, int y, const std::string& direction) const;

  // ---- [SECTION] Tutorial
  float tutorialAnimationClip = 0.3f;
  float tutorialAnimationClipidle = 0.1f;
  void ShowTutorialMessage(bool isSwipAudioPlay);
  engine::Sequence ShowTutorialMessageSequence(bool isSwipAudioPlay);
  void OnDismissTutorials();
  engine::Sequence OnWaitToDismissTutorials(HandMovement handMovement);
  void TutorialHint(const HandMovement& handMovement);
  engine::Sequence DragHand(engine::Vec2 startPosition, engine::Vec2 endPosition,
                            engine::Handle<Block> block, std::string message,
                            HandMovement handMovement);
  void OnBlockSelected();
  void OnDeselection();
  void NextTutorialStep();
  void EndScript();
  // The steps the validation runs after a move while the script runs.
  engine::Sequence TutorialAfterMove();
  // The box over a found match (message2) and its closing before the match goes on.
  void ShowTutorialMessage(const std::string& message, const std::string& buttonText);
  engine::Sequence CloseMatchMessage();
  void HideTutorialMessage();
  const HandMovement* CurrentTutorialStep() const;
  engine::Node* MessageBox() const;
  engine::Node* DimmingLayer() const;
  // Where the step's hand starts and ends its drag, in canvas units; false without its cells.
  bool TutorialHandPath(const HandMovement& m, engine::Vec2& start, engine::Vec2& end) const;
  // What the step works on: its cells and the ground the hand covers on its way.
  std::vector<engine::Rect> TutorialStepFootprint(const HandMovement& m) const;
  // Puts the message box where the step's footprint leaves it clear.
  void PlaceTutorialMessage(const HandMovement& m);

  // ---- [SECTION] Play records
  void UpdateUserAction(services::LevelStatus status, int totalPoint, int levelStar, int usedMoves);
  void UpdateMatchHistory(bool win, int stars, int level);

 private:
  struct PendingEnd;
  std::optional<engine::Vec2> messageBoxHome_;  // where the layout put the box
  bool quitAnswered_ = false;  // the quit pop-up's Quit or Continue was taken this showing
  engine::Sequence PlayEvents(engine::Handle<Block> moved, rules::MoveResult move);
  engine::Sequence DestroyObJect(rules::Event e);
  void TakeBlast(std::string_view kind, engine::Vec2 at, engine::Handle<engine::Node>& out);
  engine::Sequence HideAfterFrame(engine::Handle<engine::Node> n);
  engine::Sequence DestroyAfter(engine::Handle<engine::Node> n, double seconds);
  engine::Node* LayOutCell(int index, int x, int y, engine::Vec2 origin, bool move_first);
  engine::Vec2 CellLocal(int x, int y) const;
  void SizeGridContainer();
  void ArrangeGoalRows(int n);
  void CollectNewBlocksStarted() {}

  engine::Sequence ValidateWin();
  engine::Sequence ValidateOutOfMoves();
  // The points pop-ups of matches still showing or counting; a win waits for them.
  void CountMatchPoints(engine::SequenceHandle popup);
  bool MatchPointsPending() const;
  std::vector<engine::SequenceHandle> match_points_;
  bool resolving_ = false;
  // A swipe was taken and its move has not resolved yet (set before its slide starts).
  bool move_in_flight_ = false;
  bool tutorial_go_ = false;
  std::vector<rules::Pos> matched_cells_;
  int icons_in_flight_ = 0;
  engine::Vec2 grid_min_;

 private:
  services::Registration<PlayManager> registration_;
};

}  // namespace board
