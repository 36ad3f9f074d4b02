/*
 * Runs one program-wide agent that holds an interstitial, a rewarded video and a banner, all
 * guarded by a single mutex. Public calls change the agent under that lock and queue the rest:
 * OnWorker for later state changes, Emit for events to the current listener. Interstitials and
 * banners load on request, whereas the rewarded video loads itself from Init onwards and again
 * after each show, failed fill or expiry. Init has to come before loads, which otherwise fail, and
 * it supplies the world in which full-screen ads are drawn. Queued work carries the epoch of its
 * time, so a reset cancels it.
 */
#include "ads/sdk/iron_source_sdk.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "ads/sdk/sdk_core.h"
#include "engine/core/log.h"
#include "engine/scene/world.h"

namespace ads::sdk {

namespace {

constexpr const char* kNetwork = "IronSource";
// A rewarded video that found no fill is tried again after this long.
constexpr double kRewardedRetrySeconds = 5;

// The interstitial returns to Idle after a show or an empty load and waits for the next request.
// The rewarded video goes from Showing back to Loading, and is Idle only until the first Init.
enum class Phase { Idle, Loading, Ready, Showing };

// Work queued before a reset does nothing after it.
std::atomic<uint64_t> epoch_now{0};

// Holds all that a reset puts back, apart from the mutex: a mutex cannot be assigned, but this
// base can be replaced as a whole.
struct AgentState {
  // Emit takes its own reference before it calls the handlers, so SetEvents can swap the set while
  // an old one is still in use.
  std::shared_ptr<const IronSourceEvents> events;
  bool initialized = false;
  bool validated = false;
  bool adapters_debug = false;
  std::string user_id;
  std::string app_key;
  std::map<std::string, std::string> meta;

  Phase interstitial = Phase::Idle;
  double interstitial_at = 0;

  Phase rewarded = Phase::Idle;
  double rewarded_at = 0;
  // Goes up with each rewarded load, so that a late result or expiry timer can tell that its video
  // has been replaced.
  uint64_t rewarded_load = 0;
  // What listeners were last told, which SetAvailable compares with the new value.
  bool reported_available = false;
  bool reward_granted = false;

