// PlayManager: the validation after each move, the win steps and the out-of-moves steps.

#include <algorithm>

#include "board/play_manager.h"
#include "board/rules/score.h"
#include "engine/ui/button.h"
#include "services/ad_service.h"
#include "services/navigation.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/purchase_hint.h"

namespace board {

using namespace engine;
using services::PreferenceManager;

// Decides what follows a move: a tutorial step, the next part of a tutorial level, a win, more
// play or a loss. ValidateGames tests these in that order and awaits ValidateWin or
// ValidateOutOfMoves when the play ends. Both first disable the settings and hint buttons through
// ValidateCommonAction, then record the result and wait briefly before showing their pop-up. The
// win sets isALLElementCollected, which keeps a later pass from starting it twice.
bool PlayManager::IsLastTutorial(const Levels& levels) const {
  if (services::Screens() == nullptr) return true;
  const auto& all = services::Screens()->AllLevels();
  auto parts = std::count_if(all.begin(), all.end(), [&levels](const Levels& l) {
    return l.levelNumber == levels.levelNumber;
  });
  // With three entries sharing the level number, orders 1 and 2 give false and order 3 gives true.
  return levels.tutorialOrder >= parts;
}

// isActive drives only the two buttons; the hint purchase and board settings are dismissed
// whichever value is passed.
void PlayManager::ValidateCommonAction(bool isActive) {
  if (purchaseHint != nullptr) purchaseHint->Dismiss();
  if (settingsButton != nullptr) settingsButton->interactable = isActive;
  if (hintButton != nullptr) hintButton->interactable = isActive;
  if (services::Screens() != nullptr) services::Screens()->DismissSettingsOnGameBoard();
}

Sequence PlayManager::ValidateGames() {
  ++validations;
  if (isHintPlay) {
    swipingCompleted = false;  // the demonstration may take its next step
    co_return;
  }
  if (levelData == nullptr) co_return;
  if (isTutorialLevel && levelData->tutorial.handMovement) {
    co_await TutorialAfterMove();
  }
  // Read after the tutorial's await and only once, so both tests below act on the same answer.
  bool collected = IsAllElementCollected();
  if (collected && !isALLElementCollected && !isTutorialLevel && levelData->tutorial.handMovement &&
      !IsLastTutorial(deepClonelevels)) {
    // The next part of a tutorial level loads in place, keeping the play record and score.
    const Levels* next = nullptr;
    if (services::Screens() != nullptr) {
      for (const Levels& l : services::Screens()->AllLevels()) {
        if (l.levelNumber == deepClonelevels.levelNumber &&
            l.tutorialOrder == deepClonelevels.tutorialOrder + 1) {
          next = &l;
          break;
        }
      }
    }
    // If the orders have a gap, say parts 1 and 3, no entry has order 2, so next stays null and
    // the level ends as a normal win.
    if (next != nullptr) {
      Levels copy = *next;
      OnLoadLevel(copy, true, nullptr);
      co_return;
    }
  }
  if (collected && !isALLElementCollected) {
    co_await ValidateWin();
    co_return;
  }
  // Both counters must be zero for a loss; with 0 and 1 the play goes on.
  if (currentMoves != 0 || currentMovesAfterBlockCompletion != 0) {
    if (tutorial) NextTutorialStep();
    co_return;
  }
  co_await ValidateOutOfMoves();
}

Sequence PlayManager::ValidateWin() {
  ValidateCommonAction(false);
  if (auto* ads = services::Ads()) ads->ShowInterstitial({});
  services::Navigation* sm = services::Screens();
  int total = sm != nullptr ? sm->TotalLevels() : 0;
  // Read once before the awaits, so progress, stars, history and the pop-up all use the same level
  // number.
  int n = deepClonelevels.levelNumber;
  // Only a win on the furthest level moves progress. With 50 levels, winning 50 stores 51 and the
  // check below puts it back to 50.
  if (services::PreferenceManager::LastPlayLevel() == n) {
    services::PreferenceManager::LastPlayLevel(n + 1);
    if (sm != nullptr) sm->MarkLastPlayLevelChanged();
    if (services::PreferenceManager::LastPlayLevel() > total)
      services::PreferenceManager::LastPlayLevel(services::PreferenceManager::LastPlayLevel() - 1);
  }
  // Compared after the raise above: if both stood at 4, a win on 4 makes them 5.
  if (services::PreferenceManager::CurrentLevel() < services::PreferenceManager::LastPlayLevel()) {
    services::PreferenceManager::CurrentLevel(services::PreferenceManager::CurrentLevel() + 1);
    if (services::PreferenceManager::CurrentLevel() > total)
      services::PreferenceManager::CurrentLevel(1);
  }
  if (tutorial) services::PreferenceManager::IsCompletedTutorial(true);
  // Set before the first co_await, so a validation that runs while the win is waiting sees it.
  isALLElementCollected = true;
  DestroyRemaingBlocks(true);
  // Taken before the leftover moves become points: 20 moves with 6 left gives 14.
  int usedMoves = numberOfMoves - currentMoves;
  // The points of the last matches may still be counting: the win counts them all first.
  auto points_in = [this] { return !MatchPointsPending(); };
  if (!tutorial) {
    co_await ConvertMovesToPoint();
  } else {
    if (static_cast<size_t>(tutorialStep) <= tutorial->size()) tutorialStep = 0;
    if (!tutorial->empty() && (*tutorial)[0].isMovesHighlighted) co_await ConvertMovesToPoint();
    // Pending points must land before the score is compared with the minimum below.
    if (!points_in()) co_await WaitUntil(points_in);
    // A tutorial win scores at least the full star total: 300 against 500 becomes 500, while 700
    // stays.
    playingScore = std::max(totalstarProgressScore, playingScore);
    co_await SetScore(playingScore);
  }
  if (!points_in()) co_await WaitUntil(points_in);
  // The score earned decides the stars (the same function the simulator uses), not how far the
  // bar's counting got.
  const int levelStar = WinStars(playingScore, totalstarProgressScore);
  services::PreferenceManager::SetLevelStar(n, levelStar);
  SetMovesPulse(false);
  UpdateUserAction(services::LevelStatus::WIN, playingScore, levelStar, usedMoves);
  UpdateMatchHistory(true, levelStar, n);
  SetCharacterAnimationState(MayorAnimationState::Happy);
  co_await WaitSeconds(0.7);
  if (levelCompleted != nullptr) {
    levelCompleted->OnLevelCompletedInfo(n, deepClonelevels.isHardLevel, levelData->coins,
                                         levelStar, playingScore);
  }
}

Sequence PlayManager::ValidateOutOfMoves() {
  ValidateCommonAction(false);
  if (auto* ads = services::Ads()) ads->HideBanner();
  std::vector<ChefCollection*> slots;
  for (auto& h : chefCollections) {
    if (ChefCollection* c = h.Get(); c != nullptr && c->totalCollect > 0) slots.push_back(c);
  }
  SetMovesPulse(false);
  userAction.playTime = static_cast<float>(playTime);
  userAction.status = services::LevelStatus::LOSE;
  // ValidateGames comes here only with no moves left, so used equals total.
  userAction.usedMoves = userAction.totalMoves = numberOfMoves;
  services::PreferenceManager::LastPlayMatchStatus("LOSE");
  userAction.actionData =
      services::ToJson(services::PlayerLevelAction{playerLevelSteps, deepClonelevels.levelNumber});
  UpdateMatchHistory(false, 0, deepClonelevels.levelNumber);
  SetCharacterAnimationState(MayorAnimationState::Sad);
  co_await WaitSeconds(0.4);
  if (levelFailed != nullptr) {
    levelFailed->OnLevelFailedInfo(deepClonelevels.levelNumber, deepClonelevels.isHardLevel, slots,
                                   "Oops! Out of moves");
  }
}

}  // namespace board
