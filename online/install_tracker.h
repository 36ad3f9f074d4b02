#pragma once
// InstallTracker: asks the platform once per installation where the game was installed from
// (the install referrer) and keeps the answer as "ReferrerUrl". Nothing else reads it yet.

#include <string>

#include "engine/scene/world.h"

namespace online {

namespace sdk {
class InstallReferrerPlugin;
}

class InstallTracker : public engine::Behaviour {
 public:
  static constexpr const char* kCallbackName = "OnReferrerUrlReceived";

  std::string referrerUrl;
  bool isStart = false;
  bool isBusy = false;          // a request is under way
  bool isDataReceived = false;  // the plug-in has answered in this run

  ~InstallTracker() override;
  void Start() override;
  void OnDestroy() override;

  // The referrer known so far; the first time none is known, it asks the plug-in for it.
  std::string GetInstallReferrer();
  // The plug-in's answer, on the main thread; empty when it had none.
  void OnReferrerUrlReceived(const std::string& data);

 private:
  void Release();

  sdk::InstallReferrerPlugin* tracker_ = nullptr;
  std::string activity_;
};

}  // namespace online
