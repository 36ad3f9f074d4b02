/*
 * Runs the simulated SDKs' delayed work and random outcomes, and carries callbacks to the main
 * thread. A posted task waits in a map keyed by due time and posting order until the worker loop,
 * or a browser timer on the web build, takes it out and runs it with the queue's mutex released.
 * Tuning and dice are process-wide, each behind its own mutex, and installing a tuning also
 * reseeds the dice. MainThreadLink tests whether it has been cut twice: when work is posted and
 * again when the dispatcher runs it.
 */
#include "ads/sdk/sdk_core.h"

#include <fmt/format.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

#include <chrono>

#include "ads/sdk/admob_sdk.h"
#include "ads/sdk/iron_source_sdk.h"
#include "ads/sdk/test_ad_canvas.h"
#include "engine/core/dispatcher.h"
#include "engine/core/settings.h"

namespace ads::sdk {

// ---- Tuning --------------------------------------------------------------------------------

namespace {

std::mutex& ConfigMutex() {
  static std::mutex m;
  return m;
}
TestAdConfig& Config() {
  static TestAdConfig c;
  return c;
}

std::mutex& DiceMutex() {
  static std::mutex m;
  return m;
}
// Seeded from the system's random device until Configure() reseeds it. Hold DiceMutex() while
// using the returned generator.
std::mt19937_64& Dice() {
  static std::mt19937_64 rng(std::random_device{}());
  return rng;
}

double Clamp01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}
double NonNegative(double v) {
  return v < 0 ? 0 : v;
}

}  // namespace

TestAdConfig TestAdConfig::FromSettings(const engine::Settings* settings) {
  TestAdConfig c;
  if (settings == nullptr) {
    c.seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return c;
  }
  c.init_delay = NonNegative(settings->GetDouble("ads_init_delay", c.init_delay));
  c.load_delay = NonNegative(settings->GetDouble("ads_load_delay", c.load_delay));
  c.fill_rate = Clamp01(settings->GetDouble("ads_fill_rate", c.fill_rate));
  c.show_fail_rate = Clamp01(settings->GetDouble("ads_show_fail_rate", c.show_fail_rate));
  c.expiry_seconds = NonNegative(settings->GetDouble("ads_expiry_seconds", c.expiry_seconds));
  c.countdown_seconds =
      NonNegative(settings->GetDouble("ads_countdown_seconds", c.countdown_seconds));
  // Has() is asked first so that an explicit seed of 0 counts as set and is not replaced by the
  // clock.
  if (settings->Has("ads_seed")) {
    c.seed = static_cast<uint64_t>(settings->GetInt("ads_seed", 0));
  } else {
    c.seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return c;
}

TestAdConfig CurrentConfig() {
  std::lock_guard lock(ConfigMutex());
  return Config();
}

void Configure(const TestAdConfig& config) {
  {
    std::lock_guard lock(ConfigMutex());
    Config() = config;
  }
  std::lock_guard lock(DiceMutex());
  Dice().seed(config.seed);
}

// ---- Worker thread -------------------------------------------------------------------------

SdkWorker& SdkWorker::Get() {
  static SdkWorker worker;
  return worker;
}

// The join must come after the lock is released, because Run() needs the mutex to see stop_ and
// leave. A task already running finishes; queued ones are dropped.
SdkWorker::~SdkWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

double SdkWorker::NowLocked() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count() + shift_;
}

double SdkWorker::Now() {
  std::lock_guard lock(mutex_);
  return NowLocked();
}

void SdkWorker::Post(double delay_seconds, std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
#ifndef __EMSCRIPTEN__
    // The first Post starts the thread. Run() then blocks on mutex_ until this scope ends, so it
    // finds the task already queued.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
#endif
    double due = NowLocked() + (delay_seconds > 0 ? delay_seconds : 0);
    // The order number also keeps keys unique: without it, emplace would silently drop a second
    // task with the same due time.
    queue_.emplace(std::make_pair(due, next_order_++), std::move(task));
  }
#ifdef __EMSCRIPTEN__
  emscripten_async_call(&SdkWorker::RunDue, this, static_cast<int>(delay_seconds * 1000));
#endif
  wake_.notify_all();
}

void SdkWorker::AdvanceClock(double seconds) {
  {
    std::lock_guard lock(mutex_);
    shift_ += seconds;
  }
  // The worker may be sleeping out a wait computed before the shift. A task due in 3 s is 2 s
  // overdue after AdvanceClock(5), and this wake makes Run() notice.
  wake_.notify_all();
}

