// Running the game server: its health endpoint, its request log, its settings, and a stop on
// SIGTERM that answers what is under way and leaves the database whole.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/database.h"
#include "server/server.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kEndpoint = "/api/vexmoor/v1/?action=";

// A random suffix keeps runs at the same time, or one after a crash, out of each other's files.
// Each test removes its own directory at the end.
fs::path FreshDir(const std::string& name) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor_ops_" + name + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// The form of a first guest login, with no player and no token yet. The log test later searches
// the log for the name given here, so the two must change together.
httplib::Params LoginFields(const std::string& device) {
  return {{"device_id", device}, {"platform", "Android"}, {"player_id", "0"},
          {"access_token", ""},  {"login_type", "GUEST"}, {"life", "5"},
          {"coin", "120"},       {"level_number", "3"},   {"name", "Guest_51"},
          {"version_code", "1"}};
}

struct Account {
  std::int64_t id = 0;
  std::string token;
};

// Gives an empty Account, with id 0, when the request fails or the answer has no userDetails.
// Callers assert a positive id before they use the token.
Account SignIn(httplib::Client& client, const std::string& device) {
  auto res = client.Post(std::string(kEndpoint) + "login", LoginFields(device));
  if (!res || res->status != 200) return {};
  const json answer = json::parse(res->body, nullptr, false);
  // Checked first because indexing a constant json value by a key it lacks is not allowed.
  if (!answer.is_object() || !answer.contains("userDetails")) return {};
  return {answer["userDetails"].value("playerId", std::int64_t{0}),
          answer["userDetails"].value("accessToken", std::string())};
}

// The list of plays travels as JSON text inside one form field, so the document is dumped to a
// string before the form is encoded.
httplib::Params PlayUpload(const Account& acc, const std::string& play_id) {
  const json doc = {{"userActions", json::array({{{"playId", play_id}, {"status", "WIN"}}})}};
  return {{"player_id", std::to_string(acc.id)},
          {"access_token", acc.token},
          {"device_id", "ops-dev"},
          {"player_action_data", doc.dump()}};
}

// --- In-process: health and the request log ---

class ServerOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshDir("inproc"); }
  // The client goes before the server, and the server before the logger, so whatever the server
  // logs while stopping still has its sink. The default logger must be put back before the fixture
  // is destroyed, because the capturing sink writes to the member `log_`. `previous_logger_` is
  // null unless CaptureLog ran.
  void TearDown() override {
    client_.reset();
    server_.reset();
    if (previous_logger_) spdlog::set_default_logger(previous_logger_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts a server inside the test process and connects `client_` to the port it got. Call
  // CaptureLog first if the log is to be read from the server's start.
  void Start(bool log_requests = true) {
    server::Config config;
    config.database_path = (dir_ / "game.db").string();
    config.threads = 4;
    config.log_requests = log_requests;
    server_ = std::make_unique<server::Server>(config);
    ASSERT_TRUE(server_->Start().ok());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    client_->set_read_timeout(30);
  }

  // Everything logged from here until the test ends goes to `log_` (the logger before is put
  // back in TearDown).
  void CaptureLog() {
    previous_logger_ = spdlog::default_logger();
    // The _mt sink locks around each write, which is needed because the server's worker threads
    // log at the same time.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    auto logger = std::make_shared<spdlog::logger>("ops-test", sink);
    logger->set_level(spdlog::level::info);
    // Only the message is written, without time or level, so RequestLines can recognise a request
    // by how the line begins.
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
  }

  // Flushes the logger and picks the lines that begin with "request " from what was captured;
  // other messages of the server are skipped.
  std::vector<std::string> RequestLines() {
    spdlog::default_logger()->flush();
    std::vector<std::string> out;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("request ")) out.push_back(line);
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<server::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  std::shared_ptr<spdlog::logger> previous_logger_;
  std::ostringstream log_;
};

TEST_F(ServerOperationsTest, HealthSaysWhetherTheDatabaseAnswers) {
  Start();
  auto healthy = client_->Get("/health");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);
  // Compared as parsed JSON, so spacing and the order of the keys don't matter.
  EXPECT_EQ(json::parse(healthy->body), json::parse(R"({"status":"ok","database":"ok"})"));

  // The table the check reads is gone: the database no longer answers it.
  ASSERT_TRUE(server_->database()->Query("DROP TABLE schema_version", {}).ok());
  auto broken = client_->Get("/health");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 503);
  const json body = json::parse(broken->body, nullptr, false);
  EXPECT_EQ(body.value("database", ""), "unavailable") << broken->body;
  EXPECT_NE(body.value("status", ""), "ok");
}

