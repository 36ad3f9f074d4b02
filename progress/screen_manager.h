#pragma once
// ScreenManager: what the player sees. One current-screen value that pop-ups take and give
// back, the page switch, and the ways into and out of a level. (The splash screen, start-up
// and the milestone gifts join this class with the screens work.)

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "engine/core/result.h"
#include "engine/scene/world.h"
#include "services/file_data_manager.h"
#include "services/game_context.h"
#include "services/navigation.h"

namespace session {
class LevelStart;
class LifeManager;
class LevelPlayManager;
}  // namespace session

namespace services {
class CallRestAPI;
}  // namespace services

namespace progress {

class SplashPanel;
class Home;
class LevelMapManager;
class FreeGift;
class SceneTransition;
class Settings;

// Screen names are shared with the board and the session.
using services::ScreenName;

// The account the login answer carries.
struct UserData {
  int playerId = 0;
  std::string playerCode;
  std::string accessToken;
  int life = 0;
  int coin = 0;
  std::string userType;
  int levelNumber = 0;
  std::string referralCode;
  bool isAdFreeUser = false;
  std::string name;
  std::string ImageName;
};
// The account of a usable "login" answer: OK, a real account (an id and a token) and every
// member SetUserData takes from that kind of account, with its type; otherwise why not.
engine::Result<UserData> ParseLoginAnswer(int resultCode, const std::optional<std::string>& result);

class ScreenManager : public engine::Behaviour, public services::Navigation {
 public:
  static ScreenManager* Instance() { return services::Find<ScreenManager>(); }

  ScreenName currentScreenName = ScreenName::SPLASH;
  std::vector<board::Levels> levelsData;        // the visible catalogue
  std::vector<board::Levels> ActuallevelsData;  // every record, hidden ones included
  int totalLevels = 0;
  int currentPlayLevelNumber = 1;
  std::vector<services::LevelMap> levelMap;
  std::vector<int> rewardsLevel{20, 35, 50, 75, 90, 100, 120};
  // The full start-up (splash, catalogue, map, home) runs on the first frame when set.
  bool runStartUp = false;
  SplashPanel* splash = nullptr;
  Home* home = nullptr;
  LevelMapManager* levelMapManager = nullptr;
  std::function<void()> startMusic;
  FreeGift* freeGift = nullptr;
  SceneTransition* sceneTransition = nullptr;
  Settings* settings = nullptr;
  bool isNextPlay = false;

  // Pages and pop-ups, wired by the screen layout.
  engine::Node* homePage = nullptr;
  engine::Node* gameBoardPage = nullptr;
  session::LevelStart* levelStart = nullptr;
  session::LifeManager* lifeManager = nullptr;
  session::LevelPlayManager* levelPlayManager = nullptr;
  std::function<void()> onHomeShown;  // the home page's own set-up (Home.SetHome)

  // The game server's base URL; the login and the catalogue download go there.
  std::string baseUrl;
  // Shows the player code of the account (the settings panel's label).
  std::function<void(const std::string&)> showPlayerCode;

  void Awake() override;
  void Start() override;
  ~ScreenManager() override;

  // Server: the guest login with its retries, and the catalogue download.
  void GetLoginData();
  void GetLevelsData(bool isZipData);
  void OnResult(const std::string& action, int resultCode,
                const std::optional<std::string>& result);
  void SetUserData(const struct UserData& userData);
  // A failed, refused or unreadable login is sent again after a pause that starts at 1 s and
  // doubles up to 30 s, for as long as it takes; each pause is cut by up to a quarter at random
  // so that clients a server dropped together do not all come back in the same second. The
  // pause runs on the world's real time; while the device is offline the retry then waits for
  // a network as well.
  // The longest the splash waits for the home page's pictures to be made (seconds).
  static constexpr double kHomePicturesWait = 3.0;
  static constexpr double kLoginRetryFirstSeconds = 1;
  static constexpr double kLoginRetryMaxSeconds = 30;
  static constexpr double kLoginRetryJitter = 0.25;
  // The pause after `failures` failed logins in a row (1 and up); `unit` in [0, 1) draws the cut.
  static double LoginRetryDelay(int failures, double unit);
  engine::Sequence WaitToNetworkToLogin();
  std::shared_ptr<services::CallRestAPI> api_;

  void LoadGame() { ManagePage(ScreenName::SPLASH); }
  void OnEventLoadedToSplash();
  void onSplashLoaded();
  engine::Sequence IParseLevelsData();
  // The stored catalogue's levels and map, laid out on the level map.
  void LayOutMap();

  // Takes a catalogue's records: the visible ones are the playing order.
  void SetCatalogue(std::vector<board::Levels> all);
  const board::Levels* FindVisible(int levelNumber) const override;

  void ManagePage(ScreenName screenName) override;
  void ScreenTransition(int levelNumber, bool isNextPlay) override;
  void OnPlayLevel(int levelNumber) override;
  void PlayLevel(int levelNumber, bool isNextPlay);
  void DismissLevelStart(std::function<void()> onNext) override;
  void ReplayAllLevel() override;
  // Development builds: the debug field's text becomes "LastPlayLevel" when it is a number.
  void PlaySElectedLevel(const std::string& inputField);
  void OnRewardsActive() override;

  // Navigation as the board and the session see it.
  ScreenName CurrentScreen() const override { return currentScreenName; }
  void SetCurrentScreen(ScreenName screen) override { currentScreenName = screen; }
  const std::vector<board::Levels>& VisibleLevels() const override { return levelsData; }
  const std::vector<board::Levels>& AllLevels() const override { return ActuallevelsData; }
  int TotalLevels() const override { return totalLevels; }
  void ShowLevelStartInfo(const board::Levels& levels) override;
  void DismissSettingsOnGameBoard() override;
  void MarkLastPlayLevelChanged() override;
  void ShowUserCoins() override;
  engine::Sequence RewardsSequence();

 private:
  void RetryLogin();
  int loginFailures_ = 0;   // in a row, since the last login that succeeded
  bool signingIn_ = false;  // this manager holds the run's sign-in open
  engine::SequenceHandle loginRetry_;
  std::minstd_rand jitter_{std::random_device{}()};
  services::Registration<ScreenManager> registration_;
  services::Registration<services::Navigation> navigation_registration_;
};

}  // namespace progress
