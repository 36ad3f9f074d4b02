/*
 * Checks that coin amounts stop at the ends of the 32-bit range instead of wrapping. A table tests
 * the addition alone; the fixture test then sends rewards and a price through SetUserCoins, with a
 * temporary store for the balance and a fake sync that counts the calls.
 */
#include "services/wallet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "services/preference_manager.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_store.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

TEST(AddSaturating, HoldsAtTheEndsOfTheStoredRange) {
  struct Case {
    int32_t value;
    int64_t delta;
    int32_t expected;
  } const cases[] = {
      {100, kMax, kMax},    {kMax, 1, kMax},
      {kMax, kMax, kMax},   {0, kMax64, kMax},
      {kMin, kMax64, kMax}, {-100, kMin, kMin},
      {kMin, -1, kMin},     {0, kMin64, kMin},
      {kMax, kMin64, kMin}, {5, -3, 2},
      {10, -20, -10},       {kMax - 5, 5, kMax},
      {kMin + 5, -5, kMin}, {kMax, -int64_t{kMax}, 0},
      {kMin, kMax, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services::AddSaturating(c.value, c.delta), c.expected) << c.value << " + " << c.delta;
  }
}

class WalletTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp.Open("vexmoor_wallet_")); }
  testing_support::TempStore temp;
  testing_support::FakeServerSync sync;
};

// A reward of INT32_MAX coins fills the balance; it never wraps it negative, and a price paid
// afterwards comes off the full balance.
TEST_F(WalletTest, HugeRewardsFillTheBalanceWithoutWrapping) {
  services::PreferenceManager::Coin(100);
  services::SetUserCoins(kMax);
  EXPECT_EQ(services::PreferenceManager::Coin(), kMax);
  services::SetUserCoins(kMax);
  EXPECT_EQ(services::PreferenceManager::Coin(), kMax);
  services::SetUserCoins(-225);
  EXPECT_EQ(services::PreferenceManager::Coin(), kMax - 225);
  // The second reward left the balance as it was, yet it is reported like the others.
  EXPECT_EQ(sync.Count("UpdateResources"), 3);
}

}  // namespace
