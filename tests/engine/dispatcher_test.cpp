/*
 * Checks a queue that lets any thread post work for one thread to run. Worker threads call Post,
 * and the test's own thread calls Drain, which runs the waiting tasks and returns how many it ran.
 * The tests pin down three rules: tasks run on the draining thread, each poster's tasks keep their
 * order, and work posted during a drain waits for the next one.
 */
#include "engine/core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace engine {
namespace {

TEST(MainThreadDispatcherTest, RunsWorkFromManyThreadsOnTheDrainingThread) {
  constexpr int kThreads = 6;
  constexpr int kTasksEach = 500;
  MainThreadDispatcher dispatcher;
  const std::thread::id main_id = std::this_thread::get_id();

  std::vector<int> next_expected(kThreads, 0);  // touched only on the draining thread
  int out_of_order = 0;
  int off_thread = 0;
  std::atomic<int> workers_done{0};

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kTasksEach; ++i) {
        // t and i are copied because the loop moves on before the task runs.
        dispatcher.Post([&, t, i] {
          if (std::this_thread::get_id() != main_id) ++off_thread;
          if (next_expected[t] != i) ++out_of_order;
          next_expected[t] = i + 1;
        });
      }
      ++workers_done;
    });
  }
  size_t ran = 0;
  while (workers_done < kThreads) ran += dispatcher.Drain();  // drain while they post
  for (auto& worker : workers) worker.join();
  // Picks up tasks posted after the loop's last drain took its batch.
  ran += dispatcher.Drain();

  EXPECT_EQ(ran, size_t{kThreads * kTasksEach});
  EXPECT_EQ(off_thread, 0);
  EXPECT_EQ(out_of_order, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_expected[t], kTasksEach) << t;
  EXPECT_EQ(dispatcher.Drain(), 0u);
}

TEST(MainThreadDispatcherTest, WorkPostedWhileDrainingWaitsForNextDrain) {
  MainThreadDispatcher dispatcher;
  std::vector<int> order;
  int rounds = 0;
  // Re-posts itself; bounded so a Drain that loops until empty fails instead of hanging.
  std::function<void()> again = [&] {
    if (++rounds < 10) dispatcher.Post(again);
  };
  dispatcher.Post([&] { order.push_back(1); });
  dispatcher.Post(again);
  dispatcher.Post([&] {
    order.push_back(2);
    dispatcher.Post([&] { order.push_back(3); });
  });

  EXPECT_EQ(dispatcher.Drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(rounds, 1);
  // The second batch is the re-posted task and the 3.
  EXPECT_EQ(dispatcher.Drain(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(dispatcher.Drain(), 1u);
  EXPECT_EQ(rounds, 3);

  dispatcher.Post(nullptr);  // ignored rather than crashing the frame
  // The one task run is the re-posted one; the null is not counted.
  EXPECT_EQ(dispatcher.Drain(), 1u);
}

}  // namespace
}  // namespace engine
