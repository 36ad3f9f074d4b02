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

// The stored transaction queue ("ResourcesTransaction"); unreadable text reads as empty.
std::vector<Transaction> QueuedTransactions();
void StoreTransactionQueue(const std::vector<Transaction>& queue);
std::string ToJson(const std::vector<Transaction>& queue);
engine::Result<std::vector<Transaction>> ParseTransactionLog(std::string_view text);

// The ids of a usable "OK" answer of a queue upload (an "ids" array of strings); nothing when
// the answer is not one, and then nothing is taken off the queue.
std::optional<std::vector<std::string>> AcknowledgedIds(std::string_view action, int resultCode,
                                                        const std::optional<std::string>& result);

}  // namespace services
