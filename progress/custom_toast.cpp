/*
 * Shows one banner at a time: ShowToast overwrites the text, resizes the banner, brings it to the
 * front and restarts the single hide timer. The two save notices take the same path with fixed
 * texts and longer times. The object registers both as itself and as the SaveNotice service.
 */
#include "progress/custom_toast.h"

#include <algorithm>

namespace progress {

using namespace engine;

void CustomToast::Awake() {
  registration_.Claim(this);
  notice_registration_.Claim(this);
}

CustomToast::~CustomToast() {
  notice_registration_.Release();
  registration_.Release();
}

void CustomToast::ProgressNotSaved() {
  ShowToast(kNotSavedMessage, ToastTime::LONG);
}

void CustomToast::ProgressSavedAgain() {
  ShowToast(kSavedAgainMessage, ToastTime::MEDIUM);
}

float CustomToast::WidthFor(const std::string& message, float per_letter) {
  // Characters, not bytes: count UTF-8 lead bytes.
  size_t n = 0;
  for (unsigned char c : message) n += (c & 0xC0) != 0x80 ? 1 : 0;
  if (n < 10) return 190;
  // At the default 25 per letter, 10 characters give 310, and 22 or more stop at 600.
  return std::min(600.0f, per_letter * static_cast<float>(n) + 60);
}

double CustomToast::Seconds(ToastTime t) {
  switch (t) {
    case ToastTime::SHORT: return 2;
    case ToastTime::MEDIUM: return 3.5;
    case ToastTime::LONG: return 6;
  }
  return 2;
}

void CustomToast::ShowToast(const std::string& message, ToastTime toastTime) {
  if (toastContent != nullptr) toastContent->size = {WidthFor(message, averagewidthPerLetter), 130};
  if (MessageText != nullptr) MessageText->text = message;
  if (content != nullptr) {
    content->SetActive(true);
    content->SetAsLastSibling();
  }
  // Without this, a toast replacing a two-second one after one second would vanish one second
  // later.
  StopSequence(hide_);
  hide_ = StartSequence(HideAfter(Seconds(toastTime)));
}

Sequence CustomToast::HideAfter(double seconds) {
  co_await WaitSeconds(seconds);
  if (MessageText != nullptr) MessageText->text.clear();
  if (content != nullptr) content->SetActive(false);
}

}  // namespace progress
