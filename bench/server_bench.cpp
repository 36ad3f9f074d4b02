// The game server under load on loopback: 64 keep-alive clients hammering one action for a fixed
// wall time, reported as throughput and latency percentiles.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "server/server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sizes the guest list, the latency buckets, the worker threads and the barrier alike. The barrier
// opens only after exactly this many arrivals, so the worker count must stay equal to it.
constexpr int kConnections = 64;
constexpr auto kDuration = std::chrono::seconds(3);
// The listen backlog of the HTTP layer is tiny, so connections are opened a few ms apart.
constexpr auto kStagger = std::chrono::milliseconds(3);
constexpr const char* kPath = "/api/vexmoor/v1/?action=";

enum class Action { kLogin, kPlayerAction };

// Only device_id is made up locally; the other two stay empty until the first login answer
// supplies them.
struct Guest {
  std::string device_id;
  std::string player_id;
  std::string access_token;
};

httplib::Params CommonFields(const Guest& guest) {
  return {{"player_id", guest.player_id},
          {"access_token", guest.access_token},
          {"device_id", guest.device_id},
          {"platform", "ANDROID"},
          {"version_code", "1"},
          {"version_name", "1.0"},
          {"advertising_id", ""},
          {"os_version", "13"},
          {"is_live", "0"},
          {"build_number", "1"},
          {"device_token", ""}};
}

// Params is a multimap, so emplace adds a field and never replaces one. Repeating a key from
// CommonFields here would send it twice.
httplib::Params LoginFields(const Guest& guest) {
  httplib::Params p = CommonFields(guest);
  p.emplace("login_type", "GUEST");
  p.emplace("life", "5");
  p.emplace("coin", "100");
  p.emplace("level_number", "1");
  p.emplace("name", "Guest");
  p.emplace("social_login_id", "");
  return p;
}

// The play record travels as JSON text inside a single form field, beside the two identity fields,
// so the body is form-encoded on the outside and JSON within.
httplib::Params PlayFields(const Guest& guest, const std::string& play_id) {
  nlohmann::json entry = {
      {"playId", play_id}, {"sessionId", "s"}, {"levelVersion", "1"}, {"levelNumber", 3},
      {"levelId", 3},      {"adRevenue", 0},   {"playTime", 12.5},    {"usedMoves", 5},
      {"totalMoves", 20},  {"extraMoves", 0},  {"usedHint", 0},       {"rewardAd", 0},
      {"star", 2},         {"points", 900},    {"actionData", ""},    {"playingProfile", ""},
      {"status", "WIN"}};
  nlohmann::json doc = {{"requestStatus", nlohmann::json::object()},
                        {"userActions", nlohmann::json::array({entry})},
                        {"ids", nlohmann::json::array()},
                        {"playingProfile", ""}};
  return {{"player_id", guest.player_id},
          {"access_token", guest.access_token},
          {"player_action_data", doc.dump()}};
}

// The parsed answer when the request went through and the server said OK, else null.
nlohmann::json Send(httplib::Client& client, const std::string& action,
                    const httplib::Params& fields) {
  auto res = client.Post(kPath + action, fields);
  if (!res || res->status != 200) return nullptr;
  // With exceptions turned off, a malformed body parses to a discarded value, which fails the
  // is_object test below and ends as null.
  nlohmann::json answer = nlohmann::json::parse(res->body, nullptr, false);
  if (!answer.is_object() || !answer.contains("requestStatus") ||
      answer["requestStatus"].value("status", "") != "OK") {
    return nullptr;
  }
  return answer;
}

// A login counts as good when its status is OK; a play must also come back with exactly its own id
// in "ids". The caller keeps the counter, which advances even when a request fails, so no id
// repeats within a thread: thread 3 warms up with "bench-3-0" and its first timed play is
// "bench-3-1".
bool SendOk(httplib::Client& client, Action action, const Guest& guest, std::uint64_t& counter,
            int thread_index) {
  if (action == Action::kLogin) return !Send(client, "login", LoginFields(guest)).is_null();
  const std::string play_id =
      "bench-" + std::to_string(thread_index) + "-" + std::to_string(counter++);
  nlohmann::json answer = Send(client, "updatePlayerActionData", PlayFields(guest, play_id));
  return !answer.is_null() && answer.contains("ids") && answer["ids"].size() == 1 &&
         answer["ids"][0] == play_id;
}

std::unique_ptr<httplib::Client> NewClient(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  // Stops small writes from being held back for coalescing, which would show up as false latency.
  client->set_tcp_nodelay(true);
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

// Needs ascending input. The rank is truncated, not interpolated: with 200 samples, 0.99 * 199 =
// 197.01 picks index 197. The empty check comes first because size() - 1 would wrap around at
// zero.
double Percentile(std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const auto index = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

// Covers the database file and its SQLite side files. The error code keeps remove from throwing,
// so whichever files don't exist are simply passed over.
void RemoveDatabase(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path.string() + suffix, ec);
  }
}

