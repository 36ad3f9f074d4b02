/*
 * Carries out ad calls in two steps: the public method changes state or queues work, and the
 * outcome is raised later as an event on SdkWorker. Banners and full-screen ads keep their
 * changing data in a State held by shared_ptr, while queued work and drawing callbacks hold it
 * weakly, so a destroyed ad takes its pending events with it. Banners appear through BannerBoard,
 * and full-screen ads through the TestAdCanvas of the world that Initialize was given, so
 * Initialize has to come before a show. Timing, fill and failures follow the test config in force
 * when a call is made.
 */
#include "ads/sdk/admob_sdk.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "ads/sdk/sdk_core.h"
#include "engine/core/log.h"
#include "engine/scene/world.h"

namespace ads::sdk {

namespace {

constexpr const char* kNetwork = "AdMob";
constexpr const char* kCurrency = "USD";

// Main thread only.
engine::World* host_world = nullptr;

// Set on the worker once the start-up delay has passed and read from other threads, hence atomic.
std::atomic<bool> initialized{false};
std::mutex config_mutex;
AdMobRequestConfiguration request_configuration;

std::mutex mediation_mutex;
std::map<std::string, std::string> mediation_settings;

// The partner setters all end here and share one text map, so setting a key again overwrites its
// earlier value.
void Mediation(const std::string& key, const std::string& value) {
  engine::log::Debug("admob mediation: {} = {}", key, value);
  std::lock_guard lock(mediation_mutex);
  mediation_settings[key] = value;
}

const char* Bool(bool v) {
  return v ? "true" : "false";
}

}  // namespace

// The return after the switch serves a value outside the enum, such as one cast from an integer.
// With no default label, a compiler can still warn about an enumerator that has no case.
const char* AdMobPrecisionName(AdMobPrecision precision) {
  switch (precision) {
    case AdMobPrecision::Unknown: return "Unknown";
    case AdMobPrecision::Estimated: return "Estimated";
    case AdMobPrecision::PublisherProvided: return "PublisherProvided";
    case AdMobPrecision::Precise: return "Precise";
  }
  return "Unknown";
}

// ---- SDK -----------------------------------------------------------------------------------

void AdMobSdk::Initialize(engine::World* world,
                          std::function<void(const InitializationStatus&)> on_complete) {
  TestAdConfig config =
      TestAdConfig::FromSettings(world != nullptr ? world->GetServices().settings : nullptr);
  Configure(config);
  host_world = world;
  TestAdCanvas::For(world);
  engine::log::Info("admob: initialising (test mode), ready in {} s", config.init_delay);
  SdkWorker::Get().Post(config.init_delay, [done = std::move(on_complete)] {
    // The flag goes up before the callback runs, so a callback that asks IsInitialized gets true.
    initialized = true;
    InitializationStatus status;
    status.adapters = {{"AdMob", true}};
    if (done) done(status);
  });
}

bool AdMobSdk::IsInitialized() {
  return initialized;
}

void AdMobSdk::SetRequestConfiguration(AdMobRequestConfiguration configuration) {
  std::lock_guard lock(config_mutex);
  request_configuration = std::move(configuration);
}

AdMobRequestConfiguration AdMobSdk::RequestConfiguration() {
  std::lock_guard lock(config_mutex);
  return request_configuration;
}

engine::World* AdMobSdk::HostWorld() {
  return host_world;
}

void AdMobSdk::ForgetWorld(const engine::World* world) {
  // Compares first, so that the end of an old world does not clear a newer one set by a later
  // Initialize.
  if (host_world == world) host_world = nullptr;
}

// Puts back the host world, the ready flag, the request configuration and the mediation settings.
// Ads that already exist keep their state.
void AdMobSdk::ResetForTesting() {
  host_world = nullptr;
  initialized = false;
  SetRequestConfiguration({});
  AdMobMediation::Clear();
}

// ---- Mediation partners' consent -----------------------------------------------------------

void AdMobMediation::AdColonySetGdprConsentString(const std::string& consent) {
  Mediation("AdColony.gdprConsentString", consent);
}
void AdMobMediation::AppLovinSetHasUserConsent(bool consent) {
  Mediation("AppLovin.hasUserConsent", Bool(consent));
}
void AdMobMediation::AppLovinSetIsAgeRestrictedUser(bool restricted) {
  Mediation("AppLovin.isAgeRestrictedUser", Bool(restricted));
}
void AdMobMediation::ChartboostSetDataUseConsent(bool consent) {
  Mediation("Chartboost.dataUseConsent", Bool(consent));
}
void AdMobMediation::FyberSetGdprConsent(bool consent) {
  Mediation("Fyber.gdprConsent", Bool(consent));
}
void AdMobMediation::FyberSetGdprConsentString(const std::string& consent) {
  Mediation("Fyber.gdprConsentString", consent);
}
void AdMobMediation::IronSourceSetConsent(bool consent) {
  Mediation("IronSource.consent", Bool(consent));
}
void AdMobMediation::EngineAdsSetGdprConsent(bool consent) {
  Mediation("EngineAds.gdprConsent", Bool(consent));
}

// Returns a copy made under the lock, so the caller can walk through it while another thread sets
// values.
std::map<std::string, std::string> AdMobMediation::Settings() {
  std::lock_guard lock(mediation_mutex);
  return mediation_settings;
}

void AdMobMediation::Clear() {
  std::lock_guard lock(mediation_mutex);
  mediation_settings.clear();
}

// ---- Banner view ---------------------------------------------------------------------------

// Shared with the worker's pending work, which holds it weakly: once the view is gone its
// pending events are dropped.
struct AdMobBannerView::State {
  std::mutex mutex;
  Events events;
  AdMobRequest request;
  // Written only in the constructor, which is why Show and Hide read it without the lock.
  BannerBoard::Key key = 0;
  uint64_t load = 0;  // the load under way; an older one that ends late is ignored
};

namespace {

// Runs `fire` on the worker with the state locked, unless the ad has gone by then. Events are
// raised under the lock so that none can still be running once the ad's destructor returns.
template <class S, class F>
void Deliver(const std::shared_ptr<S>& state, double delay, F fire) {
  SdkWorker::Get().Post(delay, [weak = std::weak_ptr<S>(state), fire = std::move(fire)] {
    // The shared pointer lasts longer than the guard, so the mutex stays alive until it is
    // unlocked, even if the ad goes meanwhile. The mutex is not recursive: a handler must not call
    // SetEvents, LoadAd or another locking method of the same ad directly, but hand the call to
    // another thread.
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      fire(*s);
    }
  });
}

}  // namespace

