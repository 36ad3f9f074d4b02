/*
 * Brings up analytics, crash reports and push messaging in steps: Awake claims the single
 * instance, Start asks the SDK for its dependencies, and OnDependenciesChecked goes on to
 * InitializeFirebase only when they are available. SDK callbacks carry a Poster instead of a
 * pointer to the manager, so their work runs on the main thread and is dropped if the manager is
 * gone. Server reports go through Send and depend on callRestAPI, not on is_initialized_. Shutdown
 * undoes the subscriptions and the registration.
 */
#include "online/firebase_manager.h"

#include <algorithm>
#include <cctype>

#include "engine/core/dispatcher.h"
#include "engine/core/log.h"
#include "services/preference_manager.h"

namespace online {

using services::PreferenceManager;

FirebaseManager::~FirebaseManager() {
  Shutdown();
}

void FirebaseManager::Awake() {
  // A second instance leaves here with callRestAPI and dispatcher_ still null, so Send does
  // nothing for it and Start would stop at the dispatcher check.
  if (Instance() != nullptr && Instance() != this) {
    GetWorld()->Destroy(this);
    return;
  }
  // The game has one scene for the whole run, so the first instance simply stays.
  registration_.Claim(this, true);
  callRestAPI = std::make_unique<services::CallRestAPI>(GetWorld());
  dispatcher_ = GetWorld()->GetServices().dispatcher;
}

void FirebaseManager::Start() {
  sdk::Analytics::SetLogLevel(sdk::LogLevel::Debug);
  if (dispatcher_ == nullptr) {
    engine::log::Warn("FirebaseManager: no main-thread dispatcher, analytics stay off");
    return;
  }
  Poster post = MainThreadPoster();
  sdk::Analytics::CheckAndFixDependenciesAsync([post](sdk::DependencyStatus status) {
    post([status](FirebaseManager& m) { m.OnDependenciesChecked(status); });
  });
}

void FirebaseManager::OnDestroy() {
  Shutdown();
}

// Runs from both OnDestroy and the destructor; the zeroed ids keep the second pass from
// unsubscribing again.
void FirebaseManager::Shutdown() {
  if (token_subscription_ != 0) sdk::Messaging::Unsubscribe(token_subscription_);
  if (message_subscription_ != 0) sdk::Messaging::Unsubscribe(message_subscription_);
  token_subscription_ = message_subscription_ = 0;
  // Answers still on their way post to the dispatcher: let them land while it is still there.
  sdk::WaitForWorkers();
  registration_.Release();
}

// The handle is looked up when the task runs, not when it is posted, so a manager destroyed in
// between is skipped. The dispatcher is a plain pointer without such a check and must outlive the
// callbacks that use it, hence the wait in Shutdown.
FirebaseManager::Poster FirebaseManager::MainThreadPoster() {
  engine::MainThreadDispatcher* dispatcher = dispatcher_;
  engine::Handle<FirebaseManager> self(this);
  return [dispatcher, self](std::function<void(FirebaseManager&)> task) {
    dispatcher->Post([self, task = std::move(task)] {
      if (FirebaseManager* m = self.Get()) task(*m);
    });
  };
}

void FirebaseManager::OnDependenciesChecked(sdk::DependencyStatus status) {
  dependencyStatus = status;
  if (status != sdk::DependencyStatus::Available) {
    // Nothing for the player to see: the services just stay off for this run.
    engine::log::Info("analytics dependencies {}: services off", sdk::ToString(status));
    return;
  }
  InitializeFirebase();
}

void FirebaseManager::InitializeFirebase() {
  // Set before anything else, because SetUserProperty, SetCurrentScreen and SetUserId below return
  // early while it is false.
  is_initialized_ = true;
  engine::log::Debug("analytics app {}", sdk::App::DefaultInstance().name);
  // A first start has no player yet; the id from its login is used from the next start on.
  if (int id = services::PreferenceManager::PlayerId(); id != 0) {
    sdk::CrashReports::SetUserId(std::to_string(id));
  }

  Poster post = MainThreadPoster();
  sdk::Analytics::GetAnalyticsInstanceIdAsync([post](sdk::TaskResult<std::string> task) {
    if (task.canceled || task.faulted) return;  // the stored id stays as it was
    // The manager is not used, but going through post keeps the preference write on the main
    // thread.
    post([id = std::move(task.value)](FirebaseManager&) {
      services::PreferenceManager::FirebaseAppInstanceId(id);
    });
  });
  token_subscription_ = sdk::Messaging::SubscribeTokenReceived([post](const std::string& token) {
    post([token](FirebaseManager& m) { m.OnTokenReceived(token); });
  });
  message_subscription_ =
      sdk::Messaging::SubscribeMessageReceived([post](const sdk::RemoteMessage& message) {
        post([message](FirebaseManager& m) { m.OnMessageReceived(message); });
      });

  sdk::Analytics::SetAnalyticsCollectionEnabled(true);
  SetUserProperty("app_version_code", std::to_string(services::Device().versionCode));
  SetCurrentScreen(currentScreenName, currentScreenClass);
  SetUserId(std::to_string(services::PreferenceManager::PlayerId()));
  SetUserSignUpMethod("GUEST");
}

void FirebaseManager::SetCurrentScreen(const std::string& screenName,
                                       const std::string& screenClass) {
  // Kept even before the SDK is ready: InitializeFirebase reports the stored screen, so an early
  // call is delayed, not lost. Of several early calls the last one counts.
  currentScreenName = screenName;
  currentScreenClass = screenClass;
  if (!is_initialized_) return;
  sdk::Analytics::LogEvent(sdk::Analytics::kEventScreenView,
                           {{sdk::Analytics::kParameterScreenName, screenName},
                            {sdk::Analytics::kParameterScreenClass, screenClass}});
}

void FirebaseManager::SetUserId(const std::string& userId) {
  if (!is_initialized_) return;
  // isspace is undefined for negative values other than EOF, which a plain char can hold for
  // non-ASCII bytes, hence the unsigned char.
  bool blank = std::all_of(userId.begin(), userId.end(),
                           [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) return;  // also the empty id
  sdk::Analytics::SetUserId(userId);
}

void FirebaseManager::SetUserSignUpMethod(const std::string& property) {
  SetUserProperty(sdk::Analytics::kUserPropertySignUpMethod, property);
}

void FirebaseManager::SetUserProperty(const std::string& name, const std::string& property) {
  if (!is_initialized_) return;
  sdk::Analytics::SetUserProperty(name, property);
}

void FirebaseManager::LogEvent(const std::string& name,
                               const std::vector<sdk::Parameter>& parameters) {
  if (!is_initialized_) return;
  sdk::Analytics::LogEvent(name, parameters);
}

void FirebaseManager::LogException(const std::exception& exception) {
  if (!is_initialized_) return;
  sdk::CrashReports::RecordException(exception.what());
}

void FirebaseManager::Send(const char* action, services::Payload fields) {
  if (!callRestAPI) return;
  // Sent once; the answer is not read.
  StartSequence(callRestAPI->PostDataUsingPostMethod(
      baseUrl, action, std::make_shared<services::Payload>(std::move(fields)), nullptr));
}

void FirebaseManager::UpdateDeviceToken() {
  // The token itself travels in the common field "device_token".
  Send(ACTION_UPDATE_DEVICE_TOKEN, {});
}

void FirebaseManager::OnNotificationClick(const std::string& notificationId) {
  Send(ACTION_NOTIFICATION_CLICK, {{"notification_id", notificationId}});
}

void FirebaseManager::OnTokenReceived(const std::string& token) {
  // Stored before the report goes out, since Send gets no token among its fields.
  services::PreferenceManager::DeviceToken(token);
  UpdateDeviceToken();
}

// Only an opened notification with a readable payload is kept and reported. The others end early:
// a missing or empty payload silently, an unreadable one with a debug line.
void FirebaseManager::OnMessageReceived(const sdk::RemoteMessage& message) {
  auto payload = message.data.find("payload");
  if (payload == message.data.end() || payload->second.empty()) return;
  auto data = engine::ParseRecord<NotificationData>(payload->second);
  if (!data) {
    engine::log::Debug("push payload ignored: {}", data.error());
    return;
  }
  if (!message.notification_opened) return;
  // The raw JSON is stored, not the parsed record, so whoever reads it has to parse it again.
  services::PreferenceManager::PendingNotificationData(payload->second);
  OnNotificationClick(data->extraData.notificationId);
}

}  // namespace online