  bool banner = false;
  BannerBoard::Key banner_key = 0;
  BannerSize banner_size = BannerSize::Standard;
  BannerPlace banner_place = BannerPlace::Bottom;
  uint64_t banner_load = 0;
  std::vector<IronSourceSdk::BannerCall> banner_calls;
};

struct Agent : AgentState {
  std::mutex mutex;
};

// Created on first use, which C++ guarantees to happen once even when several threads arrive
// together.
Agent& TheAgent() {
  static Agent a;
  return a;
}

// Main thread only.
engine::World* host_world = nullptr;

using Fire = std::function<void(const IronSourceEvents&)>;

// Raises an event on the worker to whoever listens then.
// Callable with the agent locked or not.
void Emit(double delay, Fire fire) {
  uint64_t epoch = epoch_now;
  SdkWorker::Get().Post(delay, [epoch, fire = std::move(fire)] {
    std::shared_ptr<const IronSourceEvents> events;
    {
      Agent& a = TheAgent();
      std::lock_guard lock(a.mutex);
      if (epoch_now != epoch) return;
      // Only the pointer is taken under the lock; the handlers run after its release, so they can
      // call the SDK's methods without locking the mutex twice.
      events = a.events;
    }
    if (events != nullptr) fire(*events);
  });
}

// Work on the worker that changes the agent: runs with the agent locked, unless a reset came
// in between.
void OnWorker(double delay, std::function<void(Agent&)> work) {
  uint64_t epoch = epoch_now;
  SdkWorker::Get().Post(delay, [epoch, work = std::move(work)] {
    Agent& a = TheAgent();
    std::lock_guard lock(a.mutex);
    // ResetForTesting raises the epoch under this same lock, so no reset can slip in between the
    // check and the work. The work already holds the lock and must not call public methods that
    // take it; Emit, OnWorker and the Locked helper are fine.
    if (epoch_now == epoch) work(a);
  });
}

// Call with the agent locked, since phase and time belong together. With an expiry of 60 s, an ad
// that became ready at 100 is fresh until just before 160.
bool Fresh(Phase phase, double at, double expiry) {
  return phase == Phase::Ready && SdkWorker::Get().Now() - at < expiry;
}

IronSourceImpression Impression(std::string ad_unit, double revenue) {
  // The id is the worker's time in whole milliseconds: at 12.3456 s it is "test-12345". Two
  // impressions within the same millisecond get the same id.
  return {fmt::format("test-{}", static_cast<int64_t>(SdkWorker::Get().Now() * 1000)),
          std::move(ad_unit),
          std::string("TestNetwork"),
          std::string("Bidding"),
          std::string("0"),
          std::string(),
          revenue,
          std::string("BID")};
}

IronSourcePlacement Placement() {
  return {IronSourceSdk::kPlacementName, "Reward", IronSourceSdk::kRewardAmount};
}

// Call with the agent locked. Repeats are swallowed: the flag starts as false, so the first fill
// reports true, and a further true before the next false raises nothing.
void SetAvailable(Agent& a, bool available) {
  if (a.reported_available == available) return;
  a.reported_available = available;
  Emit(0, [available](const IronSourceEvents& e) {
    if (e.on_rewarded_availability_changed) e.on_rewarded_availability_changed(available);
  });
}

// With the agent locked: the SDK fetches its next rewarded video by itself.
void LoadRewardedLocked(Agent& a, double wait) {
  a.rewarded = Phase::Loading;
  uint64_t load = ++a.rewarded_load;
  TestAdConfig config = CurrentConfig();
  // The wait comes on top of the load delay: with a delay of 1 s, a retry after no fill ends 6 s
  // after the failure.
  OnWorker(wait + config.load_delay, [load, config](Agent& ag) {
    if (ag.rewarded_load != load || ag.rewarded != Phase::Loading) return;
    if (!Chance(config.fill_rate)) {
      // Retries go on until there is a fill, and listeners hear nothing of the empty ones. The new
      // call only queues work, so the stack does not grow.
      LoadRewardedLocked(ag, kRewardedRetrySeconds);
      return;
    }
    ag.rewarded = Phase::Ready;
    ag.rewarded_at = SdkWorker::Get().Now();
    SetAvailable(ag, true);
    // A video that goes stale is replaced.
    OnWorker(config.expiry_seconds, [load](Agent& late) {
      // If video 3 was shown and load 4 has begun, the timer of 3 finds another number and stops.
      // The phase check spares a video that is on screen when its time runs out.
      if (late.rewarded_load != load || late.rewarded != Phase::Ready) return;
      SetAvailable(late, false);
      LoadRewardedLocked(late, 0);
    });
  });
}

}  // namespace

// ---- The agent -----------------------------------------------------------------------------

void IronSourceSdk::SetEvents(std::shared_ptr<const IronSourceEvents> events) {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  a.events = std::move(events);
}

void IronSourceSdk::ValidateIntegration() {
  engine::log::Info("ironsource: integration valid (test mode, no partner adapters)");
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  a.validated = true;
}

void IronSourceSdk::SetUserId(const std::string& user_id) {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  a.user_id = user_id;
}

// Takes effect at once and raises no completion event; the first sign for listeners is the
// availability of a rewarded video.
void IronSourceSdk::Init(engine::World* world, const std::string& app_key) {
  Configure(TestAdConfig::FromSettings(world != nullptr ? world->GetServices().settings : nullptr));
  host_world = world;
  TestAdCanvas::For(world);
  engine::log::Info("ironsource: initialised (test mode)");
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  a.initialized = true;
  a.app_key = app_key;
  // A second Init finds the rewarded video past Idle and so does not start another chain of loads
  // beside the first.
  if (a.rewarded == Phase::Idle) LoadRewardedLocked(a, 0);
}

bool IronSourceSdk::IsInitialized() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return a.initialized;
}

void IronSourceSdk::SetMetaData(const std::string& key, const std::string& value) {
  engine::log::Debug("ironsource: metadata {} = {}", key, value);
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  a.meta[key] = value;
}

