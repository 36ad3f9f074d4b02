/*
 * Decides when ads are shown and reports to the server what became of them. Once the player is
 * signed in, it fetches the ad configuration, sets up the AdController, waits for the network and
 * the player's consent, and preloads the full-screen ads. A show passes the pacing rules, then
 * ShowAds starts a report and a sequence that opens the ad; the controller's events update the
 * counters, run the caller's callback and load the next ad. Show reports and impressions are kept
 * in stored queues, sent whole each time, and leave them only when the server's answer allows it.
 */
#include "ads/ads_utility.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "ads/sdk/sdk_core.h"
#include "engine/core/log.h"
#include "services/answer_shape.h"
#include "services/date_utility.h"
#include "services/navigation.h"
#include "services/play_records.h"
#include "services/preference_manager.h"

namespace ads {

using namespace engine;
using services::CallRestAPI;
using services::DateUtility;
using services::Payload;
using services::PayloadPtr;
using services::PreferenceManager;
using services::Prefs;

// Keeps clicks made in development builds out of the reports; see RegisterHandlers.
bool AdsUtility::isDevelopmentBuild = VEXMOOR_DEV_BUILD != 0;

namespace {

std::string NowText() {
  return services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE);
}
std::string NowMillis() {
  return std::to_string(services::Utility::CurrntMilliSecond());
}

UserAdRequest StoredRequests() {
  // A stored text that cannot be parsed counts as an empty queue, and the next report then
  // overwrites it.
  auto q = ParseRecord<UserAdRequest>(services::PreferenceManager::UserAdRequset());
  return q ? *q : UserAdRequest{};
}

AdsImpression StoredImpressions() {
  auto q = ParseRecord<AdsImpression>(services::PreferenceManager::AdImpressionDataJson());
  return q ? *q : AdsImpression{};
}

}  // namespace

const char* AdRequestStatusName(AdRequestStatus s) {
  switch (s) {
    case AdRequestStatus::START: return "START";
    case AdRequestStatus::SUCCESS: return "SUCCESS";
    case AdRequestStatus::FAIL: return "FAIL";
  }
  return "START";
}

// ---- Stored counters ---------------------------------------------------------------------

int AdsUtility::NoOfRewardAdsShow() {
  // The counts and times are kept in Prefs, so pacing carries on over a restart. Each getter must
  // use the same key as its setter.
  return services::Prefs::GetInt("NoOfRewardAdsShow", 0);
}
void AdsUtility::NoOfRewardAdsShow(int v) {
  services::Prefs::SetInt("NoOfRewardAdsShow", v);
}
int AdsUtility::NoOfInterstitialAdsShow() {
  return services::Prefs::GetInt("NoOfInterstitialAdsShow", 0);
}
void AdsUtility::NoOfInterstitialAdsShow(int v) {
  services::Prefs::SetInt("NoOfInterstitialAdsShow", v);
}
std::string AdsUtility::LastRewardShowTime() {
  // With nothing stored the answer is the current time, so a missing record reads as a show just
  // now, not one long ago.
  return services::Prefs::GetString("LastRewardShowTime", NowText());
}
void AdsUtility::LastRewardShowTime(const std::string& v) {
  services::Prefs::SetString("LastRewardShowTime", v);
}
std::string AdsUtility::LastInterstitialAdShowTime() {
  return services::Prefs::GetString("LastInterstitialAdShowTime", NowText());
}
void AdsUtility::LastInterstitialAdShowTime(const std::string& v) {
  services::Prefs::SetString("LastInterstitialAdShowTime", v);
}

// ---- Life --------------------------------------------------------------------------------

void AdsUtility::Awake() {
  // One instance only: a second one removes itself before it claims anything, so it has neither a
  // controller nor a callRestAPI.
  if (Instance() != nullptr && Instance() != this) {
    GetWorld()->Destroy(this);
    return;
  }
  registration_.Claim(this, true);
  service_registration_.Claim(this, true);
  // Every request's common fields carry the advertising id the ad layer reports.
  services::Device().advertisingId = sdk::DeviceAdvertisingId(services::DeviceUniqueIdentifier());
  adController = std::make_unique<AdController>(GetWorld());
  adsSetting = AdsSetting{};
  callRestAPI = std::make_unique<services::CallRestAPI>(GetWorld());
  // Last, because it fills slots on the controller made above.
  RegisterHandlers();
}

