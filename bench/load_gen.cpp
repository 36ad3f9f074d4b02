// vexmoor_load: many keep-alive connections sending requests back to back, against the game
// server and against bare servers on the same machine in the same run, so the figures compare
// like with like whatever the machine.
//
//   Options        the command line
//   Requests       the bytes of a login and of a play-record upload, as the game sends them
//   Targets        the game server (in-process, on a temp SQLite file or the --database given,
//                  one or more instances) and the two bare servers
//   Clients        a few threads, each driving its share of the connections on epoll
//   Report         the table, the ratios, and JSON on request
//
// Every target runs `--runs` times, interleaved, and the table shows medians. The servers run in
// this process: with --server-cpus and --client-cpus the two sides are pinned to separate cores
// (threads inherit the mask of the thread that starts them).

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sched.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/connections.h"
#include "server/database.h"
#include "server/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kEndpoint = "/api/vexmoor/v1/";
// Both bare targets send these same bytes, so a gap between their figures comes from the
// connection handling and not from the answer.
constexpr std::string_view kBareAnswer = R"({"requestStatus":{"status":"OK","message":"Success"}})";

// --- Options ---

struct Options {
  // The total over all client threads, not a count per thread: 64 connections on 4 threads give
  // each thread 16.
  int connections = 64;
  int client_threads = 4;
  double duration = 5;
  // Requests are sent during the warm-up too, but their latencies are not recorded.
  double warmup = 1;
  int runs = 1;
  // Used for the login and bare requests, which are built in advance: 64 connections with 8
  // players each hold 512 prepared requests.
  int players_per_connection = 8;
  int server_threads = 0;  // 0: the server's own default
  std::string targets = "bare-httplib,bare-stack,login,update";
  std::string request_log = "on";  // on, off or both
  std::string server_cpus;
  std::string client_cpus;
  // Empty: a fresh SQLite file per run. Else the store every game server instance uses (a
  // PostgreSQL URL, say); its players are new ones each run, the database is not emptied.
  std::string database;
  int instances = 1;      // game servers on the one store; the connections are dealt out in turn
  int database_pool = 0;  // PostgreSQL connections per instance (0: the server's default)
  bool json_out = false;
};

// "0-3,8" -> {0,1,2,3,8}
std::vector<int> ParseCpus(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    // Skipping empty parts makes an empty option an empty list, which PinThread takes as a wish to
    // leave the thread alone.
    if (part.empty()) continue;
    const std::size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int c = first; c <= last; ++c) out.push_back(c);
  }
  return out;
}

bool PinThread(pthread_t thread, const std::vector<int>& cpus) {
  // No list counts as success, so callers can pass the option through without testing whether it
  // was given.
  if (cpus.empty()) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// --- Requests ---

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // At worst each byte becomes three, so this one reservation covers any input.
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: std::isalnum is undefined for negative values other than EOF, and
  // a negative c would index before the hex table.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: '@' is 0x40, which gives digits 4 and 0, so "%40".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    // Both sides are encoded, so an '&' or '=' inside a value, such as the JSON of a play record,
    // cannot be taken for a field boundary.
    out += UrlEncode(key) + "=" + UrlEncode(value);
  }
  return out;
}

// The fields the game adds to every request.
std::vector<std::pair<std::string, std::string>> CommonFields(const std::string& device,
                                                              const std::string& player_id,
                                                              const std::string& token) {
  return {{"player_id", player_id},
          {"access_token", token},
          {"device_id", device},
          {"platform", "Android"},
          {"version_code", "1"},
          {"version_name", "0.1.0"},
          {"advertising_id", "00000000-0000-0000-0000-000000000000"},
          {"os_version", "13"},
          {"is_live", "0"},
          {"build_number", "1"},
          {"device_token", ""}};
}

std::string LoginBody(const std::string& device) {
  // A guest signs in with player id 0 and no token. The device id is the one field that differs
  // between calls, so it alone tells the players apart.
  auto fields = CommonFields(device, "0", "");
  fields.insert(fields.end(), {{"login_type", "GUEST"},
                               {"life", "5"},
                               {"coin", "120"},
                               {"level_number", "3"},
                               {"name", "Guest_4821"},
                               {"social_login_id", ""}});
  return Form(fields);
}

// A play-record upload holding one entry, as the game's queue object; the entry's id goes
// between the two halves.
struct PlayBody {
  std::string before;
  std::string after;
};

