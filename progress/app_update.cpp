/*
 * Polls until the home screen is current, posts one "appUpdate" request, and turns a usable answer
 * with a newer version code into a pop-up. The path runs from Start through CheckWhenHome to
 * OnResult, which filters and shortens the offer, and on to ShowWhenHome, which waits for home
 * again because the player may have moved on meanwhile. ScreenManager's currentScreenName is the
 * shared gate: showing the offer takes it to APP_UPDATE, and the buttons return it to HOME.
 */
#include "progress/app_update.h"

#include <utility>

#include "engine/core/log.h"
#include "progress/audio_manager.h"
#include "progress/screen_manager.h"
#include "services/answer_shape.h"
#include "services/native_utility.h"

namespace progress {

using namespace engine;
using progress::ScreenManager;
using progress::ScreenName;

namespace {
// A missing ScreenManager counts as not at home, so the waiting sequences keep polling instead of
// failing.
bool AtHome() {
  return ScreenManager::Instance() != nullptr &&
         ScreenManager::Instance()->currentScreenName == ScreenName::HOME;
}
void SetScreen(ScreenName name) {
  if (ScreenManager::Instance() != nullptr) ScreenManager::Instance()->currentScreenName = name;
}
void Click() {
  if (progress::AudioManager::Instance() != nullptr) {
    progress::AudioManager::Instance()->PlayOnShot(progress::AudioKey::BUTTON_CLICK);
  }
}
}  // namespace

void AppUpdate::Start() {
  // Must exist before the sequence starts, since CheckWhenHome posts through it.
  api_ = std::make_unique<services::CallRestAPI>(GetWorld());
  StartSequence(CheckWhenHome());
}

Sequence AppUpdate::CheckWhenHome() {
  co_await WaitSeconds(2);
  while (!AtHome()) co_await WaitSeconds(1);
  // Runs as a sequence of its own; CheckWhenHome ends here and the answer comes back through
  // OnResult.
  StartSequence(
      api_->PostDataUsingPostMethod(baseUrl, "appUpdate", std::make_shared<services::Payload>(),
                                    [this](const std::string&, const services::PayloadPtr&,
                                           int code, const std::optional<std::string>& result,
                                           const std::string&) { OnResult(code, result); }));
}

std::string BoundUpdateText(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view kMore = "...";
  // No room for the whole mark: a limit of 2 gives "..".
  if (max_bytes < kMore.size()) return std::string(kMore.substr(0, max_bytes));
  // text[end] is the first byte dropped. For "abcdéfgh" (9 bytes) and a limit of 8, end starts at
  // 5, the second byte of é, and backs off to 4, giving "abcd..." in 7 bytes.
  size_t end = max_bytes - kMore.size();
  // Back off continuation bytes (10xxxxxx), so a letter of several bytes is never cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(kMore);
}

// An equal code is no update: with 42 offered, an installed 41 gets true and 42 gets false. No
// data also means false.
bool AppUpdate::IsAppUpdateAvailable(const std::optional<AppUpdateData>& data) {
  // Every platform compares against the Android release's code.
  return data.has_value() &&
         services::NativeUtility::VersionCode() < data->currentVersionCodeAndroid;
}

std::optional<AppUpdateData> AppUpdate::ReadOffer(int code,
                                                  const std::optional<std::string>& result) {
  // What the offer shows and decides by.
  static constexpr services::AnswerField kShape[] = {
      {"appUpdateData", services::JsonType::kObject},
      {"appUpdateData.currentVersionCodeAndroid", services::JsonType::kInt32},
      {"appUpdateData.isForceUpdate", services::JsonType::kBool},
      {"appUpdateData.title", services::JsonType::kString},
      {"appUpdateData.message", services::JsonType::kString}};
  // The shape is checked before conversion to a record; failing either step yields no offer, which
  // OnResult treats as no update.
  auto doc = services::CheckedAnswer("appUpdate", code, result, kShape);
  if (!doc) return std::nullopt;
  auto answer = RecordFromJson<UpdateApp>(*doc);
  if (!answer) {
    log::Warn("answer to appUpdate not used: {}", answer.error());
    return std::nullopt;
  }
  return answer->appUpdateData;
}

void AppUpdate::OnResult(int code, const std::optional<std::string>& result) {
  std::optional<AppUpdateData> offer = ReadOffer(code, result);
  // Once an offer has been shown, later answers are ignored.
  if (!IsAppUpdateAvailable(offer) || IsUpdateCkeck) return;
  AppUpdateData data = *offer;
  if (data.title.size() > kMaxUpdateTitleBytes || data.message.size() > kMaxUpdateMessageBytes) {
    log::Warn("update offer: title of {} bytes and message of {} cut to {} and {}",
              data.title.size(), data.message.size(), kMaxUpdateTitleBytes, kMaxUpdateMessageBytes);
  }
  data.title = BoundUpdateText(data.title, kMaxUpdateTitleBytes);
  data.message = BoundUpdateText(data.message, kMaxUpdateMessageBytes);
  StartSequence(ShowWhenHome(std::move(data)));
}

// Takes the data by value, so the coroutine keeps its own copy while it waits; OnResult's local is
// gone by then.
Sequence AppUpdate::ShowWhenHome(AppUpdateData data) {
  while (!AtHome()) co_await WaitSeconds(1);
  // Nothing suspends between the last AtHome check and this line, so no other sequence can take
  // the screen in between.
  SetScreen(ScreenName::APP_UPDATE);
  if (backGround != nullptr) backGround->SetActive(true);
  IsUpdateCkeck = true;
  if (titleText != nullptr) titleText->text = data.title;
  if (messageText != nullptr) messageText->text = data.message;
  // A forced update hides the skip button.
  if (skipButton != nullptr) skipButton->SetActive(!data.isForceUpdate);
}

// Leaves IsUpdateCkeck set, so a skipped offer does not come back from this object.
void AppUpdate::Close() {
  SetScreen(ScreenName::HOME);
  if (backGround != nullptr) backGround->SetActive(false);
}

void AppUpdate::OnSkip() {
  Click();
  Close();
}

void AppUpdate::OnInstall() {
  Click();
  SetScreen(ScreenName::HOME);
  // Every platform other than iOS opens the Play address.
  services::UrlHandler::Open(services::NativeUtility::IsIos()
                                 ? services::UrlHandler::AppSoreUrl()
                                 : services::UrlHandler::PlaySoreUrl());
  if (backGround != nullptr) backGround->SetActive(false);
}

}  // namespace progress
