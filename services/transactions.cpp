#include "services/transactions.h"

#include <nlohmann/json.hpp>

#include "services/answer_shape.h"
#include "services/preference_manager.h"

namespace services {

using engine::Error;
using engine::Result;
using nlohmann::ordered_json;

std::string ToJson(const std::vector<Transaction>& queue) {
  ordered_json log;
  log["requestStatus"] = ordered_json::object();
  log["transaction"] = ordered_json::array();
  for (const Transaction& t : queue) {
    ordered_json j;
    j["transactionId"] = t.transactionId;
    j["flowType"] = t.flowType;
    j["amount"] = t.amount;
    j["sourceType"] = t.sourceType;
    j["resourceType"] = t.resourceType;
    log["transaction"].push_back(std::move(j));
  }
  log["ids"] = ordered_json::array();
  return log.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<Transaction>> ParseTransactionLog(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"transaction log is not a JSON object"};
  std::vector<Transaction> out;
  auto list = j.find("transaction");
  if (list == j.end() || list->is_null()) return out;
  if (!list->is_array()) return Error{"transaction is not a list"};
  for (const auto& e : *list) {
    if (!e.is_object()) return Error{"transaction entry is not an object"};
    Transaction t;
    t.transactionId = e.value("transactionId", "");
    t.flowType = e.value("flowType", "");
    t.amount = e.value("amount", 0);
    t.sourceType = e.value("sourceType", "");
    t.resourceType = e.value("resourceType", "");
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<Transaction> QueuedTransactions() {
  std::string text = services::PreferenceManager::ResourcesTransaction();
  if (text.empty()) return {};
  auto parsed = ParseTransactionLog(text);
  return parsed ? *parsed : std::vector<Transaction>{};
}

void StoreTransactionQueue(const std::vector<Transaction>& queue) {
  services::PreferenceManager::ResourcesTransaction(ToJson(queue));
}

std::optional<std::vector<std::string>> AcknowledgedIds(std::string_view action, int resultCode,
                                                        const std::optional<std::string>& result) {
  static constexpr AnswerField kShape[] = {{"ids", JsonType::kArray}, {"ids[]", JsonType::kString}};
  auto doc = CheckedAnswer(action, resultCode, result, kShape);
  if (!doc) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& id : (*doc)["ids"]) ids.push_back(id.get<std::string>());
  return ids;
}

}  // namespace services
