/*
 * Drives the settings page and its board panel, the rating pop-up, the gift pop-up and the overlay
 * shown around a level load. Sound, music and vibration choices are kept in PreferenceManager and
 * the switches are redrawn from it, so the page and the board panel show the same stored values.
 * Dismiss on the settings page and on the rating starts a closing animation, waits closeLength and
 * then hides the nodes. The settings also hold ScreenManager's currentScreenName while open. The
 * transition is a chain in which the end of one animation or wait starts the next step.
 */
#include "progress/small_popups.h"

#include "board/play_manager.h"
#include "progress/audio_manager.h"
#include "progress/home.h"
#include "progress/screen_manager.h"
#include "services/native_utility.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "services/wallet.h"

namespace progress {

using namespace engine;

namespace {
void Click() {
  if (AudioManager::Instance() != nullptr)
    AudioManager::Instance()->PlayOnShot(AudioKey::BUTTON_CLICK);
}
// Index 0 is the "off" node and index 1 the "on" node, and they get opposite states: with on =
// true, pair[0] is hidden and pair[1] shown. Either may be null.
void ShowPair(const std::array<Node*, 2>& pair, bool on) {
  if (pair[0] != nullptr) pair[0]->SetActive(!on);
  if (pair[1] != nullptr) pair[1]->SetActive(on);
}
// Leaves POPUP at 0, while the close sequences leave it at 1, so the next close changes the value
// again.
void Open(Animator* a, Node* root) {
  if (root != nullptr) root->SetActive(true);
  if (a != nullptr) {
    a->SetInteger("POPUP", 1);
    a->SetInteger("POPUP", 0);
  }
}
}  // namespace

// ---- Settings ----------------------------------------------------------------------------

void Settings::Awake() {
  registration_.Claim(this);
}

Settings::~Settings() {
  registration_.Release();
}

void Settings::OpenSettings() {
  // The page holds the screen while it is open, so no pop-up that waits for HOME (the daily
  // reward, a milestone gift) comes over it and takes it down.
  if (auto* sm = ScreenManager::Instance();
      sm != nullptr && sm->currentScreenName == ScreenName::HOME) {
    sm->currentScreenName = ScreenName::SETTINGS;
  }
  Open(animator, page);
  // Passing false redraws each pair from the stored value without flipping it or playing a click;
  // the single click for opening comes at the end.
  OnOffSound(false);
  OnOffMusic(false);
  OnOffVibration(false);
  Click();
}

// With true the stored value is flipped first and then drawn. If sound was on, a tap stores false
// and ShowPair then shows soundButtons[0].
void Settings::OnOffSound(bool isManual) {
  if (isManual) {
    services::PreferenceManager::IsSound(!services::PreferenceManager::IsSound());
    Click();  // heard only when sound has just come on
  }
  ShowPair(soundButtons, services::PreferenceManager::IsSound());
}

void Settings::OnOffMusic(bool isManual) {
  if (isManual) {
    Click();
    services::PreferenceManager::IsMusic(!services::PreferenceManager::IsMusic());
  }
  ShowPair(musicButtons, services::PreferenceManager::IsMusic());
  // Runs on a plain redraw too, and after the flip, so the audio side reads the value just stored.
  if (AudioManager::Instance() != nullptr) AudioManager::Instance()->ApplyMusicSwitch();
}

void Settings::OnOffVibration(bool isManual) {
  if (isManual) {
    Click();
    services::PreferenceManager::IsVibration(!services::PreferenceManager::IsVibration());
  }
  ShowPair(vibrationButtons, services::PreferenceManager::IsVibration());
}

// The screen name goes back to HOME at once, while the page itself stays visible until the close
// sequence has waited closeLength.
void Settings::Dismiss() {
  ratingOver_ = false;  // a page change while the rating shows: nothing to come back to
  // The screen goes back to the home page (a page change that closes the settings has taken it
  // already).
  if (auto* sm = ScreenManager::Instance();
      sm != nullptr && sm->currentScreenName == ScreenName::SETTINGS) {
    sm->currentScreenName = ScreenName::HOME;
  }
  StartSequence(CloseSequence());
}

Sequence Settings::CloseSequence() {
  if (animator != nullptr) animator->SetInteger("POPUP", 1);
  // Hiding the nodes before this wait would cut the closing animation off.
  co_await WaitSeconds(closeLength);
  if (page != nullptr) page->SetActive(false);
  if (boardPanel != nullptr) boardPanel->SetActive(false);
}

void Settings::RateUs() {
  services::UrlHandler::Open(storeUrl);
}
void Settings::ManageData() {
  services::UrlHandler::Open(privacyUrl);
}

void Settings::OpenRating() {
  // Checked before the page is hidden; otherwise the player would lose the page and get nothing in
  // its place.
  if (rateUs == nullptr) return;
  // The page goes at once and keeps holding the screen, so nothing waiting for HOME comes over
  // the rating either.
  if (page != nullptr) page->SetActive(false);
  ratingOver_ = true;
  // The callback is stored in the rating object and may run after these settings are gone, so it
  // holds a handle and checks it instead of capturing this.
  engine::Handle<Settings> self(this);
  rateUs->onDismissed = [self] {
    if (Settings* st = self.Get()) st->BackFromRating();
  };
  rateUs->OpenRateUsPanel();
}

void Settings::BackFromRating() {
  // Dismiss clears the flag, so a rating that closes after the settings were dismissed does not
  // bring the page back.
  if (!ratingOver_) return;
  ratingOver_ = false;
  Open(animator, page);
}

// Both switches are redrawn before the panel is shown, so it appears with the stored values. The
// screen name is left alone here.
void Settings::OpenSettingsOnGameBoard() {
  OnMusic(false);
  OnSound(false);
  Click();
  if (boardPanel != nullptr) boardPanel->SetActive(true);
}

void Settings::DismissSettingsOnGameBoard() {
  if (boardPanel != nullptr) boardPanel->SetActive(false);
}

void Settings::OnMusic(bool isManual) {
  if (isManual) {
    Click();
    services::PreferenceManager::IsMusic(!services::PreferenceManager::IsMusic());
  }
  bool on = services::PreferenceManager::IsMusic();
  if (musicSwitch != nullptr) musicSwitch->picture = on ? activeSprite : inActiveSprite;
  if (musicIcon != nullptr) musicIcon->picture = on ? musicActiveSprite : musicInActiveSprite;
  if (AudioManager::Instance() != nullptr) AudioManager::Instance()->ApplyMusicSwitch();
}

void Settings::OnSound(bool isManual) {
  if (isManual) {
    services::PreferenceManager::IsSound(!services::PreferenceManager::IsSound());
    Click();
    // Brings the home page's sound buttons in line with the value changed from the board; false
    // keeps it from flipping back.
    OnOffSound(false);
  }
  bool on = services::PreferenceManager::IsSound();
  if (soundSwitch != nullptr) soundSwitch->picture = on ? activeSprite : inActiveSprite;
  if (soundIcon != nullptr) soundIcon->picture = on ? soundActiveSprite : soundInActiveSprite;
}

void Settings::OnExits() {
  Click();
  DismissSettingsOnGameBoard();
  if (auto* pm = board::PlayManager::Instance()) pm->OpenQuitPanel();
}

void Settings::OnRestart() {
  Click();
  DismissSettingsOnGameBoard();
  if (auto* pm = board::PlayManager::Instance()) {
    // The play being thrown away is recorded before the new load starts its own.
    pm->UserSurrendLevel();
    pm->OnRestart(false);
  }
}

// ---- RateUs ------------------------------------------------------------------------------

void RateUs::OpenRateUsPanel() {
  // A stored 0 counts as no rating yet, and the panel then starts with five stars.
  int r = services::PreferenceManager::GameRatedStar();
  if (r == 0) r = 5;
  Open(animator, background);
  // Must come before the field is filled: a stored rating of 1 to 3 empties the comment here,
  // while 4 or 5 keeps the earlier text for the field below.
  OnClickStars(r);
  if (commentField != nullptr) {
    commentField->SetValue(comment);
    commentField->Blur();  // the keyboard waits for a tap on the box
  }
  const char* text = r == 5 ? "What do you think of the game?" : "What do you think of the game ?";
  for (Text* m : messages) {
    if (m != nullptr) m->text = text;
  }
}

// Fills the first `value` stars in both rows: 3 gives full pictures at indexes 0 to 2 and empty
// ones at 3 and 4.
void RateUs::OnClickStars(int value) {
  selected = value;
  for (auto& row : starRows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] != nullptr) row[i]->picture = static_cast<int>(i) < value ? starFull : starEmpty;
    }
  }
  if (commentPart != nullptr) commentPart->SetActive(true);
  if (value < 4) {
    comment.clear();
    if (commentField != nullptr) commentField->SetValue("");
  }
}