AdMobBannerView::AdMobBannerView(std::string unit_id, BannerSize size, BannerPlace place)
    : unit_id_(std::move(unit_id)), size_(size), place_(place), state_(std::make_shared<State>()) {
  BannerBoard::Entry entry;
  entry.network = kNetwork;
  entry.unit_id = unit_id_;
  entry.size = size;
  entry.place = place;
  // A tap opens the landing page; here it is back at once.
  entry.on_tap = [weak = std::weak_ptr<State>(state_)] {
    if (auto s = weak.lock()) {
      // Both events go out in one piece of work under one lock, so no other event of this banner
      // can fall between them.
      Deliver(s, 0, [](State& st) {
        if (st.events.on_opening) st.events.on_opening();
        if (st.events.on_closed) st.events.on_closed();
      });
    }
  };
  state_->key = BannerBoard::Add(std::move(entry));
}

// Waits for an event that is being raised, then clears the handlers, so work that already holds
// the State finds nobody to call. For the same reason a banner must not be destroyed from inside
// one of its own handlers.
AdMobBannerView::~AdMobBannerView() {
  std::lock_guard lock(state_->mutex);
  BannerBoard::Remove(state_->key);
  state_->events = {};
}

void AdMobBannerView::SetEvents(Events events) {
  std::lock_guard lock(state_->mutex);
  state_->events = std::move(events);
}