void IronSourceSdk::SetAdaptersDebug(bool enabled) {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  a.adapters_debug = enabled;
}

std::string IronSourceSdk::AdvertiserId() {
  // UserId takes the agent's lock itself, so this must not be called with the agent locked. The
  // result follows the user id, which has to be set beforehand.
  return DeviceAdvertisingId(UserId());
}

// Answers with an event unless a load or show is under way, in which case the call is dropped. An
// interstitial that is still fresh is reported ready again without a new load; a stale one is
// replaced.
void IronSourceSdk::LoadInterstitial() {
  TestAdConfig config = CurrentConfig();
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  if (!a.initialized) {
    // Emit only queues, so calling it under the lock is fine: the worker takes the mutex when its
    // turn comes.
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_interstitial_load_failed) e.on_interstitial_load_failed({510, "Not initialised"});
    });
    return;
  }
  if (a.interstitial == Phase::Loading || a.interstitial == Phase::Showing) return;
  if (Fresh(a.interstitial, a.interstitial_at, config.expiry_seconds)) {
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_interstitial_ready) e.on_interstitial_ready();
    });
    return;
  }
  a.interstitial = Phase::Loading;
  OnWorker(config.load_delay, [config](Agent& ag) {
    if (ag.interstitial != Phase::Loading) return;
    if (Chance(config.fill_rate)) {
      ag.interstitial = Phase::Ready;
      ag.interstitial_at = SdkWorker::Get().Now();
      Emit(0, [](const IronSourceEvents& e) {
        if (e.on_interstitial_ready) e.on_interstitial_ready();
      });
    } else {
      ag.interstitial = Phase::Idle;
      Emit(0, [](const IronSourceEvents& e) {
        if (e.on_interstitial_load_failed) e.on_interstitial_load_failed({509, "No ads to show"});
      });
    }
  });
}

bool IronSourceSdk::IsInterstitialReady() {
  double expiry = CurrentConfig().expiry_seconds;
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return Fresh(a.interstitial, a.interstitial_at, expiry);
}

// Main thread, because it uses host_world and the canvas. The first obstacle found is reported
// through on_interstitial_show_failed.
void IronSourceSdk::ShowInterstitial() {
  TestAdConfig config = CurrentConfig();
  auto fail = [](IronSourceError error) {
    Emit(0, [error](const IronSourceEvents& e) {
      if (e.on_interstitial_show_failed) e.on_interstitial_show_failed(error);
    });
  };
  Agent& a = TheAgent();
  {
    std::lock_guard lock(a.mutex);
    if (!Fresh(a.interstitial, a.interstitial_at, config.expiry_seconds)) {
      fail({509, "Interstitial not ready"});
      return;
    }
    if (Chance(config.show_fail_rate)) {
      // A test failure spends the interstitial, so it has to be loaded again. When the canvas is
      // busy the phase stays Ready and a later try can succeed.
      a.interstitial = Phase::Idle;
      fail({520, "Show failed (test failure)"});
      return;
    }
  }
  // The lock is not held across the canvas calls, since the callbacks given to the canvas lock the
  // agent themselves.
  TestAdCanvas* canvas = TestAdCanvas::For(host_world);
  if (canvas == nullptr || canvas->IsFullScreenShowing()) {
    fail({521, "Another full-screen ad is showing"});
    return;
  }
  {
    std::lock_guard lock(a.mutex);
    a.interstitial = Phase::Showing;
  }
  // Queued before the canvas gets the ad, so the opening events are in line ahead of a click or
  // close.
  Emit(0, [](const IronSourceEvents& e) {
    if (e.on_interstitial_opened) e.on_interstitial_opened();
    if (e.on_interstitial_show_succeeded) e.on_interstitial_show_succeeded();
    if (e.on_impression_success) {
      e.on_impression_success(Impression("interstitial", kIronSourceInterstitialRevenue));
    }
  });
  FullScreenAd ad;
  ad.network = kNetwork;
  ad.rewarded = false;
  ad.countdown_seconds = config.countdown_seconds;
  ad.on_click = [] {
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_interstitial_clicked) e.on_interstitial_clicked();
    });
  };
  ad.on_close = [] {
    {
      Agent& ag = TheAgent();
      std::lock_guard lock(ag.mutex);
      // Idle is set before the closed event is queued, so a handler that loads the next
      // interstitial at once is not turned away by the Showing phase.
      ag.interstitial = Phase::Idle;
    }
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_interstitial_closed) e.on_interstitial_closed();
    });
  };
  canvas->ShowFullScreen(std::move(ad));
}

