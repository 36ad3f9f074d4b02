#include "progress/screen_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "board/play_manager.h"
#include "engine/core/log.h"
#include "progress/home.h"
#include "progress/level_map.h"
#include "progress/small_popups.h"
#include "progress/splash_panel.h"
#include "services/answer_shape.h"
#include "services/call_rest_api.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "session/life_manager.h"

namespace progress {

void ScreenManager::Awake() {
  registration_.Claim(this);
  if (registration_.Held()) navigation_registration_.Claim(this);
  api_ = std::make_shared<services::CallRestAPI>(GetWorld());
}

namespace {

using services::AnswerField;
using services::JsonType;

// What SetUserData stores for every kind of account.
constexpr AnswerField kLoginShape[] = {
    {"userDetails", JsonType::kObject},
    {"userDetails.playerId", JsonType::kInt32},
    {"userDetails.playerCode", JsonType::kString},
    {"userDetails.accessToken", JsonType::kString},
    {"userDetails.userType", JsonType::kString},
    {"userDetails.referralCode", JsonType::kString},
    {"userDetails.isAdFreeUser", JsonType::kBool},
};
// What it takes over, on top, from an account that is not a guest's.
constexpr AnswerField kAccountShape[] = {
    {"userDetails.levelNumber", JsonType::kInt32}, {"userDetails.life", JsonType::kInt32},
    {"userDetails.coin", JsonType::kInt32},        {"userDetails.name", JsonType::kString},
    {"userDetails.ImageName", JsonType::kString},
};

}  // namespace

engine::Result<UserData> ParseLoginAnswer(int resultCode,
                                          const std::optional<std::string>& result) {
  auto doc = services::CheckedAnswer(services::CallRestAPI::ACTION_USER_LOGIN, resultCode, result,
                                     kLoginShape);
  if (!doc) return engine::Error{doc.error()};
  const nlohmann::json& d = (*doc)["userDetails"];
  UserData u;
  u.playerId = d["playerId"].get<int>();
  u.playerCode = d["playerCode"].get<std::string>();
  u.accessToken = d["accessToken"].get<std::string>();
  u.userType = d["userType"].get<std::string>();
  u.referralCode = d["referralCode"].get<std::string>();
  u.isAdFreeUser = d["isAdFreeUser"].get<bool>();
  // Only an account is a usable login: without one every request would go out as player 0,
  // or with no token at all.
  if (u.playerId <= 0 || u.accessToken.empty()) {
    engine::log::Warn("answer to login not used: no account in it");
    return engine::Error{"no account"};
  }
  if (u.userType != "GUEST") {
    if (engine::Status s = services::CheckShape(*doc, kAccountShape); !s) {
      engine::log::Warn("answer to login not used: {}", s.error());
      return engine::Error{s.error()};
    }
    u.levelNumber = d["levelNumber"].get<int>();
    u.life = d["life"].get<int>();
    u.coin = d["coin"].get<int>();
    u.name = d["name"].get<std::string>();
    u.ImageName = d["ImageName"].get<std::string>();
  }
  return u;
}

void ScreenManager::GetLoginData() {
  // Sent now: a retry still waiting would only send it twice.
  if (IsSequenceRunning(loginRetry_)) StopSequence(loginRetry_);
  // Requests for the player wait for this login's account (services::SignIn).
  services::SignIn::Begin();
  signingIn_ = true;
  auto payload = std::make_shared<services::Payload>(services::Payload{
      {"login_type", "GUEST"},
      {"life", std::to_string(services::LifePreference::Life())},
      {"coin", std::to_string(services::PreferenceManager::Coin())},
      {"level_number", std::to_string(services::PreferenceManager::LastPlayLevel())},
      {"name", services::PreferenceManager::PlayerName()},
      {"social_login_id", ""}});
  StartSequence(api_->PostDataUsingPostMethod(
      baseUrl, services::CallRestAPI::ACTION_USER_LOGIN, payload,
      [this](const std::string& action, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnResult(action, code, result); }));
}

void ScreenManager::GetLevelsData(bool isZipData) {
  auto payload = std::make_shared<services::Payload>(
      services::Payload{{"is_zip_data", isZipData ? "1" : "0"}});
  StartSequence(api_->DownloadData(baseUrl, "getActiveLevelData", payload,
                                   [this](const std::string& action, const services::PayloadPtr&,
                                          int code, const std::optional<std::string>& result,
                                          const std::string&) { OnResult(action, code, result); }));
}

void ScreenManager::OnResult(const std::string& action, int resultCode,
                             const std::optional<std::string>& result) {
  const bool usable = resultCode == services::CallRestAPI::OK && result && !result->empty();
  if (action == "getActiveLevelData") {
    if (usable && *result != "0") OnEventLoadedToSplash();
    return;
  }
  if (action != services::CallRestAPI::ACTION_USER_LOGIN) return;
  // A refused, failed or malformed login changes nothing and is tried again.
  engine::Result<UserData> account = ParseLoginAnswer(resultCode, result);
  if (!account) {
    RetryLogin();
    return;
  }
  loginFailures_ = 0;
  const int previousId = services::PreferenceManager::PlayerId();
  SetUserData(*account);
  services::LogAttributionEvent(
      previousId == 0 ? "af_complete_registration" : "af_login",
      {{"af_customer_user_id", std::to_string(services::PreferenceManager::PlayerId())}});
  services::PreferenceManager::IsLoginCompleted(true);
  // The account is stored: the requests that waited for it go out with it.
  services::SignIn::End();
  signingIn_ = false;
}

void ScreenManager::RetryLogin() {
  ++loginFailures_;
  if (IsSequenceRunning(loginRetry_)) StopSequence(loginRetry_);
  loginRetry_ = StartSequence(WaitToNetworkToLogin());
}

double ScreenManager::LoginRetryDelay(int failures, double unit) {
  double pause = kLoginRetryFirstSeconds;
  for (int i = 1; i < failures && pause < kLoginRetryMaxSeconds; ++i) pause *= 2;
  pause = std::min(pause, kLoginRetryMaxSeconds);
  return pause * (1 - kLoginRetryJitter * std::clamp(unit, 0.0, 1.0));
}

void ScreenManager::SetUserData(const UserData& u) {
  services::PreferenceManager::LoginType(u.userType);
  if (services::PreferenceManager::LoginType() != "GUEST") {
    services::PreferenceManager::LastPlayLevel(u.levelNumber);
    services::LifePreference::Life(u.life);
    services::PreferenceManager::Coin(u.coin);
    services::PreferenceManager::PlayerName(u.name);
    services::PreferenceManager::ImageName(u.ImageName);
  }
  services::PreferenceManager::IsAdFreeUser(u.isAdFreeUser);
  services::PreferenceManager::PlayerId(u.playerId);
  services::PreferenceManager::PlayerCode(u.playerCode);
  services::PreferenceManager::ReferralCode(u.referralCode);
  services::PreferenceManager::AccessToken(u.accessToken);
  if (showPlayerCode) showPlayerCode(services::PreferenceManager::PlayerCode());
}

engine::Sequence ScreenManager::WaitToNetworkToLogin() {
  const double pause =
      LoginRetryDelay(loginFailures_, std::uniform_real_distribution<double>(0, 1)(jitter_));
  engine::log::Info("login failed ({} in a row), trying again in {:.1f} s", loginFailures_, pause);
  co_await engine::WaitSeconds(pause);
  while (!services::Utility::IsNetworkAvaliable()) co_await engine::WaitSeconds(4.0);
  loginRetry_ = {};  // this is the retry: GetLoginData is not to stop it
  GetLoginData();
}

void ScreenManager::Start() {
  if (!runStartUp) return;
  services::PreferenceManager::IsLoginCompleted(false);
  StartSequence([](ScreenManager* self) -> engine::Sequence {
    // The catalogue download asks the server a second after start-up.
    co_await engine::WaitSeconds(1.0);
    self->GetLevelsData(true);
  }(this));
  ManagePage(ScreenName::SPLASH);
  GetLoginData();
  // The map is laid out behind the splash, which only waits: its pictures are made while the
  // bar fills, so the home page's first frame has nothing to rasterise. The splash's end lays
  // it out again from whatever catalogue is stored by then.
  StartSequence([](ScreenManager* self) -> engine::Sequence {
    co_await engine::NextFrame();
    self->LayOutMap();
  }(this));
}

void ScreenManager::LayOutMap() {
  const services::LevelsResponce* doc = services::FileDataManager::GetLevels();
  if (doc == nullptr) return;
  services::PreferenceManager::LevelVersion(doc->levelVersion);
  SetCatalogue(doc->levels);
  levelMap = doc->levelMap;
  if (levelMapManager != nullptr) levelMapManager->InitializedLevelCells(levelsData, levelMap);
}

void ScreenManager::OnEventLoadedToSplash() {
  if (splash != nullptr) splash->ChangeSplashLoadingTime();
}

void ScreenManager::onSplashLoaded() {
  if (startMusic) startMusic();
  // Setting the home page up shows it, under the splash: see-through until the splash goes, it
  // is not drawn there (its pictures made on the main thread at once, behind an opaque splash)
  // but has them made off the main thread meanwhile.
  if (homePage != nullptr) homePage->alpha = 0;
  if (home != nullptr) home->SetHome();
  StartSequence(IParseLevelsData());
}

engine::Sequence ScreenManager::IParseLevelsData() {
  const services::LevelsResponce* doc = services::FileDataManager::GetLevels();
  if (doc != nullptr) {
    services::PreferenceManager::LevelVersion(doc->levelVersion);
    SetCatalogue(doc->levels);
    levelMap = doc->levelMap;
    co_await engine::NextFrame();
    if (levelMapManager != nullptr) levelMapManager->InitializedLevelCells(levelsData, levelMap);
  }
  co_await engine::WaitSeconds(0.03);
  // The home page's pictures (the map's fill the screen) are made off the main thread while the
  // splash still shows, so its first frame only draws them; a slow worker holds the splash a
  // moment at most.
  if (engine::PicturePreparer* pictures = GetWorld()->GetServices().pictures;
      pictures != nullptr && homePage != nullptr) {
    const engine::Handle<engine::Node> page = homePage;
    pictures->Prepare(homePage);
    const double until = GetTime().RealTime() + kHomePicturesWait;
    co_await engine::WaitUntil([this, pictures, page, until] {
      const engine::Node* n = page.Get();
      return n == nullptr || pictures->Prepared(n) || GetTime().RealTime() >= until;
    });
  }
  if (splash != nullptr) splash->Dismiss();
  ManagePage(ScreenName::HOME);
}

ScreenManager::~ScreenManager() {
  // No login will come from here any more: the requests it held go with the stored account.
  if (signingIn_) services::SignIn::End();
}

void ScreenManager::ShowLevelStartInfo(const board::Levels& levels) {
  if (levelStart != nullptr) levelStart->LevelStartCollectionInfo(levels, false);
}

void ScreenManager::DismissSettingsOnGameBoard() {
  if (Settings::Instance() != nullptr) Settings::Instance()->DismissSettingsOnGameBoard();
}

void ScreenManager::MarkLastPlayLevelChanged() {
  LevelMapManager::isLastPlayLevelidChange() = true;
}

void ScreenManager::SetCatalogue(std::vector<board::Levels> all) {
  ActuallevelsData = std::move(all);
  levelsData.clear();
  for (const board::Levels& l : ActuallevelsData) {
    if (!l.isHidden) levelsData.push_back(l);
  }
  totalLevels = static_cast<int>(levelsData.size());
}

const board::Levels* ScreenManager::FindVisible(int levelNumber) const {
  for (const board::Levels& l : levelsData) {
    if (l.levelNumber == levelNumber) return &l;
  }
  return nullptr;
}

void ScreenManager::ManagePage(ScreenName screenName) {
  currentScreenName = screenName;
  if (splash != nullptr && screenName != ScreenName::SPLASH) splash->Dismiss();
  if (settings != nullptr) settings->Dismiss();
  if (homePage != nullptr) homePage->SetActive(false);
  if (gameBoardPage != nullptr) gameBoardPage->SetActive(false);
  // Every page change clears the board's background and result screens.
  if (board::PlayManager::Instance() != nullptr) board::PlayManager::Instance()->Dismiss();
  switch (screenName) {
    case ScreenName::SPLASH:
      if (splash != nullptr) splash->Show([this] { onSplashLoaded(); });
      break;
    case ScreenName::HOME:
      if (homePage != nullptr) {
        homePage->alpha = 1;
        homePage->SetActive(true);
      }
      if (home != nullptr) home->SetHome();
      if (onHomeShown) onHomeShown();
      break;
    case ScreenName::GAMEBOARD:
      if (gameBoardPage != nullptr) gameBoardPage->SetActive(true);
      if (auto* pm = board::PlayManager::Instance()) pm->StartSequence(pm->ActivateGameBoard());
      break;
    default: break;
  }
}

void ScreenManager::ScreenTransition(int levelNumber, bool next) {
  if (services::LifePreference::Life() <= 0 &&
      services::LifePreference::LifeType() != services::LifePreference::UNLIMITED_LIFES) {
    if (lifeManager != nullptr) lifeManager->OpenLives();
    return;
  }
  isNextPlay = next;
  currentScreenName = ScreenName::GAMEBOARD;
  const board::Levels* entry = FindVisible(levelNumber);
  if (auto* pm = board::PlayManager::Instance()) pm->PrepareBackground(levelNumber);
  if (entry != nullptr && levelStart != nullptr) levelStart->LevelStartCollectionInfo(*entry, true);
}

void ScreenManager::OnPlayLevel(int levelNumber) {
  if (!isNextPlay) {
    if (sceneTransition != nullptr) {
      sceneTransition->EaseInStart(levelNumber);
    } else {
      PlayLevel(levelNumber, false);
    }
  } else {
    PlayLevel(levelNumber, true);
    isNextPlay = false;
  }
}

void ScreenManager::PlayLevel(int levelNumber, bool next) {
  currentPlayLevelNumber = levelNumber;
  if (levelPlayManager != nullptr) levelPlayManager->PlayTargetedLevel(levelNumber, next);
}

void ScreenManager::DismissLevelStart(std::function<void()> onNext) {
  ManagePage(ScreenName::HOME);
  if (levelMapManager != nullptr) {
    levelMapManager->ShifttargetedLevelCell(levelsData, levelMap, [onNext](bool) {
      if (onNext) onNext();
    });
  } else if (onNext) {
    onNext();
  }
}

void ScreenManager::ReplayAllLevel() {
  services::PreferenceManager::CurrentLevel(1);
  services::PreferenceManager::IsGameReplay(true);
  LevelMapManager::isLastPlayLevelidChange() = true;
  ManagePage(ScreenName::HOME);
  if (levelMapManager != nullptr) {
    levelMapManager->ShifttargetedLevelCell(levelsData, levelMap, {});
    // The marker stays on the highest level, but the replay starts over: show level 1.
    levelMapManager->FocusOnLevel(services::PreferenceManager::CurrentLevel());
  }
}

void ScreenManager::PlaySElectedLevel(const std::string& inputField) {
  if (inputField.empty()) return;
  char* end = nullptr;
  long v = std::strtol(inputField.c_str(), &end, 10);
  if (end == inputField.c_str() || *end != 0 || v < 1 || v > 100000) return;  // not a level number
  services::PreferenceManager::LastPlayLevel(static_cast<int>(v));
}

void ScreenManager::OnRewardsActive() {
  StartSequence(RewardsSequence());
}

engine::Sequence ScreenManager::RewardsSequence() {
  if (currentScreenName != ScreenName::HOME) co_return;  // no later retry
  co_await engine::WaitSeconds(0.5);
  for (int level : rewardsLevel) {
    if (services::PreferenceManager::LastPlayLevel() >= level &&
        !services::PreferenceManager::GetIsLevelRewardsCollecte(level)) {
      currentScreenName = ScreenName::REWARDS;
      services::PreferenceManager::SetLevelRewards(level);
      if (freeGift != nullptr) freeGift->OpenGift(services::LifePreference::Life() < 4);
      co_return;  // one gift per return home
    }
  }
}

void ScreenManager::ShowUserCoins() {
  if (Home::Instance() != nullptr) Home::Instance()->SetUserCoin();
}

}  // namespace progress
