/*
 * Answers analytics, crash report and messaging calls on the device: they are appended as JSON
 * lines to a log in the data folder. Requests that have an answer go through RunOnWorker, and
 * where there are threads their callbacks run on the worker, not on the caller's thread. The
 * instance id and push token are made at random on first use and kept in a state file. Separate
 * mutexes guard the log, that file, the preset answers, the thread list and the subscriptions.
 * Paths and preset answers are read on the calling thread, before the worker starts.
 */
#include "online/sdk/analytics_sdk.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "engine/core/log.h"
#include "engine/io/files.h"
#include "engine/io/json.h"
#include "services/file_data_manager.h"

namespace online::sdk {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// ---- Call log ------------------------------------------------------------------------------

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

int64_t WallClockMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The data folder is the one the level files use; it is known once the game has started.
fs::path DataFolder() {
  return services::FileDataManager::zipPath().parent_path();
}

}  // namespace

fs::path CallLog::Path() {
  // An empty result means there is no data folder yet; WriteTo and ReadAll then do nothing.
  fs::path folder = DataFolder();
  return folder.empty() ? fs::path() : folder / kFileName;
}

void CallLog::Write(std::string_view service, std::string_view call, const ordered_json& fields) {
  WriteTo(Path(), service, call, fields);
}

void CallLog::WriteTo(const fs::path& file, std::string_view service, std::string_view call,
                      const ordered_json& fields) {
  std::error_code ec;
  if (file.empty() || !fs::is_directory(file.parent_path(), ec)) return;
  // Insertion order is kept, so a line reads service, call, the fields, time_ms. A field named
  // service or call would replace the value set here, while time_ms is set last and wins over a
  // field of that name.
  ordered_json line;
  line["service"] = service;
  line["call"] = call;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) line[key] = value;
  }
  line["time_ms"] = WallClockMillis();
  // Invalid UTF-8 becomes a replacement character instead of an exception, and line breaks inside
  // values are escaped, so a call takes exactly one line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  std::lock_guard lock(LogMutex());
  // One write per line with O_APPEND: lines never interleave, earlier ones are never touched.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    engine::log::Debug("call log {}: cannot open", file.string());
    return;
  }
  // write may take only part: if 60 of 100 bytes go out, the loop sends the other 40. An
  // interrupted call is tried again, any other error ends the loop.
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

std::vector<nlohmann::json> CallLog::ReadAll() {
  std::vector<nlohmann::json> lines;
  fs::path file = Path();
  if (file.empty()) return lines;
  std::lock_guard lock(LogMutex());
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    // With exceptions off, a line that is not JSON comes back as discarded and is skipped, so the
    // rest can still be read.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

// ---- Worker threads ------------------------------------------------------------------------

namespace {

struct Workers {
  std::mutex mutex;
  std::vector<std::thread> threads;

  void JoinAll() {
    // Joined outside the lock: a worker may start another while we wait.
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(mutex);
        // The swap empties the list under the lock. If two workers start a third while they are
        // being joined, the second round joins the third, and the next finds nothing and returns.
        // A worker must not call this, since it could end up joining itself.
        batch.swap(threads);
      }
      if (batch.empty()) return;
      for (std::thread& t : batch) t.join();
    }
  }
  ~Workers() { JoinAll(); }
};

std::mutex& StateMutex();
struct Subscriptions;
Subscriptions& Subs();

// Statics are destroyed in reverse order of construction, so the objects touched first are still
// there while ~Workers joins.
Workers& TheWorkers() {
  // What workers use must outlive the joining at exit: make it before the pool.
  LogMutex();
  StateMutex();
  Subs();
  static Workers workers;
  return workers;
}

}  // namespace

void RunOnWorker(std::function<void()> work) {
#ifdef __EMSCRIPTEN__
  // The page has no threads: the work runs from a browser timer, between frames.
  emscripten_async_call(
      [](void* arg) {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
        (*job)();
      },
      new std::function<void()>(std::move(work)), 0);
  return;
#endif
  Workers& w = TheWorkers();
  std::lock_guard lock(w.mutex);
  w.threads.emplace_back(std::move(work));
}

// In the browser build the list stays empty, so this returns at once even if jobs are still to
// run.
void WaitForWorkers() {
  TheWorkers().JoinAll();
}

// Counts finished threads too: a thread leaves the list when JoinAll takes it, not when its work
// ends.
size_t PendingWorkers() {
  Workers& w = TheWorkers();
  std::lock_guard lock(w.mutex);
  return w.threads.size();
}

// ---- Installation state --------------------------------------------------------------------

