#pragma once
// Group commit: the writes of many requests share one transaction and one sync to disk.
//
// A caller hands Run a callable that does its writes inside an open transaction, and waits.
// One writer thread takes every write waiting, runs each in BEGIN .. COMMIT under a savepoint of
// its own, commits once, and only then gives each caller its own result. So an answer that goes
// out after Run returned speaks of a write that is on disk (as far as the store's sync setting
// puts it there), and callers arriving while one commit syncs share the next one. A write that
// fails is rolled back to its savepoint; the others in the batch still commit. If the commit
// itself fails, every write in the batch gets that error: none of them was acknowledged.
//
// The batcher knows the store only by the statements it sends through `exec` (BEGIN, SAVEPOINT,
// RELEASE, ROLLBACK TO, COMMIT, ROLLBACK: standard SQL), so any store with savepoints fits. The
// callables must use the same connection as `exec`, and nothing else may write through it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/result.h"

namespace server {

class WriteBatcher {
 public:
  using Exec = std::function<engine::Status(std::string_view sql)>;

  struct Options {
    // How a batch's transaction opens: SQLite takes the write lock at once with IMMEDIATE.
    std::string begin = "BEGIN IMMEDIATE";
    // Writes in one transaction at most; the rest wait for the next.
    std::size_t max_batch = 512;
    // Without a thread of its own each Run commits alone, on the caller's thread (the browser
    // build has no threads).
    bool threaded = true;
  };

  WriteBatcher(Exec exec, Options options);
  // Commits what is waiting, then ends the writer thread.
  ~WriteBatcher();
  WriteBatcher(const WriteBatcher&) = delete;
  WriteBatcher& operator=(const WriteBatcher&) = delete;

  // Runs `write` inside a shared transaction and returns once that transaction is committed:
  // the write's own error if it failed (its changes rolled back), the commit's error if the
  // commit failed (nothing of the batch kept), else success.
  engine::Status Run(std::function<engine::Status()> write);

  // The same for a write with a result; the result is only handed back once it is committed.
  template <class T>
  engine::Result<T> Run(std::function<engine::Result<T>()> write) {
    std::optional<engine::Result<T>> result;
    const engine::Status done = Run([&write, &result]() -> engine::Status {
      result.emplace(write());
      if (!result->ok()) return engine::Error{result->error()};
      return engine::Status::Ok();
    });
    if (!done) return engine::Error{done.error()};
    return std::move(*result);
  }

  // Transactions committed so far, each holding one batch.
  std::size_t commits() const;
  // Writes handed in and not yet taken into a batch.
  std::size_t queued() const;

 private:
  struct Job {
    std::function<engine::Status()> write;
    std::promise<engine::Status> done;
  };

  void Loop();
  // Runs the batch in one transaction and settles every job in it.
  void Commit(std::deque<Job>& batch);

  Exec exec_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::size_t commits_ = 0;
  std::mutex inline_mutex_;  // unthreaded: one Run at a time
  std::thread writer_;
};

}  // namespace server
