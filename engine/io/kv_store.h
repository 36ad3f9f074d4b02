#pragma once
// Small persistent key/value store for progress, flags and preferences, on SQLite.
//
// Ints and strings are separate kinds: a key written as an int reads as the fallback through
// GetString, and the other way round. Outside a batch (below), every Set/Delete that returns ok
// is committed and synced to disk, so a kill right after a purchase or a level win loses nothing.
//
// A write the disk refuses (full, gone read-only) is not dropped: the store holds it in memory,
// reads see it, and it goes to disk ahead of the next write or at RetryPendingWrites(), and a
// last time when the store closes. The call still reports the failure, so the caller can tell
// the player that progress is not saved yet.
//
// A batch groups writes into one transaction, and so one sync: the frame loop opens one at the
// start of a frame and commits it before the frame is drawn, which is before anything the frame
// did is shown or sent (requests go out at the next frame's poll). Inside a batch a write
// returns ok once taken, reads see it, and CommitBatch reports whether the disk took them all;
// what it refused is held as above. The commit is in the file when CommitBatch returns (a killed
// process loses nothing); its sync to the device runs on a helper thread while the frame draws,
// and WaitForSync, before the frame is shown, waits for it.
//
// Not thread-safe: use it from the main thread only. Reads log and return the fallback on
// a database error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

class KeyValueStore {
 public:
  // Creates the file and its folder (owner-only) when missing.
  static Result<std::unique_ptr<KeyValueStore>> Open(const std::filesystem::path& file);

  // As Open, for a store the program cannot start without. A file that is no readable store
  // (not a database, or damaged) is renamed "<name>.unreadable-<UTC time>" with its journal
  // files, kept for support, and a fresh store takes its place with every entry that could
  // still be read. A store that fails for any other reason (locked by another process, no
  // permission) is left as it is and reported.
  static Result<std::unique_ptr<KeyValueStore>> OpenOrSetAside(const std::filesystem::path& file);

  // Copies set aside by OpenOrSetAside that are kept next to the store; older ones go.
  static constexpr int kKeptUnreadableCopies = 3;

  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;
  ~KeyValueStore();

  int32_t GetInt(std::string_view key, int32_t fallback = 0) const;
  std::string GetString(std::string_view key, std::string_view fallback = "") const;
  bool HasKey(std::string_view key) const;

  Status SetInt(std::string_view key, int32_t value);
  Status SetString(std::string_view key, std::string_view value);
  Status DeleteKey(std::string_view key);
  Status DeleteAll();

  // Writes from here to CommitBatch go to disk together, in one transaction. No effect inside a
  // batch already.
  void BeginBatch();
  // Commits the batch (nothing to do for an empty one) and tells the commit listener.
  Status CommitBatch();
  bool InBatch() const { return batching_; }
  // Waits for the last batch's sync to the device; ok at once when none is running.
  Status WaitForSync();
  // Told the outcome of every non-empty batch commit, for the notice a refused write raises.
  void SetCommitListener(std::function<void(const Status&)> listener) {
    commit_listener_ = std::move(listener);
  }

  // Writes held in memory because the disk refused them.
  bool HasPendingWrites() const { return !held_.empty() || held_wipe_; }
  size_t PendingWriteCount() const { return held_.size() + (held_wipe_ ? 1 : 0); }
  // Tries the held writes again, all in one transaction; ok when none is left.
  Status RetryPendingWrites();

  // Writes the file has taken since Open. A host that copies the file elsewhere (the page keeps
  // it in IndexedDB) looks for news here after each frame.
  uint64_t WritesTaken() const { return writes_taken_; }

  // Tests: caps the file at `pages` pages, or at its present size when that is larger, so a
  // write that needs more space fails as on a full disk. Returns the cap in force.
  Result<int64_t> SetMaxPageCount(int64_t pages);

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

  // One write waiting for the disk; the latest per key wins.
  struct Held {
    enum class Op { kInt, kText, kDelete } op = Op::kDelete;
    int32_t int_value = 0;
    std::string text;
  };

  explicit KeyValueStore(sqlite3* db) : db_(db) {}
  // Commits the held writes, syncing off the calling thread where the journal allows it.
  Status CommitHeld(bool quiet);
  // `code` gets SQLite's result code of a failure.
  static Result<std::unique_ptr<KeyValueStore>> OpenFile(const std::filesystem::path& file,
                                                         int& code);
  Status Prepare();
  Status Write(sqlite3_stmt* statement, bool bound);
  Status WriteOne(std::string_view key, const Held& value);
  Status Put(std::string_view key, Held value);
  // `quiet`: no log line when it works (a batch's commit, every frame).
  Status Flush(bool quiet = false);
  void MergeBatch();
  // The newest write of `key` not yet on disk, or null (then WipeWaiting() tells whether a
  // wipe not yet on disk hides the disk's value).
  const Held* FindHeld(std::string_view key) const;
  bool WipeWaiting() const { return held_wipe_ || batch_wipe_; }
  Error DbError(std::string_view what) const;

  sqlite3* db_;
  Statement get_;
  Statement set_;
  Statement delete_;
  Statement delete_all_;
  std::map<std::string, Held, std::less<>> held_;
  bool held_wipe_ = false;  // a DeleteAll waits ahead of `held_`
  // The open batch: newer than anything held.
  bool batching_ = false;
  std::map<std::string, Held, std::less<>> batch_;
  bool batch_wipe_ = false;  // a DeleteAll waits ahead of `batch_`
  std::function<void(const Status&)> commit_listener_;
  // The write-ahead log, synced by the helper after a batch commit (-1: not open, or no WAL).
  int wal_fd_ = -1;
  bool wal_ = false;
  std::future<int> sync_;  // the helper's errno, 0 when the sync worked
  uint64_t writes_taken_ = 0;
};

}  // namespace engine
