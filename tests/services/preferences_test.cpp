/*
 * Checks the stored preferences, the lives, the game clock with its date texts, and a few helper
 * functions. The fixture installs a store in Prefs and a virtual clock in DateUtility; both are
 * shared by the whole process, so TearDown has to take them out again. Three tests limit the
 * store's size to imitate a full disk and follow a refused write from memory, through the notice
 * to the player, to the disk. The date and helper tests at the end need neither store nor clock
 * and use plain TEST.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/time.h"
#include "engine/io/kv_store.h"
#include "services/date_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/transactions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_folder.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

// A fresh store and a virtual clock at 2026-12-23 10:00:00 UTC, the device at +05:30.
class PrefsTest : public ::testing::Test {
 protected:
  // The order matters: the clock is installed before LocalNow is asked for the time, and that
  // local time is then given as the server's, so game clock and device clock start out equal.
  void SetUp() override {
    dir = testing_support::TestFolder("vexmoor_prefs_");
    fs::remove_all(dir);
    auto s = engine::KeyValueStore::Open(dir / "prefs.sqlite");
    ASSERT_TRUE(s.ok()) << s.error();
    store = std::move(*s);
    services::Prefs::SetStore(store.get());
    time.BeginFrame();
    services::DateUtility::SetClock(&time);
    services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
        services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
  }
  // Both services hold raw pointers to members of this fixture, which is destroyed after each
  // test. They are cleared first so that the next test cannot reach a dead store or clock.
  void TearDown() override {
    services::Prefs::SetStore(nullptr);
    services::DateUtility::SetClock(nullptr);
    store.reset();
    fs::remove_all(dir);
  }
  // Begins a new frame after moving the clock, as SetUp does, so that the frame's time takes in
  // the step.
  void Advance(double seconds) {
    clock.Advance(seconds);
    time.BeginFrame();
  }
  fs::path dir;
  std::unique_ptr<engine::KeyValueStore> store;
  // Milliseconds since the Unix epoch, here 2026-12-31 10:00:00 UTC, and the zone offset in
  // minutes: 330 is +05:30.
  engine::VirtualClock clock{1798711200000, 330};
  // Has to be declared after clock, because it is constructed with its address and must be
  // destroyed before it.
  engine::Time time{&clock};
};

// Reads each preference with no key stored, so a changed default shows up here.
TEST_F(PrefsTest, FreshInstallDefaults) {
  EXPECT_EQ(services::PreferenceManager::CurrentLevel(), 1);
  EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 1);
  EXPECT_EQ(services::PreferenceManager::Coin(), 0);
  EXPECT_EQ(services::PreferenceManager::AvailableHint(), 5);
  EXPECT_TRUE(services::PreferenceManager::IsMusic());
  EXPECT_TRUE(services::PreferenceManager::IsSound());
  EXPECT_TRUE(services::PreferenceManager::IsVibration());
  EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), "NONE");
  EXPECT_EQ(services::PreferenceManager::LoginType(), "GUEST");
  EXPECT_EQ(services::PreferenceManager::COPPA(), "true");
  EXPECT_EQ(services::PreferenceManager::ImageName(), "0");
  EXPECT_EQ(services::LifePreference::Life(), 5);
  EXPECT_EQ(services::LifePreference::RefillLifeCost(), 90);
  EXPECT_EQ(services::LifePreference::LifeType(), "USE_LIFES");
  // The wheel is available at once: the default lies 10 s before the game clock.
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(services::PreferenceManager::NextSpinTime()),
            -10);
  // Reading a default does not write it. The next-life time is different: its first read stores a
  // value.
  EXPECT_FALSE(store->HasKey("NextSpinTime"));
  // rfind with position 0 can match at the very start only, which makes it a test for the prefix.
  EXPECT_EQ(services::PreferenceManager::PlayerName().rfind("Guest_", 0), 0u);
  EXPECT_FALSE(store->HasKey("PlayerName"));
}

TEST_F(PrefsTest, EncodingsOfBooleansConsentAndPerLevelKeys) {
  // Goes around the typed setter, which takes a bool, to put a number other than 0 or 1 under the
  // key.
  ASSERT_TRUE(store->SetInt("IsMusic", 2).ok());
  EXPECT_FALSE(services::PreferenceManager::IsMusic());  // only 1 is true
  services::PreferenceManager::IsMusic(true);
  EXPECT_EQ(store->GetInt("IsMusic", -1), 1);
  services::PreferenceManager::UserConsentStatus("");
  EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), "NONE");
  services::PreferenceManager::SetLevelStar(12, 3);
  // The last value written stays even when it is lower; keeping the best result is left to the
  // caller.
  services::PreferenceManager::SetLevelStar(12, 1);
  EXPECT_EQ(services::PreferenceManager::GetLevelStar(12), 1);
  services::PreferenceManager::SetLevelStar(5, 2);
  // Level 50 must not pick up the stars of level 5, whose number is the start of its own.
  EXPECT_EQ(services::PreferenceManager::GetLevelStar(50), 0);
  EXPECT_EQ(store->GetInt("levelId5", -1), 2);
  // The coins come first and the level second, so 40 is stored under the key that ends in 7.
  services::PreferenceManager::SetLevelCoin(40, 7);
  EXPECT_EQ(store->GetInt("LevelCoins_7", -1), 40);
  services::PreferenceManager::SetLevelRewards(20);
  EXPECT_TRUE(services::PreferenceManager::GetIsLevelRewardsCollecte(20));
  EXPECT_EQ(services::PreferenceManager::GetTutorialStatus(3), 0);
}

TEST_F(PrefsTest, LivesClampAndUnlimitedPeriodsAdd) {
  services::LifePreference::Life(9);
  EXPECT_EQ(services::LifePreference::Life(), 5);
  services::LifePreference::Life(-3);
  EXPECT_EQ(services::LifePreference::Life(), 0);
  // 20 minutes left, 90 more granted: ends 110 minutes from now.
  services::LifePreference::SetInfiniteLifeDuration(20);
  // The grant itself switches the life type; no separate call is needed.
  EXPECT_EQ(services::LifePreference::LifeType(), "UNLIMITED_LIFES");
  services::LifePreference::SetInfiniteLifeDuration(90);
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(
                services::LifePreference::InfiniteLifeTimeDuration()),
            110 * 60);
  // A missing next-life time is now plus the interval, and is stored.
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(services::LifePreference::NextLifeAddTime()),
            30 * 60);
  // If the time were not stored, each read would give now plus 30 minutes again and the countdown
  // would never run down.
  EXPECT_TRUE(store->HasKey("NextLifeAddTime"));
}

// Rewards of any size stack up to at most a year of unlimited lives: the countdown stays a
// positive number of seconds and the stored end stays a date the game reads back.
TEST_F(PrefsTest, UnlimitedLivesEndAtMostAYearAhead) {
  // The limit is given in minutes and the countdown in seconds. INT32_MAX minutes would be about
  // 1.3e11 seconds, far more than an int holds.
  const int year = services::LifePreference::kMaxUnlimitedMinutes * 60;
  struct Case {
    const char* name;
    std::vector<int> grants;
    int seconds_left;
  } const cases[] = {
      {"one huge grant", {std::numeric_limits<int32_t>::max()}, year},
      {"two huge grants",
       {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
       year},
      {"a huge grant on a running period", {30, std::numeric_limits<int32_t>::max()}, year},
      {"ordinary grants", {30, 120}, 150 * 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the period left by the case before. Otherwise the ordinary grants would be added to a
    // year that is already full and read as the limit instead of 150 minutes.
    services::LifePreference::LifeType(services::LifePreference::USE_LIFES);
    for (int minutes : c.grants) services::LifePreference::SetInfiniteLifeDuration(minutes);
    EXPECT_EQ(services::DateUtility::CountDownInSeconds(
                  services::LifePreference::InfiniteLifeTimeDuration()),
              c.seconds_left);
  }
}

// A full disk during a win: the stars, the level, both queues stay readable for this run, the
// player is told once, and once space is back everything reaches the disk, whichever way
// the held writes go out, for the next start to find.
TEST_F(PrefsTest, ProgressTheDiskRefusesIsKeptAndSavedOnceSpaceReturns) {
  struct Case {
    const char* name;
    bool by_next_write;  // else by the frame loop's retry
  } const cases[] = {{"next write", true}, {"retry", false}};
  // The disk is imitated by a limit on the file's pages, and a small value might still fit into
  // pages the file already has. The 400 steps and 200 transactions are there to make it need more.
  std::vector<std::string> steps;
  for (int i = 1; i <= 400; ++i) steps.push_back(std::to_string(i) + "_APPLE_1-1_1-0_2-0");
  const std::string action_data = ToJson(services::PlayerLevelAction{steps, 12});
  const std::vector<services::Transaction> transactions(
      200, services::Transaction{"1700000000000", "SOURCE", 25, "WIN", "COIN"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file of its own, so the second cannot find what the first one saved.
    const fs::path file = dir / c.name / "prefs.sqlite";
    auto opened = engine::KeyValueStore::Open(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::unique_ptr<engine::KeyValueStore> run = std::move(*opened);
    services::Prefs::SetStore(run.get());
    testing_support::FakeSaveNotice notice;
    // Written while there is still room, so that reading 13 after the restart proves the later
    // value arrived and not this one.
    services::PreferenceManager::LastPlayLevel(12);
    ASSERT_TRUE(run->SetMaxPageCount(0).ok());

    // The win of level 12.
    services::PreferenceManager::SetLevelStar(12, 3);
    services::PreferenceManager::LastPlayLevel(13);
    services::UserAction won;
    won.playId = "p12";
    won.levelNumber = 12;
    won.status = services::LevelStatus::WIN;
    won.actionData = action_data;
    services::UpdateUserActions(won);
    services::StoreTransactionQueue(transactions);
    services::PreferenceManager::Coin(75);

    // From here the reads below have to be answered from the values held in memory.
    EXPECT_TRUE(services::Prefs::Unsaved());
    EXPECT_EQ(notice.notSaved, 1);  // once, not at every write
    EXPECT_EQ(notice.savedAgain, 0);
    EXPECT_EQ(services::PreferenceManager::GetLevelStar(12), 3);
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 13);
    ASSERT_EQ(services::QueuedUserActions().size(), 1u);
    EXPECT_EQ(services::QueuedUserActions()[0].actionData, action_data);
    EXPECT_EQ(services::QueuedTransactions().size(), transactions.size());
    {
      // A second connection sees what is in the file and not what the first one holds back. It is
      // closed at the end of the block, before the writes are tried again.
      auto disk = engine::KeyValueStore::Open(file);
      ASSERT_TRUE(disk.ok());
      EXPECT_FALSE((*disk)->HasKey("UserActionData"));  // really refused
    }
    services::Prefs::RetryUnsaved();  // still full
    EXPECT_TRUE(services::Prefs::Unsaved());
    EXPECT_EQ(notice.notSaved, 1);

    // Raises the limit far beyond what the test needs, as if space had been freed.
    ASSERT_TRUE(run->SetMaxPageCount(int64_t{1} << 30).ok());
    if (c.by_next_write) {
      // An unrelated setting: any write that succeeds has to take the held ones along.
      services::PreferenceManager::IsMusic(false);
    } else {
      services::Prefs::RetryUnsaved();
    }
    EXPECT_FALSE(services::Prefs::Unsaved());
    EXPECT_EQ(notice.savedAgain, 1);

    // The next start, on the same data folder.
    services::Prefs::SetStore(nullptr);
    run.reset();
    auto again = engine::KeyValueStore::Open(file);
    ASSERT_TRUE(again.ok()) << again.error();
    services::Prefs::SetStore(again->get());
    EXPECT_EQ(services::PreferenceManager::GetLevelStar(12), 3);
    EXPECT_EQ(services::PreferenceManager::LastPlayLevel(), 13);
    EXPECT_EQ(services::PreferenceManager::Coin(), 75);
    ASSERT_EQ(services::QueuedUserActions().size(), 1u);
    EXPECT_EQ(services::QueuedUserActions()[0].playId, "p12");
    EXPECT_EQ(services::QueuedUserActions()[0].actionData, action_data);
    EXPECT_EQ(services::QueuedTransactions().size(), transactions.size());
    // False in the case that wrote it, which shows that the write that released the others was
    // saved too; the retry case still has the default, true.
    EXPECT_EQ(services::PreferenceManager::IsMusic(), !c.by_next_write);
    // The reopened store is destroyed at the end of this pass, so Prefs goes back to the fixture's
    // store first.
    services::Prefs::SetStore(store.get());
  }
}

// Early in start-up the toast does not exist yet: the player hears at the first write or
// retry once it does.
TEST_F(PrefsTest, AFailureBeforeTheNoticeExistsIsToldOnceItDoes) {
  ASSERT_TRUE(store->SetMaxPageCount(0).ok());
  // 64 KiB of text, too much for the room left in a file that may not grow.
  services::PreferenceManager::ServerTime(std::string(64 * 1024, 's'));
  ASSERT_TRUE(services::Prefs::Unsaved());
  // Creating the notice tells nothing by itself. The retry below fails again, and that failure is
  // the first one with somebody to tell; the coin write after it adds no second message.
  testing_support::FakeSaveNotice notice;
  EXPECT_EQ(notice.notSaved, 0);
  services::Prefs::RetryUnsaved();
  EXPECT_EQ(notice.notSaved, 1);
  services::PreferenceManager::Coin(3);
  EXPECT_EQ(notice.notSaved, 1);
  ASSERT_TRUE(store->SetMaxPageCount(int64_t{1} << 30).ok());
  services::Prefs::RetryUnsaved();
  EXPECT_EQ(notice.savedAgain, 1);
  EXPECT_FALSE(services::Prefs::Unsaved());
}

// Inside a frame the writes wait for the frame's commit; a refusal there is told once, as a
// refused single write is.
TEST_F(PrefsTest, AFramesRefusedWritesAreToldAtItsCommit) {
  testing_support::FakeSaveNotice notice;
  ASSERT_TRUE(store->SetMaxPageCount(0).ok());
  store->BeginBatch();
  services::PreferenceManager::ServerTime(std::string(64 * 1024, 's'));
  services::PreferenceManager::Coin(3);
  EXPECT_FALSE(services::Prefs::Unsaved());  // taken; the disk has not been asked yet
  EXPECT_EQ(notice.notSaved, 0);
  // The commit is called on the store and not through Prefs, yet Prefs has to learn of the
  // failure, hold both values and give one notice for the two.
  EXPECT_FALSE(store->CommitBatch().ok());
  EXPECT_TRUE(services::Prefs::Unsaved());
  EXPECT_EQ(notice.notSaved, 1);
  // The failed commit must not take the value away from the running game.
  EXPECT_EQ(services::PreferenceManager::Coin(), 3);
  ASSERT_TRUE(store->SetMaxPageCount(int64_t{1} << 30).ok());
  services::Prefs::RetryUnsaved();
  EXPECT_EQ(notice.savedAgain, 1);
  EXPECT_FALSE(services::Prefs::Unsaved());
}

TEST_F(PrefsTest, DateTextRoundTripsAndTheGameClockIgnoresDeviceClockChanges) {
  services::DateTime t;
  ASSERT_TRUE(services::DateUtility::ConvertStringToDateTime(
      "2024-03-05 18:04:09 +05:30", services::DateUtility::SERVER_FORMAT_WITH_ZONE, t));
  EXPECT_EQ(services::DateUtility::ConvertStringFromDateTime(
                t, services::DateUtility::SERVER_FORMAT_WITH_ZONE),
            "2024-03-05 18:04:09 +05:30");
  // Written in another zone: read as the same instant on this device.
  ASSERT_TRUE(services::DateUtility::ConvertStringToDateTime(
      "2024-03-05 12:34:09 +00:00", services::DateUtility::SERVER_FORMAT_WITH_ZONE, t));
  EXPECT_EQ(services::DateUtility::ConvertStringFromDateTime(
                t, services::DateUtility::SERVER_FORMAT_WITH_ZONE),
            "2024-03-05 18:04:09 +05:30");
  // Empty text, no zone, a day that does not exist, a T between date and time, and numbers without
  // leading zeros. At the first of them t still holds the date parsed above, so the check shows
  // that a failure resets it instead of leaving the old value.
  for (const char* bad : {"", "2024-03-05 18:04:09", "2024-02-30 10:00:00 +00:00",
                          "2024-03-05T18:04:09 +05:30", "2024-3-5 18:04:09 +05:30"}) {
    EXPECT_FALSE(services::DateUtility::ConvertStringToDateTime(
        bad, services::DateUtility::SERVER_FORMAT_WITH_ZONE, t));
    EXPECT_EQ(t, services::DateTime{}) << bad;
  }
  services::DateTime start = services::DateUtility::CurrentServerTime();
  Advance(90.7);
  // Fractions are cut off: 90.7 seconds count as 90, and one more second makes 91.7, counted as
  // 91.
  EXPECT_EQ(services::DateUtility::CurrentServerTime().seconds - start.seconds, 90);
  clock.ShiftWallClock(3600 * 1000);  // the player moves the phone's clock an hour on
  Advance(1);
  // Had the game clock followed the device, the difference would be 3691.
  EXPECT_EQ(services::DateUtility::CurrentServerTime().seconds - start.seconds, 91);
  std::string in_90 = services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::CurrentServerTime().AddSeconds(90),
      services::DateUtility::SERVER_FORMAT_WITH_ZONE);
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(in_90), 90);
}

TEST(DateUtilityTest, CountdownTexts) {
  // The span decides the form: minutes and seconds below an hour, hours added from an hour on,
  // days in front from a day on. 3723 seconds give 01:02:03. A time already past shows its
  // distance without a sign, so -30 reads 00:30.
  const struct {
    int64_t span;
    const char* text;
  } cases[] = {{59 * 60 + 5, "59:05"},
               {3600 + 2 * 60 + 3, "01:02:03"},
               {2 * 86400 + 3 * 3600, "02:03:00:00"},
               {-30, "00:30"},
               {0, "00:00"}};
  services::DateTime a = services::DateTime::FromCivil(2026, 12, 23, 10, 0, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(services::DateUtility::UpateTimerValue(a, a.AddSeconds(c.span)), c.text) << c.span;
  }
}

TEST(UtilityTest, MappingDensityAndShuffle) {
  // Values are held at the upper end but not at the lower one: 15 gives 1 and not 1.5, while -5
  // goes on to -0.5.
  EXPECT_FLOAT_EQ(services::Utility::MapFloatValue(0, 10, 0, 1, 15), 1);
  EXPECT_FLOAT_EQ(services::Utility::MapFloatValue(0, 10, 0, 1, -5), -0.5f);
  EXPECT_FLOAT_EQ(services::Utility::MapFloatValue(0, 10, 0, 1, 5), 0.5f);
  // The steps begin just above each bound: 640 still gives 3 and 641 gives 4; 160 gives 0.5 and
  // 161 gives 1.
  const std::pair<float, float> dpi[] = {{641, 4},    {640, 3}, {481, 3},   {321, 2},
                                         {241, 1.5f}, {161, 1}, {160, 0.5f}};
  for (auto [d, s] : dpi) EXPECT_FLOAT_EQ(services::Utility::DensityScale(d), s) << d;
  // The fixed seed repeats the same order on each run, so the check that the eight numbers moved
  // cannot fail by chance.
  std::mt19937 rng(5);
  std::vector<int> one{7};
  services::Utility::Shuffle(one, rng);
  EXPECT_EQ(one, std::vector<int>{7});
  std::vector<int> many{1, 2, 3, 4, 5, 6, 7, 8};
  services::Utility::Shuffle(many, rng);
  std::vector<int> sorted = many;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_NE(many, sorted);
}

}  // namespace
