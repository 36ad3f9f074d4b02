/*
 * Runs the game clock and converts its one text format. The clock is an anchor text kept in
 * PreferenceManager plus the seconds the engine clock has run: SetServerTime writes the anchor,
 * CurrentServerTime and CountDownInSeconds read it. DateTime counts local seconds from year 1
 * while the system counts from 1970, so conversions pass through kEpochDays. SetClock has to come
 * first for elapsed time to count; without it the elapsed time is 0 and offsets come from the
 * system clock.
 */
#include "services/date_utility.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/core/time.h"
#include "services/game_context.h"
#include "services/preference_manager.h"

namespace services {

namespace {
// Days since 1970-01-01 of a civil date (Howard Hinnant's public-domain algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

const int64_t kEpochDays = DaysFromCivil(1, 1, 1);  // 0001-01-01, in days since 1970
constexpr int64_t kDay = 86400;

int64_t UnixToLocalSeconds(int64_t unix_local) {
  return unix_local - kEpochDays * kDay;
}

// The device's offset in minutes at a UTC instant.
int OffsetAt(const engine::Time* t, int64_t utc_ms) {
  if (t != nullptr) return t->Source()->ZoneOffsetMinutes(utc_ms);
  engine::SystemClock c;
  return c.ZoneOffsetMinutes(utc_ms);
}

int64_t UtcMillisNow(const engine::Time* t) {
  if (t != nullptr) return t->UtcMillis();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}
}  // namespace

namespace {
// The clock and the reachability of this run, held by the game context.
struct ClockState {
  const engine::Time* time = nullptr;
  bool network = true;
};
const engine::Time* Clock() {
  return State<ClockState>().time;
}
}  // namespace

void DateUtility::SetClock(const engine::Time* time) {
  State<ClockState>().time = time;
}
void Utility::SetNetworkReachable(bool reachable) {
  State<ClockState>().network = reachable;
}
bool Utility::IsNetworkAvaliable() {
  return State<ClockState>().network;
}

DateTime DateTime::FromCivil(int year, int month, int day, int hour, int minute, int second) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return {(days - kEpochDays) * kDay + hour * 3600 + minute * 60 + second};
}

void DateTime::ToCivil(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
  // Rounds down for negative values too: -1 gives day -1 and rest 86399, which is 23:59:59 of the
  // day before.
  int64_t days = seconds >= 0 ? seconds / kDay : (seconds - kDay + 1) / kDay;
  int64_t rest = seconds - days * kDay;
  engine::LocalTime lt = engine::MakeLocalTime((days + kEpochDays) * kDay * 1000, 0);
  year = lt.year;
  month = lt.month;
  day = lt.day;
  hour = static_cast<int>(rest / 3600);
  minute = static_cast<int>(rest / 60 % 60);
  second = static_cast<int>(rest % 60);
}

DateTime DateUtility::LocalNow() {
  int64_t utc_ms = UtcMillisNow(Clock());
  int64_t unix_local = utc_ms / 1000 + static_cast<int64_t>(OffsetAt(Clock(), utc_ms)) * 60;
  return {UnixToLocalSeconds(unix_local)};
}

bool DateUtility::ConvertStringToDateTime(std::string_view s, std::string_view format,
                                          DateTime& out) {
  // Cleared first, so each failing return leaves the zero date-time.
  out = DateTime{};
  if (format != SERVER_FORMAT_WITH_ZONE || s.size() != 26) return false;
  int y, mo, d, h, mi, se, oh, om;
  if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != ' ' || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se) || s[19] != ' ' ||
      (s[20] != '+' && s[20] != '-') || !Digits(s, 21, 2, oh) || s[23] != ':' ||
      !Digits(s, 24, 2, om)) {
    return false;
  }
  // The month is tested before DaysInMonth uses it as an index.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
      se > 59 || oh > 14 || om > 59) {
    return false;
  }
  int offset = (oh * 60 + om) * (s[20] == '-' ? -1 : 1);
  // The text names an instant; the game reads it as the device's local time.
  DateTime written = DateTime::FromCivil(y, mo, d, h, mi, se);
  // 12:00:00 +02:00 is 10:00:00 UTC, which a device at +05:30 gets as 15:30:00.
  int64_t unix_utc = written.seconds + kEpochDays * kDay - static_cast<int64_t>(offset) * 60;
  int device = OffsetAt(Clock(), unix_utc * 1000);
  out = {UnixToLocalSeconds(unix_utc + static_cast<int64_t>(device) * 60)};
  return true;
}

