#pragma once
// DateUtility and Utility: the game clock, the one date-time text format, countdown texts,
// and small helpers.
//
// A DateTime is a wall-clock time in the device's time zone, to the second, counted from
// 0001-01-01 00:00:00 (the zero date-time that a failed parse gives).

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
class Time;
}

namespace services {

struct DateTime {
  int64_t seconds = 0;  // local wall time since 0001-01-01 00:00:00
  constexpr auto operator<=>(const DateTime&) const = default;
  DateTime AddSeconds(int64_t s) const { return {seconds + s}; }
  DateTime AddMinutes(double m) const { return {seconds + static_cast<int64_t>(m * 60)}; }
  static DateTime FromCivil(int year, int month, int day, int hour, int minute, int second);
  void ToCivil(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
};

class DateUtility {
 public:
  static constexpr const char* SERVER_FORMAT_WITH_ZONE = "yyyy-MM-dd HH:mm:ss zzz";

  // The clocks the game reads: set once at start-up (tests set their own).
  static void SetClock(const engine::Time* time);

  // The device's local time now (follows changes of the device's clock).
  static DateTime LocalNow();
  // Whether `text` is exactly in the format; `dateTime` gets it, or the zero date-time.
  static bool ConvertStringToDateTime(std::string_view datetimeString, std::string_view inputFormat,
                                      DateTime& dateTime);
  static std::string ConvertStringFromDateTime(DateTime datetime,
                                               std::string_view convertionFormate);
  // The game clock: the anchor plus the whole seconds since start-up.
  static DateTime CurrentServerTime();
  static void SetServerTime(std::string_view serverTime);
  // Seconds from the game clock to `nextTime`, truncated towards zero.
  static int CountDownInSeconds(std::string_view nextTime);
  // "mm:ss", "hh:mm:ss" or "dd:hh:mm:ss" of the span from start to last.
  static std::string UpateTimerValue(DateTime startTime, DateTime lastTime);

 private:
  static int64_t WholeSecondsSinceStart();
};

class Utility {
 public:
  static int64_t CurrntMilliSecond();
  static std::string Plateform() { return "ANDROID"; }
  static float MapFloatValue(float minValueBase, float maxValueBase, float minValueDest,
                             float maxValueDest, float valueInBase);
  static float DensityScale(float dpi);
  // Reachability comes from the device layer; forced off by a setting for offline play.
  static void SetNetworkReachable(bool reachable);
  static bool IsNetworkAvaliable();
  static bool CheckForInternetConnection() { return IsNetworkAvaliable(); }

  template <class T>
  static void Shuffle(std::vector<T>& ts, std::mt19937& rng) {
    if (ts.size() < 2) return;
    for (size_t i = 0; i + 1 < ts.size(); ++i) {
      std::uniform_int_distribution<size_t> pick(i, ts.size() - 1);
      std::swap(ts[i], ts[pick(rng)]);
    }
  }
  static std::mt19937& Random();
};

}  // namespace services