void AdsUtility::Start() {
  // A duplicate has no callRestAPI to send the request with, so it must not start the sequence.
  if (Instance() == this) StartSequence(SendAdsDataRequest());
}

void AdsUtility::OnDestroy() {
  // A duplicate being destroyed must leave the live instance's registration alone.
  if (Instance() != this) return;
  // The handlers capture this object, so they are removed while it still exists.
  ClearHandlers();
  registration_.Release();
  service_registration_.Release();
}

AdsUtility::~AdsUtility() {
  registration_.Release();
}

void AdsUtility::RegisterHandlers() {
  AdController& c = *adController;
  c.AddOnAdSdkInitialized([](bool, AdNetworkType) {});
  c.AddOnAdLoadedAction([](const std::string&, AdType, AdNetworkType) {});
  c.AddOnAdOpenedAction(
      [this](const std::string& id, AdType t, AdNetworkType) { OnAdOpened(id, t); });
  // Only notes the reward. OnAdClosed hands the flag to the caller, so a reward counts when it is
  // reported before the ad closes.
  c.AddOnAdRewardedAction(
      [this](const std::string&, AdType, AdNetworkType, float) { isRewardCollected = true; });
  c.AddOnAdClosedAction(
      [this](const std::string& id, AdType t, AdNetworkType) { OnAdClosed(id, t); });
  c.AddOnAdClickAction([this](const std::string& id, AdType t, AdNetworkType n) {
    // Clicks by developers and test users are not sent to the server.
    if (!isDevelopmentBuild && !services::PreferenceManager::IsTestUser()) UpdateAdClick(id, t, n);
  });
  c.AddOnImpressionAction([this](const std::string&, AdNetworkType, const AdImpressionData& data) {
    CalculateAdsImpressionData(data);
  });
  c.AddOnAdFailedToShow(
      [this](const std::string&, AdType t, AdNetworkType) { OnAdFailedToShow(t); });
}

void AdsUtility::ClearHandlers() {
  if (!adController) return;
  AdController& c = *adController;
  c.RemoveOnAdSdkInitialized();
  c.RemoveOnAdLoadedAction();
  c.RemoveOnAdOpenedAction();
  c.RemoveOnAdRewardedAction();
  c.RemoveOnAdClosedAction();
  c.RemoveOnAdClickAction();
  c.RemoveOnImpressionAction();
  c.RemoveOnAdFailedToShow();
}

Sequence AdsUtility::SendAdsDataRequest() {
  co_await NextFrame();
  // The server answers signed-in players only; on a first start the login comes a moment later.
  while (services::PreferenceManager::PlayerId() == 0 ||
         services::PreferenceManager::AccessToken().empty()) {
    co_await WaitSeconds(0.5);
  }
  StartSequence(callRestAPI->PostDataUsingPostMethod(
      baseUrl, "getAdsData", std::make_shared<services::Payload>(),
      [this](const std::string&, const services::PayloadPtr&, int code,
             const std::optional<std::string>& result,
             const std::string&) { OnAdsData(code, result); }));
}

void AdsUtility::OnAdsData(int code, const std::optional<std::string>& result) {
  // The two parts are read as records; a member of the wrong type fails them too.
  static constexpr services::AnswerField kShape[] = {{"adData", services::JsonType::kObject},
                                                     {"adSettings", services::JsonType::kObject}};
  auto doc = services::CheckedAnswer("getAdsData", code, result, kShape);
  if (!doc) return;  // no ads this run
  auto answer = RecordFromJson<AdInitializedData>(*doc);
  if (!answer) {
    log::Warn("ad configuration unreadable: {}", answer.error());
    return;
  }
  adData = answer->adData;
  adsSetting = answer->adSettings;
  // The controller's flag is tested first because a repeated Initialize for the same network would
  // clear it.
  if (!adController->IsInitialized) adController->Initialize(adData);
  if (adController->IsInitialized) {
    IsInitialized = true;
    StartSequence(Preload());
  }
}

// The order matters. Loads are dropped while the network is not ready, so that comes first; then
// the player must have answered the consent question, and the answer is passed on before the first
// ad is requested. "DISAGREE" also ends the wait: ads are loaded then too, under that answer.
// Banners are left out here, since ShowBottomAd loads its own when needed.
Sequence AdsUtility::Preload() {
  co_await WaitGameSeconds(1);
  while (!adController->IsAdNetworkReady()) co_await WaitGameSeconds(1);
  while (services::PreferenceManager::UserConsentStatus() == "NONE") co_await WaitGameSeconds(1);
  adController->SetUserConsent();
  LoadInterstitialAd();
  LoadRewardVideoAd();
}