void AdMobBannerView::LoadAd(const AdMobRequest& request) {
  TestAdConfig config = CurrentConfig();
  uint64_t load;
  {
    std::lock_guard lock(state_->mutex);
    state_->request = request;
    load = ++state_->load;
  }
  Deliver(state_, config.load_delay, [load, config](State& s) {
    // Two calls in a row get the numbers 1 and 2: when the first load ends it finds 2 here and
    // stops, so only the second reports.
    if (s.load != load) return;
    if (!Chance(config.fill_rate)) {
      // A banner that fails to refresh keeps what it showed before.
      if (s.events.on_failed_to_load) s.events.on_failed_to_load({3, "No fill."});
      return;
    }
    BannerBoard::SetFilled(s.key, true);
    if (s.events.on_loaded) s.events.on_loaded();
    // A filled load counts as one paid impression, whether the banner is shown or hidden; 40
    // micros are 0.00004 USD.
    if (s.events.on_paid) {
      s.events.on_paid({kAdMobBannerMicros, kCurrency, AdMobPrecision::Estimated});
    }
  });
}

void AdMobBannerView::Show() {
  BannerBoard::SetVisible(state_->key, true);
}
void AdMobBannerView::Hide() {
  BannerBoard::SetVisible(state_->key, false);
}

AdMobRequest AdMobBannerView::LastRequest() const {
  std::lock_guard lock(state_->mutex);
  return state_->request;
}

// ---- Interstitial and rewarded -------------------------------------------------------------

struct AdMobFullScreenAd::State {
  // LoadAd leads to Loading, which ends in Loaded, or in Idle without a fill. Show turns Loaded
  // into Showing, and closing turns that into Used; a test failure goes from Loaded straight to
  // Used.
  enum class Phase { Idle, Loading, Loaded, Showing, Used };

  std::mutex mutex;
  std::string unit_id;
  bool rewarded = false;
  Events events;
  AdMobRequest request;
  Phase phase = Phase::Idle;
  double loaded_at = 0;
  bool reward_granted = false;  // in the show under way

  // Call with the mutex held. With an expiry of 60 s, an ad loaded at 100 counts until just before
  // 160. A stale ad keeps the phase Loaded, so the age has to be checked as well as the phase.
  bool Fresh(double expiry) const {
    return phase == Phase::Loaded && SdkWorker::Get().Now() - loaded_at < expiry;
  }
};

AdMobFullScreenAd::AdMobFullScreenAd(std::string unit_id, bool rewarded)
    : unit_id_(std::move(unit_id)), state_(std::make_shared<State>()) {
  state_->unit_id = unit_id_;
  state_->rewarded = rewarded;
}

AdMobFullScreenAd::~AdMobFullScreenAd() {
  std::lock_guard lock(state_->mutex);
  state_->events = {};
}

void AdMobFullScreenAd::SetEvents(Events events) {
  std::lock_guard lock(state_->mutex);
  state_->events = std::move(events);
}

void AdMobFullScreenAd::LoadAd(const AdMobRequest& request) {
  TestAdConfig config = CurrentConfig();
  {
    std::lock_guard lock(state_->mutex);
    // A call during a load or a show does nothing and raises no event, and its request is not
    // kept. From Loaded the call goes on and gives up the ad in hand, even a fresh one.
    if (state_->phase == State::Phase::Loading || state_->phase == State::Phase::Showing) return;
    state_->request = request;
    state_->phase = State::Phase::Loading;
  }
  Deliver(state_, config.load_delay, [config](State& s) {
    if (s.phase != State::Phase::Loading) return;
    if (Chance(config.fill_rate)) {
      s.phase = State::Phase::Loaded;
      s.loaded_at = SdkWorker::Get().Now();
      if (s.events.on_loaded) s.events.on_loaded();
    } else {
      s.phase = State::Phase::Idle;
      if (s.events.on_failed_to_load) s.events.on_failed_to_load({3, "No fill."});
    }
  });
}

