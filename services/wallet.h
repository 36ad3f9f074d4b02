#pragma once
// The coin balance as every screen changes it.

namespace services {

// The balance changes by `coins`: stored at once, told to the server, shown on the home page.
void SetUserCoins(int coins);

}  // namespace services