void AdsUtility::LoadInterstitialAd() {
  // Does nothing until the server has sent a configuration, and the controller ignores an empty
  // id.
  if (adData) adController->LoadAdUnit(adData->GetAdId(AdType::Interstitial));
}

void AdsUtility::LoadRewardVideoAd() {
  if (adData) adController->LoadAdUnit(adData->GetAdId(AdType::RewardedVideo));
}

// ---- Pacing ------------------------------------------------------------------------------

bool AdsUtility::PacingAllows(bool enabled, int firstLevel, int shown, int perInterval,
                              const std::string& lastTime, int interval, void (*reset)(int)) {
  // The player must be past firstLevel: with 5, ads begin once LastPlayLevel is 6. After that,
  // perInterval shows are free, and then the interval has to run out. With 3 shows per 30 minutes
  // and the third at 10:00, requests are refused until 10:30; the first one then sets the count
  // back to 0 and passes.
  if (firstLevel >= services::PreferenceManager::LastPlayLevel()) return false;
  if (!enabled) return false;
  if (shown < perInterval) return true;
  services::DateTime last;
  services::DateUtility::ConvertStringToDateTime(
      lastTime, services::DateUtility::SERVER_FORMAT_WITH_ZONE, last);
  if (last.AddMinutes(interval) <= services::DateUtility::LocalNow()) {
    // This query therefore changes stored state: asking whether an ad may be shown can start a new
    // interval, even if no ad follows.
    reset(0);
    return true;
  }
  return false;
}

bool AdsUtility::IsRewardAdsShow() {
  if (Instance() == nullptr) return false;
  const AdsSetting& s = Instance()->adsSetting;
  // Each caller passes its own counter's setter, so rewarded and interstitial shows are paced
  // apart.
  return PacingAllows(s.isRewardAdEnable, s.firstRewardAdShown, NoOfRewardAdsShow(),
                      s.totalRewardsAdsPerInterval, LastRewardShowTime(), s.rewardAdInterval,
                      [](int v) { NoOfRewardAdsShow(v); });
}

bool AdsUtility::IsInterstitialAdsShow() {
  if (Instance() == nullptr) return false;
  const AdsSetting& s = Instance()->adsSetting;
  return PacingAllows(s.isInterstitialAdEnable, s.firstInterstitialAdShown,
                      NoOfInterstitialAdsShow(), s.totalInterstitialAdsPerInterval,
                      LastInterstitialAdShowTime(), s.interstitialAdInterval,
                      [](int v) { NoOfInterstitialAdsShow(v); });
}

bool AdsUtility::IsAdLoaded(AdUnitType type) {
  if (Instance() == nullptr || !Instance()->adData) return false;
  std::optional<std::string> id = Instance()->adData->GetAdId(type);
  // An id that is absent or empty counts as not loaded.
  return id.has_value() && Instance()->adController->IsAdLoaded(*id);
}

bool AdsUtility::IsButtonActiveToShowARewardAd() {
  // The loaded check comes first, so the pacing check, which may reset the counter, runs only when
  // there is an ad to show.
  return IsAdLoaded(AdUnitType::RewardedVideoAd) && IsRewardAdsShow();
}

bool AdsUtility::IsButtonActiveToShowInterstitialAd() {
  return IsAdLoaded(AdUnitType::InterstitialAd) && IsInterstitialAdsShow();
}

// ---- Shows -------------------------------------------------------------------------------

void AdsUtility::ShowRewardsAds(OnRewardAdClosed onRewardAdsShow) {
  AdsUtility* self = Instance();
  // A refused request does not run the callback. Whether an ad is loaded is not asked here,
  // because ShowLoadedAds gives it a moment to arrive. Ad-free users are not turned away, unlike
  // for interstitials.
  if (self == nullptr || !IsRewardAdsShow() || !self->adData) return;
  self->onRewardAdClosed = std::move(onRewardAdsShow);
  // A real rewarded show ends any stand-in for an interstitial.
  self->rewardAdsAsInterstitial = false;
  self->ShowAds(AdType::RewardedVideo);
}