void RateUs::RateUsButton() {
  SubmitsUserRating(selected, comment);
  // OpenRateUsPanel reads this value back to preselect the stars next time. It is stored even when
  // there is no sync object to send the rating.
  services::PreferenceManager::GameRatedStar(selected);
  Dismiss();
}

void RateUs::SubmitsUserRating(int star, const std::string& comments) {
  if (auto* sync = services::Sync()) sync->SubmitsUserRating(star, comments);
}

void RateUs::Dismiss() {
  StartSequence(CloseSequence());
}

// Closes at once, without animation or wait, but still goes through Closed so that the settings
// page can return.
void RateUs::DismissComments() {
  if (background != nullptr) background->SetActive(false);
  Closed();
}

Sequence RateUs::CloseSequence() {
  if (animator != nullptr) animator->SetInteger("POPUP", 1);
  co_await WaitSeconds(closeLength);
  if (background != nullptr) background->SetActive(false);
  Closed();
}

void RateUs::Closed() {
  // The callback is taken out and the member cleared before the call, so it runs once, and a new
  // onDismissed set from inside it is not wiped.
  auto then = std::move(onDismissed);
  onDismissed = nullptr;
  if (then) then();
}

// ---- FreeGift ----------------------------------------------------------------------------

void FreeGift::OpenGift(bool isLife) {
  // Remembered because Collect reads it later to decide between life and coins.
  IsLife = isLife;
  if (countText != nullptr) {
    // With the default values this reads "30m" for life and "x50Coins" for coins.
    countText->text =
        isLife ? std::to_string(lifeValue) + "m" : "x" + std::to_string(coinValue) + "Coins";
  }
  if (imageIcon != nullptr) imageIcon->picture = isLife ? life : coin;
  if (background != nullptr) background->SetActive(true);
}

