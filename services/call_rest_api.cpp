#include "services/call_rest_api.h"

#include <sys/utsname.h>

#include <random>

#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/net/http.h"
#include "services/date_utility.h"
#include "services/file_data_manager.h"
#include "services/game_context.h"
#include "services/native_utility.h"
#include "services/preference_manager.h"

namespace services {

using namespace engine;
using services::PreferenceManager;

DeviceInfo& Device() {
  // The run's device facts, held by the game context; filled on first use.
  DeviceInfo& d = State<DeviceInfo>();
  if (d.versionName.empty()) {
    d.versionName = VEXMOOR_VERSION;
    d.versionCode = NativeUtility::VersionCode();
    utsname u{};
    d.osVersion = uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : "Linux";
  }
  return d;
}

namespace {

// This installation's id: made once at random and kept in the store (a desktop has no device id
// the game may read).
std::string InstallationId() {
  std::string id = services::Prefs::GetString("InstallationId", "");
  if (!id.empty()) return id;
  std::random_device rd;
  static const char* kHex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) id += kHex[rd() & 15];
  services::Prefs::SetString("InstallationId", id);
  return id;
}

struct SignInState {
  bool pending = false;
};

}  // namespace

void SignIn::Begin() {
  State<SignInState>().pending = true;
}
void SignIn::End() {
  State<SignInState>().pending = false;
}
bool SignIn::Pending() {
  return State<SignInState>().pending;
}

std::string DeviceUniqueIdentifier() {
  const DeviceInfo& d = Device();
  return d.deviceId.empty() ? InstallationId() : d.deviceId;
}

std::string CallRestAPI::RequestUrl(const std::string& url, const std::string& action) {
  return url + "?action=" + action;
}

void CallRestAPI::AddCommonFields(Payload& p) {
  const DeviceInfo& d = Device();
  p.emplace_back("player_id", std::to_string(PreferenceManager::PlayerId()));
  p.emplace_back("access_token", PreferenceManager::AccessToken());
  p.emplace_back("device_id", DeviceUniqueIdentifier());
  p.emplace_back("platform", services::Utility::Plateform());
  p.emplace_back("version_code", std::to_string(d.versionCode));
  p.emplace_back("version_name", d.versionName);
  p.emplace_back("advertising_id", d.advertisingId);
  p.emplace_back("os_version", d.osVersion);
  p.emplace_back("is_live", log::kDevBuild ? "0" : "1");
  p.emplace_back("build_number", std::to_string(d.versionCode));
  p.emplace_back("device_token", PreferenceManager::DeviceToken());
}

std::string CallRestAPI::LogLine(const std::string& request_url, const Payload& payload) {
  std::string line = request_url;
  for (const auto& [k, v] : payload) {
    // A secret never reaches the log in the clear.
    line += "&" + k + "=" + (k == "access_token" && !v.empty() ? std::string("***") : v);
  }
  return line;
}

std::string CallRestAPI::MaskSecrets(std::string text) {
  // The login answer carries the account's token; the log shows that there was one, not it.
  static const std::string kKey = "\"accessToken\"";
  size_t at = 0;
  while ((at = text.find(kKey, at)) != std::string::npos) {
    size_t colon = text.find(':', at + kKey.size());
    size_t open = colon == std::string::npos ? colon : text.find('"', colon + 1);
    if (open == std::string::npos) break;
    size_t close = open + 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    if (close >= text.size()) break;
    if (close > open + 1) text.replace(open + 1, close - open - 1, "***");
    at = open + 1;
  }
  return text;
}

namespace {

struct Transfer {
  bool done = false;
  HttpResponse response;
};

// Cancels a request still in the air when its sequence ends early (the owner went away).
// It and the wait hold plain pointers: the transfer is a local of the same sequence and
// outlives both. (Shared copies held there were released once too often under g++ 12; the
// address sanitizer caught it.)
struct CancelGuard {
  CancelGuard(HttpClient* h, const Transfer* t) : http(h), transfer(t) {}
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;
  ~CancelGuard() {
    if (http != nullptr && !transfer->done) http->Cancel(id);
  }
  HttpClient* http;
  const Transfer* transfer;
  HttpClient::RequestId id = 0;
};

// A transfer that ended early (cut off, too long, timed out) failed whatever its status line
// said: part of an answer is never handed to a handler.
bool Failed(const HttpResponse& r) {
  return !r.Complete() || r.status >= 400;
}

struct Outcome {
  int code;
  std::optional<std::string> result;
  std::string error;
};

Outcome Map(const HttpResponse& r, bool network) {
  if (!Failed(r)) return {CallRestAPI::OK, r.body, ""};
  if (network) return {CallRestAPI::UNDEFINED_ERROR, std::nullopt, ""};
  // An error answer carries no transport error of its own; its status line says what failed.
  std::string error = r.error.empty() ? "HTTP/1.1 " + std::to_string(r.status) : r.error;
  // A success status whose body never arrived in full is no answer: reported as none came, so
  // code 200 always comes with a body.
  const int code = r.status >= 400 ? static_cast<int>(r.status) : CallRestAPI::NETWORK_ERROR_CODE;
  return {code, std::nullopt, error};
}

// Sends one request and waits for its end; `out` gets the response. A request without a
// transport ends at once as a failed transfer.
Sequence Transmit(HttpClient* http, HttpRequest req, HttpResponse* out) {
  auto transfer = std::make_shared<Transfer>();
  const Transfer* pending = transfer.get();
  CancelGuard guard(http, pending);
  if (http != nullptr) {
    guard.id = http->Send(std::move(req), [transfer](const HttpResponse& r) {
      transfer->response = r;
      transfer->done = true;
    });
  } else {
    transfer->done = true;
  }
  co_await WaitUntil([pending] { return pending->done; });
  *out = std::move(transfer->response);
}

HttpRequest Request(const char* method, std::string url, const PayloadPtr& payload,
                    uint64_t max_body_bytes) {
  HttpRequest req;
  req.method = method;
  req.url = std::move(url);
  req.timeout_seconds = CallRestAPI::kTimeoutSeconds;
  req.max_body_bytes = max_body_bytes;
  if (payload) req.form = *payload;
  return req;
}

void WarnIfTooLarge(const std::string& action, const HttpResponse& r) {
  if (r.too_large) log::Warn("Action {}: {}", action, r.error);
}

}  // namespace