void AdsUtility::ShowInterstitialAds(OnRewardAdClosed onRewardAdsShow) {
  AdsUtility* self = Instance();
  if (self == nullptr || !IsInterstitialAdsShow() || !self->adData ||
      services::PreferenceManager::IsAdFreeUser()) {
    return;
  }
  self->onRewardAdClosed = std::move(onRewardAdsShow);
  // Skips a number of requests between shows. With ignoreRequestBetweenAds at 2 and the counter at
  // 1 after a show, the next two requests only raise it to 2 and then 3, and the third goes on
  // because 2 is less than 3.
  if (self->adsSetting.ignoreRequestBetweenAds >= self->adsFrequency) {
    ++self->adsFrequency;
    return;
  }
  if (IsAdLoaded(AdUnitType::InterstitialAd)) {
    self->adsFrequency = 1;
    self->ShowAds(AdType::Interstitial);
  } else if (IsAdLoaded(AdUnitType::RewardedVideoAd)) {
    // The counter returns to 1 only when a show is started. With neither ad loaded it keeps its
    // value, so the next request tries again at once.
    self->adsFrequency = 1;
    // Set before ShowAds, so that OnAdOpened counts this rewarded ad against the interstitial
    // limits.
    self->rewardAdsAsInterstitial = true;
    self->ShowAds(AdType::RewardedVideo);
  }
}

void AdsUtility::ShowAds(AdType adType) {
  if (loader != nullptr) {
    loader->SetAsLastSibling();
    loader->SetActive(true);
  }
  // One record serves the whole show: OnAdOpened and OnAdFailedToShow send it again under the same
  // id, with a new time and status.
  adRequest = AdRequest{};
  adRequest.adType = AdTypeName(adType);
  adRequest.adUnitId = adData->GetAdId(adType);
  adRequest.id = NowMillis();
  MakeAdRequestData(AdRequestStatus::START);
  // An earlier show still waiting for its ad is dropped, or both could open one after the other.
  StopSequence(showSequence_);
  showSequence_ = StartSequence(ShowLoadedAds(adType));
  // The loader goes on its own timer, whether or not an ad has opened by then.
  StartSequence(HideLoaderAfter(0.5));
}

Sequence AdsUtility::ShowLoadedAds(AdType adType) {
  const AdUnitType unit = AdData::GetAdUnitType(adType);
  // The unit gets about two seconds to finish loading, looked at every 0.3, and is tested once
  // more after the wait. A START report that gets neither SUCCESS nor FAIL can come from this
  // early end.
  const double start = GetTime().RealTime();
  while (!IsAdLoaded(unit) && GetTime().RealTime() - start <= 2.0) co_await WaitSeconds(0.3);
  if (!IsAdLoaded(unit)) co_return;  // nothing shown; the caller's reward is not granted
  // IsAdLoaded was true, so the id is present and can be dereferenced.
  adController->ShowAdUnit(*adData->GetAdId(unit));
  adController->HideAllBannerAd();
}

Sequence AdsUtility::HideLoaderAfter(double seconds) {
  co_await WaitGameSeconds(seconds);
  HideLoader();
}

void AdsUtility::HideLoader() {
  if (loader != nullptr) loader->SetActive(false);
}

// ---- Events ------------------------------------------------------------------------------

void AdsUtility::OnAdOpened(const std::string&, AdType adType) {
  // Banners are not paced or reported as shows, and the AdMob adapter raises this event whenever
  // one loads.
  if (adType == AdType::Banner) return;
  // A rewarded ad standing in for an interstitial uses up the interstitial allowance, not the
  // rewarded one.
  if (adType == AdType::Interstitial || rewardAdsAsInterstitial) {
    NoOfInterstitialAdsShow(NoOfInterstitialAdsShow() + 1);
    LastInterstitialAdShowTime(NowText());
  } else {
    NoOfRewardAdsShow(NoOfRewardAdsShow() + 1);
    LastRewardShowTime(NowText());
    isRewardCollected = false;
  }
  MakeAdRequestData(AdRequestStatus::SUCCESS);
}

void AdsUtility::OnAdClosed(const std::string&, AdType adType) {
  if (adType == AdType::RewardedVideo) {
    // The callback gets true only if the reward event came first. It runs before the flag below is
    // cleared and before the next ad is requested.
    if (onRewardAdClosed) onRewardAdClosed(isRewardCollected);
    // The stand-in's show is over: later rewarded ads count as rewarded again.
    rewardAdsAsInterstitial = false;
    LoadRewardVideoAd();
  } else if (adType == AdType::Interstitial) {
    // The next ad is requested right after a show, so that it can be ready for the next request.
    LoadInterstitialAd();
  }
}

