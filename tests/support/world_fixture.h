#pragma once
// A world on a virtual clock, stepped frame by frame like the engine does.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/net/http.h"
#include "engine/scene/world.h"
#include "tests/support/wait.h"

namespace testing_support {

class WorldTest : public ::testing::Test {
 protected:
  engine::VirtualClock clock;
  engine::World world{&clock};

  // One frame that lasts `dt` seconds of real time.
  void Step(double dt = 1.0 / 60) {
    clock.Advance(dt);
    world.BeginFrame();
    world.RunUpdate();
    world.RunFixedSteps();
    world.RunSequences();
    world.EndFrame();
  }
  void Steps(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) Step(dt);
  }
  // Frames with a short real pause each until `http` has nothing in flight, then one more so
  // the waiting sequences see the finished transfers.
  void StepUntilIdle(engine::HttpClient& http) {
    auto step = [&] {
      http.Poll();
      Step();
    };
    step();
    PumpUntil([&] { return http.InFlight() == 0; }, step, std::chrono::milliseconds(1));
    Step();
  }
  // A behaviour on a fresh node, for owning sequences.
  template <class T = engine::Behaviour>
  T* Spawn(const char* name = "owner") {
    return world.Root()->AddChild(name)->AddComponent<T>();
  }
};

}  // namespace testing_support