// Does the JSON and the form encoding once, with a marker where the play id belongs, then cuts the
// form around it. During the run a request then costs only a few string joins, which keeps client
// work out of the figures.
PlayBody PlayBodyFor(const std::string& device, const std::string& player_id,
                     const std::string& token) {
  constexpr std::string_view kMark = "@PLAY_ID@";
  json entry = {{"playId", kMark},
                {"sessionId", "0f3c2a"},
                {"levelVersion", "1"},
                {"levelNumber", 3},
                {"levelId", 3},
                {"adRevenue", 0},
                {"playTime", 41.5},
                {"usedMoves", 17},
                {"totalMoves", 20},
                {"extraMoves", 0},
                {"usedHint", 0},
                {"rewardAd", 0},
                {"star", 2},
                {"points", 1240},
                {"actionData", ""},
                {"playingProfile", ""},
                {"status", "WIN"},
                {"date", "2024-06-11 10:12:44"},
                {"timeOffset", "+02:00"}};
  json doc = {{"userActions", json::array({entry})}};
  auto fields = CommonFields(device, player_id, token);
  fields.emplace_back("player_action_data", doc.dump());
  const std::string form = Form(fields);
  // The marker has been through the encoder with the rest of the form, so the search must use its
  // encoded spelling, "%40PLAY_ID%40". The id later put in its place is not encoded, so it may
  // hold only characters that UrlEncode leaves alone, such as letters, digits and hyphens.
  const std::string mark = UrlEncode(kMark);
  const std::size_t at = form.find(mark);
  return {form.substr(0, at), form.substr(at + mark.size())};
}