uint64_t CallRestAPI::AnswerLimit(const char* setting, uint64_t fallback) const {
  const Settings* settings = world_ != nullptr ? world_->GetServices().settings : nullptr;
  const int value = settings != nullptr ? settings->GetInt(setting, 0) : 0;
  return value > 0 ? static_cast<uint64_t>(value) : fallback;
}

Sequence CallRestAPI::PostDataUsingPostMethod(std::string url, std::string action,
                                              PayloadPtr payload, OnResult onResult) {
  // Held before the common fields are read: they are to carry the account of the sign-in.
  if (action != ACTION_USER_LOGIN && SignIn::Pending()) {
    co_await WaitWhile([] { return SignIn::Pending(); });
  }
  std::string request_url = RequestUrl(url, action);
  if (payload) AddCommonFields(*payload);
  log::Debug("{}", LogLine(request_url, payload ? *payload : Payload{}));
  HttpResponse response;
  co_await Transmit(
      world_->GetServices().http,
      Request("POST", request_url, payload, AnswerLimit(kAnswerMaxBytesSetting, kAnswerMaxBytes)),
      &response);
  WarnIfTooLarge(action, response);
  Outcome o = Map(response, services::Utility::CheckForInternetConnection());
  log::Debug("Result:  Action {}  {}", action, MaskSecrets(o.result.value_or("")));
  if (onResult) onResult(action, payload, o.code, o.result, o.error);
}

Sequence CallRestAPI::DownloadData(std::string url, std::string action, PayloadPtr payload,
                                   OnResult onResult) {
  std::string request_url = RequestUrl(url, action);
  if (payload) {
    const DeviceInfo& d = Device();
    payload->emplace_back("platform", services::Utility::Plateform());
    payload->emplace_back("version_code", std::to_string(d.versionCode));
    payload->emplace_back("version_name", d.versionName);
    payload->emplace_back("is_live", log::kDevBuild ? "0" : "1");
  }
  log::Debug("{}", LogLine(request_url, payload ? *payload : Payload{}));
  HttpResponse response;
  co_await Transmit(world_->GetServices().http,
                    Request("POST", request_url, payload,
                            AnswerLimit(kCatalogueMaxBytesSetting, kCatalogueMaxBytes)),
                    &response);
  WarnIfTooLarge(action, response);
  const HttpResponse& r = response;
  int code;
  std::string error;
  size_t bytes = 0;
  std::optional<std::string> result;
  if (Failed(r)) {
    Outcome o = Map(r, services::Utility::IsNetworkAvaliable());
    code = o.code;
    error = o.error;
  } else if (services::FileDataManager::WriteCheckedDataIntoFile(r.body,
                                                                 r.Header("Content-Type"))) {
    code = OK;
    bytes = r.body.size();
    result = std::to_string(bytes);
  } else {
    code = 501;
    error = "Fail to write";
    result = "0";
  }
  log::Debug("Result:  Action {}  {} bytes", action, bytes);
  if (onResult) onResult(action, payload, code, result, error);
}

Sequence CallRestAPI::PostDataUsingGetMethod(std::string url, std::string action,
                                             OnResult onResult) {
  log::Debug("url: {}", url);
  HttpResponse response;
  co_await Transmit(
      world_->GetServices().http,
      Request("GET", url, nullptr, AnswerLimit(kAnswerMaxBytesSetting, kAnswerMaxBytes)),
      &response);
  WarnIfTooLarge(action, response);
  Outcome o = Map(response, services::Utility::CheckForInternetConnection());
  log::Debug("Result: {}", MaskSecrets(o.result.value_or("")));
  if (onResult) onResult(action, nullptr, o.code, o.result, o.error);
}

}  // namespace services
