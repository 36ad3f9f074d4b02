#pragma once
// A world on a virtual clock, stepped frame by frame like the engine does.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/net/http.h"
#include "engine/scene/world.h"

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
  // Frames with a short real pause each until `http` has nothing in flight (10 s at most),
  // then one more so the waiting sequences see the finished transfers.
  void StepUntilIdle(engine::HttpClient& http) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      http.Poll();
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (http.InFlight() > 0 && std::chrono::steady_clock::now() < deadline);
    Step();
  }
  // A behaviour on a fresh node, for owning sequences.
  template <class T = engine::Behaviour>
  T* Spawn(const char* name = "owner") {
    return world.Root()->AddChild(name)->AddComponent<T>();
  }
};

}  // namespace testing_support
