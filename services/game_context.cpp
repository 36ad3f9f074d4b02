#include "services/game_context.h"

namespace services {

GameContext& Context() {
  // Never destroyed: a registration that ends during static destruction still finds it.
  static GameContext* context = new GameContext();
  return *context;
}

}  // namespace services
