#pragma once
// SplashPanel: the start-up screen and its loading bar (15 s on game time, shortened once the
// catalogue download has arrived and the ad layer is ready).

#include <functional>

#include "engine/scene/world.h"
#include "engine/ui/image.h"

namespace progress {

class SplashPanel : public engine::Behaviour {
 public:
  engine::Node* container = nullptr;
  engine::Image* fillProgress = nullptr;
  float onSplashLoadingTime = 15;
  std::function<void()> OnSplashLoaded;

  void Show(std::function<void()> onSplashLoaded);
  void Dismiss();
  void GameLoadingProgress();
  void ChangeSplashLoadingTime();
  bool CheckIsLoadedAllEssential() const;
  float Fill() const { return fillProgress != nullptr ? fillProgress->fill_amount : 0.0f; }

 private:
  engine::Sequence Progress();
  engine::Sequence WaitToShorten();
  engine::SequenceHandle progresss_;
};

}  // namespace progress