namespace {

constexpr const char* kStateFile = "analytics_sdk.json";

std::string RandomText(size_t length, std::string_view alphabet) {
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (size_t i = 0; i < length; ++i) text += alphabet[pick(rd)];
  return text;
}

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

// A value the SDK keeps for the installation in its own file: made on first use, then read.
// Without a data folder it still answers, with a value that lasts for the run only.
std::string InstallationValue(const fs::path& folder, const std::string& key,
                              const std::function<std::string()>& make) {
  // Held from the read to the write, so two workers asking at once get the same value and neither
  // drops the other's key from the file. make must not come back here, as the mutex cannot be
  // locked twice.
  std::lock_guard lock(StateMutex());
  static std::map<std::string, std::string> for_the_run;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    auto [it, added] = for_the_run.try_emplace(key, "");
    if (added) it->second = make();
    return it->second;
  }
  const fs::path file = folder / kStateFile;
  nlohmann::json state = nlohmann::json::object();
  if (auto text = engine::ReadTextFile(file); text) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) state = std::move(parsed);
  }
  if (auto it = state.find(key);
      it != state.end() && it->is_string() && !it->get<std::string>().empty()) {
    return it->get<std::string>();
  }
  std::string value = make();
  state[key] = value;
  if (engine::Status s = engine::WriteFileAtomic(file, state.dump()); !s) {
    engine::log::Warn("analytics stand-in: {}", s.error());
  }
  return value;
}

std::string InstanceId(const fs::path& folder) {
  return InstallationValue(folder, "instance_id",
                           [] { return RandomText(32, "0123456789abcdef"); });
}

