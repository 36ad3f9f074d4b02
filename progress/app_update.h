#pragma once
// AppUpdate: asks the game server once per run whether a newer version exists and, when one
// does, offers it over the home screen.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The pop-up shows a title of a line or two and a message of a few lines (the server's are 16
// and 23 bytes). Text is laid out whole before it is scaled into its box, so a title of 100000
// letters took close to a gigabyte; the server's texts are cut to these first.
inline constexpr size_t kMaxUpdateTitleBytes = 100;
inline constexpr size_t kMaxUpdateMessageBytes = 1000;

// `text` when it fits in `max_bytes`, else its start, cut between two letters, and "...", in
// `max_bytes` in all.
std::string BoundUpdateText(std::string_view text, size_t max_bytes);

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
