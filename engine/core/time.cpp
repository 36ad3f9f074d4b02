/*
 * Reads the system clocks, converts UTC milliseconds to calendar fields and advances the per-frame
 * clocks. Time takes its origin from the ClockSource when constructed, and BeginFrame then moves
 * real and game time once per frame, so readers within a frame see the same values. LocalNow
 * bypasses the frame clocks and asks the source directly.
 */
#include "engine/core/time.h"

#include <chrono>
#include <ctime>

namespace engine {

double SystemClock::MonotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::UtcMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemClock::ZoneOffsetMinutes(int64_t utc_ms) {
  std::time_t t = static_cast<std::time_t>(utc_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff is in seconds east of UTC.
  return static_cast<int>(local.tm_gmtoff / 60);
}

namespace {
// Days since 1970-01-01 to civil date (Howard Hinnant's public-domain algorithm).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves day 0 to 0000-03-01, so a leap day falls at the end of a counted year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year counted from the previous March. For z = 0, yy is 1969
  // and mp is 10, giving 1970-01-01.
  y = static_cast<int>(yy + (m <= 2));
}
}  // namespace

LocalTime MakeLocalTime(int64_t utc_ms, int offset_minutes) {
  LocalTime lt;
  lt.utc_ms = utc_ms;
  lt.offset_minutes = offset_minutes;
  int64_t local_ms = utc_ms + static_cast<int64_t>(offset_minutes) * 60000;
  // Rounds down for times before 1970: -1 ms gives day -1 and 86399999 ms of day, which is
  // 23:59:59.999.
  int64_t days = local_ms >= 0 ? local_ms / 86400000 : (local_ms - 86399999) / 86400000;
  int64_t ms_of_day = local_ms - days * 86400000;
  CivilFromDays(days, lt.year, lt.month, lt.day);
  lt.hour = static_cast<int>(ms_of_day / 3600000);
  lt.minute = static_cast<int>(ms_of_day / 60000 % 60);
  lt.second = static_cast<int>(ms_of_day / 1000 % 60);
  lt.millisecond = static_cast<int>(ms_of_day % 1000);
  return lt;
}

Time::Time(ClockSource* source) : source_(source) {
  start_ = source_->MonotonicSeconds();
  last_ = start_;
}

void Time::BeginFrame() {
  double now = source_->MonotonicSeconds();
  real_delta_ = now - last_;
  if (real_delta_ < 0) real_delta_ = 0;
  last_ = now;
  real_ = now - start_;
  // The cap applies before the scale and to game time only: a 2 s stall at scale 1 adds 2 s of
  // real time but a third of a second of game time.
  double d = real_delta_ > kMaxGameDelta ? kMaxGameDelta : real_delta_;
  game_delta_ = d * time_scale_;
  game_ += game_delta_;
  ++frame_;
}

LocalTime Time::LocalNow() const {
  int64_t utc = source_->UtcMillis();
  return MakeLocalTime(utc, source_->ZoneOffsetMinutes(utc));
}

}  // namespace engine
