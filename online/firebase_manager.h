#pragma once
// FirebaseManager: the analytics, crash-report and push-messaging service for the whole run.
// It starts the SDK, names the player, keeps the analytics instance id and the push token for
// the game server, and turns an opened push notification into a server report. Every
// analytics call is ignored until the SDK has said its dependencies are available.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/json.h"
#include "engine/scene/world.h"
#include "online/sdk/analytics_sdk.h"
#include "services/call_rest_api.h"
#include "services/game_context.h"

namespace engine {
class MainThreadDispatcher;
}

namespace online {

struct ExtraData {
  std::string notificationId;
  std::string imageId;
  std::string userName;
  std::string senderName;
  std::string message;
  std::string userId;
  int32_t levelNumber = 0;
};
VEX_JSON_RECORD(ExtraData, notificationId, imageId, userName, senderName, message, userId,
                levelNumber)

// The "payload" value of a push message.
struct NotificationData {
  std::string identifier;
  std::string imageId;
  std::string notificationType;
  std::string title;
  std::string body;
  std::string channelId;
  bool isSecuredNotification = false;
  bool willShowInPopup = false;
  ExtraData extraData;
};
VEX_JSON_RECORD(NotificationData, identifier, imageId, notificationType, title, body, channelId,
                isSecuredNotification, willShowInPopup, extraData)

class FirebaseManager : public engine::Behaviour {
 public:
  static constexpr const char* ACTION_UPDATE_DEVICE_TOKEN = "updateDeviceToken";
  static constexpr const char* ACTION_NOTIFICATION_CLICK = "notificationClick";

  static FirebaseManager* Instance() { return services::Find<FirebaseManager>(); }

  // The server's base URL (ending in "/api/vexmoor/v1/").
  std::string baseUrl;
  std::unique_ptr<services::CallRestAPI> callRestAPI;
  // Reads as not available until the SDK has answered.
  sdk::DependencyStatus dependencyStatus = sdk::DependencyStatus::UnavailableOther;
  std::string currentScreenName;
  std::string currentScreenClass;

  bool IsInitialized() const { return is_initialized_; }

  ~FirebaseManager() override;
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  void SetCurrentScreen(const std::string& screenName, const std::string& screenClass);
  void SetUserId(const std::string& userId);
  void SetUserSignUpMethod(const std::string& property);
  void SetUserProperty(const std::string& name, const std::string& property);
  void LogEvent(const std::string& name, const std::vector<sdk::Parameter>& parameters = {});
  void LogException(const std::exception& exception);
  void UpdateDeviceToken();
  void OnNotificationClick(const std::string& notificationId);

  // The messaging SDK's deliveries, on the main thread.
  void OnTokenReceived(const std::string& token);
  void OnMessageReceived(const sdk::RemoteMessage& message);

 private:
  void OnDependenciesChecked(sdk::DependencyStatus status);
  void InitializeFirebase();
  // Made on the main thread, callable from any: queues a task that runs on the main thread at
  // the next frame, if this manager is still there then.
  using Poster = std::function<void(std::function<void(FirebaseManager&)>)>;
  Poster MainThreadPoster();
  void Send(const char* action, services::Payload fields);
  void Shutdown();
  bool is_initialized_ = false;
  engine::MainThreadDispatcher* dispatcher_ = nullptr;
  sdk::Messaging::SubscriptionId token_subscription_ = 0;
  sdk::Messaging::SubscriptionId message_subscription_ = 0;

 private:
  services::Registration<FirebaseManager> registration_;
};

}  // namespace online