bool SdkWorker::Idle() {
  std::lock_guard lock(mutex_);
  if (running_task_) return false;
  // The map is sorted by due time, so the first entry answers for the whole queue. Work due later
  // still counts as idle.
  return queue_.empty() || queue_.begin()->first.first > NowLocked();
}

void SdkWorker::Reset() {
  std::unique_lock lock(mutex_);
  // Wait first: the task running now may still post more.
  idle_.wait(lock, [this] { return !running_task_; });
  queue_.clear();
  shift_ = 0;
}

void SdkWorker::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    double wait = first->first.first - NowLocked();
    if (wait > 0) {
      wake_.wait_for(lock, std::chrono::duration<double>(wait));
      continue;
    }
    std::function<void()> task = std::move(first->second);
    queue_.erase(first);
    // Set before unlocking, so Idle() and Reset() cannot slip in between the erase and the run and
    // take the worker for idle.
    running_task_ = true;
    lock.unlock();
    task();
    task = nullptr;  // whatever it captured goes here, outside the lock
    lock.lock();
    running_task_ = false;
    idle_.notify_all();
  }
}

#ifdef __EMSCRIPTEN__
void SdkWorker::RunDue(void* worker) {
  auto* self = static_cast<SdkWorker*>(worker);
  // Single-threaded: the lock is only for the shape shared with Run().
  std::unique_lock lock(self->mutex_);
  while (!self->stop_ && !self->queue_.empty()) {
    auto first = self->queue_.begin();
    const double wait = first->first.first - self->NowLocked();
    // Converting to milliseconds truncates, so the added 1 keeps the new timer from firing short:
    // 0.0125 s gives 13 ms, not 12.
    if (wait > 0) {
      // The timer came early for this one: look again when it is due.
      emscripten_async_call(&SdkWorker::RunDue, self, static_cast<int>(wait * 1000) + 1);
      return;
    }
    std::function<void()> task = std::move(first->second);
    self->queue_.erase(first);
    self->running_task_ = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    self->running_task_ = false;
  }
}
#endif

// ---- The device's advertising id ---------------------------------------------------------

std::string DeviceAdvertisingId(const std::string& device_id) {
  if (device_id.empty()) return "";
  // Two FNV-1a passes give 128 bits, laid out as an advertising id usually is.
  auto fnv = [&device_id](uint64_t h) {
    for (unsigned char c : device_id) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    return h;
  };
  uint64_t hi = fnv(14695981039346656037ULL);
  // The second pass starts from the first one's result, so the two halves differ although they
  // hash the same text.
  uint64_t lo = fnv(hi ^ 0x9e3779b97f4a7c15ULL);
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff,
                     hi & 0xffff, lo >> 48, lo & 0xffffffffffffULL);
}

// ---- Dice ----------------------------------------------------------------------------------

bool Chance(double probability) {
  // Certain outcomes return without a roll, so they do not advance the seeded sequence.
  if (probability <= 0) return false;
  if (probability >= 1) return true;
  std::lock_guard lock(DiceMutex());
  return std::uniform_real_distribution<double>(0, 1)(Dice()) < probability;
}

// ---- Main-thread link ----------------------------------------------------------------------

std::shared_ptr<MainThreadLink> MainThreadLink::Make(engine::MainThreadDispatcher* dispatcher) {
  return std::make_shared<MainThreadLink>(dispatcher);
}

void MainThreadLink::Post(std::function<void()> task) {
  // Held across the dispatcher call, so Cut() cannot return while a hand-over is still using the
  // dispatcher.
  std::lock_guard lock(mutex_);
  if (dispatcher_ == nullptr || !task) return;
  dispatcher_->Post([self = shared_from_this(), task = std::move(task)] {
    if (self->Live()) task();
  });
}

void MainThreadLink::Cut() {
  std::lock_guard lock(mutex_);
  dispatcher_ = nullptr;
}

bool MainThreadLink::Live() {
  std::lock_guard lock(mutex_);
  return dispatcher_ != nullptr;
}

// ---- Test reset ----------------------------------------------------------------------------

void ResetForTesting() {
  // The worker goes first, so no queued or running SDK task can touch the state reset after it.
  // The default seed is fixed, so each test case starts from the same dice.
  SdkWorker::Get().Reset();
  AdMobSdk::ResetForTesting();
  IronSourceSdk::ResetForTesting();
  BannerBoard::Clear();
  Configure(TestAdConfig{});
}

}  // namespace ads::sdk