std::string DateUtility::ConvertStringFromDateTime(DateTime dt, std::string_view format) {
  int y, mo, d, h, mi, se;
  dt.ToCivil(y, mo, d, h, mi, se);
  if (format != SERVER_FORMAT_WITH_ZONE) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, se);
  }
  // The offset of the device's zone at that wall time.
  int64_t approx_utc = dt.seconds + kEpochDays * kDay -
                       static_cast<int64_t>(OffsetAt(Clock(), UtcMillisNow(Clock()))) * 60;
  // The current offset only places the instant roughly; this second lookup finds the offset in
  // force then. With +02:00 now and +01:00 in winter, a winter noon is guessed at 10:00 UTC
  // instead of 11:00 and still gets +01:00.
  int off = OffsetAt(Clock(), approx_utc * 1000);
  // Split without the sign, since -210 / 60 and -210 % 60 are both negative; the text is -03:30.
  int a = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", y, mo, d, h, mi, se,
                     off < 0 ? '-' : '+', a / 60, a % 60);
}

int64_t DateUtility::WholeSecondsSinceStart() {
  return Clock() != nullptr ? static_cast<int64_t>(Clock()->RealTime()) : 0;
}

DateTime DateUtility::CurrentServerTime() {
  DateTime anchor;
  ConvertStringToDateTime(PreferenceManager::ServerTime(), SERVER_FORMAT_WITH_ZONE, anchor);
  return anchor.AddSeconds(WholeSecondsSinceStart());
}

void DateUtility::SetServerTime(std::string_view serverTime) {
  DateTime t;
  ConvertStringToDateTime(serverTime, SERVER_FORMAT_WITH_ZONE, t);
  // Stores the time as it was at start, because CurrentServerTime adds the elapsed seconds back.
  // 12:00:00 set after 40 seconds is stored as 11:59:20; ten seconds later the clock reads
  // 12:00:10.
  PreferenceManager::ServerTime(
      ConvertStringFromDateTime(t.AddSeconds(-WholeSecondsSinceStart()), SERVER_FORMAT_WITH_ZONE));
}

int DateUtility::CountDownInSeconds(std::string_view nextTime) {
  DateTime next;
  ConvertStringToDateTime(nextTime, SERVER_FORMAT_WITH_ZONE, next);
  return static_cast<int>(next.seconds - CurrentServerTime().seconds);
}

std::string DateUtility::UpateTimerValue(DateTime startTime, DateTime lastTime) {
  int64_t span = lastTime.seconds - startTime.seconds;
  auto abs64 = [](int64_t v) { return v < 0 ? -v : v; };
  int64_t days = span / kDay;
  // Remainders of a negative span are negative, so each part loses its sign: 90 and -90 seconds
  // both give 01:30, and 3725 gives 01:02:05.
  int64_t hours = abs64(span / 3600 % 24);
  int64_t minutes = abs64(span / 60 % 60);
  int64_t seconds = abs64(span % 60);
  if (days <= 0) {
    if (hours <= 0) return fmt::format("{:02}:{:02}", minutes, seconds);
    return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
  }
  return fmt::format("{:02}:{:02}:{:02}:{:02}", abs64(days), hours, minutes, seconds);
}

int64_t Utility::CurrntMilliSecond() {
  // With no clock given this reads the system clock, even after SetClock.
  return UtcMillisNow(nullptr);
}

float Utility::MapFloatValue(float minBase, float maxBase, float minDest, float maxDest, float v) {
  // Needs maxBase to differ from minBase. Only the upper end is capped: from 0..10 to 0..100, 12
  // gives 100 but -1 gives -10.
  float r = minDest + (maxDest - minDest) * (v - minBase) / (maxBase - minBase);
  return r > maxDest ? maxDest : r;
}

float Utility::DensityScale(float dpi) {
  // The bounds are exclusive: 320 gives 1.5, 321 gives 2.
  if (dpi > 640) return 4;
  if (dpi > 480) return 3;
  if (dpi > 320) return 2;
  if (dpi > 240) return 1.5f;
  if (dpi > 160) return 1;
  return 0.5f;
}

std::mt19937& Utility::Random() {
  // Seeded once, on the first call; later callers share the same sequence.
  static std::mt19937 rng(std::random_device{}());
  return rng;
}

}  // namespace services
