#pragma once
// Hands work from background threads (downloads, audio decode) to the main thread, which
// runs it once per frame with Drain().

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace engine {

class MainThreadDispatcher {
 public:
  // Any thread. Tasks must not throw.
  void Post(std::function<void()> task);

  // Main thread. Runs, in posting order, the tasks queued before the call; tasks they post
  // wait for the next Drain, so a task that re-posts itself cannot stall the frame.
  // Returns how many ran.
  size_t Drain();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
};

}  // namespace engine
