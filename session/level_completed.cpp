/*
 * Runs the win screen as two sequences side by side: one fires the particles, the other pays the
 * coins and then counts in coins, points and stars. OnLevelCompletedInfo starts both and keeps
 * their handles, which the button handlers use to end them early. The payment comes before the
 * first wait in Display, so leaving during the count cannot lose it. The count itself is only for
 * show and ends by writing the exact totals.
 */
#include "session/level_completed.h"

#include <random>

#include "board/play_manager.h"
#include "engine/ui/particles.h"
#include "services/date_utility.h"
#include "services/navigation.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "services/wallet.h"
#include "session/level_play_manager.h"
#include "session/sounds.h"

namespace session {

using namespace engine;
using services::PreferenceManager;

namespace {
// Both ends are included, so RandomInt(1, 4) can give 4.
int RandomInt(int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(services::Utility::Random());
}
double RandomWait(double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(services::Utility::Random());
}
}  // namespace

void LevelCompleted::OnLevelCompletedInfo(int levelId, bool isHardLevel, int coin, int levelStar,
                                          int points) {
  if (background != nullptr) background->SetActive(true);
  // A second call while the screen is open starts over, and the old count must not go on writing
  // to the same texts.
  StopSequence(display_);
  StopSequence(celebration_);
  celebration_ = StartSequence(Celebrate());
  display_ = StartSequence(Display(levelId, isHardLevel, coin, levelStar, points));
  services::LogAttributionEvent("af_level_achieved",
                                {{"af_level", std::to_string(levelId)}, {"af_success", "1"}});
}

// Shuffles a copy, so the particles field keeps its order. Emitters start 0.05 seconds apart: ten
// of them are all running after about 0.45 seconds.
Sequence LevelCompleted::Celebrate() {
  std::vector<ParticleEmitter*> order = particles;
  services::Utility::Shuffle(order, services::Utility::Random());
  for (ParticleEmitter* p : order) {
    p->GetNode()->SetActive(true);
    p->Play();
    co_await WaitSeconds(0.05);
  }
}

Sequence LevelCompleted::Display(int levelId, bool isHardLevel, int coin, int levelStar,
                                 int points) {
  if (cancelButton != nullptr) cancelButton->SetActive(true);
  // Index 0 is the empty picture and 1 the filled one. The fills start hidden, which also makes
  // StarsShown begin at zero.
  const auto& pair = isHardLevel ? ghosts : stars;
  for (size_t i = 0; i < 3; ++i) {
    if (stars_[i] != nullptr) stars_[i]->picture = pair[0];
    if (fills_[i] != nullptr) {
      fills_[i]->picture = pair[1];
      fills_[i]->GetNode()->SetActive(false);
    }
  }
  if (popupImage != nullptr) popupImage->picture = popupSprite[isHardLevel ? 1 : 0];
  if (ribbonImage != nullptr) ribbonImage->picture = ribbonSprite[isHardLevel ? 1 : 0];
  PlaySound("BUTTON_CLICK");
  if (titleText != nullptr) {
    titleText->text = (isHardLevel ? "Hard Level " : "Level ") + std::to_string(levelId);
  }
  // Coins are paid once per level.
  const bool paying = services::PreferenceManager::GetLevelCoin(levelId) <= 0;
  if (paying) {
    if (coinContainer != nullptr) coinContainer->SetActive(true);
    // This stored amount is what GetLevelCoin reads on the next win; above zero, it marks the
    // level as paid.
    services::PreferenceManager::SetLevelCoin(coin, levelId);
    services::SetUserCoins(coin);
  }
  // Queued with the credit, not after the counting: Next, Retry and Home end this sequence, and
  // the app may be killed meanwhile; either way the coins stayed without their transaction.
  if (auto* sync = services::Sync()) {
    sync->UpdateResourcesTransaction(coin, services::ServerSync::SOURCE, "COIN", "WIN");
  }
  if (paying) {
    int shown = 1;
    // Grows by 1 to 4 at uneven intervals. For 10 coins it may show x1, x4, x8; the next step
    // reaches 11, the loop ends and the line below writes x10. The loop never shows more than is
    // paid.
    while (shown < coin) {
      if (coinsText != nullptr) coinsText->text = "x" + std::to_string(shown);
      co_await WaitSeconds(RandomWait(0.01, 0.15));
      shown += RandomInt(1, 4);
    }
    if (coinsText != nullptr) coinsText->text = "x" + std::to_string(coin);
  } else if (coinContainer != nullptr) {
    coinContainer->SetActive(false);
  }
  int p = 1;
  // Larger steps keep big scores short: 1000 points need at most 20 steps of up to 0.03 seconds
  // each.
  while (p < points) {
    if (pointsText != nullptr) pointsText->text = std::to_string(p);
    co_await WaitSeconds(RandomWait(0.01, 0.03));
    p += RandomInt(50, 99);
  }
  if (pointsText != nullptr) pointsText->text = std::to_string(points);
  PlaySound("SUCCESS");
  co_await WaitSeconds(0.4);
  // More than three stars are shown as three, since there are only three fills. The first appears
  // at once, the others 0.45 seconds apart.
  for (int i = 0; i < levelStar && i < 3; ++i) {
    if (i > 0) co_await WaitSeconds(0.45);
    PlaySound("STAR_COLLECT");
    if (fills_[static_cast<size_t>(i)] != nullptr)
      fills_[static_cast<size_t>(i)]->GetNode()->SetActive(true);
  }
}

// Counts what is visible now, so during the count it can be lower than the stars earned.
int LevelCompleted::StarsShown() const {
  int n = 0;
  for (Image* f : fills_) n += (f != nullptr && f->GetNode()->ActiveSelf()) ? 1 : 0;
  return n;
}

void LevelCompleted::NextLevel() {
  // The count is ended before the sounds are silenced, or it could start one of them again.
  StopSequence(display_);
  StopSound(GetWorld(), "STAR_COLLECT");
  StopSound(GetWorld(), "SUCCESS");
  Dismiss();
  if (levelScroll != nullptr) levelScroll->PlayNextLevel();
}

void LevelCompleted::GotoHome() {
  StopSequence(display_);
  StopSound(GetWorld(), "STAR_COLLECT");
  StopSound(GetWorld(), "SUCCESS");
  StopSound(GetWorld(), "BUTTON_CLICK");
  if (board::PlayManager::Instance() != nullptr) board::PlayManager::Instance()->GotoHome();
}

void LevelCompleted::Retry() {
  Dismiss();
  if (board::PlayManager::Instance() != nullptr)
    board::PlayManager::Instance()->RetryCurrentLevel();
}

void LevelCompleted::Dismiss() {
  if (background != nullptr) background->SetActive(false);
  // Stopped before the loop, as Celebrate would otherwise switch further emitters back on.
  StopSequence(celebration_);
  for (ParticleEmitter* p : particles) {
    p->Stop(true);
    p->GetNode()->SetActive(false);
  }
}

}  // namespace session
