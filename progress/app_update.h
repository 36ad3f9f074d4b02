#pragma once
// AppUpdate: asks the game server once per run whether a newer version exists and, when one
// does, offers it over the home screen.

#include <memory>
#include <optional>
#include <string>

#include "engine/io/json.h"
#include "engine/scene/world.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "services/call_rest_api.h"

namespace progress {

struct AppUpdateData {
  int currentVersionCodeAndroid = 0;
  int currentVersionCodeIos = 0;
  bool isForceUpdate = false;
  std::string title;
  std::string message;
};
VEX_JSON_RECORD(AppUpdateData, currentVersionCodeAndroid, currentVersionCodeIos, isForceUpdate,
                title, message)

struct UpdateApp {
  services::RequestStatus requestStatus;
  std::optional<AppUpdateData> appUpdateData;
};
VEX_JSON_RECORD(UpdateApp, requestStatus, appUpdateData)

class AppUpdate : public engine::Behaviour {
 public:
  std::string baseUrl;
  bool IsUpdateCkeck = false;
  engine::Node* backGround = nullptr;
  engine::Text* titleText = nullptr;
  engine::Text* messageText = nullptr;
  engine::Node* skipButton = nullptr;
  engine::Node* installButton = nullptr;

  void Start() override;
  static bool IsAppUpdateAvailable(const std::optional<AppUpdateData>& appUpdateData);
  // The offer of a usable "appUpdate" answer; nothing when the answer is not one.
  static std::optional<AppUpdateData> ReadOffer(int resultCode,
                                                const std::optional<std::string>& result);
  void OnSkip();
  void OnInstall();
  bool IsOpen() const { return backGround != nullptr && backGround->ActiveSelf(); }

 private:
  engine::Sequence CheckWhenHome();
  engine::Sequence ShowWhenHome(AppUpdateData data);
  void OnResult(int resultCode, const std::optional<std::string>& result);
  void Close();
  std::unique_ptr<services::CallRestAPI> api_;
};

}  // namespace progress
