/*
 * Rewards and prices share this one signed path: a balance of 50 changed by -20 stores 30 before
 * server and screen are called.
 */
#include "services/wallet.h"

#include "services/navigation.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"

namespace services {

void SetUserCoins(int coins) {
  PreferenceManager::Coin(AddSaturating(PreferenceManager::Coin(), coins));
  if (ServerSync* sync = Sync()) sync->UpdateResources();
  if (Navigation* screens = Screens()) screens->ShowUserCoins();
}

}  // namespace services
