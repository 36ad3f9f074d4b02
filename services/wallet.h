#pragma once
// The coin balance as every screen changes it, and the one way a stored count (coins, lives,
// hints) takes a reward, a price or a purchase.

#include <cstdint>
#include <limits>

namespace services {

// `value` + `delta`, held at the ends of the stored 32-bit range instead of wrapping: a reward
// of INT32_MAX coins on top of a balance leaves INT32_MAX, never a negative balance.
constexpr int32_t AddSaturating(int32_t value, int64_t delta) {
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  // Clamped first so the sum itself cannot overflow, whatever `delta` is.
  const int64_t step = delta < kLow - kHigh   ? kLow - kHigh
                       : delta > kHigh - kLow ? kHigh - kLow
                                              : delta;
  const int64_t sum = static_cast<int64_t>(value) + step;
  return static_cast<int32_t>(sum < kLow ? kLow : sum > kHigh ? kHigh : sum);
}

// The balance changes by `coins`: stored at once, told to the server, shown on the home page.
void SetUserCoins(int coins);

}  // namespace services
