#pragma once
// CallRestAPI: the client of the game server. One endpoint; the action travels in the query,
// the data as form fields, and every request carries the common fields of the installation.
// A request is a sequence run by its owner; the owner's handler gets the outcome once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/json.h"
#include "engine/scene/world.h"

namespace services {

// Form fields in the order they were added; handed back to the handler as the same object.
using Payload = std::vector<std::pair<std::string, std::string>>;
using PayloadPtr = std::shared_ptr<Payload>;

using OnResult =
    std::function<void(const std::string& action, const PayloadPtr& payload, int resultCode,
                       const std::optional<std::string>& result, const std::string& error)>;

// The status block of every answer; only "OK" counts as success.
struct RequestStatus {
  std::string status;
  std::string title;
  std::string errorCode;
  std::string message;
};
VEX_JSON_RECORD(RequestStatus, status, title, errorCode, message)

// What the installation reports about itself in every request.
struct DeviceInfo {
  std::string deviceId;
  std::string advertisingId;
  std::string osVersion;
  int versionCode = 1;
  std::string versionName;
};
DeviceInfo& Device();
// The id the server knows this device by (the common field "device_id" of every request).
std::string DeviceUniqueIdentifier();

// This run's sign-in. While a login is on its way and has not succeeded, every other request
// waits for it before it takes the common fields, so it goes out with the account that login
// stores: not as player 0, and not with the token the login is about to replace. A run that
// never logs in (a screen test, a designer's tool) holds nothing.
class SignIn {
 public:
  // A login was sent; requests wait until End.
  static void Begin();
  // The login succeeded, or no login will come after all: held requests go out.
  static void End();
  static bool Pending();
};

class CallRestAPI {
 public:
  static constexpr const char* ACTION_USER_LOGIN = "login";
  static constexpr int NETWORK_ERROR_CODE = 0;
  static constexpr int OK = 200;
  static constexpr int UNDEFINED_ERROR = 500;
  static constexpr double kTimeoutSeconds = 25;
  // The most bytes an answer may have; a longer one is cut off and fails like a lost
  // connection. JSON answers are small: a login or a reward calendar is under 4 KB, and an
  // acknowledgement listing ten thousand queued ids about 300 KB, so 4 MiB leaves a margin of
  // ten and more. The catalogue download is held in memory while it is checked: the built-in
  // one has 1.7 KB a level, so 64 MiB holds some 39,000 levels, a thousand times what ships.
  // Both can be changed through the settings of the same names (positive byte counts).
  static constexpr uint64_t kAnswerMaxBytes = 4ull << 20;
  static constexpr uint64_t kCatalogueMaxBytes = 64ull << 20;
  static constexpr const char* kAnswerMaxBytesSetting = "answer_max_bytes";
  static constexpr const char* kCatalogueMaxBytesSetting = "catalogue_max_bytes";

  explicit CallRestAPI(engine::World* world) : world_(world) {}

  static std::string RequestUrl(const std::string& url, const std::string& action);
  // Adds the eleven common fields, in their order.
  static void AddCommonFields(Payload& payload);

  // Every action but the login waits for a sign-in under way (see SignIn).
  engine::Sequence PostDataUsingPostMethod(std::string url, std::string action, PayloadPtr payload,
                                           OnResult onResult);
  engine::Sequence DownloadData(std::string url, std::string action, PayloadPtr payload,
                                OnResult onResult);
  engine::Sequence PostDataUsingGetMethod(std::string url, std::string action, OnResult onResult);

  // The development log line of a request, with the access token masked.
  static std::string LogLine(const std::string& request_url, const Payload& payload);
  // An answer text for the log: the value of every "accessToken" member masked.
  static std::string MaskSecrets(std::string text);

 private:
  // The limit of a kind of answer: its setting when that is a positive number, else `fallback`.
  uint64_t AnswerLimit(const char* setting, uint64_t fallback) const;

  engine::World* world_;
};

}  // namespace services
