/*
 * Fills a loading bar over onSplashLoadingTime seconds of game time, then runs the callback given
 * to Show. A second sequence may cut that time meanwhile, and the bar loop picks the new value up
 * on its next frame.
 */
#include "progress/splash_panel.h"

#include <random>

#include "services/ad_service.h"
#include "services/date_utility.h"

namespace progress {

using namespace engine;

void SplashPanel::Show(std::function<void()> onSplashLoaded) {
  OnSplashLoaded = std::move(onSplashLoaded);
  if (container != nullptr) container->SetActive(true);
  GameLoadingProgress();
}

void SplashPanel::Dismiss() {
  if (container != nullptr) container->SetActive(false);
  OnSplashLoaded = nullptr;
  StopSequence(progresss_);
}

void SplashPanel::GameLoadingProgress() {
  StopSequence(progresss_);
  progresss_ = StartSequence(Progress());
}

Sequence SplashPanel::Progress() {
  if (fillProgress != nullptr) fillProgress->fill_amount = 0;
  float fill = 0;
  while (fill < 1) {
    co_await NextFrame();
    // The fill reached so far survives a change of time: 6 s into 15 it is 0.4, and with the time
    // cut to 2 s the remaining 0.6 takes 1.2 s.
    fill += static_cast<float>(GetTime().GameDelta()) / onSplashLoadingTime;
    if (fillProgress != nullptr) fillProgress->fill_amount = std::min(fill, 1.0f);
  }
  if (fillProgress != nullptr) fillProgress->fill_amount = 1;
  if (OnSplashLoaded) {
    // Called through a copy, since a callback that calls Dismiss clears OnSplashLoaded while it
    // still runs.
    auto done = OnSplashLoaded;
    done();
  }
}

bool SplashPanel::CheckIsLoadedAllEssential() const {
  if (!services::Utility::IsNetworkAvaliable()) return true;
  const services::AdService* ads = services::Ads();
  return ads != nullptr && ads->Initialized();
}

void SplashPanel::ChangeSplashLoadingTime() {
  StartSequence(WaitToShorten());
}

Sequence SplashPanel::WaitToShorten() {
  // Only while the start is still young: past 15 s the bar keeps its full length.
  co_await WaitUntil([this] { return CheckIsLoadedAllEssential() && GetTime().RealTime() < 15; });
  onSplashLoadingTime =
      std::uniform_real_distribution<float>(1.5f, 2.5f)(services::Utility::Random());
}

}  // namespace progress
