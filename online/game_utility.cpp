/*
 * Sends player state to the server in two ways. One-off pushes such as lives, hints and ratings go
 * through Post and are not repeated. Play records and resource transactions wait in stored queues:
 * SendQueue uploads a batch, Acknowledge removes the entries the answer lists, and the next batch
 * follows while there is more. The stored queue is the shared state, read afresh before each
 * change, so that entries stay until they are acknowledged. Awake must have run before any send,
 * as it creates api_.
 */
#include "online/game_utility.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "online/sdk/attribution_sdk.h"
#include "services/date_utility.h"
#include "services/play_records.h"
#include "services/preference_manager.h"
#include "services/transactions.h"

namespace online {

using namespace engine;
using nlohmann::ordered_json;
using services::AcknowledgedIds;
using services::LifePreference;
using services::PreferenceManager;
using services::QueuedTransactions;
using services::StoreTransactionQueue;
using services::Transaction;

namespace {

// The actions that upload the two queues.
constexpr std::string_view kPlayQueue = "updatePlayerActionData";
constexpr std::string_view kTransactionQueue = "resourceTransaction";

// Removes, for each id in order, the first queued entry that carries it.
template <class T, class IdOf>
bool RemoveAcknowledged(std::vector<T>& queue, const std::vector<std::string>& ids, IdOf idOf) {
  bool removed = false;
  // Each id takes away one entry at most: with a, b, a queued, the id a listed once leaves b, a,
  // and listed twice leaves b.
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
  if (Instance() != nullptr && Instance() != this) {
    GetWorld()->Destroy(this);
    return;
  }
  registration_.Claim(this, true);
  // Claimed under the interface as well, so that code knowing just ServerSync can find this
  // object.
  sync_registration_.Claim(this, true);
  api_ = std::make_unique<services::CallRestAPI>(GetWorld());

  // Read before it is set on the next line; in the other order even the first start would log the
  // event.
  if (services::PreferenceManager::IsReEngage()) services::LogAttributionEvent("af_re_engage");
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
constexpr std::string_view kDefaultAttributionApiKey = "VX9G1D8WR4I1F5OX0VX0MO8IH1EZKT9Q";
static_assert(kDefaultAttributionApiKey.size() == 32);

}  // namespace

void GameUtility::TenjinConnect(bool setUserId) {
  // Null settings are allowed for: the built-in default then serves, as it does when the entry is
  // absent.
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
  registration_.Release();
}

void GameUtility::OnDestroy() {
  // A duplicate turned away in Awake gets here too, and must leave the claim of the surviving
  // instance alone.
  if (Instance() != this) return;
  registration_.Release();
}

Sequence GameUtility::CountLaunchedTime() {
  while (true) {
    co_await WaitSeconds(1);
    services::PreferenceManager::LastAppLaunchedTime(
        services::PreferenceManager::LastAppLaunchedTime() + 1);
  }
}

// Answers go to OnResult and on to Acknowledge, which ignores action names other than those of the
// two queues. The payload is shared so that it lives on after this call returns, while the request
// runs.
void GameUtility::Post(const char* action, services::Payload fields) {
  auto payload = std::make_shared<services::Payload>(std::move(fields));
  StartSequence(api_->PostDataUsingPostMethod(
      baseUrl, action, payload,
      [this](const std::string& a, const services::PayloadPtr& p, int code,
             const std::optional<std::string>& result,
             const std::string& error) { OnResult(a, p, code, result, error); }));
}

void GameUtility::SubmitsUserRating(int star, const std::string& comments) {
  // The text is sent as typed; the answer is not read.
  Post("submitsUserRating", {{"star", std::to_string(star)}, {"comment", comments}});
}

void GameUtility::SendAttributionEvent(
    const std::string& name, const std::vector<std::pair<std::string, std::string>>& values) {
  sdk::EventAttribution::SendEvent(name, {values.begin(), values.end()});
}

void GameUtility::UpdateUserLife() {
  Post("updateLife", {{"life", std::to_string(services::LifePreference::Life())}});
}

void GameUtility::UpdateResources() {
  Post("updateResource",
       {{"life", std::to_string(services::LifePreference::Life())},
        {"coin", std::to_string(services::PreferenceManager::Coin())},
        {"level_number", std::to_string(services::PreferenceManager::LastPlayLevel())}});
}

void GameUtility::UpdateHint() {
  Post("updatePlayerHint",
       {{"hint", std::to_string(services::PreferenceManager::AvailableHint())}});
}

void GameUtility::UpdateUserLevelsAction() {
  SendQueue(std::string(kPlayQueue));
}

void GameUtility::UpdateResourcesTransaction(int count, const std::string& transactionType,
                                             const std::string& resource,
                                             const std::string& sourceType) {
  // The entry is stored before anything is sent, so a failed request loses nothing and the entry
  // goes out with a later send. Its id is the time in milliseconds; two entries made in the same
  // millisecond share one, and RemoveAcknowledged takes one of them per listed id.
  std::vector<Transaction> queue = QueuedTransactions();
  queue.push_back({std::to_string(services::Utility::CurrntMilliSecond()), transactionType, count,
                   sourceType, resource});
  StoreTransactionQueue(queue);
  UpdateResourcesTransaction();
}

void GameUtility::UpdateResourcesTransaction() {
  SendQueue(std::string(kTransactionQueue));
}

void GameUtility::SendQueue(const std::string& action) {
  // Every action but the play one selects the transaction queue, so pass one of the two constants.
  const bool plays = action == kPlayQueue;
  services::QueueBatch batch = plays ? services::UserActionBatch() : services::TransactionBatch();
  if (batch.entries == 0) return;  // nothing waits
  auto payload = std::make_shared<services::Payload>(
      services::Payload{{plays ? "player_action_data" : "transaction", std::move(batch.text)}});
  // Another round needs both entries left behind and a removal. Without the removal the same batch
  // would go out again at once, without end. If a batch held two entries, five would leave as 2, 2
  // and 1, and the third round has more false.
  StartSequence(api_->PostDataUsingPostMethod(
      baseUrl, action, payload,
      [this, more = batch.more](const std::string& a, const services::PayloadPtr&, int code,
                                const std::optional<std::string>& result, const std::string&) {
        // Each round removes entries, so the queue drains and the rounds end.
        if (Acknowledge(a, code, result) && more) SendQueue(a);
      }));
}

void GameUtility::OnResult(const std::string& action, const services::PayloadPtr& /*payload*/,
                           int resultCode, const std::optional<std::string>& result,
                           const std::string& /*error*/) {
  // Pushes of lives, coins and hints are not repeated, whatever the answer.
  Acknowledge(action, resultCode, result);
}

bool GameUtility::Acknowledge(const std::string& action, int resultCode,
                              const std::optional<std::string>& result) {
  if (action != kPlayQueue && action != kTransactionQueue) return false;
  // No value means the answer could not be used; an empty list is valid but removes nothing. Both
  // return false, which ends the rounds in SendQueue, and neither writes to the store.
  auto ids = AcknowledgedIds(action, resultCode, result);
  if (!ids) return false;  // everything stays queued for the next send
  // Re-read the queue: entries added while this request was away must stay.
  if (action == kPlayQueue) {
    std::vector<services::UserAction> queue = services::QueuedUserActions();
    if (!RemoveAcknowledged(queue, *ids, [](const services::UserAction& a) { return a.playId; })) {
      return false;
    }
    services::StoreUserActionQueue(queue);
    return true;
  }
  std::vector<Transaction> queue = QueuedTransactions();
  if (!RemoveAcknowledged(queue, *ids, [](const Transaction& t) { return t.transactionId; })) {
    return false;
  }
  StoreTransactionQueue(queue);
  return true;
}

}  // namespace online