TEST_F(ServerOperationsTest, EachRequestLogsOneLineWithoutTokenOrFields) {
  CaptureLog();
  Start();
  const Account acc = SignIn(*client_, "ops-log-device");
  ASSERT_GT(acc.id, 0);
  ASSERT_FALSE(acc.token.empty());
  ASSERT_TRUE(client_->Post(std::string(kEndpoint) + "updatePlayerActionData",
                            PlayUpload(acc, "play-secret-77")));
  httplib::Params wrong = PlayUpload(acc, "play-2");
  // Params can hold a key more than once, so the good token is removed first; emplace alone would
  // add a second access_token beside it.
  wrong.erase("access_token");
  wrong.emplace("access_token", std::string(64, 'f'));
  ASSERT_TRUE(client_->Post(std::string(kEndpoint) + "updatePlayerActionData", wrong));
  ASSERT_TRUE(client_->Post(std::string(kEndpoint) + "no-such-action-name", LoginFields("x")));
  ASSERT_TRUE(client_->Get("/health"));

  struct Expected {
    const char* action;
    const char* status;
    bool player;  // the checked player's id is on the line
  };
  // One entry for each request sent above, in the same order. An action name the server does not
  // know appears as "unknown", so text chosen by a client does not get into the log.
  const Expected expected[] = {
      {"login", "200", true},
      {"updatePlayerActionData", "200", true},
      {"updatePlayerActionData", "200", false},  // the wrong token: no player is known
      {"unknown", "200", false},
      {"health", "200", false},
  };
  const std::vector<std::string> lines = RequestLines();
  // The counts must agree before the loop, which uses the same index for both lists.
  ASSERT_EQ(lines.size(), std::size(expected)) << log_.str();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Expected& e = expected[i];
    // The space after the value makes the match exact: "action=login " does not match a longer
    // name that begins with login.
    EXPECT_NE(lines[i].find(std::string("action=") + e.action + " "), std::string::npos);
    EXPECT_NE(lines[i].find(std::string("status=") + e.status + " "), std::string::npos);
    EXPECT_NE(lines[i].find(" ms="), std::string::npos);
    const std::string player = " player=" + std::to_string(acc.id);
    // Compares two truth values, so the id must be present where a player was checked and absent
    // where none was.
    EXPECT_EQ(lines[i].find(player) != std::string::npos, e.player);
  }
  // Nothing the client sent beyond a known action name is written anywhere in the log.
  for (const std::string& secret : {acc.token, std::string(64, 'f'), std::string("ops-log-device"),
                                    std::string("play-secret-77"),
                                    std::string("no-such-action-name"), std::string("Guest_51")}) {
    EXPECT_EQ(log_.str().find(secret), std::string::npos) << secret;
  }
}

TEST_F(ServerOperationsTest, RequestLogCanBeTurnedOff) {
  CaptureLog();
  Start(false);
  // The requests must succeed; otherwise an empty log would prove nothing.
  ASSERT_GT(SignIn(*client_, "ops-quiet").id, 0);
  ASSERT_TRUE(client_->Get("/health"));
  EXPECT_TRUE(RequestLines().empty()) << log_.str();
}

