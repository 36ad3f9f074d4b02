/*
 * Producers append under the lock; the main thread swaps the whole queue out and runs it unlocked,
 * so a task may itself Post.
 */
#include "engine/core/dispatcher.h"

#include <utility>

namespace engine {

void MainThreadDispatcher::Post(std::function<void()> task) {
  if (!task) return;
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

size_t MainThreadDispatcher::Drain() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& task : batch) task();
  return batch.size();
}

}  // namespace engine
