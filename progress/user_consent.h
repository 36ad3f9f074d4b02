#pragma once
// UserConsent: asks once per installation whether advertising may use personal data, then
// sends a player who has not finished the tutorial into the tutorial levels.

#include <functional>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"

namespace session {
class LevelPlayManager;
}

namespace progress {

class UserConsent : public engine::Behaviour {
 public:
  static constexpr const char* AGREE = "AGREE";
  static constexpr const char* DISAGREE = "DISAGREE";
  static constexpr const char* NONE = "NONE";

  engine::Node* content = nullptr;
  std::function<void(bool agreed)> isAgreeListener;
  session::LevelPlayManager* levelScroll = nullptr;
  engine::Animator* animator = nullptr;  // "POPUP" 1 plays the closing animation
  float closeLength = 0.25f;

  void Start() override;
  void Show(std::function<void(bool)> listener);
  void OnAgreeUserConsent();
  void OnDisagreeUserConsent();
  void Dismiss();
  bool IsOpen() const { return content != nullptr && content->ActiveSelf(); }

 private:
  engine::Sequence AskWhenHome();
  engine::Sequence Close();
  engine::Sequence TutorialCheck();
  bool closing_ = false;
};

}  // namespace progress
