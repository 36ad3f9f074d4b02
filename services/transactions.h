#pragma once
// Coin and hint transactions for the game server: the record, and the queue kept in the
// preference store ("ResourcesTransaction") until an answer lists the ids it took. Also what
// both queues (this one and the play records') share: reading an answer's ids, and the batches
// a queue is sent in.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace services {

struct Transaction {
  std::string transactionId;
  std::string flowType;
  int amount = 0;
  std::string sourceType;
  std::string resourceType;
};

// The stored transaction queue ("ResourcesTransaction"), read entry by entry: an entry that
// does not read is dropped and logged, the others are kept; unreadable text reads as empty.
std::vector<Transaction> QueuedTransactions();
void StoreTransactionQueue(const std::vector<Transaction>& queue);
std::string ToJson(const std::vector<Transaction>& queue);
engine::Result<std::vector<Transaction>> ParseTransactionLog(std::string_view text);

// The ids of a usable "OK" answer of a queue upload (an "ids" array of strings); nothing when
// the answer is not one, and then nothing is taken off the queue.
std::optional<std::vector<std::string>> AcknowledgedIds(std::string_view action, int resultCode,
                                                        const std::optional<std::string>& result);

// A queue goes to the server a batch at a time, the oldest entries first, so that no queue
// outgrows what a request may carry: at most kQueueBatchEntries entries and, unless a single
// entry is larger, kQueueBatchBytes of their JSON. Form encoding at most triples the text,
// which keeps a batch far under the server's 1 MiB; 25 entries are a dozen plays.
inline constexpr std::size_t kQueueBatchEntries = 25;
inline constexpr std::size_t kQueueBatchBytes = 64 * 1024;

struct QueueBatch {
  std::string text;  // The queue's own form (as stored) holding the batch's entries.
  std::size_t entries = 0;
  bool more = false;  // Entries were left for a later batch.
};

// How many of `queued` entries, the oldest first, go in one batch; `size_of(i)` is the length
// of entry i's JSON, asked only as far as the batch reaches.
std::size_t BatchLength(std::size_t queued, const std::function<std::size_t(std::size_t)>& size_of);

// The first batch of the stored transaction queue.
QueueBatch TransactionBatch();

}  // namespace services