void AdsUtility::OnAdFailedToShow(AdType adType) {
  if (adType == AdType::Banner) return;
  rewardAdsAsInterstitial = false;
  MakeAdRequestData(AdRequestStatus::FAIL);
}

// ---- Reports -----------------------------------------------------------------------------

void AdsUtility::MakeAdRequestData(AdRequestStatus status) {
  adRequest.sessionId = services::SessionId();
  adRequest.time = NowMillis();
  adRequest.status = AdRequestStatusName(status);
  // The entry is stored before it is sent, so a failed request loses nothing. The whole queue goes
  // each time: if START went unanswered, the SUCCESS report carries both entries.
  UserAdRequest queue = StoredRequests();
  queue.adRequests.push_back(adRequest);
  const std::string text = WriteRecord(queue);
  services::PreferenceManager::UserAdRequset(text);
  auto payload = std::make_shared<services::Payload>(services::Payload{{"request_data", text}});
  StartSequence(callRestAPI->PostDataUsingPostMethod(
      baseUrl, "adShowRequest", payload,
      [](const std::string&, const services::PayloadPtr&, int code,
         const std::optional<std::string>& result,
         const std::string&) { OnAdShowRequestAnswer(code, result); }));
}

void AdsUtility::OnAdShowRequestAnswer(int code, const std::optional<std::string>& result) {
  static constexpr services::AnswerField kShape[] = {{"ids", services::JsonType::kArray},
                                                     {"ids[]", services::JsonType::kString}};
  auto doc = services::CheckedAnswer("adShowRequest", code, result, kShape);
  if (!doc) return;  // the queue goes again with the next report
  // The queue is read again, not taken from the request, because entries may have been added while
  // the answer was on its way.
  UserAdRequest stored = StoredRequests();
  for (const auto& entry : (*doc)["ids"]) {
    const std::string& id = entry.get_ref<const std::string&>();
    auto it = std::find_if(stored.adRequests.begin(), stored.adRequests.end(),
                           [&id](const AdRequest& r) { return r.id == id; });
    // Each id in the answer removes one entry, the oldest that has it. START and SUCCESS of one
    // show share an id, so the answer must list it twice to remove both.
    if (it != stored.adRequests.end()) stored.adRequests.erase(it);
  }
  services::PreferenceManager::UserAdRequset(WriteRecord(stored));
}

void AdsUtility::CalculateAdsImpressionData(AdImpressionData impression) {
  AdsImpression queue = StoredImpressions();
  // The record's date doubles as the id by which OnAdsImpressionAnswer finds it again.
  impression.impressionRequestId = impression.date;
  queue.adsImpressions.push_back(impression);
  const std::string text = WriteRecord(queue);
  // Stored before sending, like the show reports, so the record waits for the next impression if
  // this request fails.
  services::PreferenceManager::AdImpressionDataJson(text);
  auto payload = std::make_shared<services::Payload>(
      services::Payload{{"app_instance_id", services::PreferenceManager::FirebaseAppInstanceId()},
                        {"ad_impressions", text},
                        {"time_offset", TimeOffset()}});
  StartSequence(callRestAPI->PostDataUsingPostMethod(
      baseUrl, "updateAdsImpression", payload,
      [](const std::string&, const services::PayloadPtr& sent, int code,
         const std::optional<std::string>& result,
         const std::string&) { OnAdsImpressionAnswer(sent, code, result); }));
}

void AdsUtility::OnAdsImpressionAnswer(const services::PayloadPtr& sent, int code,
                                       const std::optional<std::string>& result) {
  // Any answer of the server acknowledges what was sent, whatever its status says; a text that
  // is no answer of the server at all (a proxy's page, say) does not.
  if (!sent || !services::CheckedAnswerOfAnyStatus("updateAdsImpression", code, result, {})) {
    return;
  }
  std::string sentText;
  // The payload is a list of pairs, so the text that was sent is found by its key.
  for (const auto& [k, v] : *sent) {
    if (k == "ad_impressions") sentText = v;
  }
  auto sentQueue = ParseRecord<AdsImpression>(sentText);
  if (!sentQueue) {
    // What was sent cannot be read, so its records cannot be told apart; the stored queue is
    // emptied instead of being sent again each time.
    services::PreferenceManager::AdImpressionDataJson("");
    return;
  }
  std::vector<std::string> done;
  for (const AdImpressionData& i : sentQueue->adsImpressions) done.push_back(i.impressionRequestId);
  AdsImpression stored = StoredImpressions();
  // Only records that were sent are removed. If A and B went out and C was queued meanwhile, C
  // stays and goes with the next impression.
  std::erase_if(stored.adsImpressions, [&done](const AdImpressionData& i) {
    return std::find(done.begin(), done.end(), i.impressionRequestId) != done.end();
  });
  services::PreferenceManager::AdImpressionDataJson(WriteRecord(stored));
}

