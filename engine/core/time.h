#pragma once
// Every clock the game reads comes from one ClockSource, so tests (and the headless backend)
// can run on a virtual clock and jump half an hour in one line.

#include <cstdint>
#include <memory>

namespace engine {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual double MonotonicSeconds() = 0;              // arbitrary origin, never goes back
  virtual int64_t UtcMillis() = 0;                    // wall clock, ms since 1970 UTC
  virtual int ZoneOffsetMinutes(int64_t utc_ms) = 0;  // local time = UTC + offset
};

class SystemClock final : public ClockSource {
 public:
  double MonotonicSeconds() override;
  int64_t UtcMillis() override;
  int ZoneOffsetMinutes(int64_t utc_ms) override;
};

// A clock that only moves when told to; wall time moves along with it.
class VirtualClock final : public ClockSource {
 public:
  explicit VirtualClock(int64_t utc_ms_at_start = 1798761600000, int zone_offset_minutes = 0)
      : utc_start_(utc_ms_at_start), zone_(zone_offset_minutes) {}
  double MonotonicSeconds() override { return seconds_; }
  int64_t UtcMillis() override { return utc_start_ + static_cast<int64_t>(seconds_ * 1000.0); }
  int ZoneOffsetMinutes(int64_t) override { return zone_; }

  void Advance(double seconds) { seconds_ += seconds; }
  // Moves the wall clock only (a player changing the phone's date); monotonic time stays.
  void ShiftWallClock(int64_t millis) { utc_start_ += millis; }
  void SetZoneOffset(int minutes) { zone_ = minutes; }

 private:
  double seconds_ = 0;
  int64_t utc_start_;
  int zone_;
};

struct LocalTime {
  int64_t utc_ms = 0;
  int offset_minutes = 0;
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Civil date-time of `utc_ms + offset` (proleptic Gregorian, no time-zone database needed).
LocalTime MakeLocalTime(int64_t utc_ms, int offset_minutes);

// The frame clocks. Real time ignores the time scale; game time follows it.
class Time {
 public:
  static constexpr double kFixedStep = 0.02;
  // A long stall (debugger, a phone waking up) must not turn into one giant game step.
  static constexpr double kMaxGameDelta = 1.0 / 3.0;

  explicit Time(ClockSource* source);

  void BeginFrame();

  double RealTime() const { return real_; }  // seconds since start-up, unscaled
  double GameTime() const { return game_; }  // scaled by the time scale
  double RealDelta() const { return real_delta_; }
  double GameDelta() const { return game_delta_; }
  double FixedStep() const { return kFixedStep; }
  double TimeScale() const { return time_scale_; }
  void SetTimeScale(double scale) { time_scale_ = scale < 0 ? 0 : scale; }
  uint64_t FrameCount() const { return frame_; }

  int64_t UtcMillis() const { return source_->UtcMillis(); }
  LocalTime LocalNow() const;
  ClockSource* Source() const { return source_; }

 private:
  ClockSource* source_;
  double start_;
  double last_;
  double real_ = 0, game_ = 0, real_delta_ = 0, game_delta_ = 0;
  double time_scale_ = 1;
  uint64_t frame_ = 0;
};

}  // namespace engine