void BM_ServerLoad(benchmark::State& state, Action action) {
  // Process id and action together keep parallel runs, and the two benchmarks of one run, on
  // separate files.
  const std::filesystem::path db_path =
      std::filesystem::temp_directory_path() / ("vexmoor_bench_" + std::to_string(getpid()) + "_" +
                                                std::to_string(static_cast<int>(action)) + ".db");
  RemoveDatabase(db_path);

  server::Config config;
  config.address = "127.0.0.1";
  // Port 0 asks for any free port, so the real number is read back after Start.
  config.port = 0;
  config.database_path = db_path.string();
  config.threads = kConnections + 16;
  server::Server srv(config);
  if (engine::Status st = srv.Start(); !st) {
    state.SkipWithError(("server start: " + st.error()).c_str());
    return;
  }
  const int port = srv.Port();

  // Every client plays as its own guest, signed in before the clock starts.
  std::vector<Guest> guests(kConnections);
  {
    auto client = NewClient(port);
    for (int i = 0; i < kConnections; ++i) {
      Guest& guest = guests[static_cast<std::size_t>(i)];
      guest.device_id = "bench-device-" + std::to_string(i);
      nlohmann::json answer = Send(*client, "login", LoginFields(guest));
      if (answer.is_null() || !answer.contains("userDetails")) {
        state.SkipWithError("guest login failed");
        srv.Stop();
        RemoveDatabase(db_path);
        return;
      }
      const nlohmann::json& details = answer["userDetails"];
      const nlohmann::json& id = details["playerId"];
      // The id may arrive as a string or a number. dump() turns 17 into "17" but would leave
      // quotes inside a string id, hence the two branches.
      guest.player_id = id.is_string() ? id.get<std::string>() : id.dump();
      guest.access_token = details["accessToken"].get<std::string>();
    }
  }

  // One bucket per worker, so samples are stored without a lock; they are merged only after the
  // joins.
  std::vector<std::vector<double>> latencies(kConnections);
  std::atomic<std::int64_t> errors{0};
  double elapsed_s = 0.0;

  for (auto _ : state) {
    // The clock starts when the last worker is warm; the completion step runs before any is
    // released, so all of them see the same deadline.
    Clock::time_point start;
    Clock::time_point deadline;
    auto on_ready = [&start, &deadline]() noexcept {
      start = Clock::now();
      deadline = start + kDuration;
    };
    std::barrier ready(kConnections, on_ready);
    std::vector<std::thread> workers;
    workers.reserve(kConnections);
    for (int t = 0; t < kConnections; ++t) {
      // t is copied because the loop variable moves on while the thread runs. The other captures
      // are references, valid because every worker is joined within the same iteration.
      workers.emplace_back([&, t] {
        const Guest& guest = guests[static_cast<std::size_t>(t)];
        std::vector<double>& mine = latencies[static_cast<std::size_t>(t)];
        mine.reserve(4096);
        std::uint64_t counter = 0;
        auto client = NewClient(port);
        // A warm-up request opens the keep-alive connection outside the measured window.
        std::this_thread::sleep_for(kStagger * t);
        SendOk(*client, action, guest, counter, t);
        ready.arrive_and_wait();
        // The deadline is checked only between requests, so one begun just before it still runs to
        // its end and is recorded.
        while (Clock::now() < deadline) {
          const auto begin = Clock::now();
          const bool ok = SendOk(*client, action, guest, counter, t);
          const auto end = Clock::now();
          mine.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
          // Failed requests keep their latency sample and count towards throughput as well.
          // Relaxed order is enough, since the total is read after the joins.
          if (!ok) errors.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    for (auto& w : workers) w.join();
    // Measured to the last join rather than taken as kDuration, because of requests that overrun:
    // 30000 requests in 3.2 s give 9375 rps, not 10000. Each pass overwrites this value while the
    // buckets keep growing, so the rate relies on the single iteration set at registration.
    elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
  }
  srv.Stop();
  RemoveDatabase(db_path);

  std::vector<double> all;
  for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  // Both Percentile and the maximum taken from back() depend on this order.
  std::sort(all.begin(), all.end());
  const double requests = static_cast<double>(all.size());
  state.counters["requests"] = requests;
  state.counters["rps"] = elapsed_s > 0.0 ? requests / elapsed_s : 0.0;
  state.counters["p50_ms"] = Percentile(all, 0.50);
  state.counters["p99_ms"] = Percentile(all, 0.99);
  state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
  state.counters["errors"] = static_cast<double>(errors.load());
  state.counters["connections"] = kConnections;
}

// Wall time is used because this thread mostly waits in join. The time shown also includes the
// warm-up, where the last worker alone sleeps 63 * 3 = 189 ms; the rps counter leaves that out.
BENCHMARK_CAPTURE(BM_ServerLoad, login, Action::kLogin)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerLoad, updatePlayerActionData, Action::kPlayerAction)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
