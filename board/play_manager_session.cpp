// PlayManager: the session fields the board reads, and calls into the parts of the session
// that are still to come (each recorded until it exists).

#include "board/play_manager.h"

namespace board {

using namespace engine;

void PlayManager::ResetCurrentMoves() {
  numberOfMoves = currentMoves = currentMovesAfterBlockCompletion =
      levelData != nullptr ? levelData->moves : 0;
}

void PlayManager::SetMovesText(const std::string& text) {
  if (movesCount != nullptr) movesCount->text = text;
}

void PlayManager::ChangeMoves(int moves) {
  // A tutorial step hides the count behind "-" unless it highlights the moves.
  if (tutorial && tutorialStep >= 0 && static_cast<size_t>(tutorialStep) < tutorial->size() &&
      !(*tutorial)[static_cast<size_t>(tutorialStep)].isMovesHighlighted) {
    SetMovesText("-");
  } else {
    SetMovesText(std::to_string(moves));
  }
  Record("ChangeMoves " + std::to_string(moves));
}

void PlayManager::ActivateMoves() {
  // Revealed blocks' own checks were resolved with the move; their effects play in order
  // inside the move's sequence, so opening the board is all that is left here.
  isMovesStart = true;
}

std::optional<std::vector<HandMovement>> PlayManager::IsTutorialLevel() const {
  return levelData != nullptr ? levelData->tutorial.handMovement : std::nullopt;
}

void PlayManager::ValidateGames() { Record("ValidateGames"); }
void PlayManager::ContinuePlay() {
  Record("ContinuePlay");
  ChangeMoves(currentMoves);
}
void PlayManager::InstiateScoreAnimation(Vec2 at, int count) {
  Record("InstiateScoreAnimation " + std::to_string(count) + " at " +
         std::to_string(static_cast<int>(at.x)) + "," + std::to_string(static_cast<int>(at.y)));
}
void PlayManager::DeHighlightedHint(int value) { Record("DeHighlightedHint " + std::to_string(value)); }
void PlayManager::DismissProgress() { Record("DismissProgress"); }
void PlayManager::ActivateFooter(bool active) { Record(active ? "ActivateFooter true" : "ActivateFooter false"); }
void PlayManager::OnBlockSelected() { Record("OnBlockSelected"); }
void PlayManager::OnDeselection() { Record("OnDeselection"); }
void PlayManager::UpdateUserActionStart() { Record("UpdateUserAction START"); }
void PlayManager::ShowBottomAd() { Record("ShowBottomAd"); }
void PlayManager::ScorePartition() { Record("ScorePartition"); }
void PlayManager::SetScore(int score) { Record("SetScore " + std::to_string(score)); }
void PlayManager::ShowTutorialMessage(const std::string& message, const std::string& buttonText) {
  Record("ShowTutorialMessage " + message + " [" + buttonText + "]");
}
void PlayManager::HideTutorialMessage() { Record("HideTutorialMessage"); }

}  // namespace board