bool IronSourceSdk::IsRewardedVideoAvailable() {
  double expiry = CurrentConfig().expiry_seconds;
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return Fresh(a.rewarded, a.rewarded_at, expiry);
}

// Main thread, for the same reason as the interstitial. No load call is needed first: the agent
// keeps a video coming by itself, and before Init or between videos the show fails as having no
// ad.
void IronSourceSdk::ShowRewardedVideo() {
  TestAdConfig config = CurrentConfig();
  auto fail = [](IronSourceError error) {
    Emit(0, [error](const IronSourceEvents& e) {
      if (e.on_rewarded_show_failed) e.on_rewarded_show_failed(error);
    });
  };
  Agent& a = TheAgent();
  {
    std::lock_guard lock(a.mutex);
    if (!Fresh(a.rewarded, a.rewarded_at, config.expiry_seconds)) {
      fail({509, "No ads to show"});
      return;
    }
    if (Chance(config.show_fail_rate)) {
      fail({520, "Show failed (test failure)"});
      // The spent video is withdrawn and the next one starts loading here, as the caller has no
      // method to ask for one.
      SetAvailable(a, false);
      LoadRewardedLocked(a, 0);
      return;
    }
  }
  TestAdCanvas* canvas = TestAdCanvas::For(host_world);
  if (canvas == nullptr || canvas->IsFullScreenShowing()) {
    fail({521, "Another full-screen ad is showing"});
    return;
  }
  {
    std::lock_guard lock(a.mutex);
    a.rewarded = Phase::Showing;
    // Cleared for each show; a flag left over from the last one would withhold this show's reward.
    a.reward_granted = false;
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_rewarded_opened) e.on_rewarded_opened();
    });
    // Withdrawn while the video plays, after the opened event has been queued. The next fill then
    // counts as a change and is reported.
    SetAvailable(a, false);
  }
  Emit(0, [](const IronSourceEvents& e) {
    if (e.on_rewarded_started) e.on_rewarded_started();
    if (e.on_impression_success) {
      e.on_impression_success(Impression("rewarded_video", kIronSourceRewardedRevenue));
    }
  });
  FullScreenAd ad;
  ad.network = kNetwork;
  ad.rewarded = true;
  ad.countdown_seconds = config.countdown_seconds;
  ad.on_countdown_end = [] {
    {
      Agent& ag = TheAgent();
      std::lock_guard lock(ag.mutex);
      // Tested and set under one lock, so a countdown that ends twice pays out once.
      if (ag.reward_granted) return;
      ag.reward_granted = true;
    }
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_rewarded_ended) e.on_rewarded_ended();
      if (e.on_rewarded) e.on_rewarded(Placement());
    });
  };
  ad.on_click = [] {
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_rewarded_clicked) e.on_rewarded_clicked(Placement());
    });
  };
  ad.on_close = [] {
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_rewarded_closed) e.on_rewarded_closed();
    });
    Agent& ag = TheAgent();
    std::lock_guard lock(ag.mutex);
    // Loading starts only on closing, so the phase stays Showing throughout the show and
    // IsRewardedVideoAvailable returns false.
    LoadRewardedLocked(ag, 0);
  };
  canvas->ShowFullScreen(std::move(ad));
}