std::string PushToken(const fs::path& folder) {
  return InstallationValue(folder, "push_token", [] {
    return RandomText(64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  });
}

// Tokens are secrets: the log shows which one, not the whole of it.
std::string Masked(const std::string& token) {
  return token.substr(0, 6) + "***";
}

std::mutex& AnswersMutex() {
  static std::mutex mutex;
  return mutex;
}
// Use the reference only with AnswersMutex held; the requests copy the one field they need and let
// go before the worker starts.
AnalyticsAnswers& Answers() {
  static AnalyticsAnswers answers;
  return answers;
}

const char* ToString(LogLevel level) {
  switch (level) {
    case LogLevel::Verbose: return "verbose";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

}  // namespace

// ---- Analytics -----------------------------------------------------------------------------

const char* ToString(DependencyStatus status) {
  switch (status) {
    case DependencyStatus::Available: return "available";
    case DependencyStatus::UnavailableMissing: return "unavailable_missing";
    case DependencyStatus::UnavailableDisabled: return "unavailable_disabled";
    case DependencyStatus::UnavailableOther: return "unavailable_other";
  }
  return "unavailable_other";
}

void Analytics::SetAnswers(AnalyticsAnswers answers) {
  std::lock_guard lock(AnswersMutex());
  Answers() = answers;
}

void Analytics::SetLogLevel(LogLevel level) {
  CallLog::Write(kService, "setLogLevel", {{"level", ToString(level)}});
}

void Analytics::CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) {
  DependencyStatus answer;
  {
    std::lock_guard lock(AnswersMutex());
    answer = Answers().dependencies;
  }
  // The path is worked out here, on the caller's thread, since captures are evaluated when the
  // lambda is made.
  RunOnWorker([file = CallLog::Path(), answer, done = std::move(done)] {
    CallLog::WriteTo(file, kService, "checkDependencies", {{"answer", ToString(answer)}});
    if (done) done(answer);
  });
}

void Analytics::GetAnalyticsInstanceIdAsync(std::function<void(TaskResult<std::string>)> done) {
  bool faulted;
  {
    std::lock_guard lock(AnswersMutex());
    faulted = Answers().instance_id_faulted;
  }
  fs::path file = CallLog::Path();
  // Without a data folder file is empty and so is folder, which makes InstanceId fall back to a
  // value for this run.
  RunOnWorker([file, folder = file.parent_path(), faulted, done = std::move(done)] {
    TaskResult<std::string> result;
    if (faulted) {
      result.faulted = true;
      CallLog::WriteTo(file, kService, "getInstanceId", {{"faulted", true}});
    } else {
      result.value = InstanceId(folder);
      CallLog::WriteTo(file, kService, "getInstanceId", {{"instance_id", result.value}});
    }
    if (done) done(result);
  });
}

void Analytics::SetAnalyticsCollectionEnabled(bool enabled) {
  CallLog::Write(kService, "setCollectionEnabled", {{"enabled", enabled}});
}

void Analytics::LogEvent(std::string_view name, const std::vector<Parameter>& parameters) {
  ordered_json values = ordered_json::object();
  for (const Parameter& p : parameters) {
    // Stores each alternative with its own JSON type instead of as text; a repeated name keeps the
    // last value.
    std::visit([&](const auto& v) { values[p.name] = v; }, p.value);
  }
  CallLog::Write(kService, "logEvent", {{"name", name}, {"parameters", std::move(values)}});
}

void Analytics::SetUserId(std::string_view user_id) {
  CallLog::Write(kService, "setUserId", {{"user_id", user_id}});
}

void Analytics::SetUserProperty(std::string_view name, std::string_view value) {
  CallLog::Write(kService, "setUserProperty", {{"name", name}, {"value", value}});
}

const App& App::DefaultInstance() {
  static const App app{"[DEFAULT]"};
  return app;
}

// ---- Crash reports -------------------------------------------------------------------------

void CrashReports::SetUserId(std::string_view user_id) {
  CallLog::Write(kService, "setUserId", {{"user_id", user_id}});
}

void CrashReports::RecordException(std::string_view message) {
  CallLog::Write(kService, "recordException", {{"message", message}});
}

// ---- Messaging -----------------------------------------------------------------------------

namespace {

struct Subscriptions {
  std::mutex mutex;  // held while a callback runs, so Unsubscribe waits for it
  // One counter serves both maps, so an id is unique across them and Unsubscribe needs no kind. It
  // starts at 1 because 0 means everybody in DeliverToken.
  Messaging::SubscriptionId next = 1;
  std::map<Messaging::SubscriptionId, std::function<void(const std::string&)>> token;
  std::map<Messaging::SubscriptionId, std::function<void(const RemoteMessage&)>> message;
};

Subscriptions& Subs() {
  static Subscriptions subs;
  return subs;
}

// Delivers the installation's token to one subscriber, or to all of them when `only` is 0.
void DeliverToken(Messaging::SubscriptionId only) {
  fs::path file = CallLog::Path();
  RunOnWorker([file, only] {
    const std::string token = PushToken(file.parent_path());
    Subscriptions& s = Subs();
    std::lock_guard lock(s.mutex);
    // An id unsubscribed before the worker gets here is no longer in the map and gets nothing.
    // Callbacks run under the lock, so they must not subscribe or unsubscribe.
    for (const auto& [id, callback] : s.token) {
      if (only != 0 && id != only) continue;
      CallLog::WriteTo(file, Messaging::kService, "deliverToken", {{"token", Masked(token)}});
      callback(token);
    }
  });
}

}  // namespace

Messaging::SubscriptionId Messaging::SubscribeTokenReceived(
    std::function<void(const std::string&)> callback) {
  SubscriptionId id;
  {
    Subscriptions& s = Subs();
    std::lock_guard lock(s.mutex);
    id = s.next++;
    s.token[id] = std::move(callback);
  }
  CallLog::Write(kService, "subscribe", {{"event", "tokenReceived"}});
  // The entry is already in the map, so the worker will find it. The callback may run before the
  // caller has received the id.
  DeliverToken(id);
  return id;
}

// Unlike a token subscription, this starts no delivery: just messages delivered later arrive.
Messaging::SubscriptionId Messaging::SubscribeMessageReceived(
    std::function<void(const RemoteMessage&)> callback) {
  SubscriptionId id;
  {
    Subscriptions& s = Subs();
    std::lock_guard lock(s.mutex);
    id = s.next++;
    s.message[id] = std::move(callback);
  }
  CallLog::Write(kService, "subscribe", {{"event", "messageReceived"}});
  return id;
}

void Messaging::Unsubscribe(SubscriptionId id) {
  Subscriptions& s = Subs();
  // Once this returns, no callback for the id runs any more; an unknown id changes nothing.
  std::lock_guard lock(s.mutex);
  s.token.erase(id);
  s.message.erase(id);
}

void Messaging::RequestToken() {
  CallLog::Write(kService, "requestToken");
  DeliverToken(0);
}

void Messaging::DeliverTestMessage(const char* payload, bool opened) {
  RemoteMessage message;
  // A null payload gives a message without that key, not one with an empty value.
  if (payload != nullptr) message.data["payload"] = payload;
  message.notification_opened = opened;
  DeliverTestMessage(std::move(message));
}

void Messaging::DeliverTestMessage(RemoteMessage message) {
  RunOnWorker([file = CallLog::Path(), message = std::move(message)] {
    Subscriptions& s = Subs();
    std::lock_guard lock(s.mutex);
    // Logged under the same lock as the calls, so the count matches the callbacks that follow.
    // With no subscriber it shows 0 and the message is gone.
    CallLog::WriteTo(file, kService, "deliverMessage",
                     {{"data", message.data},
                      {"opened", message.notification_opened},
                      {"subscribers", s.message.size()}});
    for (const auto& [id, callback] : s.message) callback(message);
  });
}

}  // namespace online::sdk
