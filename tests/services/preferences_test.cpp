#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/time.h"
#include "engine/io/kv_store.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

// A fresh store and a virtual clock at 2026-12-23 10:00:00 UTC, the device at +05:30.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("vexmoor_prefs_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
  void TearDown() override {
    services::Prefs::SetStore(nullptr);
    services::DateUtility::SetClock(nullptr);
    store.reset();
    fs::remove_all(dir);
  }
  void Advance(double seconds) {
    clock.Advance(seconds);
    time.BeginFrame();
  }
  fs::path dir;
  std::unique_ptr<engine::KeyValueStore> store;
  engine::VirtualClock clock{1798711200000, 330};
  engine::Time time{&clock};
};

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
  EXPECT_FALSE(store->HasKey("NextSpinTime"));
  EXPECT_EQ(services::PreferenceManager::PlayerName().rfind("Guest_", 0), 0u);
  EXPECT_FALSE(store->HasKey("PlayerName"));
}

TEST_F(PrefsTest, EncodingsOfBooleansConsentAndPerLevelKeys) {
  ASSERT_TRUE(store->SetInt("IsMusic", 2).ok());
  EXPECT_FALSE(services::PreferenceManager::IsMusic());  // only 1 is true
  services::PreferenceManager::IsMusic(true);
  EXPECT_EQ(store->GetInt("IsMusic", -1), 1);
  services::PreferenceManager::UserConsentStatus("");
  EXPECT_EQ(services::PreferenceManager::UserConsentStatus(), "NONE");
  services::PreferenceManager::SetLevelStar(12, 3);
  services::PreferenceManager::SetLevelStar(12, 1);
  EXPECT_EQ(services::PreferenceManager::GetLevelStar(12), 1);
  services::PreferenceManager::SetLevelStar(5, 2);
  EXPECT_EQ(services::PreferenceManager::GetLevelStar(50), 0);
  EXPECT_EQ(store->GetInt("levelId5", -1), 2);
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
  EXPECT_EQ(services::LifePreference::LifeType(), "UNLIMITED_LIFES");
  services::LifePreference::SetInfiniteLifeDuration(90);
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(
                services::LifePreference::InfiniteLifeTimeDuration()),
            110 * 60);
  // A missing next-life time is now plus the interval, and is stored.
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(services::LifePreference::NextLifeAddTime()),
            30 * 60);
  EXPECT_TRUE(store->HasKey("NextLifeAddTime"));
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
  for (const char* bad : {"", "2024-03-05 18:04:09", "2024-02-30 10:00:00 +00:00",
                          "2024-03-05T18:04:09 +05:30", "2024-3-5 18:04:09 +05:30"}) {
    EXPECT_FALSE(services::DateUtility::ConvertStringToDateTime(
        bad, services::DateUtility::SERVER_FORMAT_WITH_ZONE, t));
    EXPECT_EQ(t, services::DateTime{}) << bad;
  }
  services::DateTime start = services::DateUtility::CurrentServerTime();
  Advance(90.7);
  EXPECT_EQ(services::DateUtility::CurrentServerTime().seconds - start.seconds, 90);
  clock.ShiftWallClock(3600 * 1000);  // the player moves the phone's clock an hour on
  Advance(1);
  EXPECT_EQ(services::DateUtility::CurrentServerTime().seconds - start.seconds, 91);
  std::string in_90 = services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::CurrentServerTime().AddSeconds(90),
      services::DateUtility::SERVER_FORMAT_WITH_ZONE);
  EXPECT_EQ(services::DateUtility::CountDownInSeconds(in_90), 90);
}

TEST(DateUtilityTest, CountdownTexts) {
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
  EXPECT_FLOAT_EQ(services::Utility::MapFloatValue(0, 10, 0, 1, 15), 1);
  EXPECT_FLOAT_EQ(services::Utility::MapFloatValue(0, 10, 0, 1, -5), -0.5f);
  EXPECT_FLOAT_EQ(services::Utility::MapFloatValue(0, 10, 0, 1, 5), 0.5f);
  const std::pair<float, float> dpi[] = {{641, 4},    {640, 3}, {481, 3},   {321, 2},
                                         {241, 1.5f}, {161, 1}, {160, 0.5f}};
  for (auto [d, s] : dpi) EXPECT_FLOAT_EQ(services::Utility::DensityScale(d), s) << d;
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
