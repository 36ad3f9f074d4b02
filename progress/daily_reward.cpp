/*
 * Asks the server for the reward calendar, shows it as a pop-up over the home page and pays out
 * today's claim. Start waits for the home page and sends the request; OnResult checks the answer
 * and stores it in dailyReward; ShowWhenHome opens the pop-up and SetData fills the cells. A
 * cell's claim goes through OpenClaim to ClaimReward, which tells the server, and to Grant, which
 * pays, plays the bursts and dismisses the pop-up. SetData has to run before a claim, because the
 * claim pays from the rewardsList it stores.
 */
#include "progress/daily_reward.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/core/log.h"
#include "engine/ui/particles.h"
#include "progress/audio_manager.h"
#include "progress/home.h"
#include "progress/screen_manager.h"
#include "services/call_rest_api.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "services/wallet.h"

namespace progress {

using namespace engine;

// ---- Shared helpers ------------------------------------------------------------------------

std::string RewardsBaseUrl() {
  // The screen manager's address wins when it has one; the sync service's is only the fallback.
  if (ScreenManager::Instance() != nullptr && !ScreenManager::Instance()->baseUrl.empty()) {
    return ScreenManager::Instance()->baseUrl;
  }
  if (services::ServerSync* sync = services::Sync()) return sync->ServerUrl();
  return {};
}

Node* SpawnBurst(const std::function<Node*(Node*)>& prefab, Node* parent, Vec2 canvasPosition) {
  // A missing template or parent gives null, which BurstSeconds and DestroyBursts both accept, so
  // a reward is still paid without its effect.
  if (!prefab || parent == nullptr) return nullptr;
  Node* burst = prefab(parent);
  if (burst == nullptr) return nullptr;
  burst->SetCanvasPosition(canvasPosition);
  burst->SetActive(true);
  burst->SetAsLastSibling();
  if (auto* pe = burst->GetComponent<ParticleEmitter>()) pe->Play();
  return burst;
}

double BurstSeconds(const Node* burst) {
  if (burst == nullptr) return 0;
  const auto* pe = burst->GetComponent<ParticleEmitter>();
  // Zero for a burst without an emitter, so Grant does not hold the pop-up open for an effect that
  // cannot be seen.
  if (pe == nullptr) return 0;
  return static_cast<double>(pe->settings.duration) + static_cast<double>(pe->settings.life_max);
}

std::string TwoDigits(int value) {
  return fmt::format("{:02d}", value);
}

namespace {

void PlayClick() {
  if (AudioManager::Instance() != nullptr)
    AudioManager::Instance()->PlayOnShot(AudioKey::BUTTON_CLICK);
}

PictureId PictureNamed(const std::map<std::string, PictureId>& pictures, const std::string& name) {
  auto it = pictures.find(name);
  // An unknown gift name becomes kNoPicture rather than an error; SetData uses that value to hide
  // day 7's second picture.
  return it == pictures.end() ? kNoPicture : it->second;
}

void Show(Node* n, bool on) {
  if (n != nullptr) n->SetActive(on);
}
void Show(Component* c, bool on) {
  if (c != nullptr) c->GetNode()->SetActive(on);
}

}  // namespace

// ---- DailyRewardCell -----------------------------------------------------------------------

void DailyRewardCell::ClaimButton() {
  // Only today's cell carries a working claim area.
  if (claimButton == nullptr || !claimButton->interactable) return;
  if (claimContainer == nullptr || !claimContainer->ActiveSelf()) return;
  DailyRewardManager* manager = DailyRewardManager::Instance();
  if (manager == nullptr) return;
  Vec2 position = prop != nullptr ? prop->GetNode()->CanvasPosition() : Vec2{};
  bool second = extraProp != nullptr && extraProp->GetNode()->ActiveSelf();
  // A zero second point tells Grant that no second picture is showing, so both bursts then start
  // from the first one.
  manager->OpenClaim(position, second ? extraProp->GetNode()->CanvasPosition() : Vec2{});
}

// ---- DailyRewardManager --------------------------------------------------------------------

void DailyRewardManager::Awake() {
  registration_.Claim(this);
  api_ = std::make_shared<services::CallRestAPI>(GetWorld());
}

DailyRewardManager::~DailyRewardManager() {
  registration_.Release();
}

void DailyRewardManager::Start() {
  StartSequence(AskWhenHome());
}

Sequence DailyRewardManager::AskWhenHome() {
  // The question waits for the home page: a second after the first look that finds it.
  while (true) {
    // The look is taken before the wait, so the request goes out even if the player leaves the
    // home page during that second. ShowWhenHome checks the page again before opening anything.
    const bool home = ScreenManager::Instance() != nullptr &&
                      ScreenManager::Instance()->currentScreenName == ScreenName::HOME;
    co_await WaitSeconds(1.0);
    if (home) break;
  }
  GetDailyRewardDetails();
}

void DailyRewardManager::GetDailyRewardDetails() {
  const std::string url = RewardsBaseUrl();
  if (url.empty()) return;
  auto payload = std::make_shared<services::Payload>();
  StartSequence(api_->PostDataUsingPostMethod(
      url, "getDailyRewardDetails", payload,
      [this](const std::string& action, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnResult(action, code, result); }));
}

bool DailyRewardManager::IsShowable(const DailyRewardData& data) {
  // SetData indexes the list with currentDay - 1 and with each cell up to the seventh, so these
  // bounds keep it inside the list: day 7 reads index 6, while day 0 would read before the start.
  return data.currentDay >= 1 && data.currentDay <= 7 && data.rewardsList.size() >= 7;
}

void DailyRewardManager::OnResult(const std::string& action, int resultCode,
                                  const std::optional<std::string>& result) {
  using services::JsonType;
  if (action == "getDailyRewardDetails") {
    // What the pop-up reads of the calendar.
    static constexpr services::AnswerField kShape[] = {
        {"dailyRewards", JsonType::kObject},
        {"dailyRewards.isRewardAvailable", JsonType::kBool},
        {"dailyRewards.currentDay", JsonType::kInt32},
        {"dailyRewards.rewardsList", JsonType::kArray},
        {"dailyRewards.rewardsList[]", JsonType::kObject},
        {"dailyRewards.rewardsList[].coin", JsonType::kInt32},
        {"dailyRewards.rewardsList[].infinite_Life", JsonType::kInt32},
        {"dailyRewards.rewardsList[].gift", JsonType::kString},
        {"dailyRewards.rewardsList[].gift_life", JsonType::kString},
        {"dailyRewards.rewardsList[].type", JsonType::kString}};
    std::optional<DailyReward> answer =
        UsableAnswer<DailyReward>(action, resultCode, result, kShape);
    // An unusable answer and a reward that is not available end the same way: dailyReward stays as
    // it was and no pop-up opens.
    if (!answer || !answer->dailyRewards.isRewardAvailable) return;
    if (!IsShowable(answer->dailyRewards)) {
      log::Warn("daily reward: day {} of {} rewards cannot be shown",
                answer->dailyRewards.currentDay, answer->dailyRewards.rewardsList.size());
      return;
    }
    dailyReward = std::move(*answer);
    // A show that is still waiting reads dailyReward only when it opens, so a second answer just
    // replaces the data and does not start a second pop-up.
    if (!IsSequenceRunning(show_)) show_ = StartSequence(ShowWhenHome());
    return;
  }
  if (action == "claimReward") {
    // A day whose coins fly with its lives is paid once the server has taken the claim. The
    // answer's balance is not adopted: the device's own balance may be ahead of the server's
    // (a push of it still on its way), and adopting it would lose those coins. The new
    // balance goes to the server as usual.
    static constexpr services::AnswerField kShape[] = {{"userProps", JsonType::kObject}};
    std::optional<ClaimData> answer = UsableAnswer<ClaimData>(action, resultCode, result, kShape);
    // The amount is above zero only while Grant has left coins waiting for this answer. A plain
    // COIN day was paid in Grant and has nothing left to add here.
    if (!answer || unpaidClaimCoins_ <= 0) return;
    const int coins = unpaidClaimCoins_;
    // Cleared as the coins are taken, so a repeated answer finds zero and cannot pay the same
    // claim twice.
    unpaidClaimCoins_ = 0;
    Home::SetUserCoins(coins);
  }
}

Sequence DailyRewardManager::ShowWhenHome() {
  while (true) {
    co_await WaitSeconds(4.0);
    // Bursts left from an earlier showing are cleared on each pass, whether or not the player is
    // on the home page.
    DestroyBursts();
    ScreenManager* screens = ScreenManager::Instance();
    if (screens != nullptr && screens->currentScreenName == ScreenName::HOME) {
      screens->ManagePage(ScreenName::DAILY_REWARD);
      break;
    }
  }
  // A Close still waiting from an earlier dismissal would hide the background again just after it
  // is shown here.
  StopSequence(close_);
  claimed_ = false;
  if (backGround != nullptr) {
    backGround->SetActive(true);
    backGround->SetAsLastSibling();
  }
  if (animator != nullptr) animator->SetInteger("POPUP", 0);
  SetData();
}

void DailyRewardManager::SetData() {
  const DailyRewardData& data = dailyReward.dailyRewards;
  if (!IsShowable(data)) return;
  const int today = data.currentDay;
  // Days count from 1 and the list from 0, so day 3 takes index 2. This copy is what OpenClaim,
  // ClaimReward and Grant work from.
  rewardsList = data.rewardsList[static_cast<size_t>(today - 1)];
  // Cells beyond the seventh are left untouched, and a layout with fewer cells simply shows fewer
  // days.
  const size_t cells = std::min<size_t>(dailyRewardCell.size(), 7);
  for (size_t i = 0; i < cells; ++i) {
    DailyRewardCell* cell = dailyRewardCell[i];
    if (cell == nullptr) continue;
    const int day = static_cast<int>(i) + 1;
    const RewardsList& r = data.rewardsList[i];
    // With today at 3, days 1 and 2 are dimmed, day 3 gets the highlight and a working button, and
    // days 4 to 7 have neither.
    Show(cell->inActive, day < today);
    Show(cell->claimContainer, day == today);
    if (cell->claimButton != nullptr) cell->claimButton->interactable = day == today;
    const std::string coins = "x" + TwoDigits(r.coin);
    const std::string lives = "x" + TwoDigits(r.infinite_Life);
    if (cell->prop != nullptr) cell->prop->picture = PictureNamed(propSprite, r.gift);
    // The last day shows coins and lives together whatever its type says, and may have a second
    // picture. The other days show one amount, chosen by type.
    if (day == 7) {
      if (cell->coin != nullptr) cell->coin->text = coins;
      if (cell->infiniteLifeCount != nullptr) cell->infiniteLifeCount->text = lives;
      Show(cell->coin, true);
      Show(cell->infiniteLifeCount, true);
      if (cell->extraProp != nullptr) {
        cell->extraProp->picture = PictureNamed(propSprite, r.gift_life);
        Show(cell->extraProp, cell->extraProp->picture != kNoPicture);
      }
      continue;
    }
    // Any type other than COIN counts as lives, which matches the last branch of Grant.
    const bool coin_reward = r.type == PropsType::COIN;
    if (coin_reward && cell->coin != nullptr) cell->coin->text = coins;
    if (!coin_reward && cell->infiniteLifeCount != nullptr) cell->infiniteLifeCount->text = lives;
    Show(cell->coin, coin_reward);
    Show(cell->infiniteLifeCount, !coin_reward);
  }
}

void DailyRewardManager::OpenClaim(Vec2 position, Vec2 extraPropPosition) {
  if (claimed_ || !IsOpen()) return;  // one claim per showing
  // Set before the reward is started, so a second press during the bursts is turned away by the
  // check above. ShowWhenHome clears it for the next showing.
  claimed_ = true;
  log::Info("daily reward: day {} claimed", dailyReward.dailyRewards.currentDay);
  for (DailyRewardCell* cell : dailyRewardCell) {
    if (cell != nullptr && cell->claimButton != nullptr) cell->claimButton->interactable = false;
  }
  if (rewardsList.coin > 0) ClaimReward();
  StartSequence(Grant(position, extraPropPosition));
  PlayClick();
}

void DailyRewardManager::ClaimReward() {
  const std::string url = RewardsBaseUrl();
  if (url.empty()) return;
  // The amounts go out as text, taken from the copy of today's reward that SetData made.
  auto payload = std::make_shared<services::Payload>(
      services::Payload{{"life", std::to_string(rewardsList.infinite_Life)},
                        {"coin", std::to_string(rewardsList.coin)},
                        {"source", "DAILY_REWARD"}});
  StartSequence(api_->PostDataUsingPostMethod(
      url, "claimReward", payload,
      [this](const std::string& action, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnResult(action, code, result); }));
}

Sequence DailyRewardManager::Grant(Vec2 position, Vec2 extraPropPosition) {
  const RewardsList r = rewardsList;
  // Three cases. "LIFE" in gift_life gives both: with 50 coins and 30 minutes, the 30 minutes
  // start now and the 50 coins wait in unpaidClaimCoins_. Otherwise COIN adds its coins at once,
  // and any other type gives only unlimited lives.
  if (r.gift_life == PropsType::LIFE) {
    // Its coins are added when the server answers the claim.
    unpaidClaimCoins_ = r.coin;
    giftCollect1 = SpawnBurst(coinCollectPrefab, backGround, position);
    // A day without a second picture has its lives fly from the first one.
    const bool second = extraPropPosition.x != 0 || extraPropPosition.y != 0;
    giftCollect2 = SpawnBurst(lifeCollectPrefab, backGround, second ? extraPropPosition : position);
    Home::SetUserLife(r.infinite_Life);
  } else if (r.type == PropsType::COIN) {
    services::PreferenceManager::Coin(
        services::AddSaturating(services::PreferenceManager::Coin(), r.coin));
    // The balance was written straight to the preferences, so the counter on the home page has to
    // be redrawn separately.
    if (Home::Instance() != nullptr) Home::Instance()->SetUserCoin();
    giftCollect1 = SpawnBurst(coinCollectPrefab, backGround, position);
  } else {
    giftCollect1 = SpawnBurst(lifeCollectPrefab, backGround, position);
    if (r.infinite_Life > 0) Home::SetUserLife(r.infinite_Life);
  }
  co_await NextFrame();
  // Only the first burst sets the wait; DestroyBursts then removes both, even if the second would
  // have run longer.
  co_await WaitSeconds(BurstSeconds(giftCollect1.Get()));
  DestroyBursts();
  Dismiss();
}

void DailyRewardManager::DestroyBursts() {
  for (Handle<Node>* h : {&giftCollect1, &giftCollect2}) {
    // A burst may be missing or already gone, so the handle is asked first. Resetting it lets this
    // run again with nothing left to destroy, as happens when ShowWhenHome calls it after Grant.
    if (Node* n = h->Get()) GetWorld()->Destroy(n);
    h->Reset();
  }
}

void DailyRewardManager::Dismiss() {
  if (ScreenManager::Instance() != nullptr) ScreenManager::Instance()->ManagePage(ScreenName::HOME);
  // Only one close may be pending, so a repeated dismissal starts the wait over.
  StopSequence(close_);
  close_ = StartSequence(Close());
}

Sequence DailyRewardManager::Close() {
  if (animator != nullptr) animator->SetInteger("POPUP", 1);
  // The background stays active while the closing animation plays, 0.25 seconds by default. IsOpen
  // therefore remains true until the wait is over.
  co_await WaitSeconds(closeLength);
  if (backGround != nullptr) backGround->SetActive(false);
}

}  // namespace progress
