#pragma once
// What our two simulated ad network SDKs share: their test-mode tuning (delays, fill and
// failure rates, expiry, countdown), the background thread they answer from, the dice that
// decide fills and failures, and the link through which an adapter hands SDK callbacks to the
// main thread. A desktop build carries no vendor SDK; these behave as the vendors' SDKs do in
// test mode, so the game's ad code runs for real.
//
// Sections: tuning, worker thread, dice, main-thread link, test reset.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace engine {
class MainThreadDispatcher;
class Settings;
}  // namespace engine

namespace ads::sdk {

// ---- Tuning --------------------------------------------------------------------------------

// Read from the settings when an SDK initialises; every key has a default.
struct TestAdConfig {
  double init_delay = 1.0;       // "ads_init_delay": seconds until the SDK reports ready
  double load_delay = 1.0;       // "ads_load_delay": seconds until a load ends
  double fill_rate = 1.0;        // "ads_fill_rate": share of loads that find an ad
  double show_fail_rate = 0.0;   // "ads_show_fail_rate": share of shows that fail
  double expiry_seconds = 3600;  // "ads_expiry_seconds": a loaded ad goes stale after this
  double countdown_seconds = 5;  // "ads_countdown_seconds": before a full-screen ad may close
  uint64_t seed = 0;             // "ads_seed": dice seed; from the clock when not set

  static TestAdConfig FromSettings(const engine::Settings* settings);
};

// The tuning in force (any thread).
TestAdConfig CurrentConfig();
// Called by an SDK as it initialises; also reseeds the dice.
void Configure(const TestAdConfig& config);

// ---- Worker thread -------------------------------------------------------------------------

// One background thread that runs delayed work in order of due time, and work due at the same
// time in the order it was posted. The SDKs deliver every event from here, as the vendors'
// SDKs deliver theirs from threads of their own. The page has no threads: there the browser's
// timers run the same queue between frames.
class SdkWorker {
 public:
  static SdkWorker& Get();

  SdkWorker() = default;
  ~SdkWorker();
  SdkWorker(const SdkWorker&) = delete;
  SdkWorker& operator=(const SdkWorker&) = delete;

  // Any thread, the worker's own included.
  void Post(double delay_seconds, std::function<void()> task);
  // The SDKs' clock in seconds (monotonic; tests can move it on).
  double Now();
  // Tests: ages everything at once (expiry) and brings due work forward.
  void AdvanceClock(double seconds);
  // Nothing queued that is already due, and nothing running.
  bool Idle();
  // Drops queued work, waits for the task that may be running and sets the clock back.
  void Reset();

 private:
  void Run();
#ifdef __EMSCRIPTEN__
  static void RunDue(void* worker);  // a browser timer: runs what is due, then waits again
#endif
  double NowLocked() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::pair<double, uint64_t>, std::function<void()>> queue_;  // (due, order)
  uint64_t next_order_ = 0;
  double shift_ = 0;
  bool running_task_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// ---- The device's advertising id ---------------------------------------------------------

// What the simulated platform reports as the advertising id of the device with `device_id`:
// stable for the installation, laid out as advertising ids are; empty for an empty id.
std::string DeviceAdvertisingId(const std::string& device_id);

// ---- Dice ----------------------------------------------------------------------------------

// True with the given probability (0 never, 1 always, whatever the seed). Any thread.
bool Chance(double probability);

// ---- Main-thread link ----------------------------------------------------------------------

// Hands work from SDK threads to the main thread's dispatcher. The owner cuts it when it goes
// away: from then on nothing more is posted, and work already queued does not run, so a late
// SDK callback can never reach a destroyed adapter or a dispatcher that is gone.
class MainThreadLink : public std::enable_shared_from_this<MainThreadLink> {
 public:
  static std::shared_ptr<MainThreadLink> Make(engine::MainThreadDispatcher* dispatcher);
  explicit MainThreadLink(engine::MainThreadDispatcher* dispatcher) : dispatcher_(dispatcher) {}

  // Any thread.
  void Post(std::function<void()> task);
  // Main thread, by the owner going away.
  void Cut();
  bool Live();

 private:
  std::mutex mutex_;
  engine::MainThreadDispatcher* dispatcher_;
};

// ---- Test reset ----------------------------------------------------------------------------

// Puts both SDKs back as at process start: queued events dropped, initialisation, loaded ads,
// banners and recorded calls forgotten, the worker's clock set back, the tuning back to the
// defaults. Main thread; tests call it between cases.
void ResetForTesting();

}  // namespace ads::sdk
