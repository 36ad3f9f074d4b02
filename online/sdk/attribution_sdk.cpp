/*
 * Mimics four outside services by writing their calls to the shared CallLog, with a little
 * process-wide state in function-local statics deciding which calls count. Event attribution keeps
 * no state. The second service goes from GetInstance through Connect to SendEvent, and the social
 * SDK needs Init before ActivateApp. An install-referrer request needs SetCallback first, and its
 * answer travels through the dispatcher's queue. None of this state is locked.
 */
#include "online/sdk/attribution_sdk.h"

#include <vector>

#include "engine/core/dispatcher.h"
#include "engine/core/log.h"

namespace online::sdk {

using nlohmann::ordered_json;

// ---- Event attribution ---------------------------------------------------------------------

void EventAttribution::SendEvent(std::string_view name,
                                 const std::map<std::string, std::string>& values) {
  CallLog::Write(kService, "logEvent", {{"name", name}, {"values", values}});
}

// ---- Second attribution --------------------------------------------------------------------

namespace {

struct SecondAttributionRun {
  // Held by pointer, so growing the vector moves only the owners and the raw pointers handed out
  // by GetInstance stay valid until EndRun.
  std::vector<std::unique_ptr<SecondAttribution>> instances;
};

SecondAttributionRun& Run() {
  static SecondAttributionRun run;
  return run;
}

}  // namespace

namespace {
// The key is a secret of the studio's account: the log shows only enough to tell keys apart.
std::string MaskedKey(const std::string& key) {
  return key.substr(0, 4) + "***";
}
}  // namespace

// The same key gives the same object, and only the first request for it writes a log line.
SecondAttribution* SecondAttribution::GetInstance(const std::string& api_key) {
  for (auto& i : Run().instances) {
    if (i->ApiKey() == api_key) return i.get();
  }
  CallLog::Write(kService, "getInstance", {{"api_key", MaskedKey(api_key)}});
  Run().instances.push_back(std::make_unique<SecondAttribution>(api_key));
  return Run().instances.back().get();
}

// With several connected instances, the one created first wins.
SecondAttribution* SecondAttribution::ConnectedInstance() {
  for (auto& i : Run().instances) {
    if (i->IsConnected()) return i.get();
  }
  return nullptr;
}

// Destroys the instances, so pointers obtained earlier must not be used afterwards.
void SecondAttribution::EndRun() {
  Run().instances.clear();
}

void SecondAttribution::Connect() {
  CallLog::Write(kService, "connect", {{"api_key", MaskedKey(api_key_)}});
  connected_ = true;
}

void SecondAttribution::SendEvent(std::string_view name, std::string_view value) {
  if (!connected_) {
    engine::log::Debug("second attribution: {} before connect, dropped", name);
    return;
  }
  CallLog::Write(kService, "sendEvent", {{"name", name}, {"value", value}});
}

// ---- Social network ------------------------------------------------------------------------

namespace {

struct SocialState {
  bool initialized = false;
  SocialSdk::HideGameDelegate on_hide_game;
};

SocialState& Social() {
  static SocialState state;
  return state;
}

}  // namespace

bool SocialSdk::IsInitialized() {
  return Social().initialized;
}

void SocialSdk::Init(InitDelegate on_init_complete, HideGameDelegate on_hide_game) {
  CallLog::Write(kService, "init");
  // Set before the callback runs, so on_init_complete can call ActivateApp straight away without
  // it being dropped.
  Social().initialized = true;
  Social().on_hide_game = std::move(on_hide_game);
  if (on_init_complete) on_init_complete();
}

void SocialSdk::ActivateApp() {
  if (!Social().initialized) {
    engine::log::Debug("social: activation before init, dropped");
    return;
  }
  CallLog::Write(kService, "activateApp");
}

void SocialSdk::ShowOwnScreens(bool covering) {
  CallLog::Write(kService, "showOwnScreens", {{"covering", covering}});
  // Copied: the delegate may forget itself.
  HideGameDelegate delegate = Social().on_hide_game;
  // The delegate is told whether the game is shown, the opposite of covering: covering true calls
  // it with false.
  if (delegate) delegate(!covering);
}

// The SDK stays initialised, so ActivateApp is still logged afterwards.
void SocialSdk::ForgetDelegates() {
  Social().on_hide_game = nullptr;
}

void SocialSdk::EndRun() {
  Social() = SocialState{};
}

// ---- Install referrer ----------------------------------------------------------------------

namespace {

std::optional<std::string>& PlatformAnswer() {
  static std::optional<std::string> answer = InstallReferrerPlugin::kDesktopReferrer;
  return answer;
}

}  // namespace

InstallReferrerPlugin& InstallReferrerPlugin::GetInstance() {
  static InstallReferrerPlugin tracker;
  return tracker;
}

std::string InstallReferrerPlugin::CurrentActivity() {
  return "com.vexmoor.game.MainActivity";
}

void InstallReferrerPlugin::SetPlatformAnswer(std::optional<std::string> referrer) {
  PlatformAnswer() = std::move(referrer);
}

void InstallReferrerPlugin::SetCallback(engine::MainThreadDispatcher* dispatcher,
                                        std::string callback_name,
                                        std::function<void(const std::string&)> receiver) {
  CallLog::Write(kService, "setCallback", {{"callback", callback_name}});
  dispatcher_ = dispatcher;
  callback_name_ = std::move(callback_name);
  // Each call makes a new shared function. Answers queued for the previous receiver hold a weak
  // pointer to the old one, which expires here, so they are never delivered to the new one.
  receiver_ = std::make_shared<std::function<void(const std::string&)>>(std::move(receiver));
}

void InstallReferrerPlugin::ClearCallback() {
  dispatcher_ = nullptr;
  callback_name_.clear();
  receiver_.reset();
}

void InstallReferrerPlugin::GetInstallReferrer(const std::string& activity) {
  CallLog::Write(kService, "getInstallReferrer", {{"activity", activity}});
  if (dispatcher_ == nullptr || !receiver_) {
    engine::log::Warn("install referrer: asked with nowhere to answer");
    return;
  }
  // Copied at request time: a later SetPlatformAnswer changes later requests, not this queued
  // answer.
  const std::optional<std::string> answer = PlatformAnswer();
  // Weak, so the queued task does not keep the receiver alive. Locking it in the task then holds
  // the function for the length of the call, even if the receiver calls ClearCallback.
  std::weak_ptr<std::function<void(const std::string&)>> receiver = receiver_;
  // The platform answers later, never inside the request.
  dispatcher_->Post([receiver, answer, name = callback_name_] {
    auto target = receiver.lock();
    if (!target) return;
    // An absent answer is logged as null but reaches the receiver as empty text, so only the log
    // tells it from a referrer that is really empty.
    CallLog::Write(
        kService, "deliver",
        {{"callback", name}, {"referrer", answer ? ordered_json(*answer) : ordered_json(nullptr)}});
    (*target)(answer.value_or(""));
  });
}

}  // namespace online::sdk
