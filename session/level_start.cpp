/*
 * Fills and runs the pop-up shown before a level, and supplies the open and close helpers that
 * other pop-ups share. playBeforeLoad, stored when the pop-up is filled, decides what follows:
 * Play either asks the screens to open the level or continues a board that is already loaded. Both
 * wait until the pop-up has closed.
 */
#include "session/level_start.h"

#include <algorithm>

#include "board/game_utility.h"
#include "board/play_manager.h"
#include "services/navigation.h"
#include "session/sounds.h"

namespace session {

using namespace engine;

Sequence ClosePopup(Animator* animator, float length, Node* root) {
  if (animator != nullptr) animator->SetInteger("POPUP", 1);
  // The node stays active for this long because hiding it at once would hide the animation too.
  co_await WaitSeconds(length);
  if (root != nullptr) root->SetActive(false);
}

void OpenPopup(Animator* animator, Node* root) {
  // The node is switched on before its animator is given a state.
  if (root != nullptr) root->SetActive(true);
  if (animator != nullptr) {
    // Going through 1 makes the 0 a real change even if the value was already 0 from the last
    // opening.
    animator->SetInteger("POPUP", 1);
    animator->SetInteger("POPUP", 0);
  }
}

void LevelStart::LevelStartCollectionInfo(const board::Levels& levels, bool before) {
  playBeforeLoad = before;
  levelNumber = levels.levelNumber;
  // Every entry of fruits needs its node, image and text, as none is tested. Goals beyond the
  // number of entries are left out.
  for (GoalItem& f : fruits) f.node->SetActive(false);
  const auto& goals = levels.levelData.collectableBlock;
  for (size_t i = 0; i < goals.size() && i < fruits.size(); ++i) {
    if (board::GameUtility::Instance() != nullptr) {
      fruits[i].image->picture = board::GameUtility::Instance()->GetSprite(goals[i].blockType);
    }
    fruits[i].countText->text = std::to_string(goals[i].count);
    fruits[i].node->SetActive(true);
  }
  // The shown goals sit centred in their row.
  size_t n = std::min(goals.size(), fruits.size());
  // With a spacing of 100, three goals sit at -100, 0 and 100, and two at -50 and 50. With no
  // goals the loop does not run, so n - 1 is never taken from zero.
  for (size_t i = 0; i < n; ++i) {
    fruits[i].node->position.x =
        (static_cast<float>(i) - static_cast<float>(n - 1) / 2) * goalSpacing;
  }
  // Cancelling is offered only before the board is loaded.
  if (cancelButton != nullptr) cancelButton->SetActive(playBeforeLoad);
  size_t style = levels.isHardLevel ? 1 : 0;
  if (titleText != nullptr) {
    titleText->text = (levels.isHardLevel ? "Hard Level " : "Level ") + std::to_string(levelNumber);
    titleText->font = TitleFonts[style];
  }
  PlaySound("POPUS");
  if (popupImage != nullptr) popupImage->picture = popupSprite[style];
  if (ribbonImage != nullptr) ribbonImage->picture = ribbonSprite[style];
  if (cancelImage != nullptr) cancelImage->picture = cancelSprite[style];
  OpenPopup(animator, background);
}

// Both buttons end here; without play it just closes.
Sequence LevelStart::Close(bool play) {
  co_await ClosePopup(animator, animationClipToDismissPopup, background);
  if (!play) co_return;
  if (playBeforeLoad) {
    if (services::Screens() != nullptr) {
      services::Screens()->OnPlayLevel(levelNumber);
    }
  } else if (board::PlayManager::Instance() != nullptr) {
    board::PlayManager::Instance()->ContinuePlay();
  }
}

void LevelStart::Play() {
  PlaySound("BUTTON_CLICK");
  StartSequence(Close(true));
}

void LevelStart::Dismiss() {
  PlaySound("BUTTON_CLICK");
  // Only started here, so the screen is given back below while the pop-up is still closing.
  StartSequence(Close(false));
  // The start pop-up held the screen; closing it without playing gives HOME back.
  if (auto* sm = services::Screens();
      sm != nullptr && playBeforeLoad && sm->CurrentScreen() == services::ScreenName::GAMEBOARD) {
    sm->SetCurrentScreen(services::ScreenName::HOME);
  }
}

}  // namespace session
