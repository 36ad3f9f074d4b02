#pragma once
// The pop-ups that come from the online side of the game: the consent question and the update
// offer, with the services that run them for the whole run.

#include <string>

#include "app/reward_screens.h"
#include "app/session_screens.h"

namespace ads {
class AdsUtility;
}
namespace progress {
class UserConsent;
class AppUpdate;
}  // namespace progress

namespace app {

struct OnlineScreens {
  progress::UserConsent* consent = nullptr;
  progress::AppUpdate* appUpdate = nullptr;
  RewardScreens rewards;
  ads::AdsUtility* ads = nullptr;
};

// `baseUrl` is the game server's address (empty: nothing is asked).
OnlineScreens BuildOnlineScreens(engine::World& world, SessionScreens& session,
                                 const std::string& baseUrl);

}  // namespace app