void IronSourceSdk::LoadBanner(BannerSize size, BannerPlace place) {
  TestAdConfig config = CurrentConfig();
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  // Recorded before the initialisation check, so calls that are refused appear in BannerCalls too.
  a.banner_calls.push_back({BannerCall::Kind::Load, size, place});
  if (!a.initialized) {
    Emit(0, [](const IronSourceEvents& e) {
      if (e.on_banner_load_failed) e.on_banner_load_failed({510, "Not initialised"});
    });
    return;
  }
  // There is one banner at most. Another size or place removes the present one at once, even
  // before the new load is known to fill.
  if (a.banner && (a.banner_size != size || a.banner_place != place)) {
    BannerBoard::Remove(a.banner_key);
    a.banner = false;
  }
  if (!a.banner) {
    // Loading the same banner again keeps the one on screen until the new one is in.
    BannerBoard::Entry entry;
    entry.network = kNetwork;
    entry.unit_id = place == BannerPlace::Top ? "Banner (top)" : "Banner (bottom)";
    entry.size = size;
    entry.place = place;
    entry.on_tap = [] {
      Emit(0, [](const IronSourceEvents& e) {
        if (e.on_banner_clicked) e.on_banner_clicked();
        if (e.on_banner_left_application) e.on_banner_left_application();
      });
    };
    a.banner_key = BannerBoard::Add(std::move(entry));
    a.banner = true;
    a.banner_size = size;
    a.banner_place = place;
  }
  uint64_t load = ++a.banner_load;
  OnWorker(config.load_delay, [load, config](Agent& ag) {
    // Drops the result if the banner was destroyed or loaded again meanwhile: with loads 1 and 2
    // under way, the first finds 2 and stops, so one outcome is reported.
    if (!ag.banner || ag.banner_load != load) return;
    if (Chance(config.fill_rate)) {
      BannerBoard::SetFilled(ag.banner_key, true);
      Emit(0, [](const IronSourceEvents& e) {
        if (e.on_banner_loaded) e.on_banner_loaded();
        if (e.on_impression_success) {
          e.on_impression_success(Impression("banner", kIronSourceBannerRevenue));
        }
      });
    } else {
      // Without a fill the entry goes altogether, also when an earlier load had filled it. The
      // next LoadBanner then adds a new entry.
      BannerBoard::Remove(ag.banner_key);
      ag.banner = false;
      Emit(0, [](const IronSourceEvents& e) {
        if (e.on_banner_load_failed) e.on_banner_load_failed({606, "No ads to show"});
      });
    }
  });
}

void IronSourceSdk::DestroyBanner() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  // Records the size and place of the latest banner, or the defaults if there has been none, since
  // these fields outlive the banner.
  a.banner_calls.push_back({BannerCall::Kind::Destroy, a.banner_size, a.banner_place});
  if (a.banner) BannerBoard::Remove(a.banner_key);
  a.banner = false;
  // Makes a load under way out of date. Without this, destroying a banner and loading another
  // straight away would let the first load's result count for the new one.
  ++a.banner_load;
}

std::vector<IronSourceSdk::BannerCall> IronSourceSdk::BannerCalls() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return a.banner_calls;
}

std::optional<std::string> IronSourceSdk::MetaData(const std::string& key) {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  auto it = a.meta.find(key);
  // A key that was never set gives nullopt, which keeps it apart from one set to an empty value.
  if (it == a.meta.end()) return std::nullopt;
  return it->second;
}

std::string IronSourceSdk::UserId() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return a.user_id;
}

std::string IronSourceSdk::AppKey() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return a.app_key;
}

bool IronSourceSdk::AdaptersDebug() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return a.adapters_debug;
}

bool IronSourceSdk::IntegrationValidated() {
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  return a.validated;
}

engine::World* IronSourceSdk::HostWorld() {
  return host_world;
}

void IronSourceSdk::ForgetWorld(const engine::World* world) {
  // Clears the pointer only if it still names the world that is going, so a newer one set by Init
  // stays.
  if (host_world == world) host_world = nullptr;
}

void IronSourceSdk::ResetForTesting() {
  host_world = nullptr;
  Agent& a = TheAgent();
  std::lock_guard lock(a.mutex);
  // Raised under the lock together with the state change, so queued work sees either the old epoch
  // with the old state or neither.
  ++epoch_now;
  // Assigns the base part only and leaves the locked mutex alone. The listener goes too, so
  // SetEvents must be called again, and Init as well.
  static_cast<AgentState&>(a) = AgentState{};
}

}  // namespace ads::sdk
