#pragma once
// CustomToast: a short message banner that hides itself. It also tells the player when
// progress cannot be saved, and when it is saved again.

#include <string>

#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "services/game_context.h"
#include "services/preference_manager.h"

namespace progress {

enum class ToastTime { SHORT, MEDIUM, LONG };

class CustomToast : public engine::Behaviour, public services::SaveNotice {
 public:
  static CustomToast* Instance() { return services::Find<CustomToast>(); }
  float averagewidthPerLetter = 25;
  engine::Node* content = nullptr;
  engine::Node* toastContent = nullptr;  // the banner whose width follows the text
  engine::Text* MessageText = nullptr;

  void Awake() override;
  ~CustomToast() override;

  static float WidthFor(const std::string& message, float per_letter = 25);
  static double Seconds(ToastTime t);
  void ShowToast(const std::string& message, ToastTime toastTime = ToastTime::SHORT);
  bool Showing() const { return content != nullptr && content->ActiveSelf(); }

  static constexpr const char* kNotSavedMessage = "Can't save progress: free up some space";
  static constexpr const char* kSavedAgainMessage = "Progress saved";
  void ProgressNotSaved() override;
  void ProgressSavedAgain() override;

 private:
  engine::Sequence HideAfter(double seconds);
  engine::SequenceHandle hide_;

 private:
  services::Registration<CustomToast> registration_;
  services::Registration<services::SaveNotice> notice_registration_;
};

}  // namespace progress
