#pragma once
// Coin and hint transactions for the game server: the record, and the queue kept in the
// preference store ("ResourcesTransaction") until an answer lists the ids it took.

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

// The ids of a usable "OK" answer of a queue upload; nothing when the answer is not one.
std::optional<std::vector<std::string>> AcknowledgedIds(int resultCode,
                                                        const std::optional<std::string>& result);

}  // namespace services
