/*
 * Fetches the install referrer through a plug-in and stores it. Start registers the callback first
 * and then asks; GetInstallReferrer looks in memory, then in the preferences, and only then sends
 * a request, whose answer reaches OnReferrerUrlReceived.
 */
#include "online/install_tracker.h"

#include "engine/core/log.h"
#include "online/sdk/attribution_sdk.h"
#include "services/preference_manager.h"

namespace online {

using services::InstallTrackerPreference;

InstallTracker::~InstallTracker() {
  Release();
}

void InstallTracker::Start() {
  activity_ = sdk::InstallReferrerPlugin::CurrentActivity();
  tracker_ = &sdk::InstallReferrerPlugin::GetInstance();
  // A handle instead of this: Get returns null once the tracker is gone.
  engine::Handle<InstallTracker> self(this);
  tracker_->SetCallback(GetWorld()->GetServices().dispatcher, kCallbackName,
                        [self](const std::string& data) {
                          if (InstallTracker* t = self.Get()) t->OnReferrerUrlReceived(data);
                        });
  // Raised before the call below, which would otherwise return without asking.
  isStart = true;
  GetInstallReferrer();
}

void InstallTracker::OnDestroy() {
  Release();
}

void InstallTracker::Release() {
  // The plug-in outlives us; an answer still queued must find nobody.
  if (tracker_ != nullptr) tracker_->ClearCallback();
  tracker_ = nullptr;
}

std::string InstallTracker::GetInstallReferrer() {
  if (!isStart) return referrerUrl;
  if (referrerUrl.empty()) referrerUrl = services::InstallTrackerPreference::ReferrerUrl();
  // isBusy is not lowered after the answer, so one object asks once at most, even when the answer
  // was empty.
  if (referrerUrl.empty() && !isDataReceived && !isBusy && tracker_ != nullptr) {
    isBusy = true;
    tracker_->GetInstallReferrer(activity_);
  }
  return referrerUrl;
}

void InstallTracker::OnReferrerUrlReceived(const std::string& data) {
  isDataReceived = true;
  referrerUrl = data;
  // Once stored, later starts find it and never ask again.
  services::InstallTrackerPreference::ReferrerUrl(referrerUrl);
  engine::log::Debug("install referrer: {}", referrerUrl);
}

}  // namespace online