void AdsUtility::UpdateAdClick(const std::string& adId, AdType adType, AdNetworkType network) {
  auto payload = std::make_shared<services::Payload>(
      services::Payload{{"app_instance_id", services::PreferenceManager::FirebaseAppInstanceId()},
                        {"ad_id", adId},
                        {"ad_type", AdTypeName(adType)},
                        {"ad_network_type", AdNetworkTypeName(network)},
                        {"date", NowText()},
                        {"time_offset", TimeOffset()}});
  // Clicks are not queued, and no callback looks at the answer, so a failed report is not
  // repeated.
  StartSequence(callRestAPI->PostDataUsingPostMethod(baseUrl, "updateAdClick", payload, nullptr));
}

std::string AdsUtility::TimeOffset() {
  // Sets the global timezone variable, which must be done before it is read on the next line.
  tzset();
  long west = timezone;  // seconds west of UTC, without summer time
  long east = -west;
  const char* sign = east < 0 ? "-" : "";
  long a = east < 0 ? -east : east;
  char buf[48];
  // The sign is written apart from the absolute value, so the fields never carry one of their own.
  // A zone 5.5 hours east has timezone -19800 and gives "05:30:00"; one 5 hours west has 18000 and
  // gives "-05:00:00". East gets no plus sign.
  std::snprintf(buf, sizeof buf, "%s%02ld:%02ld:%02ld", sign, a / 3600, (a / 60) % 60, a % 60);
  return buf;
}

// ---- Bottom banner -----------------------------------------------------------------------

void AdsUtility::ShowBottomAd(Node* anchor) {
  AdsUtility* self = Instance();
  if (self == nullptr || anchor == nullptr) return;
  const AdsSetting& s = self->adsSetting;
  if (!s.isBannerAdEnable || s.firstBannerAdShown >= services::PreferenceManager::LastPlayLevel())
    return;
  World* w = self->GetWorld();
  Vec2 px = w->CanvasToPixels(anchor->CanvasPosition());
  // Measures the space below the anchor in density-independent units. On a screen 1920 pixels high
  // with the anchor at 1620, 300 pixels remain: at a scale of 2 that is 150 and a banner fits, at
  // 3 it is 100 and none is shown.
  float from_bottom = static_cast<float>(w->Screen().height_px) - px.y;
  float dp = from_bottom / services::Utility::DensityScale(w->Screen().dpi);
  if (dp <= 100) return;  // no room for a banner under the board
  if (!self->adData || services::PreferenceManager::IsAdFreeUser()) return;
  std::optional<std::string> id = self->adData->GetAdId(AdUnitType::BottomBanner);
  if (!id || id->empty()) return;
  // If the banner is not loaded yet, this call only starts the load, and BannerWait follows it
  // from there.
  self->adController->ShowAdUnit(*id);
  if (self->adController->IsAdLoaded(*id)) return;
  // At most one wait runs at a time; a new call replaces the old one.
  self->StopSequence(self->bannerWait_);
  self->bannerWait_ = self->StartSequence(self->BannerWait());
}

Sequence AdsUtility::BannerWait() {
  // Polls for up to 30 seconds of game time. Loaded or not, the banner is hidden if the player has
  // left the game board by then, since a late load could otherwise put it over another screen.
  const double deadline = GetTime().GameTime() + 30;
  while (!IsAdLoaded(AdUnitType::BottomBanner) && GetTime().GameTime() < deadline) {
    co_await WaitSeconds(0.5);
  }
  auto* sm = services::Screens();
  if (sm == nullptr || sm->CurrentScreen() != services::ScreenName::GAMEBOARD) HideBottomAd();
}

void AdsUtility::HideBottomAd() {
  AdsUtility* self = Instance();
  if (self == nullptr) return;
  // Stopped first, so that no wait for the banner goes on after it was hidden.
  self->StopSequence(self->bannerWait_);
  if (!self->adData) return;
  std::optional<std::string> id = self->adData->GetAdId(AdUnitType::BottomBanner);
  if (id && !id->empty()) self->adController->HideBannerAd(*id);
}

}  // namespace ads