TEST(ServerOperationsConfig, StopAndLogSettingsComeFromTheConfigFile) {
  const fs::path dir = FreshDir("cfg");
  struct Case {
    const char* text;
    double stop_timeout;
    bool log_requests;
  };
  // The expected defaults are taken from server::Config itself, so changing a default does not
  // break this test. The last case sets one key and checks that the other keeps its default.
  const server::Config defaults;
  const Case cases[] = {
      {"{}", defaults.stop_timeout_seconds, defaults.log_requests},
      {R"({"stop_timeout": 2.5, "log_requests": false})", 2.5, false},
      {R"({"log_requests": true})", defaults.stop_timeout_seconds, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir / "s.json", std::ios::binary | std::ios::trunc) << c.text;
    auto config = server::LoadConfig((dir / "s.json").string(), server::Config{});
    ASSERT_TRUE(config.ok()) << config.error();
    // Exact comparison works here because 2.5 has an exact binary form.
    EXPECT_EQ(config->stop_timeout_seconds, c.stop_timeout);
    EXPECT_EQ(config->log_requests, c.log_requests);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// --- The real binary: a graceful stop ---

// vexmoor-server in a child process; its first line on standard output is the port.
class ServerProcess {
 public:
  // Starts the program and waits for its port, so once the constructor returns the server can be
  // reached, or port() is 0.
  ServerProcess(const fs::path& dir, const fs::path& catalogue) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string db = (dir / "game.db").string();
    const std::string cat = catalogue.string();
    // The stop and the answers wait as long as the tests' patience: a loaded machine may take
    // its time reading the downloads.
    const std::string config = (dir / "server.json").string();
    const int patience = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(testing_support::Patience()).count());
    std::ofstream(config) << "{\"stop_timeout\": " << patience
                          << ", \"request_timeout\": " << patience << "}";
    const std::string log = (dir / "server.log").string();
    // The strings the child needs are built before the fork, so between fork and exec it only
    // rearranges descriptors.
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      ::close(out[0]);
      ::close(out[1]);
      // The argument list of a variadic function must end in a null of pointer type, which is what
      // the cast provides.
      execl(VEXMOOR_SERVER_BINARY, VEXMOOR_SERVER_BINARY, "--port", "0", "--database", db.c_str(),
            "--catalogue", cat.c_str(), "--config", config.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec failed. _exit skips the exit handlers and the buffered output that
      // the child copied from the test program.
      _exit(127);
    }
    ::close(out[1]);
    FILE* in = fdopen(out[0], "r");
    // Waits for the server to print a number. If it ends first, the pipe reaches end of file,
    // nothing is read and the port becomes 0; this works because the parent closed its own write
    // end above.
    if (in && std::fscanf(in, "%d", &port_) != 1) port_ = 0;
    if (in) std::fclose(in);
  }
  // For a test that ended early: the process is killed and reaped. After Wait the id may belong to
  // another process, so `waited_` keeps the signal from being sent.
  ~ServerProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  int port() const { return port_; }
  void Signal(int sig) const { kill(pid_, sig); }
  // The wait status once the process has ended.
  int Wait() {
    int status = 0;
    // A signal to the test program can interrupt the wait, which is then taken up again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool waited_ = false;
};

// Returns a connected socket that the caller closes, or -1. The stop test takes -1 to mean that
// the server no longer accepts connections.
int ConnectTo(int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) {
    // Set before connecting, because TCP settles its window scaling during the connection setup. A
    // small buffer makes the server's sending stall early.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what has come, without waiting; false once the peer closed.
bool ReadSome(int fd, std::string& into) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

// The length of a whole answer once its head has arrived; 0 before.
std::size_t AnswerLength(const std::string& in) {
  const std::size_t head = in.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  const std::size_t at = in.find("Content-Length: ");
  if (at == std::string::npos || at > head) return 0;
  // 16 is the length of "Content-Length: "; stoull stops by itself at the end of the line.
  return head + 4 + std::stoull(in.substr(at + 16));
}

TEST(ServerGracefulStop, SigtermAnswersWhatIsUnderWayThenClosesTheDatabaseAndExitsZero) {
  const fs::path dir = FreshDir("stop");
  // A catalogue far larger than the socket buffers between the two ends, so its download is
  // still being sent when the signal comes.
  const fs::path catalogue = dir / "levels.json";
  {
    std::ofstream out(catalogue, std::ios::binary);
    // 12 << 20 is 12,582,912 bytes of filler. The enclosing block closes the stream, so the size
    // taken below is that of the whole file.
    out << R"({"levels":[{"levelNumber":1,"moves":20}],"notes":")" << std::string(12 << 20, 'n')
        << "\"}";
  }
  const std::uintmax_t catalogue_size = fs::file_size(catalogue);
  ServerProcess server(dir, catalogue);
  ASSERT_GT(server.port(), 0) << "the server did not start";

  // A write that was answered, and a keep-alive connection left idle after it.
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60);
  const Account acc = SignIn(client, "stop-device");
  ASSERT_GT(acc.id, 0);
  auto stored = client.Post(std::string(kEndpoint) + "updatePlayerActionData",
                            PlayUpload(acc, "kept-before-stop"));
  ASSERT_TRUE(stored);
  // The answer must name the play id: the final check of the database rests on the server having
  // acknowledged this write.
  ASSERT_NE(stored->body.find("kept-before-stop"), std::string::npos) << stored->body;
  const int idle = ConnectTo(server.port());
  ASSERT_GE(idle, 0);

  // Downloads whose answers have begun and cannot all be sent until the peers read them.
  constexpr int kDownloads = 3;
  std::vector<int> downloads;
  std::vector<std::string> heard(kDownloads);
  // Written by hand and sent on a raw socket, so the test decides when the answer is read. The
  // Content-Length of 13 is the size of "is_zip_data=0" and must change with it.
  const std::string request = std::string("POST ") + kEndpoint +
                              "getActiveLevelData HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: 13\r\n\r\nis_zip_data=0";
  for (int i = 0; i < kDownloads; ++i) {
    const int fd = ConnectTo(server.port(), 4096);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    downloads.push_back(fd);
  }
  // The signal may be sent only once each download's head has arrived. Before that, a request
  // might still be waiting in the server, and the test would no longer be about answers already
  // begun.
  for (int i = 0; i < kDownloads; ++i) {
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] { return AnswerLength(heard[static_cast<std::size_t>(i)]) > 0; },
        [&] {
          ReadSome(downloads[static_cast<std::size_t>(i)], heard[static_cast<std::size_t>(i)]);
        }));
  }

  server.Signal(SIGTERM);

  // New connections are refused from now on, and the idle one is closed...
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        // A connection may still succeed for a moment after the signal, so successful attempts are
        // closed and tried again until one is refused.
        const int fd = ConnectTo(server.port());
        if (fd < 0) return true;
        ::close(fd);
        return false;
      },
      [] {}));
  std::string idle_heard;
  // ReadSome gives false once the server has closed this connection. No request was sent on it, so
  // no bytes may have arrived.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !ReadSome(idle, idle_heard); }, [] {}));
  EXPECT_TRUE(idle_heard.empty()) << idle_heard;
  ::close(idle);

  // ...while every download under way still arrives whole.
  for (int i = 0; i < kDownloads; ++i) {
    std::string& got = heard[static_cast<std::size_t>(i)];
    const int fd = downloads[static_cast<std::size_t>(i)];
    char buffer[64 * 1024];
    // Continues from the bytes read before the signal. The head is already there, so AnswerLength
    // is the full size from the first pass on.
    while (got.size() < AnswerLength(got)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    // The loop also ends when the connection closes early, and then the size falls short of the
    // announced length.
    ASSERT_EQ(got.size(), AnswerLength(got)) << "download " << i << " was cut off";
    EXPECT_EQ(got.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    // Taking off the head and its four closing bytes leaves the body, which must be as long as the
    // catalogue file.
    EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, catalogue_size);
    ::close(fd);
  }

  const int status = server.Wait();
  // Checked first, because an exit code exists only if the process was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The database was closed: its log folded back into the file, which holds the write.
  const fs::path db = dir / "game.db";
  std::error_code ec;
  // Looked at before the test opens the database itself, since a new connection may create the
  // -wal file again. SQLite removes or empties it when the last connection closes cleanly.
  EXPECT_TRUE(!fs::exists(db.string() + "-wal") || fs::file_size(db.string() + "-wal", ec) == 0);
  sqlite3* check = nullptr;
  // Read-only, so the check can't repair or change what the server left behind.
  ASSERT_EQ(sqlite3_open_v2(db.string().c_str(), &check, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Gives the first column of the first row as text, or an empty string when the query fails,
  // which matches neither expected value. The text is copied before finalize, which frees SQLite's
  // memory for it.
  auto one = [check](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(check, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one("SELECT COUNT(*) FROM play_records WHERE play_id = 'kept-before-stop'"), "1");
  sqlite3_close(check);
  fs::remove_all(dir, ec);
}

}  // namespace
