#include "online/game_utility.h"

#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "online/sdk/attribution_sdk.h"
#include "services/date_utility.h"
#include "services/preference_manager.h"
#include "services/play_records.h"

namespace online {

using namespace engine;
using nlohmann::ordered_json;
using services::LifePreference;
using services::PreferenceManager;

GameUtility* GameUtility::instance_ = nullptr;

std::vector<AttributionEvent>& LoggedAttributionEvents() {
  static std::vector<AttributionEvent> events;
  return events;
}

void LogAttributionEvent(std::string name,
                         std::vector<std::pair<std::string, std::string>> values) {
  log::Debug("attribution event {}", name);
  sdk::EventAttribution::SendEvent(name, {values.begin(), values.end()});
  LoggedAttributionEvents().push_back({std::move(name), std::move(values)});
}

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

std::optional<std::vector<std::string>> AcknowledgedIds(int resultCode,
                                                        const std::optional<std::string>& result) {
  if (resultCode != services::CallRestAPI::OK || !result || result->empty()) return std::nullopt;
  auto j = nlohmann::json::parse(*result, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto status = j.find("requestStatus");
  if (status == j.end() || !status->is_object() || status->value("status", "") != "OK") {
    return std::nullopt;
  }
  std::vector<std::string> ids;
  if (auto list = j.find("ids"); list != j.end() && list->is_array()) {
    for (const auto& id : *list) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  return ids;
}

namespace {

// Removes, for each id in order, the first queued entry that carries it.
template <class T, class IdOf>
bool RemoveAcknowledged(std::vector<T>& queue, const std::vector<std::string>& ids, IdOf idOf) {
  bool removed = false;
  for (const std::string& id : ids) {
    auto it = std::find_if(queue.begin(), queue.end(), [&](const T& e) { return idOf(e) == id; });
    if (it != queue.end()) {
      queue.erase(it);
      removed = true;
    }
  }
  return removed;
}

}  // namespace

void GameUtility::Awake() {
  if (instance_ != nullptr && instance_ != this) {
    GetWorld()->Destroy(this);
    return;
  }
  instance_ = this;
  api_ = std::make_unique<services::CallRestAPI>(GetWorld());
  services::UserActionsSender() = [this] { UpdateUserLevelsAction(); };

  if (services::PreferenceManager::IsReEngage()) LogAttributionEvent("af_re_engage");
  services::PreferenceManager::IsReEngage(true);
  services::PreferenceManager::LastAppLaunchedTime(0);
  StartSequence(CountLaunchedTime());
  services::DateUtility::SetServerTime(services::DateUtility::ConvertStringFromDateTime(
      services::DateUtility::LocalNow(), services::DateUtility::SERVER_FORMAT_WITH_ZONE));
}

void GameUtility::Start() {
  // The flag as stored at start-up decides for the whole run.
  if (sdk::SecondAttribution::ConnectedInstance() == nullptr &&
      services::PreferenceManager::IsTenjinEnabled()) {
    TenjinConnect(true);
  }
}

namespace {

constexpr const char* kAttributionApiKeySetting = "attribution_api_key";
constexpr std::string_view kDefaultAttributionApiKey = "VX7Q2M9KD4R8T1ZP6HB3NC5WJ0LYEF2A";
static_assert(kDefaultAttributionApiKey.size() == 32);

}  // namespace

void GameUtility::TenjinConnect(bool setUserId) {
  const Settings* settings = GetWorld()->GetServices().settings;
  std::string key =
      settings != nullptr
          ? settings->GetString(kAttributionApiKeySetting, std::string(kDefaultAttributionApiKey))
          : std::string(kDefaultAttributionApiKey);
  sdk::SecondAttribution* instance = sdk::SecondAttribution::GetInstance(key);
  instance->Connect();
  if (setUserId) instance->SendEvent("user_id", services::DeviceUniqueIdentifier());
}

GameUtility::~GameUtility() {
  if (instance_ == this) instance_ = nullptr;
}

void GameUtility::OnDestroy() {
  if (instance_ != this) return;
  instance_ = nullptr;
  services::UserActionsSender() = nullptr;
}

Sequence GameUtility::CountLaunchedTime() {
  while (true) {
    co_await WaitSeconds(1);
    services::PreferenceManager::LastAppLaunchedTime(services::PreferenceManager::LastAppLaunchedTime() + 1);
  }
}

void GameUtility::Post(const char* action, services::Payload fields) {
  auto payload = std::make_shared<services::Payload>(std::move(fields));
  StartSequence(api_->PostDataUsingPostMethod(
      baseUrl, action, payload,
      [this](const std::string& a, const services::PayloadPtr& p, int code,
             const std::optional<std::string>& result,
             const std::string& error) { OnResult(a, p, code, result, error); }));
}

void GameUtility::UpdateUserLife() {
  Post("updateLife", {{"life", std::to_string(services::LifePreference::Life())}});
}

void GameUtility::UpdateResources() {
  Post("updateResource", {{"life", std::to_string(services::LifePreference::Life())},
                          {"coin", std::to_string(services::PreferenceManager::Coin())},
                          {"level_number", std::to_string(services::PreferenceManager::LastPlayLevel())}});
}

void GameUtility::UpdateHint() {
  Post("updatePlayerHint", {{"hint", std::to_string(services::PreferenceManager::AvailableHint())}});
}

void GameUtility::UpdateUserLevelsAction() {
  Post("updatePlayerActionData", {{"player_action_data", services::PreferenceManager::UserActionData()}});
}

void GameUtility::UpdateResourcesTransaction(int count, const std::string& transactionType,
                                             const std::string& resource,
                                             const std::string& sourceType) {
  std::vector<Transaction> queue = QueuedTransactions();
  queue.push_back({std::to_string(services::Utility::CurrntMilliSecond()), transactionType, count,
                   sourceType, resource});
  StoreTransactionQueue(queue);
  UpdateResourcesTransaction();
}

void GameUtility::UpdateResourcesTransaction() {
  Post("resourceTransaction", {{"transaction", services::PreferenceManager::ResourcesTransaction()}});
}

void GameUtility::OnResult(const std::string& action, const services::PayloadPtr& /*payload*/, int resultCode,
                           const std::optional<std::string>& result, const std::string& /*error*/) {
  // Pushes of lives, coins and hints are not repeated, whatever the answer.
  if (action != "updatePlayerActionData" && action != "resourceTransaction") return;
  auto ids = AcknowledgedIds(resultCode, result);
  if (!ids) return;  // everything stays queued for the next send
  // Re-read the queue: entries added while this request was away must stay.
  if (action == "updatePlayerActionData") {
    std::vector<services::UserAction> queue = services::QueuedUserActions();
    if (RemoveAcknowledged(queue, *ids, [](const services::UserAction& a) { return a.playId; })) {
      services::StoreUserActionQueue(queue);
    }
  } else {
    std::vector<Transaction> queue = QueuedTransactions();
    if (RemoveAcknowledged(queue, *ids, [](const Transaction& t) { return t.transactionId; })) {
      StoreTransactionQueue(queue);
    }
  }
}

}  // namespace online
