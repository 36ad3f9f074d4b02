/*
 * Keeps the queue of transactions as JSON text in the preferences and cuts it into batches for
 * sending. Reading parses the stored text into records, storing replaces the whole text, and a
 * batch is the front of the queue written in the same form. Building a batch takes nothing off the
 * stored queue; the ids read from an answer tell which entries were taken.
 */
#include "services/transactions.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/core/log.h"
#include "services/answer_shape.h"
#include "services/call_rest_api.h"
#include "services/preference_manager.h"

namespace services {

using engine::Error;
using engine::Result;
using nlohmann::ordered_json;

namespace {

ordered_json Json(const Transaction& t) {
  ordered_json j;
  j["transactionId"] = t.transactionId;
  j["flowType"] = t.flowType;
  j["amount"] = t.amount;
  j["sourceType"] = t.sourceType;
  j["resourceType"] = t.resourceType;
  return j;
}

std::string Dump(const ordered_json& j) {
  // Invalid UTF-8 is replaced instead of throwing, so one damaged string cannot stop the whole
  // queue from being written.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ToJson(const std::vector<Transaction>& queue) {
  ordered_json log;
  log["requestStatus"] = ordered_json::object();
  // Set explicitly because a default JSON value is null: an empty queue must still be written as
  // [].
  log["transaction"] = ordered_json::array();
  for (const Transaction& t : queue) log["transaction"].push_back(Json(t));
  log["ids"] = ordered_json::array();
  return Dump(log);
}

namespace {

// A text member of another kind, or an amount that is no whole number in the int range, makes
// its entry unreadable.
std::string Text(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return "";
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not text");
  return it->get<std::string>();
}

int Amount(const nlohmann::json& e) {
  auto it = e.find("amount");
  if (it == e.end()) return 0;
  if (!it->is_number_integer()) throw std::invalid_argument("amount is not a whole number");
  // Unsigned values are compared as unsigned first. Read as int64_t, 18446744073709551615 would
  // turn into -1 and pass the range check.
  const bool fits = it->is_number_unsigned()
                        ? it->get<uint64_t>() <= uint64_t{std::numeric_limits<int>::max()}
                        : it->get<int64_t>() >= std::numeric_limits<int>::min() &&
                              it->get<int64_t>() <= std::numeric_limits<int>::max();
  if (!fits) throw std::out_of_range("amount is out of range");
  return static_cast<int>(it->get<int64_t>());
}

// How much of a dropped entry the log shows: enough to recognise it, not a whole queue.
constexpr size_t kLoggedExcerpt = 200;

}  // namespace

Result<std::vector<Transaction>> ParseTransactionLog(std::string_view text) {
  // The false turns parse exceptions off; malformed text comes back as a discarded value, tested
  // next.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"transaction log is not a JSON object"};
  std::vector<Transaction> out;
  auto list = j.find("transaction");
  if (list == j.end() || list->is_null()) return out;
  if (!list->is_array()) return Error{"transaction is not a list"};
  // Entry by entry: one that does not read is dropped, the others are kept.
  size_t dropped = 0;
  std::string first;
  for (size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& e = (*list)[i];
    try {
      if (!e.is_object()) throw std::invalid_argument("not an object");
      Transaction t;
      t.transactionId = Text(e, "transactionId");
      t.flowType = Text(e, "flowType");
      t.amount = Amount(e);
      t.sourceType = Text(e, "sourceType");
      t.resourceType = Text(e, "resourceType");
      // Reached only when every member has been read, so a half-filled record never joins the
      // queue.
      out.push_back(std::move(t));
    } catch (const std::exception& error) {
      // Only the first bad entry is described; later ones are just counted, which keeps the log to
      // one line however many are dropped.
      if (dropped++ > 0) continue;
      std::string excerpt = e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (excerpt.size() > kLoggedExcerpt) excerpt = excerpt.substr(0, kLoggedExcerpt) + "...";
      first = "entry " + std::to_string(i) + ": " + error.what() + ": " + excerpt;
    }
  }
  if (dropped > 0) {
    engine::log::Warn(
        "queued transactions: dropped {} unreadable of {} entries, kept {} (first {})", dropped,
        list->size(), out.size(), first);
  }
  return out;
}

std::vector<Transaction> QueuedTransactions() {
  std::string text = services::PreferenceManager::ResourcesTransaction();
  if (text.empty()) return {};
  auto parsed = ParseTransactionLog(text);
  if (!parsed) {
    engine::log::Warn("queued transactions unreadable, starting over: {}", parsed.error());
    return {};
  }
  return *parsed;
}

void StoreTransactionQueue(const std::vector<Transaction>& queue) {
  services::PreferenceManager::ResourcesTransaction(ToJson(queue));
}

std::optional<std::vector<std::string>> AcknowledgedIds(std::string_view action, int resultCode,
                                                        const std::optional<std::string>& result) {
  // The loop below relies on this shape: an array whose elements are all strings.
  static constexpr AnswerField kShape[] = {{"ids", JsonType::kArray}, {"ids[]", JsonType::kString}};
  auto doc = CheckedAnswer(action, resultCode, result, kShape);
  if (!doc) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& id : (*doc)["ids"]) ids.push_back(id.get<std::string>());
  return ids;
}

std::size_t BatchLength(std::size_t queued,
                        const std::function<std::size_t(std::size_t)>& size_of) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  while (count < queued && count < kQueueBatchEntries) {
    const std::size_t size = size_of(count) + 1;  // and the comma before the next
    // The first entry is taken whatever its size, so an oversized one goes alone instead of
    // blocking the queue. With entries of 30000, 30000 and 10000 bytes the total reaches 60002,
    // and the third would make 70003, over 65536, so the batch holds two.
    if (count > 0 && bytes + size > kQueueBatchBytes) break;
    ++count;
    bytes += size;
  }
  return count;
}

QueueBatch TransactionBatch() {
  std::vector<Transaction> queue = QueuedTransactions();
  QueueBatch batch;
  // Each entry is measured through the same serialisation that ToJson uses, so the lengths match
  // what is sent.
  batch.entries =
      BatchLength(queue.size(), [&queue](std::size_t i) { return Dump(Json(queue[i])).size(); });
  // Has to come before the resize, which cuts the queue to the batch. With 30 small entries
  // queued, the batch holds 25 and more is true.
  batch.more = batch.entries < queue.size();
  queue.resize(batch.entries);
  batch.text = ToJson(queue);
  return batch;
}

}  // namespace services
