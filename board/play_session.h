#pragma once
// PlaySession: the plain data of one play of a level, as the board and the session read and
// write it: the moves, the flags of who may move, the tutorial and hint progress, the score and
// the play record. No views and no behaviour: the controller sequences it.

#include <optional>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "services/play_records.h"

namespace board {

struct PlaySession {
  enum class MayorAnimationState { None = 0, Idle = 1, Happy = 2, Sad = 3 };

  // Moves: the level's limit, what is left, and what is left once every started move played out.
  int numberOfMoves = 0;
  int currentMoves = 0;
  int currentMovesAfterBlockCompletion = 0;
  int extraMovesCount = 5;
  bool IsExtraMoveTake = false;

  // Who may move: the player (the move gate), a hint's demonstration, a tutorial's script.
  bool isMovesStart = false;
  bool isHintPlay = false;
  bool swipingCompleted = false;
  double lastMatchedTime = 0;
  bool isTutorialLevel = false;
  std::optional<std::vector<HandMovement>> tutorial;
  int tutorialStep = 0;
  bool IsBlockSelect = false;
  std::vector<HintStep> hintStep;

  // The play so far.
  int stepNumber = 0;
  std::string playerLevelStepString;
  std::vector<std::string> playerLevelSteps;  // the play record's steps
  bool isALLElementCollected = false;
  double playTime = 0;
  bool pauseTimer = false;
  MayorAnimationState mayorAnimationState = MayorAnimationState::None;

  // Score: the points so far and the points that fill the bar.
  int playingScore = 0;
  int totalstarProgressScore = 0;

  // The record of this play for the server.
  services::UserAction userAction;  // the record of this play

  // How often this board reopened for the player, and how many moves it has judged.
  int continuedPlays = 0;
  int validations = 0;
};

}  // namespace board
