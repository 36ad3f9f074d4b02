#include "services/game_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/time.h"
#include "engine/scene/world.h"
#include "online/game_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/server_sync.h"
#include "tests/support/temp_store.h"

namespace {

struct Screen {
  services::Registration<Screen> registration;
};

TEST(GameContextTest, TheFirstClaimStaysAndOnlyItsOwnerEndsIt) {
  auto first = std::make_unique<Screen>();
  Screen second;
  first->registration.Claim(first.get());
  second.registration.Claim(&second);  // a copy that woke up second
  EXPECT_EQ(services::Find<Screen>(), first.get());
  EXPECT_FALSE(second.registration.Held());
  second.registration.Release();
  EXPECT_EQ(services::Find<Screen>(), first.get());

  second.registration.Claim(&second, /*replace=*/true);
  EXPECT_EQ(services::Find<Screen>(), &second);
  first.reset();  // the replaced one goes: the registration stays with its new owner
  EXPECT_EQ(services::Find<Screen>(), &second);
}

TEST(GameContextTest, ResetDropsStateAndAnOldRegistrationCannotClearANewOne) {
  struct Counter {
    int n = 0;
  };
  services::State<Counter>().n = 7;
  auto old = std::make_unique<Screen>();
  old->registration.Claim(old.get());

  services::ResetContext();
  EXPECT_EQ(services::State<Counter>().n, 0);
  EXPECT_EQ(services::Find<Screen>(), nullptr);

  Screen fresh;
  fresh.registration.Claim(&fresh);
  old.reset();  // its registration ended with the reset
  EXPECT_EQ(services::Find<Screen>(), &fresh);
}

// The sync service registers as itself and as the server sync; both registrations end with the
// node, whether the node is destroyed or its whole world is deleted, so a play record queued
// afterwards finds no sync service instead of a freed one.
TEST(GameContextTest, TheSyncServiceIsGoneWithItsNodeHoweverTheNodeGoes) {
  testing_support::TempStore temp;
  ASSERT_TRUE(temp.Open("vexmoor_context_"));
  for (bool deleteWorld : {false, true}) {
    SCOPED_TRACE(deleteWorld ? "world deleted" : "node destroyed");
    engine::VirtualClock clock;
    auto world = std::make_unique<engine::World>(&clock);
    engine::Node* node = world->Root()->AddChild("GameUtility");
    auto* sync = node->AddComponent<online::GameUtility>();
    ASSERT_EQ(online::GameUtility::Instance(), sync);
    ASSERT_EQ(services::Sync(), sync);
    if (deleteWorld) {
      world.reset();
    } else {
      world->Destroy(node);
      clock.Advance(1.0 / 60);
      world->BeginFrame();
      world->EndFrame();
    }
    EXPECT_EQ(online::GameUtility::Instance(), nullptr);
    EXPECT_EQ(services::Sync(), nullptr);
    services::UpdateUserActions(services::UserAction{});
    EXPECT_FALSE(services::QueuedUserActions().empty());  // kept for the next run's sync
    services::PreferenceManager::UserActionData("");
  }
}

}  // namespace
