/*
 * Takes a failed level either to an offer of extra moves or straight to the loss.
 * OnLevelFailedInfo decides, from whether the offer was already made in this play and whether the
 * player can pay by coins or by a loaded ad. Accepting hands control back to PlayManager;
 * declining joins the direct road in LevelLost, which takes the life and then fills and opens the
 * summary. Retry, GotoHome and Dismiss close that summary again, through CloseThen.
 */
#include "session/level_lose.h"

#include "board/chef_collection.h"
#include "board/game_utility.h"
#include "board/play_manager.h"
#include "services/ad_service.h"
#include "services/native_utility.h"
#include "services/navigation.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "services/wallet.h"
#include "session/level_start.h"
#include "session/life_manager.h"
#include "session/sounds.h"

namespace session {

using namespace engine;
using services::LifePreference;
using services::PreferenceManager;

namespace {
void HapticFailure() {
  if (services::PreferenceManager::IsVibration()) services::NativeUtility::HapticFailure();
}
}  // namespace

void LevelLose::OnLevelFailedInfo(int level, bool hard, std::vector<board::ChefCollection*> slots,
                                  const std::string&) {
  levelId = level;
  isHardLevel = hard;
  chefCollections = std::move(slots);
  if (LevelFailedRetry != nullptr) LevelFailedRetry->SetActive(false);
  if (noMoreMovesObject != nullptr) noMoreMovesObject->SetActive(false);
  auto* pm = board::PlayManager::Instance();
  // The flag means the offer was already made, not that moves were taken: it is raised below on
  // the first failure, even if the player cannot pay. A second failure in the same play therefore
  // goes straight to the loss.
  if (pm != nullptr && pm->IsExtraMoveTake) {
    HapticFailure();
    LevelLost();
  } else {
    if (adButton != nullptr) adButton->SetActive(false);
    if (pm != nullptr) pm->IsExtraMoveTake = true;
    if (adButton != nullptr)
      adButton->SetActive((services::Ads() != nullptr && services::Ads()->RewardedAdOffered()));
    PlaySound("LEVEL_LOSE_ADS");
    if (extraMovesViaCoinButton != nullptr) extraMovesViaCoinButton->SetActive(false);
    if (extraMovesViaAdButton != nullptr) extraMovesViaAdButton->SetActive(false);
    if (image != nullptr) image->picture = heartSprite[0];
    if (extraMoveFeeText != nullptr) extraMoveFeeText->text = "x" + std::to_string(extraMoveFee);
    // The exact fee is enough: with a fee of 20, a balance of 20 shows the coin button and 19 does
    // not.
    bool coins = services::PreferenceManager::Coin() >= extraMoveFee;
    bool ad = (services::Ads() != nullptr && services::Ads()->RewardedAdLoaded());
    if (extraMovesViaCoinButton != nullptr) extraMovesViaCoinButton->SetActive(coins);
    if (extraMovesViaAdButton != nullptr) extraMovesViaAdButton->SetActive(ad);
    // With no way to pay, the offer would be a dead end, so the level is lost at once.
    if (!coins && !ad) {
      HapticFailure();
      LevelLost();
    } else if (noMoreMovesObject != nullptr) {
      noMoreMovesObject->SetActive(true);
      if (ropeAnimator != nullptr) ropeAnimator->SetInteger("STATE", 0);
    }
  }
  services::LogAttributionEvent("af_level_achieved",
                                {{"af_level", std::to_string(levelId)}, {"af_success", "0"}});
}

void LevelLose::UseCoinsForExtraMoves() {
  // The balance is read again at the tap, since it may have changed after the offer was opened.
  if (services::PreferenceManager::Coin() < extraMoveFee) return;
  if (auto* sync = services::Sync()) {
    sync->UpdateResourcesTransaction(extraMoveFee, services::ServerSync::SINK, "COIN",
                                     "EXTRA_MOVES");
  }
  // Negative because SetUserCoins adds: 50 coins with a fee of 20 become 30.
  services::SetUserCoins(-extraMoveFee);
  OnExtraMovesGet();
}

void LevelLose::ShowAds() {
  services::ShowRewardsAds([this](bool) { OnExtraMovesGet(); });
}

void LevelLose::OnExtraMovesGet() {
  if (auto* pm = board::PlayManager::Instance()) pm->OnExtraMovesGet(true);
  if (noMoreMovesObject != nullptr) noMoreMovesObject->SetActive(false);
}

// Declining costs a life through LevelLost, unlike Dismiss, which just takes the windows away.
void LevelLose::DismissNomoreMoves() {
  if (image != nullptr) image->picture = heartSprite[1];
  if (ropeAnimator != nullptr) ropeAnimator->SetInteger("STATE", 1);
  if (noMoreMovesObject != nullptr) noMoreMovesObject->SetActive(false);
  LevelLost();
}

// The life is taken here and not on failure, so an open offer costs nothing until it is declined.
// Retry reads the life count after this.
void LevelLose::LevelLost() {
  if (LifeManager::Instance() != nullptr) LifeManager::Instance()->DecreasedLife();
  PlaySound("LEVEL_LOSE");
  if (LevelFailedRetry != nullptr) LevelFailedRetry->SetActive(false);
  StartSequence(OnLevelFailedIn());
}

// Runs a frame after the loss and reads the stored slot pointers then, so those slots must still
// exist.
Sequence LevelLose::OnLevelFailedIn() {
  co_await NextFrame();
  if (auto* pm = board::PlayManager::Instance()) services::UpdateUserActions(pm->userAction);
  PlaySound("BUTTON_CLICK");
  if (titleText != nullptr) {
    titleText->text = (isHardLevel ? "Hard Level " : "Level ") + std::to_string(levelId);
  }
  if (popupImage != nullptr) popupImage->picture = popupSprite[isHardLevel ? 1 : 0];
  if (ribbonImage != nullptr) ribbonImage->picture = ribbonSprite[isHardLevel ? 1 : 0];
  OpenPopup(animator, LevelFailedRetry);
  // All rows are hidden first: with two goals, the other two rows stay off instead of showing an
  // earlier level's goals.
  for (board::ChefCollection* row : lists) {
    if (row != nullptr) row->GetNode()->SetActive(false);
  }
  for (size_t i = 0; i < chefCollections.size() && i < lists.size(); ++i) {
    board::ChefCollection* slot = chefCollections[i];
    board::ChefCollection* row = lists[i];
    if (slot == nullptr || row == nullptr) continue;
    row->GetNode()->SetActive(true);
    PictureId sprite = board::GameUtility::Instance() != nullptr
                           ? board::GameUtility::Instance()->GetSprite(slot->blockType)
                           : kNoPicture;
    // With a total of 10 and a count of 3, the row gets 7 out of 10.
    row->SetCollectablePopupDataOnLevelFailed(sprite, slot->totalCollect - slot->count,
                                              slot->totalCollect);
  }
}

// The follow-up runs after the pop-up is hidden; an empty function just closes it.
Sequence LevelLose::CloseThen(std::function<void()> then) {
  co_await ClosePopup(animator, animationClipToDismissPopup, LevelFailedRetry);
  if (then) then();
}

// Needs a life left or unlimited lives. A player whose last life went with this loss is sent home,
// and the lives window is opened after the page change.
void LevelLose::Retry() {
  if (services::LifePreference::Life() > 0 ||
      services::LifePreference::LifeType() == services::LifePreference::UNLIMITED_LIFES) {
    // The restart waits for the closing animation, so the board is not reset behind the pop-up.
    StartSequence(CloseThen([] {
      if (auto* pm = board::PlayManager::Instance()) pm->OnRestart(false);
    }));
    return;
  }
  GotoHome();
  if (LifeManager::Instance() != nullptr) LifeManager::Instance()->OpenLives();
}

void LevelLose::GotoHome() {
  if (auto* pm = board::PlayManager::Instance()) pm->GotoHome();
  // Not waited for: the page changes while the pop-up is still closing.
  StartSequence(CloseThen({}));
  if (auto* sm = services::Screens()) sm->ManagePage(services::ScreenName::HOME);
}

void LevelLose::Dismiss() {
  // Tested first, so a pop-up that is already hidden does not play its closing animation.
  if (LevelFailedRetry != nullptr && LevelFailedRetry->ActiveSelf()) StartSequence(CloseThen({}));
  if (noMoreMovesObject != nullptr) noMoreMovesObject->SetActive(false);
}

}  // namespace session
