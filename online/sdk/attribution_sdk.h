#pragma once
// Our stand-ins for the attribution and social vendors: the event attribution service, the
// second attribution service (connected at start-up), the social network SDK (initialised and
// told the app was activated, nothing else) and the platform's install-referrer plug-in. Like
// the analytics stand-in they write what would be sent as JSON lines to the call log.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "online/sdk/analytics_sdk.h"

namespace engine {
class MainThreadDispatcher;
}

namespace online::sdk {

// Named events with text values.
class EventAttribution {
 public:
  static constexpr const char* kService = "event_attribution";
  static void SendEvent(std::string_view name, const std::map<std::string, std::string>& values);
};

// One instance per API key for the run; nothing reaches the service before Connect.
class SecondAttribution {
 public:
  static constexpr const char* kService = "second_attribution";

  static SecondAttribution* GetInstance(const std::string& api_key);
  // The instance that has connected in this run, or null.
  static SecondAttribution* ConnectedInstance();
  // Forgets every instance, as the end of a run does (tests run many "runs" in one process).
  static void EndRun();

  void Connect();
  bool IsConnected() const { return connected_; }
  // Ignored until connected.
  void SendEvent(std::string_view name, std::string_view value);
  const std::string& ApiKey() const { return api_key_; }

  explicit SecondAttribution(std::string api_key) : api_key_(std::move(api_key)) {}

 private:
  std::string api_key_;
  bool connected_ = false;
};

// The social network SDK. Main thread only.
class SocialSdk {
 public:
  static constexpr const char* kService = "social";
  using InitDelegate = std::function<void()>;
  // Called with false when the SDK covers the game with its own screens, true when it is back.
  using HideGameDelegate = std::function<void(bool is_game_shown)>;

  static bool IsInitialized();
  // Initialisation completes at once here; `on_init_complete` is called before Init returns.
  static void Init(InitDelegate on_init_complete, HideGameDelegate on_hide_game);
  static void ActivateApp();
  // The SDK putting its own screens over the game, or taking them away (tests, dev console).
  static void ShowOwnScreens(bool covering);
  // Drops the delegates: their owner is going.
  static void ForgetDelegates();
  // Forgets the initialisation as well, as the end of a run does.
  static void EndRun();
};

// The platform side's install-referrer plug-in: one tracker object that answers a request
// with the installation's referrer text, later, on the main thread.
class InstallReferrerPlugin {
 public:
  static constexpr const char* kService = "install_referrer";
  static constexpr const char* kDesktopReferrer = "utm_source=vexmoor-desktop&utm_medium=organic";

  static InstallReferrerPlugin& GetInstance();
  // The platform's current activity, which requests pass along.
  static std::string CurrentActivity();
  // What the platform answers to later requests; null: it has no referrer (the answer is
  // absent). Tests and studios choose; the default is kDesktopReferrer.
  static void SetPlatformAnswer(std::optional<std::string> referrer);

  // Where answers go: `callback_name` names the receiving method for the record; `receiver`
  // is called through `dispatcher`, on the main thread.
  void SetCallback(engine::MainThreadDispatcher* dispatcher, std::string callback_name,
                   std::function<void(const std::string&)> receiver);
  void ClearCallback();
  void GetInstallReferrer(const std::string& activity);

 private:
  engine::MainThreadDispatcher* dispatcher_ = nullptr;
  std::string callback_name_;
  // Shared with answers already queued, so ClearCallback also silences those.
  std::shared_ptr<std::function<void(const std::string&)>> receiver_;
};

}  // namespace online::sdk