bool AdMobFullScreenAd::IsLoaded() const {
  double expiry = CurrentConfig().expiry_seconds;
  std::lock_guard lock(state_->mutex);
  return state_->Fresh(expiry);
}

AdMobRequest AdMobFullScreenAd::LastRequest() const {
  std::lock_guard lock(state_->mutex);
  return state_->request;
}

// Checks freshness, the test failure rate and the canvas in that order, and reports the first
// obstacle through on_failed_to_show. An ad turned away by a busy canvas stays Loaded and can be
// shown later.
void AdMobFullScreenAd::Show() {
  TestAdConfig config = CurrentConfig();
  auto fail = [this](AdMobError error) {
    Deliver(state_, 0, [error](State& s) {
      if (s.events.on_failed_to_show) s.events.on_failed_to_show(error);
    });
  };
  bool rewarded;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->Fresh(config.expiry_seconds)) {
      // This only queues the event, so it can be called with the mutex held; the worker takes the
      // lock later.
      fail({4, "The ad is not ready."});
      return;
    }
    if (Chance(config.show_fail_rate)) {
      state_->phase = State::Phase::Used;  // a failed show spends the ad
      fail({1, "The ad failed to show (test failure)."});
      return;
    }
    rewarded = state_->rewarded;
  }
  // The lock is released by now because the canvas callbacks set up below take the same mutex.
  TestAdCanvas* canvas = TestAdCanvas::For(AdMobSdk::HostWorld());
  if (canvas == nullptr || canvas->IsFullScreenShowing()) {
    fail({3, "Another full-screen ad is showing."});
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    // Set before the canvas receives the ad; set afterwards, it could overwrite the Used that
    // on_close leaves.
    state_->phase = State::Phase::Showing;
    state_->reward_granted = false;
  }
  // 12000 micros are 0.012 USD and 1500 are 0.0015 USD.
  const int64_t micros = rewarded ? kAdMobRewardedMicros : kAdMobInterstitialMicros;
  Deliver(state_, 0, [micros](State& s) {
    if (s.events.on_opening) s.events.on_opening();
    if (s.events.on_impression) s.events.on_impression();
    if (s.events.on_paid) s.events.on_paid({micros, kCurrency, AdMobPrecision::Estimated});
  });

  std::weak_ptr<State> weak = state_;
  FullScreenAd ad;
  ad.network = kNetwork;
  ad.rewarded = rewarded;
  ad.countdown_seconds = config.countdown_seconds;
  ad.on_countdown_end = [weak] {
    auto s = weak.lock();
    if (s == nullptr) return;
    {
      std::lock_guard lock(s->mutex);
      // Tested and set under one lock, so a countdown that ends twice in one show still earns one
      // reward.
      if (!s->rewarded || s->reward_granted) return;
      s->reward_granted = true;
    }
    Deliver(s, 0, [](State& st) {
      if (st.events.on_earned_reward) {
        st.events.on_earned_reward({"coins", AdMobRewardedAd::kRewardAmount});
      }
    });
  };
  ad.on_click = [weak] {
    if (auto s = weak.lock()) {
      Deliver(s, 0, [](State& st) {
        if (st.events.on_clicked) st.events.on_clicked();
      });
    }
  };
  ad.on_close = [weak] {
    auto s = weak.lock();
    if (s == nullptr) return;
    {
      std::lock_guard lock(s->mutex);
      // Changed before on_closed is queued, so a LoadAd made in answer to that event finds Used;
      // with Showing it would be ignored.
      s->phase = State::Phase::Used;
    }
    Deliver(s, 0, [](State& st) {
      if (st.events.on_closed) st.events.on_closed();
    });
  };
  canvas->ShowFullScreen(std::move(ad));
}

}  // namespace ads::sdk
