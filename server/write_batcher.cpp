/*
 * Turns calls that each want a durable write into batches run by one thread over one connection.
 * In threaded mode Run queues a job and blocks on its future, Loop moves waiting jobs into a batch
 * under mutex_, and Commit runs them with that mutex free, so new callers can queue meanwhile.
 * Without a thread, Run passes a batch of one straight to Commit under inline_mutex_. Either way
 * the result comes back through the job's promise.
 */
#include "server/write_batcher.h"

#include <exception>

namespace server {
namespace {

// One savepoint name serves every write: each is released or rolled back before the next.
constexpr std::string_view kSavepoint = "SAVEPOINT batched_write";
constexpr std::string_view kRelease = "RELEASE batched_write";
constexpr std::string_view kRollbackTo = "ROLLBACK TO batched_write";

// An exception becomes this write's own error; escaping, it would skip the rest of the batch and
// leave its promises without a result.
engine::Status RunGuarded(const std::function<engine::Status()>& write) {
  try {
    return write();
  } catch (const std::exception& e) {
    return engine::Error{std::string("write failed: ") + e.what()};
  } catch (...) {
    return engine::Error{"write failed"};
  }
}

}  // namespace

WriteBatcher::WriteBatcher(Exec exec, Options options)
    : exec_(std::move(exec)), options_(std::move(options)) {
  // With a limit of zero Loop would take empty batches forever while the queued jobs waited.
  if (options_.max_batch == 0) options_.max_batch = 1;
  if (options_.threaded) writer_ = std::thread([this] { Loop(); });
}

WriteBatcher::~WriteBatcher() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  writer_.join();
}

std::size_t WriteBatcher::commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

std::size_t WriteBatcher::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

engine::Status WriteBatcher::Run(std::function<engine::Status()> write) {
  if (!options_.threaded) {
    std::lock_guard lock(inline_mutex_);
    std::deque<Job> one;
    one.push_back(Job{std::move(write), {}});
    std::future<engine::Status> done = one.front().done.get_future();
    Commit(one);
    return done.get();
  }
  Job job{std::move(write), {}};
  std::future<engine::Status> done = job.done.get_future();
  {
    std::lock_guard lock(mutex_);
    // Refused under the same lock that guards stopping_: once the writer has ended, nobody would
    // settle a newly queued job.
    if (stopping_) return engine::Error{"database is closing"};
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return done.get();
}

void WriteBatcher::Loop() {
  while (true) {
    std::deque<Job> batch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything handed in is settled
      // Whatever arrived while the last commit synced goes into this one.
      while (!queue_.empty() && batch.size() < options_.max_batch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    Commit(batch);
  }
}

void WriteBatcher::Commit(std::deque<Job>& batch) {
  // Results are held back here because a write that succeeded can still be lost when the commit
  // fails.
  std::vector<engine::Status> outcomes(batch.size());
  const engine::Status begun = exec_(options_.begin);
  if (!begun) {
    for (Job& job : batch) job.done.set_value(engine::Error{"begin failed: " + begun.error()});
    return;
  }
  bool any_kept = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (engine::Status st = exec_(kSavepoint); !st) {
      outcomes[i] = engine::Error{"savepoint failed: " + st.error()};
      continue;
    }
    outcomes[i] = RunGuarded(batch[i].write);
    if (outcomes[i]) {
      if (engine::Status st = exec_(kRelease); !st) {
        outcomes[i] = engine::Error{"release failed: " + st.error()};
        static_cast<void>(exec_(kRollbackTo));
        static_cast<void>(exec_(kRelease));
      } else {
        any_kept = true;
      }
    } else {
      // Undone alone; the savepoint is released too, so the next write opens its own.
      static_cast<void>(exec_(kRollbackTo));
      static_cast<void>(exec_(kRelease));
    }
  }
  // One kept write is enough to commit: if the second of three fails, the first and third are
  // still stored. With none kept there is nothing to store.
  engine::Status committed = any_kept ? exec_("COMMIT") : exec_("ROLLBACK");
  if (!committed) {
    static_cast<void>(exec_("ROLLBACK"));
    if (any_kept) {
      for (engine::Status& outcome : outcomes) {
        // Only successes are overwritten; a write that failed earlier keeps its own, more exact
        // error.
        if (outcome) outcome = engine::Error{"commit failed: " + committed.error()};
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    ++commits_;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done.set_value(std::move(outcomes[i]));
}

}  // namespace server
