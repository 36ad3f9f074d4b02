#pragma once
// Our stand-in for the analytics, crash-report and push-messaging vendor SDK, which desktop
// builds have no copy of. Every call writes what the real SDK would send as one JSON line to
// <data>/analytics.jsonl, so a studio can see exactly what would reach each service. Answers
// that the vendor gives asynchronously come from a worker thread here as well; the caller
// hands them to the main thread.
//
// Sections: call log, worker threads, analytics, crash reports, messaging.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace online::sdk {

// ---- Call log ------------------------------------------------------------------------------

// One line per call: {"service": ..., "call": ..., <fields>, "time_ms": <wall clock ms>}.
// Append-only; any thread.
class CallLog {
 public:
  static constexpr const char* kFileName = "analytics.jsonl";

  // <data folder>/analytics.jsonl; empty while the game has no data folder.
  static std::filesystem::path Path();
  // Appends to Path(). Nothing is written while the data folder does not exist: the log is
  // for the studio, a missing folder is no reason to create one.
  static void Write(std::string_view service, std::string_view call,
                    const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
  // The same into a given file; workers take the path on the thread that asked.
  static void WriteTo(const std::filesystem::path& file, std::string_view service,
                      std::string_view call, const nlohmann::ordered_json& fields);
  // Every readable line of the file, oldest first (tests and tools).
  static std::vector<nlohmann::json> ReadAll();
};

// ---- Worker threads ------------------------------------------------------------------------

// Runs `work` on a thread of its own, as the vendor's SDK answers on its own threads.
void RunOnWorker(std::function<void()> work);
// Waits until every worker started so far, and any they start, has ended. Whoever subscribed to
// an answer calls it before going away.
void WaitForWorkers();
// Workers started and not yet waited for (tests run frames until none is left).
size_t PendingWorkers();

// ---- Analytics -----------------------------------------------------------------------------

enum class LogLevel { Verbose, Debug, Info, Warning, Error };

// The answer of the dependency check; only Available lets the services start.
enum class DependencyStatus {
  Available,
  UnavailableMissing,
  UnavailableDisabled,
  UnavailableOther
};
const char* ToString(DependencyStatus status);

// How an asynchronous request ended.
template <class T>
struct TaskResult {
  bool canceled = false;
  bool faulted = false;
  T value{};
};

// An event parameter: text or a number.
struct Parameter {
  Parameter(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Parameter(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Parameter(std::string n, int64_t v) : name(std::move(n)), value(v) {}
  Parameter(std::string n, int v) : name(std::move(n)), value(static_cast<int64_t>(v)) {}
  Parameter(std::string n, double v) : name(std::move(n)), value(v) {}
  std::string name;
  std::variant<std::string, int64_t, double> value;
};

// What the stand-in answers. A studio or a test picks the failure cases.
struct AnalyticsAnswers {
  DependencyStatus dependencies = DependencyStatus::Available;
  bool instance_id_faulted = false;
};

class Analytics {
 public:
  static constexpr const char* kService = "analytics";
  static constexpr const char* kEventScreenView = "screen_view";
  static constexpr const char* kParameterScreenName = "screen_name";
  static constexpr const char* kParameterScreenClass = "screen_class";
  static constexpr const char* kUserPropertySignUpMethod = "sign_up_method";

  static void SetAnswers(AnalyticsAnswers answers);
  static void SetLogLevel(LogLevel level);

  // `done` runs on a worker thread.
  static void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done);
  // The id is made once per installation and kept in <data>/analytics_sdk.json. `done` runs on
  // a worker thread.
  static void GetAnalyticsInstanceIdAsync(std::function<void(TaskResult<std::string>)> done);

  static void SetAnalyticsCollectionEnabled(bool enabled);
  static void LogEvent(std::string_view name, const std::vector<Parameter>& parameters = {});
  static void SetUserId(std::string_view user_id);
  static void SetUserProperty(std::string_view name, std::string_view value);
};

// The SDK's application object; the services hang off the default one.
struct App {
  std::string name;
  static const App& DefaultInstance();
};

// ---- Crash reports -------------------------------------------------------------------------

class CrashReports {
 public:
  static constexpr const char* kService = "crash_reports";
  static void SetUserId(std::string_view user_id);
  // A non-fatal error, by its message.
  static void RecordException(std::string_view message);
};

// ---- Messaging -----------------------------------------------------------------------------

struct RemoteMessage {
  std::map<std::string, std::string> data;
  bool notification_opened = false;
};

// Token and message callbacks run on worker threads, one at a time; once Unsubscribe has
// returned, that callback runs no more.
class Messaging {
 public:
  static constexpr const char* kService = "messaging";
  using SubscriptionId = int;

  // The installation's token is delivered to the new subscriber once, soon after.
  static SubscriptionId SubscribeTokenReceived(std::function<void(const std::string&)> callback);
  static SubscriptionId SubscribeMessageReceived(
      std::function<void(const RemoteMessage&)> callback);
  static void Unsubscribe(SubscriptionId id);
  // Delivers the token again to every token subscriber.
  static void RequestToken();
  // A push message as if the service had sent it: `payload` becomes the data value "payload"
  // (absent when null). For tests and the development console.
  static void DeliverTestMessage(const char* payload, bool opened);
  static void DeliverTestMessage(RemoteMessage message);
};

}  // namespace online::sdk
