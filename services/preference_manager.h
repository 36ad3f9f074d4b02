#pragma once
// PreferenceManager: every piece of player state kept between runs, as typed properties over
// the engine's key-value store. Nothing is cached: each read goes to the store, each write
// lands in it at once. A property reads as `Name()` and writes as `Name(value)`.
//
// Booleans are integers: 1 is true, anything else false. Date-times are text in
// "yyyy-MM-dd HH:mm:ss zzz" (see date_utility.h); JSON keys hold one record's text.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {
class KeyValueStore;
}

namespace services {

// Told when the player's progress stops reaching the disk and when it reaches it again (the
// toast implements it). Meanwhile the store holds the refused writes and the reads see them.
class SaveNotice {
 public:
  virtual ~SaveNotice() = default;
  virtual void ProgressNotSaved() = 0;
  virtual void ProgressSavedAgain() = 0;
};

// Raw typed access shared by the preference classes.
class Prefs {
 public:
  // The store of this run, held by the game context (set at start-up; tests set their own).
  static void SetStore(engine::KeyValueStore* store);
  static engine::KeyValueStore* Store();
  // Writes the disk refused are waiting in the store.
  static bool Unsaved();
  // Tries them again; the frame loop calls it every kSaveRetrySeconds while Unsaved().
  static void RetryUnsaved();
  // Often enough that progress is on disk soon after space comes back, rarely enough that a
  // disk that stays full costs nothing noticeable (each try is one small transaction).
  static constexpr double kSaveRetrySeconds = 5;
  static int GetInt(std::string_view key, int fallback);
  static void SetInt(std::string_view key, int value);
  static bool GetBool(std::string_view key, bool fallback);
  static void SetBool(std::string_view key, bool value);
  static std::string GetString(std::string_view key, std::string_view fallback);
  static void SetString(std::string_view key, std::string_view value);
  static bool HasKey(std::string_view key);
};

#define VEX_PREF_INT(Name, Key, Default) \
  static int Name() {                    \
    return Prefs::GetInt(Key, Default);  \
  }                                      \
  static void Name(int v) {              \
    Prefs::SetInt(Key, v);               \
  }
#define VEX_PREF_BOOL(Name, Key, Default) \
  static bool Name() {                    \
    return Prefs::GetBool(Key, Default);  \
  }                                       \
  static void Name(bool v) {              \
    Prefs::SetBool(Key, v);               \
  }
#define VEX_PREF_STRING(Name, Key, Default) \
  static std::string Name() {               \
    return Prefs::GetString(Key, Default);  \
  }                                         \
  static void Name(std::string_view v) {    \
    Prefs::SetString(Key, v);               \
  }

class PreferenceManager {
 public:
  VEX_PREF_INT(CurrentLevel, "CurrentLevel", 1)
  VEX_PREF_INT(LastPlayLevel, "LastPlayLevel", 1)
  VEX_PREF_INT(Coin, "Coin", 0)
  VEX_PREF_INT(AvailableHint, "AvailableHint", 5)
  VEX_PREF_BOOL(IsCompletedTutorial, "IsCompletedTutorial", false)
  VEX_PREF_INT(LevelVersion, "LevelVersion", 0)
  VEX_PREF_STRING(PlayableHistory, "PlayableHistory", "")
  VEX_PREF_STRING(UserActionData, "UserActionData", "")
  VEX_PREF_STRING(ResourcesTransaction, "ResourcesTransaction", "")
  VEX_PREF_INT(PlayerId, "PlayerId", 0)
  VEX_PREF_STRING(PlayerCode, "PlayerCode", "")
  VEX_PREF_STRING(AccessToken, "AccessToken", "")
  VEX_PREF_STRING(LoginType, "LoginType", "GUEST")
  VEX_PREF_BOOL(IsAdFreeUser, "IsAdFreeUser", false)
  VEX_PREF_STRING(DeviceToken, "DeviceToken", "")
  VEX_PREF_STRING(FirebaseAppInstanceId, "FirebaseAppInstanceId", "")
  VEX_PREF_BOOL(IsMusic, "IsMusic", true)
  VEX_PREF_BOOL(IsSound, "IsSound", true)
  VEX_PREF_BOOL(IsVibration, "IsVibration", true)
  VEX_PREF_INT(GameRatedStar, "LastRatedStar", 0)
  VEX_PREF_STRING(COPPA, "COPPA", "true")
  VEX_PREF_BOOL(IsTestUser, "IsTestUser", false)
  VEX_PREF_STRING(ServerTime, "ServerTime", "")
  VEX_PREF_STRING(SpinData, "SpinData", "")
  VEX_PREF_INT(LastAppLaunchedTime, "LastAppLaunchedTime", 0)
  VEX_PREF_BOOL(IsReEngage, "IsReEngage", false)
  VEX_PREF_BOOL(IsTenjinEnabled, "IsTenjinEnabled", true)
  VEX_PREF_STRING(AdImpressionDataJson, "AdImpressionDataJson", "")
  VEX_PREF_STRING(UserAdRequset, "UserAdRequset", "")
  // Written, never read back.
  VEX_PREF_BOOL(IsLoginCompleted, "IsLoginCompleted", false)
  VEX_PREF_STRING(LastPlayMatchStatus, "LastPlayMatchStatus", "")
  VEX_PREF_BOOL(IsGameReplay, "IsGameReplay", false)
  VEX_PREF_STRING(ImageName, "ImageName", "0")
  VEX_PREF_STRING(ReferralCode, "ReferralCode", "")
  VEX_PREF_STRING(PendingNotificationData, "PendingNotificationData", "")

