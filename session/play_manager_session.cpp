// PlayManager, session side: moves and their display, extra moves, restart and retry, the
// quit pop-up, going home, the play clock and the mayor.

#include "board/animation_curve.h"
#include "board/play_manager.h"
#include "engine/ui/button.h"
#include "engine/ui/particles.h"
#include "services/ad_service.h"
#include "services/navigation.h"
#include "services/preference_manager.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_start.h"
#include "session/life_manager.h"
#include "session/sounds.h"

namespace board {

using namespace engine;
using services::LifePreference;
using services::PreferenceManager;

// ---- Moves -------------------------------------------------------------------------------

void PlayManager::ResetCurrentMoves() {
  // All three counters start from the level's moves, or from 0 without a level. numberOfMoves
  // keeps that starting figure, and the play records subtract currentMoves from it to get the
  // moves used.
  numberOfMoves = currentMoves = currentMovesAfterBlockCompletion =
      levelData != nullptr ? levelData->moves : 0;
}

void PlayManager::SetMovesText(const std::string& text) {
  if (movesCount != nullptr) movesCount->text = text;
}

// The warning limit depends on the level's starting moves, and ChangeMoves warns strictly below
// it. A level of 6 moves warns from 2 left, one of 20 from 4 left.
int PlayManager::MovesOffSet(int moves) {
  return moves < 7 ? 3 : 5;
}

void PlayManager::SetMovesPulse(bool on) {
  if (movesCountAnimator == nullptr) return;
  if (Node* glow = movesCountAnimator->GetNode()->Find("Glow")) glow->SetActive(on);
  // The animator's enabled flag tells whether the pulse is already on, so repeated calls with the
  // same value neither restart it nor reset the scale. STATE is left at 0.
  if (on && !movesCountAnimator->Enabled()) {
    movesCountAnimator->SetEnabled(true);
    movesCountAnimator->SetInteger("STATE", 1);
    movesCountAnimator->SetInteger("STATE", 0);
  } else if (!on && movesCountAnimator->Enabled()) {
    movesCountAnimator->SetEnabled(false);
    movesCountAnimator->GetNode()->scale = {1, 1};  // at rest when the pulse stops
  }
}

// Shows the moves left and pulses the counter when they run low. While a tutorial step is current
// the number is replaced by a dash, and a step that highlights the moves also keeps the pulse as
// it is.
void PlayManager::ChangeMoves(int value) {
  bool warn = value < MovesOffSet(numberOfMoves);
  // The sign is tested before the cast, because a negative step would turn into a huge index. A
  // step past the end of the script falls through to the normal display.
  if (levelData != nullptr && levelData->tutorial.handMovement && tutorialStep >= 0 &&
      static_cast<size_t>(tutorialStep) < levelData->tutorial.handMovement->size()) {
    SetMovesText("-");
    if (!(*levelData->tutorial.handMovement)[static_cast<size_t>(tutorialStep)]
             .isMovesHighlighted) {
      SetMovesPulse(warn);
    }
    return;
  }
  SetMovesText(std::to_string(value));
  SetMovesPulse(warn);
}

void PlayManager::ActivateMoves() {
  // Revealed blocks' own checks were resolved with the move and play inside its sequence, so
  // re-opening the board is all that is left here.
  isMovesStart = true;
}

void PlayManager::ActivateFooter(bool isActivate) {
  if (settingsButton != nullptr) settingsButton->GetNode()->SetActive(isActivate);
  if (hintButton != nullptr) hintButton->GetNode()->SetActive(isActivate);
}

// Returns a copy of the script; having no level gives the same empty result as a level without a
// tutorial.
std::optional<std::vector<HandMovement>> PlayManager::IsTutorialLevel() const {
  return levelData != nullptr ? levelData->tutorial.handMovement : std::nullopt;
}

// Passed by OnRestart to the loader as its callback, so the start pop-up follows the loading. A
// null level opens nothing.
void PlayManager::OnNextPlay(const Levels* levels) {
  if (levels != nullptr) {
    services::Screens()->ShowLevelStartInfo(*levels);
  }
}

void PlayManager::ContinuePlay() {
  ++continuedPlays;
  SetCharacterAnimationState(MayorAnimationState::Idle);
  // An unfinished tutorial takes over here: its message sequence hides the footer and sets the
  // moves text itself, so the normal setup below is skipped.
  if (tutorial && services::PreferenceManager::GetTutorialStatus(levelNumber) == 0) {
    ShowTutorialMessage(true);
    return;
  }
  ArrangeHintButtons();
  ActivateFooter(true);
  SetMovesText(std::to_string(currentMoves));
}

// ---- Extra moves -------------------------------------------------------------------------

void PlayManager::OnExtraMovesAds() {
  services::ShowRewardsAds([this](bool collected) { OnExtraMovesGet(collected); });
}

void PlayManager::OnExtraMovesGet(bool) {
  StartSequence(IncreasedMoves());
}

// Gives the extra moves and reopens the board. The counters change at once, the label stays blank
// for 0.1 seconds while the particles start, and the pulse runs 0.2 seconds more before moves are
// allowed again.
Sequence PlayManager::IncreasedMoves() {
  ValidateCommonAction(true);
  SetMovesText("");
  IsExtraMoveTake = true;
  currentMoves += extraMovesCount;
  // Both counters must agree after the gift, or the count kept for block completion would still
  // stand at the old figure.
  currentMovesAfterBlockCompletion = currentMoves;
  if (_5MovesParticles != nullptr && movesCount != nullptr) {
    _5MovesParticles->GetNode()->SetCanvasPosition(movesCount->GetNode()->CanvasPosition());
    _5MovesParticles->GetNode()->SetActive(true);
    _5MovesParticles->Play();
  }
  co_await WaitSeconds(0.1);
  SetMovesText(std::to_string(currentMoves));
  SetMovesPulse(true);
  // Set after SetMovesPulse, which ends with STATE 0 when it has just enabled the animator and
  // would undo this.
  if (movesCountAnimator != nullptr) movesCountAnimator->SetInteger("STATE", 1);
  co_await WaitSeconds(0.2);
  // Only noted here; UpdateUserAction sends these totals along with the next play record.
  userAction.extraMoves += extraMovesCount;
  userAction.rewardAd += 1;
  // The motion status of the blocks is cleared before ActivateMoves lets the player move again.
  for (auto& h : blocks) {
    if (Block* b = h.Get()) b->SetBlockMotionStatus(false);
  }
  ActivateMoves();
  // STATE goes back to 0 while the animator is still enabled, as the next call disables it and
  // resets the scale.
  if (movesCountAnimator != nullptr) movesCountAnimator->SetInteger("STATE", 0);
  SetMovesPulse(false);
  if (_5MovesParticles != nullptr) _5MovesParticles->GetNode()->SetActive(false);
  // The play goes on: the mayor, sad when the moves ran out, is at rest again.
  SetCharacterAnimationState(MayorAnimationState::Idle);
}

// ---- Restart, retry, quit, home ----------------------------------------------------------

void PlayManager::OnRestart(bool isPlayButtonShow) {
  // The old board is cleared before the level loads again: cells off, animation stopped, blocks
  // destroyed.
  GridCellActivateion(false);
  if (AnimationCurve::Instance() != nullptr) AnimationCurve::Instance()->StopAnimation();
  DestroyRemaingBlocks(false);
  const Levels* level =
      services::Screens() != nullptr
          ? services::Screens()->FindVisible(services::PreferenceManager::CurrentLevel())
          : nullptr;
  // Taken by value, so the loader gets a level of its own. When the current level is not found
  // among the visible ones, the level just played is used.
  Levels copy = level != nullptr ? *level : actualLevels;
  if (services::Screens() != nullptr) services::Screens()->DismissSettingsOnGameBoard();
  if (isPlayButtonShow) {
    LoadingInProgress(copy, [this](const Levels* l) { OnNextPlay(l); });
  } else {
    LoadingInProgress(copy, nullptr);
  }
  if (playSound) playSound("LEVEL_START");
}

void PlayManager::RetryCurrentLevel() {
  // OnRestart looks the level up by this preference, so it must name the level being played before
  // the call.
  services::PreferenceManager::CurrentLevel(deepClonelevels.levelNumber);
  OnRestart(true);
}

void PlayManager::OpenQuitPanel() {
  // Each showing takes one answer. Without this reset, OnQuit and ContinueLevel would both ignore
  // taps from the second showing on.
  quitAnswered_ = false;
  // Both bodies go off first, since the life type may have changed since the last showing and the
  // old text would stay visible.
  if (quitOnInfiniteLifePanel != nullptr) quitOnInfiniteLifePanel->SetActive(false);
  if (quitOnLoseLifePanel != nullptr) quitOnLoseLifePanel->SetActive(false);
  bool unlimited =
      services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES;
  if (Node* body = unlimited ? quitOnInfiniteLifePanel : quitOnLoseLifePanel) body->SetActive(true);
  if (playSound) playSound("POPUS");
  // Index 1 holds the hard level's look and index 0 the normal one, for picture, title font and
  // close button alike.
  size_t style = actualLevels.isHardLevel ? 1 : 0;
  if (quitPopupImage != nullptr) quitPopupImage->picture = quitPopupSprites[style];
  if (quitTitle != nullptr) quitTitle->font = titleFonts[style];
  if (quitCloseImage != nullptr) quitCloseImage->picture = quitCloseSprites[style];
  session::OpenPopup(quitAnimator, quitPanel);
}

void PlayManager::OnQuit() {
  // One answer per showing: a second tap while the pop-up closes would take another life.
  if (quitAnswered_) return;
  quitAnswered_ = true;
  // Only the quit itself leaves the play: Exit alone may still end in playing on.
  UserSurrendLevelToExit();
  if (session::LifeManager::Instance() != nullptr)
    session::LifeManager::Instance()->DecreasedLife();
  // The exit record and the lost life come before this: the sequence ends in GotoHome, which
  // empties deepClonelevels, and the record reads its level number.
  StartSequence(WaitToDismiss(true));
}

// Shares quitAnswered_ with OnQuit, so whichever button is tapped first decides and the other does
// nothing during the closing animation.
void PlayManager::ContinueLevel() {
  if (quitAnswered_) return;
  quitAnswered_ = true;
  StartSequence(WaitToDismiss(false));
}

Sequence PlayManager::WaitToDismiss(bool isBack) {
  if (quitAnimator != nullptr) quitAnimator->SetInteger("POPUP", 1);
  // Waits for the length of the closing clip; without an animator the wait is zero and the panel
  // is hidden with no animation.
  co_await WaitSeconds(quitAnimator != nullptr ? quitAnimator->ClipLength("POPUP", 1) : 0.0);
  if (quitPanel != nullptr) quitPanel->SetActive(false);
  // Kept last, because GotoHome stops all sequences, this one included.
  if (isBack) GotoHome();
}

void PlayManager::GotoHome() {
  StopAllSequences();
  // A sequence stopped midway cannot reset these flags itself, so they are cleared here for the
  // next level.
  resolving_ = false;
  move_in_flight_ = false;
  if (services::Screens() != nullptr) services::Screens()->DismissLevelStart(nullptr);
  if (services::Screens() != nullptr) services::Screens()->OnRewardsActive();
  deepClonelevels = Levels{};
  actualLevels = Levels{};
  // Code that tests levelData for null now takes its no-level path; ResetCurrentMoves, for one,
  // gives 0 moves.
  levelData = nullptr;
}

// A play given up earns no points and no stars. With 20 moves at the start and 14 left it is
// recorded with 6 used.
void PlayManager::UserSurrendLevel() {
  UpdateUserAction(services::LevelStatus::RELOAD, 0, 0, numberOfMoves - currentMoves);
}
void PlayManager::UserSurrendLevelToExit() {
  UpdateUserAction(services::LevelStatus::EXIT, 0, 0, numberOfMoves - currentMoves);
}

void PlayManager::Dismiss() {
  // The banner sits under the board; on any other page it would lie over that page's buttons.
  if (auto* ads = services::Ads()) ads->HideBanner();
  if (background != nullptr) background->SetActive(false);
  if (levelCompleted != nullptr) levelCompleted->Dismiss();
  if (levelFailed != nullptr) levelFailed->Dismiss();
}

// ---- Play clock and mayor ----------------------------------------------------------------

void PlayManager::FixedUpdate() {
  // The clock advances by the fixed step and stands still while paused, so playTime in the records
  // leaves pauses out.
  if (!pauseTimer) playTime += GetTime().FixedStep();
}

void PlayManager::SetCharacterAnimationState(MayorAnimationState state) {
  // Asking for the current state again does not restart its animation.
  if (state != mayorAnimationState && mayor != nullptr) {
    switch (state) {
      case MayorAnimationState::None: mayor->SetAnimation(0, "", false); break;
      case MayorAnimationState::Idle: mayor->SetAnimation(1, "Idel", true); break;
      case MayorAnimationState::Happy: mayor->SetAnimation(2, "happy", true); break;
      case MayorAnimationState::Sad: mayor->SetAnimation(3, "sad", true); break;
    }
    // A higher track wins: the new state's track is the only one left playing.
    for (int t = 1; t <= 3; ++t) {
      // Relies on the enum's values for Idle, Happy and Sad being the track numbers 1 to 3 used
      // above; a reordered enum would clear the track just started.
      if (t != static_cast<int>(state)) mayor->ClearTrack(t);
    }
  }
  mayorAnimationState = state;
}

// ---- Play records ------------------------------------------------------------------------

void PlayManager::UpdateUserAction(services::LevelStatus status, int totalPoint, int levelStar,
                                   int usedMoves) {
  // Fills in the record and sends it. The extra moves and ad counts were added earlier by
  // IncreasedMoves, and numberOfMoves stays the level's own total.
  services::PreferenceManager::LastPlayMatchStatus(services::LevelStatusName(status));
  userAction.status = status;
  userAction.star = levelStar;
  userAction.points = totalPoint;
  userAction.playTime = static_cast<float>(playTime);
  userAction.usedMoves = usedMoves;
  userAction.totalMoves = numberOfMoves;
  // Needs the level number still in deepClonelevels, so records must be written before GotoHome
  // clears it.
  userAction.actionData =
      services::ToJson(services::PlayerLevelAction{playerLevelSteps, deepClonelevels.levelNumber});
  services::UpdateUserActions(userAction);
}
void PlayManager::UpdateMatchHistory(bool win, int stars, int level) {
  services::UpdateMatchHistory(win, stars, level);
}
}  // namespace board
