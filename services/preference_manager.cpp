/*
 * Reads and writes the player's saved state through one key-value store held in shared state. The
 * typed getters and setters all go through the raw accessors, which return the fallback on reads
 * and drop writes while no store is set, so the store has to be set before anything is kept. Every
 * write, end-of-frame commit and retry ends in one check that compares the store's pending writes
 * with two flags and reports only changes. Times are kept as text, and some missing ones are
 * stored on first read so that they stay fixed.
 */
#include "services/preference_manager.h"

#include <algorithm>
#include <random>

#include "engine/core/log.h"
#include "engine/io/kv_store.h"
#include "services/date_utility.h"
#include "services/game_context.h"

namespace services {

namespace {
struct PrefsState {
  engine::KeyValueStore* store = nullptr;
  bool unsaved = false;  // writes were waiting at the last look
  bool told = false;     // the player has been told progress is not saved
};

// The log and the player hear once when saving stops and once when it works again, not at
// every write. A failure before the notice exists (early in start-up) is told once it does.
void AfterWrite(std::string_view key, const engine::Status& written) {
  // The two flags move separately: unsaved follows the store and drives the log, while told
  // changes only once a notice has been called. If saving stops and recovers before a notice is
  // registered, told is still false and the player hears nothing.
  PrefsState& state = State<PrefsState>();
  const bool held = state.store->HasPendingWrites();
  if (held != state.unsaved) {
    state.unsaved = held;
    if (held) {
      engine::log::Error("progress not saved ({} writes waiting), {}: {}",
                         state.store->PendingWriteCount(), key, written.error());
    } else {
      engine::log::Warn("progress saved again");
    }
  } else if (!written) {
    engine::log::Debug("store {}: still not saved: {}", key, written.error());
  }
  SaveNotice* notice = Find<SaveNotice>();
  if (notice == nullptr || held == state.told) return;
  state.told = held;
  if (held) {
    notice->ProgressNotSaved();
  } else {
    notice->ProgressSavedAgain();
  }
}

}  // namespace

void Prefs::SetStore(engine::KeyValueStore* store) {
  // Both flags start again with the new store, so a failure reported for the previous one does not
  // silence the first failure here.
  State<PrefsState>() = PrefsState{store, false, false};
  if (store == nullptr) return;
  // A frame's writes reach the disk together at its end; a refusal is told from there.
  store->SetCommitListener([store](const engine::Status& committed) {
    // A store that has since been replaced can still commit; comparing the pointers keeps its
    // result from changing the current store's flags. The key is empty because a commit covers a
    // whole frame's writes.
    if (State<PrefsState>().store == store) AfterWrite("", committed);
  });
}
engine::KeyValueStore* Prefs::Store() {
  return State<PrefsState>().store;
}

bool Prefs::Unsaved() {
  return Store() != nullptr && Store()->HasPendingWrites();
}

void Prefs::RetryUnsaved() {
  if (!Unsaved()) return;
  AfterWrite("", Store()->RetryPendingWrites());
}

int Prefs::GetInt(std::string_view key, int fallback) {
  return Store() != nullptr ? Store()->GetInt(key, fallback) : fallback;
}

void Prefs::SetInt(std::string_view key, int value) {
  if (Store() == nullptr) return;
  AfterWrite(key, Store()->SetInt(key, value));
}

bool Prefs::GetBool(std::string_view key, bool fallback) {
  // The fallback covers only a missing key: a stored 0 or 2 reads as false even when the fallback
  // is true.
  if (Store() == nullptr || !Store()->HasKey(key)) return fallback;
  return Store()->GetInt(key, 0) == 1;  // only a stored 1 is true
}

void Prefs::SetBool(std::string_view key, bool value) {
  SetInt(key, value ? 1 : 0);
}

std::string Prefs::GetString(std::string_view key, std::string_view fallback) {
  return Store() != nullptr ? Store()->GetString(key, fallback) : std::string(fallback);
}

void Prefs::SetString(std::string_view key, std::string_view value) {
  if (Store() == nullptr) return;
  AfterWrite(key, Store()->SetString(key, value));
}

bool Prefs::HasKey(std::string_view key) {
  return Store() != nullptr && Store()->HasKey(key);
}

namespace {
std::string PerLevel(const char* prefix, int level) {
  // Nothing is put between prefix and number, so level 12 gives "levelId12" and "LevelCoins_12".
  // Changing a prefix would leave the values already saved under the old keys unread.
  return prefix + std::to_string(level);
}
}  // namespace

std::string PreferenceManager::PlayerName() {
  if (Prefs::HasKey("PlayerName")) return Prefs::GetString("PlayerName", "");
  std::uniform_int_distribution<int> pick(0, 9998);
  return "Guest_" + std::to_string(pick(Utility::Random()));
}

std::string PreferenceManager::UserConsentStatus() {
  std::string s = Prefs::GetString("UserConsentStatus", "NONE");
  return s.empty() ? "NONE" : s;
}

std::string PreferenceManager::NextSpinTime() {
  if (Prefs::HasKey("NextSpinTime")) return Prefs::GetString("NextSpinTime", "");
  return DateUtility::ConvertStringFromDateTime(DateUtility::CurrentServerTime().AddSeconds(-10),
                                                DateUtility::SERVER_FORMAT_WITH_ZONE);
}

int PreferenceManager::GetLevelStar(int levelId) {
  return Prefs::GetInt(PerLevel("levelId", levelId), 0);
}
void PreferenceManager::SetLevelStar(int levelId, int startCount) {
  Prefs::SetInt(PerLevel("levelId", levelId), startCount);
}
int PreferenceManager::GetLevelCoin(int levelId) {
  return Prefs::GetInt(PerLevel("LevelCoins_", levelId), 0);
}
void PreferenceManager::SetLevelCoin(int coin, int levelId) {
  Prefs::SetInt(PerLevel("LevelCoins_", levelId), coin);
}
void PreferenceManager::SetLevelRewards(int levelId) {
  // The 1 is what GetBool takes as true when the reward is looked up.
  Prefs::SetInt(PerLevel("rewards_gift", levelId), 1);
}
bool PreferenceManager::GetIsLevelRewardsCollecte(int levelId) {
  return Prefs::GetBool(PerLevel("rewards_gift", levelId), false);
}
int PreferenceManager::GetTutorialStatus(int levelId) {
  return Prefs::GetInt(PerLevel("Tutorial_levelId", levelId), 0);
}

// ---- Lives -------------------------------------------------------------------------------

int LifePreference::Life() {
  return Prefs::GetInt("Life", MaxLife());
}

void LifePreference::Life(int v) {
  // With a maximum of 5, writing 7 stores 5 and writing -1 stores 0. The maximum is read at the
  // time of the write, so lowering it later leaves a stored count as it is until the next write.
  Prefs::SetInt("Life", std::clamp(v, 0, MaxLife()));
}

std::string LifePreference::NextLifeAddTime() {
  std::string s = Prefs::GetString("NextLifeAddTime", "");
  if (!s.empty()) return s;
  s = DateUtility::ConvertStringFromDateTime(
      DateUtility::CurrentServerTime().AddMinutes(NewLifeAddInterval()),
      DateUtility::SERVER_FORMAT_WITH_ZONE);
  // Storing the time fixes the moment the next life is due. Without this, each read would give a
  // time a full interval ahead and a countdown to it would never run out.
  NextLifeAddTime(s);
  return s;
}

std::string LifePreference::InfiniteLifeTimeDuration() {
  std::string s = Prefs::GetString("InfiniteLifeTimeDuration", "");
  if (!s.empty()) return s;
  s = DateUtility::ConvertStringFromDateTime(DateUtility::CurrentServerTime(),
                                             DateUtility::SERVER_FORMAT_WITH_ZONE);
  InfiniteLifeTimeDuration(s);
  return s;
}

void LifePreference::SetInfiniteLifeDuration(int infiniteTime) {
  // Read once, so that a new period's start and the limit below are measured from the same
  // instant.
  const DateTime now = DateUtility::CurrentServerTime();
  DateTime end;
  if (LifeType() == UNLIMITED_LIFES) {
    // A running period grows from its stored end, not from now: with 30 minutes left, adding 60
    // ends it 90 minutes from now.
    DateUtility::ConvertStringToDateTime(InfiniteLifeTimeDuration(),
                                         DateUtility::SERVER_FORMAT_WITH_ZONE, end);
    end = end.AddMinutes(infiniteTime);
  } else {
    // Marks the period as running, so the next call extends it instead of starting afresh.
    LifeType(UNLIMITED_LIFES);
    end = now.AddMinutes(infiniteTime);
  }
  const DateTime latest = now.AddMinutes(kMaxUnlimitedMinutes);
  // With 364 days left, adding two more days ends the period 365 days from now, not 366.
  if (end.seconds > latest.seconds) end = latest;
  InfiniteLifeTimeDuration(
      DateUtility::ConvertStringFromDateTime(end, DateUtility::SERVER_FORMAT_WITH_ZONE));
}

// ---- Ad pacing ---------------------------------------------------------------------------

std::string AdsPacingPreference::LastRewardShowTime() {
  // The current time is worked out on every call, even when a stored value is returned. While the
  // key is missing, the last showing therefore always appears to be just now.
  return Prefs::GetString("LastRewardShowTime",
                          DateUtility::ConvertStringFromDateTime(
                              DateUtility::LocalNow(), DateUtility::SERVER_FORMAT_WITH_ZONE));
}

std::string AdsPacingPreference::LastInterstitialAdShowTime() {
  return Prefs::GetString("LastInterstitialAdShowTime",
                          DateUtility::ConvertStringFromDateTime(
                              DateUtility::LocalNow(), DateUtility::SERVER_FORMAT_WITH_ZONE));
}

}  // namespace services