void FreeGift::CollectGift() {
  StartSequence(Collect());
}

Sequence FreeGift::Collect() {
  if (ScreenManager::Instance() != nullptr)
    ScreenManager::Instance()->currentScreenName = ScreenName::HOME;
  if (IsLife) {
    Home::SetUserLife(lifeValue);
    if (lifeParticle != nullptr) {
      lifeParticle->GetNode()->SetActive(true);
      lifeParticle->Play();
    }
  } else {
    services::PreferenceManager::Coin(
        services::AddSaturating(services::PreferenceManager::Coin(), coinValue));
    // SetUserCoin is given no amount, so the new balance has to be stored before this call.
    if (Home::Instance() != nullptr) Home::Instance()->SetUserCoin();
    if (coinParticle != nullptr) {
      coinParticle->GetNode()->SetActive(true);
      coinParticle->Play();
    }
  }
  // Leaves the particles time to play, since Dismiss switches their nodes off together with the
  // background.
  co_await WaitSeconds(1.2);
  Dismiss();
}

void FreeGift::Dismiss() {
  if (coinParticle != nullptr) coinParticle->GetNode()->SetActive(false);
  if (lifeParticle != nullptr) lifeParticle->GetNode()->SetActive(false);
  if (background != nullptr) background->SetActive(false);
}

// ---- SceneTransition ---------------------------------------------------------------------

void SceneTransition::EaseInStart(int n) {
  levelNumber = n;
  if (overlay != nullptr) overlay->SetActive(true);
  if (transition != nullptr) {
    transition->SetEnabled(true);
    // Set before the first animation starts. The looping "TransitionProgress" matches neither
    // name, so its completions do nothing here.
    transition->on_complete = [this](int, std::string_view name) {
      if (name == "SceneTransitionStart") EaseInEnd();
      if (name == "SceneTransitionEnd") EaseOutEnd();
    };
    transition->SetAnimation(0, "SceneTransitionStart", false);
  }
}

void SceneTransition::EaseInEnd() {
  StartSequence(LoadSequence());
  OnTranisitionProgressAtZero();
}

void SceneTransition::OnTranisitionProgressAtZero() {
  // Loops until EaseOutStart puts the closing animation on the same track 0.
  if (transition != nullptr) transition->SetAnimation(0, "TransitionProgress", true);
}

Sequence SceneTransition::LoadSequence() {
  if (ScreenManager::Instance() != nullptr)
    ScreenManager::Instance()->PlayLevel(levelNumber, false);
  co_await WaitSeconds(0.5);
  // Back to the default only after PlayLevel has been given the requested number.
  levelNumber = 1;
  EaseOutStart();
}

void SceneTransition::EaseOutStart() {
  if (transition != nullptr) transition->SetAnimation(0, "SceneTransitionEnd", false);
}

void SceneTransition::EaseOutEnd() {
  if (transition != nullptr) transition->SetEnabled(false);
  if (overlay != nullptr) overlay->SetActive(false);
}

}  // namespace progress