std::string HttpPost(const std::string& action, int port, const std::string& body) {
  // HTTP/1.1 keeps a connection open unless one side says otherwise, so no Connection header is
  // needed. Content-Length counts the encoded body, which grows as the number in a play id gains
  // digits.
  return "POST " + std::string(kEndpoint) + "?action=" + action +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: vexmoor-load\r\nAccept: */*\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What one connection slot sends: the next request's bytes, and what its answer must hold.
struct Script {
  enum class Kind { kBare, kLogin, kUpdate };
  Kind kind = Kind::kBare;
  int port = 0;
  std::vector<std::string> logins;  // kBare, kLogin: turns through these
  PlayBody play;                    // kUpdate
  std::string slot_tag;

  void Next(std::uint64_t seq, std::string& request, std::string& expect) const {
    switch (kind) {
      case Kind::kBare:
      case Kind::kLogin:
        // Goes round the prepared requests: with 8 of them, seq 8 sends the first again. The list
        // must not be empty, and LoginScripts puts in at least one.
        request = logins[seq % logins.size()];
        // An empty text is found in any answer, so for the bare servers only the status code
        // decides.
        expect = kind == Kind::kBare ? "" : "\"status\":\"OK\"";
        return;
      case Kind::kUpdate: {
        // The slot's tag keeps connections apart and seq keeps requests apart: tag "p4321r0-5"
        // with seq 17 gives "p4321r0-5-17".
        const std::string id = slot_tag + "-" + std::to_string(seq);
        request = HttpPost("updatePlayerActionData", port, play.before + id + play.after);
        // The quotes are part of the match, so an answer naming "p4321r0-5-17" does not pass for
        // "p4321r0-5-1".
        expect = "\"" + id + "\"";
        return;
      }
    }
  }
};

// --- Clients ---

struct Slot {
  const Script* script = nullptr;
  int fd = -1;
  std::string out;
  // How much of out the kernel has taken; after a partial write, Send goes on from here.
  std::size_t sent = 0;
  // Bytes received and not yet used up. An answer may arrive in pieces, so this grows until
  // AnswerLength finds it whole.
  std::string in;
  std::string expect;
  Clock::time_point began;
  // Keeps counting across reconnects, so a new connection does not send an earlier play id again.
  std::uint64_t seq = 0;
  // Set by the first complete answer, whatever its status, and never cleared; it decides whether
  // this connection counts as served.
  bool answered = false;
  // True from the start of a request until its answer is complete or the connection is replaced.
  bool waiting = false;
  std::uint32_t events = 0;  // what epoll watches for
};

// Each client thread writes to its own tally, so no locking is needed; Drive adds them up after
// the threads have been joined.
struct Tally {
  std::vector<double> latencies_ms;
  std::int64_t errors = 0;
  std::int64_t reconnects = 0;
  std::int64_t cut_off = 0;  // errors that were a connection closed under a request
  int served = 0;
};

int Connect(int port) {  // blocking, then non-blocking once open
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  const int yes = 1;
  // Turns off the delay TCP may add to small writes while it waits for acknowledgements, which
  // would otherwise appear as server latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

// The answer's length once its head is in; 0 while it is not. `close` when the server ends the
// connection after it.
std::size_t AnswerLength(const std::string& in, int& status, bool& close) {
  const std::size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return 0;
  status = 0;
  // In "HTTP/1.1 200 OK" the code starts at offset 9, after the eight characters of the version
  // and a space.
  if (in.size() > 12) status = std::atoi(in.c_str() + 9);
  std::size_t length = 0;
  close = false;
  std::size_t line = in.find("\r\n");
  while (line < head_end) {
    // Each pass begins at the line break before a header. The last header's own break is at
    // head_end, which ends the loop.
    const std::size_t next = in.find("\r\n", line + 2);
    std::string_view h(in.data() + line + 2, next - line - 2);
    const std::size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string name(h.substr(0, colon));
      // Header names are case-insensitive in HTTP, so they are lowered before being compared.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-length") length = std::strtoull(std::string(value).c_str(), nullptr, 10);
      if (name == "connection" && (value == "close" || value == "Close")) close = true;
    }
    line = next;
  }
  // The 4 is the blank line after the head. With head_end at 100 and a body of 57 the answer takes
  // 161 bytes; with 120 received this returns 0, and the caller reads on. An answer without
  // Content-Length is taken to end with its head.
  const std::size_t total = head_end + 4 + length;
  return in.size() >= total ? total : 0;
}

// Drives its slots from one thread and one epoll set. Each slot has at most one request under way
// and sends the next when the answer is in, so the load adapts to the server's speed. Connect must
// come before Run, which needs the epoll set and the open sockets; Run closes them all at the end,
// so an object serves for one run.
class ClientThread {
 public:
  // The slots belong to Drive and must outlive this object. No slot may be given to two threads,
  // since they are changed without a lock.
  explicit ClientThread(std::vector<Slot*> slots) : slots_(std::move(slots)) {}

  // Opens every connection before the clock starts: a server with a short listen backlog takes
  // a burst of connections slowly, and that is not what is measured.
  void Connect(Tally& tally) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    // The real end is not known until all threads have connected, so until Run sets it the end
    // lies out of reach.
    to_ = Clock::time_point::max();
    for (std::size_t i = 0; i < slots_.size(); ++i) Open(i, tally, false);
  }

  void Run(Tally& tally, Clock::time_point measure_from, Clock::time_point measure_to) {
    from_ = measure_from;
    to_ = measure_to;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      // A slot whose connection failed stays at -1 and sits out the run; its error was counted
      // when the attempt was made.
      if (slots_[i]->fd >= 0) Start(i, tally);
    }
    std::vector<epoll_event> events(256);
    char buffer[64 * 1024];
    while (Clock::now() < to_) {
      // The 20 ms limit brings the loop back to its clock check even when no server answers. More
      // than 256 ready sockets are no loss, as the rest are reported by the next call.
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      for (int e = 0; e < n; ++e) {
        // The event carries the slot's index, stored by Open, so no lookup by descriptor is
        // needed.
        const std::size_t index = events[static_cast<std::size_t>(e)].data.u64;
        Slot& s = *slots_[index];
        if (s.fd < 0) continue;
        if (events[static_cast<std::size_t>(e)].events & EPOLLOUT) Send(index, tally);
        // Send may have replaced the connection, and the descriptor is -1 if the new one could not
        // be opened.
        if (s.fd < 0) continue;
        bool gone = false;
        while (true) {
          const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
          if (got > 0) {
            s.in.append(buffer, static_cast<std::size_t>(got));
            // A short read is taken as the end of the data, which saves a further call that would
            // only report EAGAIN. If more arrives, epoll reports the socket again, because it is
            // used in level-triggered mode.
            if (static_cast<std::size_t>(got) < sizeof buffer) break;  // drained for now
            continue;
          }
          if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
          // Reached when the peer has closed, where recv returns 0, or on a real socket error.
          // Bytes read before that are still examined below, since the last answer may have come
          // together with the close.
          gone = true;
          break;
        }
        int status = 0;
        bool close = false;
        const std::size_t length = s.waiting ? AnswerLength(s.in, status, close) : 0;
        if (length > 0) {
          const Clock::time_point now = Clock::now();
          // Searches only this answer's bytes, so text that follows it in the buffer cannot
          // satisfy the check.
          const bool ok = status == 200 && std::string_view(s.in).substr(0, length).find(
                                               s.expect) != std::string_view::npos;
          s.answered = true;
          s.waiting = false;
          // Both ends must lie inside the window. With 1 s of warm-up and 5 s measured, a request
          // begun at 0.99 s is left out even if it ends at 1.01 s, and so is one answered after 6
          // s. A wrong answer inside the window counts as an error and still gives a latency.
          if (s.began >= from_ && now <= to_) {
            tally.latencies_ms.push_back(
                std::chrono::duration<double, std::milli>(now - s.began).count());
            if (!ok) ++tally.errors;
          }
          s.in.erase(0, length);
          // A close that follows a complete answer is only a reconnect, not an error.
          if (close || gone) {
            Reopen(index, tally);
          } else {
            Start(index, tally);
          }
        } else if (gone) {
          // Cut off with a request under way.
          if (Clock::now() <= to_) {
            // There is no test against from_ here, so a request cut off during the warm-up counts
            // too, unlike a wrong answer.
            ++tally.errors;
            ++tally.cut_off;
          }
          Reopen(index, tally);
        }
      }
    }
    for (Slot* s : slots_) {
      // Requests still under way when time is up are dropped without an error; the slot counts as
      // served if any earlier request, warm-up included, was answered.
      if (s->answered) ++tally.served;
      if (s->fd >= 0) ::close(s->fd);
      s->fd = -1;
    }
    ::close(epoll_);
  }

 private:
  void Open(std::size_t index, Tally& tally, bool start = true) {
    Slot& s = *slots_[index];
    // The leading :: is needed because the member function Connect hides the free one of the same
    // name.
    s.fd = ::Connect(s.script->port);
    if (s.fd < 0) {
      ++tally.errors;
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = index;
    s.events = EPOLLIN;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev);
    if (start) Start(index, tally);
  }

  void Reopen(std::size_t index, Tally& tally) {
    Slot& s = *slots_[index];
    // The socket leaves the epoll set while its descriptor is still valid; once closed, the number
    // may be given to another socket.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
    ::close(s.fd);
    s.fd = -1;
    // Half an answer from the old connection must not stand in front of the first answer on the
    // new one.
    s.in.clear();
    s.waiting = false;
    ++tally.reconnects;
    // The interrupted request is not sent again: Open goes on to Start, which takes the next seq.
    if (Clock::now() < to_) Open(index, tally);
  }

  void Start(std::size_t index, Tally& tally) {
    Slot& s = *slots_[index];
    // Send can come back here through Reopen and Open when a connection fails, so this check also
    // ends that circle once time is up.
    if (Clock::now() >= to_) return;
    s.script->Next(s.seq++, s.out, s.expect);
    s.sent = 0;
    s.waiting = true;
    // Taken after the request has been built and just before the first send, so latency leaves out
    // the client's own preparation.
    s.began = Clock::now();
    Send(index, tally);
  }

  void Send(std::size_t index, Tally& tally) {
    Slot& s = *slots_[index];
    while (s.sent < s.out.size()) {
      // With MSG_NOSIGNAL, writing to a connection the server has closed returns an error instead
      // of raising SIGPIPE, which would end the whole process.
      const ssize_t n = ::send(s.fd, s.out.data() + s.sent, s.out.size() - s.sent, MSG_NOSIGNAL);
      if (n > 0) {
        s.sent += static_cast<std::size_t>(n);
        continue;
      }
      // The socket's buffer is full; the rest goes out when epoll reports it writable.
      if (n < 0 && errno == EAGAIN) break;
      ++tally.errors;
      Reopen(index, tally);
      return;
    }
    // Writability is watched only while bytes are left over. An idle socket is nearly always
    // writable, so watching it constantly would wake the loop without cause.
    const std::uint32_t want = EPOLLIN | (s.sent < s.out.size() ? EPOLLOUT : 0u);
    // The last mask is remembered in the slot so that a request sent in one go needs no epoll_ctl
    // call.
    if (want != s.events) {
      s.events = want;
      epoll_event ev{};
      ev.events = want;
      ev.data.u64 = index;
      epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &ev);
    }
  }

  std::vector<Slot*> slots_;
  Clock::time_point from_;
  Clock::time_point to_;
  int epoll_ = -1;
};

struct Figures {
  // Must stay the first member: the failure paths return {"bare-stack"} or {what}, which fill in
  // the name and leave all figures at zero.
  std::string target;
  double rps = 0;
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  int served = 0;
  int connections = 0;
  std::int64_t errors = 0;
  std::int64_t requests = 0;
  std::int64_t reconnects = 0;
  std::int64_t cut_off = 0;
};

double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  // The input must be sorted in rising order. The position is rounded down: with 1000 samples,
  // 0.99 x 999 = 989.01 picks index 989, with no interpolation between neighbours.
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// Each slot connects to its script's port.
Figures Drive(const Options& o, const std::vector<Script>& scripts) {
  // Sized once and never resized, because the threads hold pointers into it.
  std::vector<Slot> slots(scripts.size());
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].script = &scripts[i];
  // More threads than connections would leave some with nothing to do: 2 connections and 4 threads
  // give 2 threads.
  const int threads = std::max(1, std::min(o.client_threads, o.connections));
  // The clock starts once every thread has its connections open.
  Clock::time_point from;
  Clock::time_point to;
  // The barrier runs this once, after the last thread arrives and before any is released, so from
  // and to are written before they are read, without a lock. std::barrier requires a completion
  // function that cannot throw, hence the noexcept.
  auto on_open = [&]() noexcept {
    const auto seconds = [](double s) {
      return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    from = Clock::now() + seconds(o.warmup);
    to = from + seconds(o.duration);
  };
  std::barrier open(threads, on_open);
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  const std::vector<int> cpus = ParseCpus(o.client_cpus);
  for (int t = 0; t < threads; ++t) {
    std::vector<Slot*> mine;
    // Deals the slots out in turn: of 4 threads, thread 1 takes slots 1, 5, 9 and so on, so shares
    // differ by at most one.
    for (std::size_t i = static_cast<std::size_t>(t); i < slots.size();
         i += static_cast<std::size_t>(threads)) {
      mine.push_back(&slots[i]);
    }
    workers.emplace_back([&, t, mine = std::move(mine)]() mutable {
      // Replaces the mask inherited from the main thread, which is the servers' one. With no
      // client list the inherited mask stays.
      PinThread(pthread_self(), cpus);
      Tally& tally = tallies[static_cast<std::size_t>(t)];
      ClientThread client(std::move(mine));
      client.Connect(tally);
      open.arrive_and_wait();
      client.Run(tally, from, to);
    });
  }
  for (std::thread& w : workers) w.join();
  Figures f;
  std::vector<double> all;
  for (Tally& t : tallies) {
    all.insert(all.end(), t.latencies_ms.begin(), t.latencies_ms.end());
    f.errors += t.errors;
    f.served += t.served;
    f.reconnects += t.reconnects;
    f.cut_off += t.cut_off;
  }
  std::sort(all.begin(), all.end());
  f.connections = static_cast<int>(scripts.size());
  f.requests = static_cast<std::int64_t>(all.size());
  // Divides by the planned window and not by time measured afterwards: 50,000 recorded answers in
  // 5 s give 10,000 per second. Wrong answers are among them, so read this beside the errors.
  f.rps = static_cast<double>(all.size()) / o.duration;
  f.p50 = Percentile(all, 0.5);
  f.p99 = Percentile(all, 0.99);
  f.max = all.empty() ? 0 : all.back();
  return f;
}

// --- Targets ---

// Connection i goes to ports[i % ports.size()].
std::vector<Script> LoginScripts(const Options& o, const std::vector<int>& ports, Script::Kind kind,
                                 const std::string& run_tag) {
  std::vector<Script> scripts(static_cast<std::size_t>(o.connections));
  for (int i = 0; i < o.connections; ++i) {
    Script& s = scripts[static_cast<std::size_t>(i)];
    s.kind = kind;
    s.port = ports[static_cast<std::size_t>(i) % ports.size()];
    for (int k = 0; k < std::max(1, o.players_per_connection); ++k) {
      // Run tag, connection and player number together make the device id, so connections in a run
      // do not share a player.
      const std::string device =
          "load-" + run_tag + "-" + std::to_string(i) + "-" + std::to_string(k);
      // Built here, before the clock starts. The bare targets receive the same login requests as
      // the game server, so request size does not tilt the comparison.
      s.logins.push_back(HttpPost("login", s.port, LoginBody(device)));
    }
  }
  return scripts;
}

// A bare server answering the fixed body, on httplib's own sockets and threads. Its pool has a
// thread per connection, or connections past the pool's size would wait for a free thread.
Figures RunBareHttplib(const Options& o, const std::string& run_tag) {
  httplib::Server bare;
  bare.set_tcp_nodelay(true);
  // httplib closes a connection after a set number of requests; a limit this high keeps reconnects
  // out of the figures.
  bare.set_keep_alive_max_count(1 << 30);
  const int pool = o.connections + 8;
  bare.new_task_queue = [pool] { return new httplib::ThreadPool(static_cast<std::size_t>(pool)); };
  bare.Post(kEndpoint, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kBareAnswer), "application/json");
  });
  // Binding takes a free port before the serving thread starts, so the number is known when the
  // scripts are made.
  const int port = bare.bind_to_any_port("127.0.0.1");
  std::thread serving([&bare] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::yield();
  Figures f = Drive(o, LoginScripts(o, {port}, Script::Kind::kBare, run_tag));
  // Stopping makes the listening call return, which lets the join finish. Both must happen before
  // bare is destroyed, because the thread uses it by reference.
  bare.stop();
  serving.join();
  f.target = "bare-httplib";
  return f;
}

// The same fixed answer behind the game server's own connection layer and routes.
Figures RunBareStack(const Options& o, const std::string& run_tag) {
  server::Config config;
  // Zero leaves the default that Config already holds.
  if (o.server_threads > 0) config.threads = o.server_threads;
  server::Routes routes;
  routes.Post(kEndpoint, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kBareAnswer), "application/json");
  });
  server::Connections connections(config, routes);
  // As with the other bare server, the port is bound first and served from a second thread.
  auto bound = connections.Bind();
  if (!bound) {
    std::cerr << "bare-stack: " << bound.error() << '\n';
    return {"bare-stack"};
  }
  std::thread serving([&connections] { connections.Run(); });
  Figures f = Drive(o, LoginScripts(o, {bound.value()}, Script::Kind::kBare, run_tag));
  connections.Stop();
  serving.join();
  f.target = "bare-stack";
  return f;
}

void RemoveDatabase(const fs::path& dir) {
  std::error_code ec;
  // The error code form does not throw on a file system error, so a folder that does not exist yet
  // is no obstacle and a failed clean-up does not end the benchmark.
  fs::remove_all(dir, ec);
}

std::optional<std::pair<std::string, std::string>> SignIn(int port, const std::string& device) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Post(std::string(kEndpoint) + "?action=login", LoginBody(device),
                         "application/x-www-form-urlencoded");
  if (!res || res->status != 200) return std::nullopt;
  // With exceptions switched off, a body that is not JSON gives a discarded value, which fails the
  // object test on the next line.
  const json answer = json::parse(res->body, nullptr, false);
  if (!answer.is_object() || !answer.contains("userDetails")) return std::nullopt;
  const json& details = answer["userDetails"];
  // dump() gives the id's JSON text, so a number 42 becomes "42", ready for a form field.
  return std::make_pair(details["playerId"].dump(), details.value("accessToken", std::string()));
}

// The game server, `--instances` of it on one store (a fresh SQLite file in a temp folder unless
// --database names one): "login" or "update".
Figures RunOurs(const Options& o, const std::string& what, bool request_log,
                const std::string& run_tag) {
  const fs::path dir = fs::temp_directory_path() /
                       ("vexmoor_load_" + std::to_string(getpid()) + "_" + what + "_" + run_tag);
  // A target's logged and unlogged variants use the same folder name within a run, so it is
  // emptied before use as well as after.
  RemoveDatabase(dir);
  fs::create_directories(dir);
  server::Config config;
  // All instances start from this one config and therefore share the same store.
  config.database_path = o.database.empty() ? (dir / "load.db").string() : o.database;
  if (o.server_threads > 0) config.threads = o.server_threads;
  if (o.database_pool > 0) config.database_pool_size = o.database_pool;
  config.log_requests = request_log;
  std::vector<std::unique_ptr<server::Server>> servers;
  std::vector<int> ports;
  for (int n = 0; n < std::max(1, o.instances); ++n) {
    servers.push_back(std::make_unique<server::Server>(config));
    if (engine::Status st = servers.back()->Start(); !st) {
      std::cerr << what << ": " << st.error() << '\n';
      return {what};
    }
    ports.push_back(servers.back()->Port());
  }
  std::vector<Script> scripts;
  if (what == "login") {
    scripts = LoginScripts(o, ports, Script::Kind::kLogin, run_tag);
  } else {
    // Every connection plays as its own guest, signed in before the clock starts on the
    // instance it then talks to.
    scripts.resize(static_cast<std::size_t>(o.connections));
    for (int i = 0; i < o.connections; ++i) {
      const int port = ports[static_cast<std::size_t>(i) % ports.size()];
      const std::string device = "load-" + run_tag + "-" + std::to_string(i);
      auto account = SignIn(port, device);
      if (!account) {
        std::cerr << "update: sign-in failed\n";
        // One failed sign-in gives up the whole target, whose row then shows zeros, rather than
        // measuring with fewer connections than were asked for.
        return {what};
      }
      Script& s = scripts[static_cast<std::size_t>(i)];
      s.kind = Script::Kind::kUpdate;
      s.port = port;
      s.slot_tag = "p" + run_tag + "-" + std::to_string(i);
      s.play = PlayBodyFor(device, account->first, account->second);
    }
  }
  Figures f = Drive(o, scripts);
  // The servers are stopped and destroyed before their folder is deleted, so none still has the
  // SQLite file open.
  for (auto& srv : servers) srv->Stop();
  servers.clear();
  RemoveDatabase(dir);
  f.target = what + (request_log ? "" : " (no request log)");
  return f;
}

// --- Report ---

Figures Median(std::vector<Figures> runs) {
  // Takes a pointer to a member, so one helper serves each figure. For an even number of runs it
  // picks the upper of the two middle values: of 4 runs, the third smallest.
  auto mid = [&runs](auto member) {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(static_cast<double>(f.*member));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Figures m = runs.front();
  // Each median is found by itself, so the rate, p50 and p99 in one row may come from different
  // runs.
  m.rps = mid(&Figures::rps);
  m.p50 = mid(&Figures::p50);
  m.p99 = mid(&Figures::p99);
  // The remaining figures are not medians: max and served show the worst run, and the counts are
  // summed over all runs, so a single bad run stays visible.
  m.max = 0;
  m.served = runs.front().connections;
  m.errors = 0;
  m.requests = 0;
  m.reconnects = 0;
  m.cut_off = 0;
  for (const Figures& f : runs) {
    m.max = std::max(m.max, f.max);
    m.served = std::min(m.served, f.served);
    m.errors += f.errors;
    m.requests += f.requests;
    m.reconnects += f.reconnects;
    m.cut_off += f.cut_off;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Load on the game server and on bare servers over the same loopback"};
  app.add_option("--connections", o.connections, "keep-alive connections")
      ->check(CLI::Range(1, 4096));
  app.add_option("--threads", o.client_threads, "client threads driving them");
  app.add_option("--duration", o.duration, "measured seconds per run");
  app.add_option("--warmup", o.warmup, "seconds before the measuring starts");
  app.add_option("--runs", o.runs, "runs per target (medians shown)")->check(CLI::Range(1, 99));
  app.add_option("--players", o.players_per_connection,
                 "distinct players per connection for login");
  app.add_option("--server-threads", o.server_threads, "server workers (0: its default)");
  app.add_option("--targets", o.targets, "comma list of bare-httplib, bare-stack, login, update");
  app.add_option("--request-log", o.request_log, "the game server's request log: on, off, both")
      ->check(CLI::IsMember({"on", "off", "both"}));
  app.add_option("--server-cpus", o.server_cpus, "cores for the servers, as 0-3,8");
  app.add_option("--client-cpus", o.client_cpus, "cores for the clients");
  app.add_option("--database", o.database,
                 "the game server's store, e.g. postgresql://USER@HOST:PORT/NAME (default: a "
                 "fresh SQLite file per run)");
  app.add_option("--instances", o.instances, "game servers on that one store")
      ->check(CLI::Range(1, 16));
  app.add_option("--database-pool", o.database_pool,
                 "PostgreSQL connections per instance (0: the server's default)");
  app.add_flag("--json", o.json_out, "JSON instead of the table");
  CLI11_PARSE(app, argc, argv);
  // The rate is a division by this value, so zero has to be refused.
  if (o.duration <= 0) {
    std::cerr << "--duration must be positive\n";
    return 2;
  }

  // The request log goes where the server's goes, standard error; with stderr sent to
  // /dev/null it costs what formatting and writing cost.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("vexmoor-load"));
  spdlog::set_level(spdlog::level::info);
  // Pins the main thread before any server exists, so the threads the servers start inherit these
  // cores.
  if (!PinThread(pthread_self(), ParseCpus(o.server_cpus))) {
    std::cerr << "cannot pin to " << o.server_cpus << '\n';
    return 2;
  }

  std::vector<std::string> order;
  for (const std::string& t : Split(o.targets)) {
    if (t == "login" || t == "update") {
      // Written as two "not the other" tests so that "both" passes each of them and adds the plain
      // target and its /nolog twin.
      if (o.request_log != "off") order.push_back(t);
      if (o.request_log != "on") order.push_back(t + "/nolog");
    } else if (t == "bare-httplib" || t == "bare-stack") {
      order.push_back(t);
    } else {
      std::cerr << "unknown target " << t << '\n';
      return 2;
    }
  }
  std::map<std::string, std::vector<Figures>> results;
  // Runs are the outer loop and targets the inner one, so a slow spell on the machine is spread
  // over the targets instead of falling on one.
  for (int run = 0; run < o.runs; ++run) {
    for (const std::string& t : order) {
      // The process id keeps the players of one invocation apart from an earlier one's on a
      // store that outlives the run.
      const std::string tag = std::to_string(getpid()) + "r" + std::to_string(run);
      Figures f;
      if (t == "bare-httplib") {
        f = RunBareHttplib(o, tag);
      } else if (t == "bare-stack") {
        f = RunBareStack(o, tag);
      } else {
        const bool nolog = t.ends_with("/nolog");
        // Cuts the six characters of "/nolog", so "login/nolog" runs as "login" with the request
        // log off.
        f = RunOurs(o, nolog ? t.substr(0, t.size() - 6) : t, !nolog, tag);
      }
      results[t].push_back(f);
      // Progress lines would mix with the JSON on standard output, so they are printed only for
      // the table.
      if (!o.json_out) {
        std::printf("run %d %-28s %10.0f req/s  p99 %.2f ms\n", run + 1, f.target.c_str(), f.rps,
                    f.p99);
      }
    }
  }

  std::vector<Figures> medians;
  // Follows the order of the command line; the map itself is sorted by name.
  for (const std::string& t : order) medians.push_back(Median(results[t]));
  auto rate = [&](const std::string& name) -> double {
    auto it = results.find(name);
    // A target that was not run has rate 0, which ratio turns into 0 instead of dividing by it.
    return it == results.end() ? 0 : Median(it->second).rps;
  };
  const double stack = rate("bare-stack");
  const double bare = rate("bare-httplib");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };

  if (o.json_out) {
    json out = {{"connections", o.connections},
                {"client_threads", o.client_threads},
                {"duration_s", o.duration},
                {"runs", o.runs},
                {"hardware_threads", std::thread::hardware_concurrency()},
                {"server_cpus", o.server_cpus},
                {"client_cpus", o.client_cpus},
                {"database", o.database.empty() ? std::string("sqlite (fresh file per run)")
                                                : server::RedactDatabaseUrl(o.database)},
                {"instances", o.instances},
                {"targets", json::array()}};
    for (const Figures& f : medians) {
      out["targets"].push_back({{"target", f.target},
                                {"requests_per_s", f.rps},
                                {"p50_ms", f.p50},
                                {"p99_ms", f.p99},
                                {"max_ms", f.max},
                                {"connections_served", f.served},
                                {"connections", f.connections},
                                {"errors", f.errors},
                                {"reconnects", f.reconnects},
                                {"errors_cut_off", f.cut_off},
                                {"ratio_to_bare_stack", ratio(f.rps, stack)},
                                {"ratio_to_bare_httplib", ratio(f.rps, bare)}});
    }
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  std::printf(
      "%d connections, %d client threads, %.1f s measured after %.1f s, %d run(s), "
      "medians; store %s, %d instance(s)\n",
      o.connections, o.client_threads, o.duration, o.warmup, o.runs,
      o.database.empty() ? "sqlite" : server::RedactDatabaseUrl(o.database).c_str(), o.instances);
  std::printf("%-28s %10s %8s %8s %8s %9s %7s %8s %8s\n", "target", "req/s", "p50 ms", "p99 ms",
              "max ms", "served", "errors", "/stack", "/httplib");
  // The last two columns compare rates: 30,000 requests per second against 40,000 on the bare
  // stack prints 0.750, and 0.000 means that there was no rate to compare with.
  for (const Figures& f : medians) {
    const std::string served = std::to_string(f.served) + "/" + std::to_string(f.connections);
    std::printf("%-28s %10.0f %8.2f %8.2f %8.2f %9s %7lld %8.3f %8.3f\n", f.target.c_str(), f.rps,
                f.p50, f.p99, f.max, served.c_str(), static_cast<long long>(f.errors),
                ratio(f.rps, stack), ratio(f.rps, bare));
  }
  return 0;
}
