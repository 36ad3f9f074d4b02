#include "tests/support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pqxx/pqxx>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "vexmoor";

// The newest installed server's programs: Debian keeps each major version in its own folder.
std::optional<fs::path> FindBinDir() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb", ec) && fs::exists(bin / "postgres", ec)) found.push_back(bin);
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::atoi(a.parent_path().filename().c_str()) <
           std::atoi(b.parent_path().filename().c_str());
  });
  return found.back();
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

std::string Tail(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > 1500 ? s.substr(s.size() - 1500) : s;
}

// Who the cluster runs as: PostgreSQL refuses root.
struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Starts `args` with its output in `log`, as `who`. The child ends with the thread that started
// it, so a test binary that dies leaves no server behind.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log, const RunAs& who) {
  // Everything the child needs is made before the fork: it only switches user and execs.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (who.switch_user &&
        (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0)) {
      _exit(126);
    }
    // After the switch: a change of user clears this.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  return pid;
}

class Cluster {
 public:
  // Starts the cluster on first use; empty when it cannot (`missing_` says why).
  std::string AdminUrl() {
    std::lock_guard lock(mutex_);
    if (pid_ < 0 && missing_.empty()) Start();
    if (!missing_.empty()) return {};
    return Url("postgres");
  }
  std::string Url(const std::string& database) const {
    return std::string("postgresql://") + kUser + "@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
  }
  const std::string& missing() const { return missing_; }

  void Stop() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0) {
      // Immediate shutdown: the data is thrown away anyway.
      kill(pid_, SIGQUIT);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      dir_.clear();
    }
    missing_.clear();
  }

 private:
  void Start() {
    const std::optional<fs::path> bin = FindBinDir();
    if (!bin) {
      missing_ =
          "no initdb and postgres under /usr/lib/postgresql/*/bin; scripts/setup installs "
          "them";
      return;
    }
    RunAs who;
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (pw == nullptr) pw = getpwnam("nobody");
      if (pw == nullptr) {
        missing_ = "running as root and there is neither a postgres nor a nobody user";
        return;
      }
      who = {true, pw->pw_uid, pw->pw_gid};
    }
    std::string pattern = (fs::temp_directory_path() / "vexmoor_pg_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      missing_ = "cannot make a temporary folder";
      return;
    }
    dir_ = pattern;
    if (who.switch_user && chown(dir_.c_str(), who.uid, who.gid) != 0) {
      missing_ = "cannot hand " + dir_.string() + " to the cluster's user";
      return;
    }
    const fs::path data = dir_ / "data";
    const pid_t init = Spawn({(*bin / "initdb").string(), "-D", data.string(), "-U", kUser, "-A",
                              "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                             dir_ / "initdb.log", who);
    int status = 0;
    if (init < 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      missing_ = "initdb failed: " + Tail(dir_ / "initdb.log");
      return;
    }
    // A port found free may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
      port_ = FreePort();
      const pid_t pid =
          Spawn({(*bin / "postgres").string(), "-D", data.string(), "-p", std::to_string(port_),
                 "-k", dir_.string(), "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                 "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                 "max_connections=100", "-c", "shared_buffers=32MB"},
                dir_ / "server.log", who);
      if (pid < 0) break;
      if (WaitUntilReady(pid)) {
        pid_ = pid;
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (pid_ < 0) missing_ = "postgres did not start: " + Tail(dir_ / "server.log");
  }

  // Until the server takes connections, or it has exited. Setup only: no test's answer hangs on
  // this, and a server that never comes up is given up on after a generous while.
  bool WaitUntilReady(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return false;
      try {
        pqxx::connection probe(Url("postgres"));
        return true;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }

  std::mutex mutex_;
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string missing_;
};

Cluster& Shared() {
  static Cluster cluster;
  return cluster;
}

// Stops the cluster once the binary's tests are over, failed or not.
class ClusterEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Shared().Stop(); }
};
[[maybe_unused]] const ::testing::Environment* const kClusterEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

std::atomic<int> next_database{0};

}  // namespace

bool PostgresRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != 0 && std::string(ci) != "false" && std::string(ci) != "0";
}

ScratchPostgres::ScratchPostgres() {
  const std::string admin = Shared().AdminUrl();
  if (admin.empty()) {
    missing_ = Shared().missing();
    return;
  }
  name_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++next_database);
  try {
    pqxx::connection c(admin);
    pqxx::nontransaction w(c);
    w.exec("CREATE DATABASE " + name_);
  } catch (const std::exception& e) {
    missing_ = std::string("cannot create a database: ") + e.what();
    return;
  }
  url_ = Shared().Url(name_);
}

ScratchPostgres::~ScratchPostgres() {
  if (url_.empty()) return;
  try {
    pqxx::connection c(Shared().AdminUrl());
    pqxx::nontransaction w(c);
    // FORCE: a connection some test left open does not keep the database alive.
    w.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot drop " << name_ << ": " << e.what();
  }
}

}  // namespace testing_support