  // "Guest_" and a fresh number 0..9998 on every read while no name is stored.
  static std::string PlayerName();
  static void PlayerName(std::string_view v) { Prefs::SetString("PlayerName", v); }
  // "NONE" when missing or stored empty.
  static std::string UserConsentStatus();
  static void UserConsentStatus(std::string_view v) { Prefs::SetString("UserConsentStatus", v); }
  // The game clock minus 10 s while missing (so the wheel spins at once); not stored.
  static std::string NextSpinTime();
  static void NextSpinTime(std::string_view v) { Prefs::SetString("NextSpinTime", v); }

  // Per-level keys: the prefix with the level number appended.
  static int GetLevelStar(int levelId);
  static void SetLevelStar(int levelId, int startCount);
  static int GetLevelCoin(int levelId);
  static void SetLevelCoin(int coin, int levelId);  // coins first, level second
  static void SetLevelRewards(int levelId);
  static bool GetIsLevelRewardsCollecte(int levelId);
  static int GetTutorialStatus(int levelId);
};

// The lives, in the same store.
class LifePreference {
 public:
  static constexpr const char* USE_LIFES = "USE_LIFES";
  static constexpr const char* UNLIMITED_LIFES = "UNLIMITED_LIFES";

  VEX_PREF_STRING(LifeType, "LifeType", USE_LIFES)
  VEX_PREF_INT(MaxLife, "MaxLife", 5)
  VEX_PREF_INT(RefillLifeCost, "RefillLifeCost", 90)
  VEX_PREF_INT(NewLifeAddInterval, "NewLifeAddInterval", 30)
  static int Life();
  static void Life(int v);  // clamped to 0..MaxLife
  // Missing or empty: now + the interval, which is then stored.
  static std::string NextLifeAddTime();
  static void NextLifeAddTime(std::string_view v) { Prefs::SetString("NextLifeAddTime", v); }
  // Missing or empty: now, which is then stored.
  static std::string InfiniteLifeTimeDuration();
  static void InfiniteLifeTimeDuration(std::string_view v) {
    Prefs::SetString("InfiniteLifeTimeDuration", v);
  }
  // Starts or extends an unlimited period by `infiniteTime` minutes, ending at most
  // kMaxUnlimitedMinutes from now.
  static void SetInfiniteLifeDuration(int infiniteTime);
  // A year: far beyond any stack of rewards a player collects, and well inside what the
  // countdowns (whole seconds in an int, 68 years) and the stored four-digit year can show.
  static constexpr int kMaxUnlimitedMinutes = 365 * 24 * 60;
};

// The ad layer's pacing keys.
class AdsPacingPreference {
 public:
  VEX_PREF_INT(NoOfRewardAdsShow, "NoOfRewardAdsShow", 0)
  VEX_PREF_INT(NoOfInterstitialAdsShow, "NoOfInterstitialAdsShow", 0)
  // Missing: the device's local time now (not the game clock); not stored.
  static std::string LastRewardShowTime();
  static void LastRewardShowTime(std::string_view v) { Prefs::SetString("LastRewardShowTime", v); }
  static std::string LastInterstitialAdShowTime();
  static void LastInterstitialAdShowTime(std::string_view v) {
    Prefs::SetString("LastInterstitialAdShowTime", v);
  }
};

class InstallTrackerPreference {
 public:
  VEX_PREF_STRING(ReferrerUrl, "ReferrerUrl", "")
};

#undef VEX_PREF_INT
#undef VEX_PREF_BOOL
#undef VEX_PREF_STRING

}  // namespace services
